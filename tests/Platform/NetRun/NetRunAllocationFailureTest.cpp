// The runner, in process, with one of its allocations failed: the command
// line, the extension's config (RapidJSON), the model library's manifest,
// weights and graphs, the inputs, the outputs and the frees. Every run ends
// with status 0 or 1 and a message, never an abort; the run after it, with
// memory back, writes the same outputs; and LeakSanitizer finds nothing
// the failed run left behind.
// The backend is the journal backend, so the sweep is about the tool.
#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/NetRun/NetRun.hpp"
#include "support/AllocationFailure.hpp"
#include "support/ArmedNetRun.hpp"
#include "support/TempDirectory.hpp"

namespace ume::tools::netrun {
namespace {

using test::readBytes;
using test::TempDirectory;
using ume::testing::AllocationFailureMode;
using ume::testing::armAllocationFailure;

const std::string kModelDir = UME_MODEL_DIR;
const std::string kModel = kModelDir + "/libume_model_mobilenet_v2_0.35_96_float.so";
// Shards of the sampled N, so that ctest spreads the sweep.
constexpr uint64_t kShards = 4;
constexpr uint64_t kSamplesPerShard = 24;

// Whether LeakSanitizer finds blocks nothing points to (0 without it).
int leakedBlocks() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check();
#else
  return 0;
#endif
}

struct RunResult {
  int status;
  std::string err;
};

class NetRunAllocationFailureTest : public ::testing::TestWithParam<uint64_t> {
protected:
  void SetUp() override {
    m_backend = dlopen(UME_JOURNAL_BACKEND, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_backend, nullptr) << dlerror();
    m_take = reinterpret_cast<void (*)(char*, size_t)>(dlsym(m_backend, "UmeJournal_take"));
    ASSERT_NE(m_take, nullptr);
    const std::string sample = kModelDir + "/mobilenet_v2_0.35_96_sample_float.raw";
    m_list = m_dir.writeText("inputs.txt", sample + "\n" + sample + "\n");
    m_config = m_dir.writeText("extension.json", R"({"fail": "none", "profiling_level": 0})");
  }
  void TearDown() override {
    if (m_backend != nullptr) dlclose(m_backend);
  }

  // One run; `arm` starts failing allocations once the test's own are made.
  template <typename Arm>
  RunResult run(const Arm& arm) {
    // clang-format off
    const std::vector<std::string> args = {
        "ume-net-run", "--backend", UME_JOURNAL_BACKEND, "--model", kModel, "--input_list", m_list,
        "--output_dir", m_dir.path("out"), "--backend_extension", UME_RECORDING_EXTENSION,
        "--config_file", m_config, "--num_inferences", "2"};
    // clang-format on
    const test::ArmedNetRunResult result = test::runNetRunArmed(args, arm);
    m_lastCount = result.allocations;
    dropJournal();
    return RunResult{result.status, result.err};
  }
  RunResult run() {
    return run([] {});
  }

  void dropJournal() {
    std::vector<char> text(1 << 20);
    m_take(text.data(), text.size());
  }

  std::vector<std::vector<uint8_t>> outputs() const {
    std::vector<std::vector<uint8_t>> all;
    for (int n : {0, 1}) {
      const std::filesystem::path dir = m_dir.path("out/Result_" + std::to_string(n));
      for (const auto& entry : std::filesystem::directory_iterator(dir)) all.push_back(readBytes(entry.path()));
    }
    return all;
  }

  TempDirectory m_dir;
  std::string m_list, m_config;
  uint64_t m_lastCount = 0;  // allocations of the last run
  void* m_backend = nullptr;
  void (*m_take)(char*, size_t) = nullptr;
};

TEST_P(NetRunAllocationFailureTest, EveryFailedAllocationEndsTheRunWithAMessageAndARetryWritesTheSameOutputs) {
  // A warm-up run builds the caches of first use.
  const RunResult clean = run();
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::vector<std::vector<uint8_t>> expected = outputs();
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(run([] { ume::testing::countAllocations(); }).status, 0);
  const uint64_t total = m_lastCount;
  ASSERT_GT(total, kShards * kSamplesPerShard);
  const uint64_t stride = total / (kShards * kSamplesPerShard);

  // One sample: the failed run, then the retry with memory back.
  auto sampleAt = [&](uint64_t n, AllocationFailureMode mode, const char* trace) {
    const RunResult failed = run([&] { armAllocationFailure(n, mode); });
    ASSERT_TRUE(failed.status == 0 || failed.status == 1) << trace << "\n" << failed.err;
    if (failed.status != 0) {
      EXPECT_NE(failed.err.find("ume-net-run: error: "), std::string::npos) << trace << "\n" << failed.err;
    }
    const RunResult retry = run();
    ASSERT_EQ(retry.status, 0) << trace << "\n" << retry.err;
    EXPECT_TRUE(outputs() == expected) << trace;
  };
  sampleAt(1 + GetParam() * stride, AllocationFailureMode::kOnce, "warm-up");

  for (uint64_t sample = 0; sample < kSamplesPerShard; ++sample) {
    const uint64_t n = 1 + (sample * kShards + GetParam()) * stride;
    // Every fourth sample fails every allocation from the nth on.
    const AllocationFailureMode mode =
        sample % 4 == 3 ? AllocationFailureMode::kFromThenOn : AllocationFailureMode::kOnce;
    char trace[96];  // on the stack: the live heap is compared below
    std::snprintf(trace, sizeof trace, "allocation %llu of %llu %s", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(total),
                  mode == AllocationFailureMode::kOnce ? "once" : "from then on");
    sampleAt(n, mode, trace);
    if (HasFatalFailure()) return;
    // Nothing the failed run made is left unreachable.
    EXPECT_EQ(leakedBlocks(), 0) << trace;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, NetRunAllocationFailureTest, ::testing::Range<uint64_t>(0, kShards));

}  // namespace
}  // namespace ume::tools::netrun
