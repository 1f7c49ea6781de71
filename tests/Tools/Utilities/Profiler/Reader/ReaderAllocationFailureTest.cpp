// Both reader plug-ins, driven through their exports and the reader's
// vtable as the viewer drives them, with one of the flow's allocations
// failed: the log callback's logger, the reader's construction, the chunks,
// the decoders, the statistics and the output writers (the Chrome trace's
// RapidJSON document and writer among them). Every call answers (null,
// false, an empty header), none aborts; the flow after it writes the same
// output; nothing is left allocated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "UmeProfileLogReader.hpp"
#include "support/AllocationFailure.hpp"
#include "support/FixtureLogs.hpp"
#include "support/ReaderTestSupport.hpp"

namespace ume::profiling {
namespace {

using ume::testing::AllocationFailureMode;
using ume::testing::armAllocationFailure;
using ume::testing::disarmAllocationFailure;
using ume::testing::liveHeapBytes;
using ume::testing::withoutAllocationFailure;
using namespace test;

// Shards of the sampled N per plug-in, so that ctest spreads the sweep.
constexpr uint64_t kShards = 2;
constexpr uint64_t kSamplesPerShard = 40;

void dropMessage(const char*, UmeLog_Level_t, uint64_t, va_list) {}

struct Plugin {
  const char* name;
  const char* path;
  const char* output;
};

struct FlowResult {
  bool created = false;
  bool loaded = false;
  bool written = false;
  bool header = false;
};

class ReaderAllocationFailureTest : public ::testing::TestWithParam<std::tuple<Plugin, uint64_t>> {
protected:
  void SetUp() override {
    const Plugin& plugin = std::get<0>(GetParam());
    m_library = dlopen(plugin.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_create = reinterpret_cast<CreateReaderFn>(dlsym(m_library, "createReader"));
    m_delete = reinterpret_cast<DeleteReaderFn>(dlsym(m_library, "deleteReader"));
    m_setLog = reinterpret_cast<SetReaderLogCallbackFn>(dlsym(m_library, "setReaderLogCallback"));
    ASSERT_TRUE(m_create != nullptr && m_delete != nullptr && m_setLog != nullptr);
    m_log = m_dir.file("run.log");
    writeBytes(m_log, detailedRunLog());
    m_output = m_dir.file(plugin.output);
  }
  void TearDown() override {
    if (m_library != nullptr) dlclose(m_library);
  }

  // The viewer's calling order; `arm` starts failing once the test's own
  // allocations are made.
  template <typename Arm>
  FlowResult flow(Arm&& arm) {
    FlowResult r;
    std::string header;
    const std::string log = m_log, output = m_output;
    header.reserve(4096);
    arm();
    const bool logged = m_setLog(&dropMessage, UME_LOG_LEVEL_ERROR) == 0;
    ProfileLogReaderInterface* reader = m_create(log, VisibilityLevel::ALL);
    r.created = reader != nullptr;
    if (reader != nullptr) {
      r.loaded = static_cast<UmeProfileLogReader*>(reader)->loadLogFile(false);
      r.written = r.loaded && reader->writeOutput(output);
      header = reader->getHeaderDetails();
      m_delete(reader);
    }
    m_lastCount = disarmAllocationFailure();
    r.header = !header.empty();
    r.created = r.created && logged;
    return r;
  }
  FlowResult flow() {
    return flow([] {});
  }

  std::string m_log, m_output;
  ScratchDir m_dir;
  void* m_library = nullptr;
  CreateReaderFn m_create = nullptr;
  DeleteReaderFn m_delete = nullptr;
  SetReaderLogCallbackFn m_setLog = nullptr;
  uint64_t m_lastCount = 0;
};

TEST_P(ReaderAllocationFailureTest, EveryFailedAllocationIsAnsweredAndTheNextFlowWritesTheSameOutput) {
  const FlowResult clean = flow();
  ASSERT_TRUE(clean.created && clean.loaded && clean.written && clean.header);
  const std::vector<uint8_t> expected = readBytes(m_output);
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(flow([] { ume::testing::countAllocations(); }).written);
  const uint64_t total = m_lastCount;
  ASSERT_GT(total, kShards * kSamplesPerShard);
  const size_t baseline = liveHeapBytes();

  const uint64_t shard = std::get<1>(GetParam());
  const uint64_t stride = total / (kShards * kSamplesPerShard);
  for (uint64_t sample = 0; sample < kSamplesPerShard; ++sample) {
    const uint64_t n = 1 + (sample * kShards + shard) * stride;
    // Every fourth sample fails every allocation from the nth on.
    const AllocationFailureMode mode =
        sample % 4 == 3 ? AllocationFailureMode::kFromThenOn : AllocationFailureMode::kOnce;
    char trace[96];  // on the stack: the live heap is compared below
    std::snprintf(trace, sizeof trace, "allocation %llu of %llu %s", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(total),
                  mode == AllocationFailureMode::kOnce ? "once" : "from then on");
    flow([&] { armAllocationFailure(n, mode); });
    const FlowResult retry = flow();
    ASSERT_TRUE(retry.created && retry.loaded && retry.written && retry.header) << trace;
    EXPECT_TRUE(withoutAllocationFailure([&] { return readBytes(m_output) == expected; })) << trace;
    EXPECT_EQ(liveHeapBytes(), baseline) << trace;
  }
}

const Plugin kPlugins[] = {{"Chrometrace", UME_CHROMETRACE_READER, "trace.json"},
                           {"Mox", UME_MOX_READER, "report.csv"}};

INSTANTIATE_TEST_SUITE_P(Plugins, ReaderAllocationFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kPlugins), ::testing::Range<uint64_t>(0, kShards)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace ume::profiling
