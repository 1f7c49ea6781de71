// libUmeSaver.so, loaded afresh for each run, through a whole flow (log,
// backend, context, profile, two graphs, finalize, three executes, frees)
// with the nth allocation of the flow failing: every step answers with a
// status, a retry with memory back succeeds, the recorded program and data
// are those of a run without failures, and unloading leaves nothing
// allocated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Tools/Saver/UmeSaver.h"
#include "api/Ume.h"
#include "support/ExitHandlerBytes.hpp"
#include "support/SaverTestSupport.hpp"
#include "support/SweptApiFlow.hpp"

namespace ume::test {
namespace {

using ume::testing::AllocationFailureMode;
using ume::testing::liveHeapBytes;

std::vector<float> floats(size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 7) / 4.0f - 0.5f;
  return values;
}

GraphCase floatGraph() {
  GraphCase g;
  g.tensors = {tensorF32("in", {1, 2, 2, 2}, floats(8)),
               tensorF32("filter", {1, 1, 2, 2}, floats(4)).as(UME_TENSOR_TYPE_STATIC),
               outputF32("conv", {1, 2, 2, 2}).as(UME_TENSOR_TYPE_NATIVE), outputF32("out", {1, 2, 2, 2})};
  g.nodes = {{"conv",
              "Conv2d",
              {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
              {"in", "filter"},
              {"conv"}},
             {"relu6", "Relu6", {}, {"conv"}, {"out"}}};
  return g;
}

GraphCase quantizedGraph() {
  GraphCase g;
  g.tensors = {tensorU8("in", {1, 4}, {1, 2, 3, 4}, 0.5f, 0), outputU8("out", {1, 4}, 1.0f / 256, 0)};
  g.nodes = {{"softmax", "Softmax", {}, {"in"}, {"out"}}};
  return g;
}

struct Recorded {
  std::string program;
  std::string data;
  bool operator==(const Recorded& other) const { return program == other.program && data == other.data; }
};

class SaverAllocationFailureSweep : public ::testing::Test {
protected:
  void SetUp() override {
    // The first load builds what lives as long as the process (the loader's
    // own records); the baseline is taken after it.
    {
      // Scoped, so that its copy of the files is gone before the baseline.
      const Run clean = runOnce(0, AllocationFailureMode::kOnce);
      ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
      ASSERT_FALSE(clean.recorded.program.empty());
      m_expected = clean.recorded;
      m_total = clean.allocations;
      ASSERT_GT(m_total, 0u);
    }
    // The first failure builds the error paths' own statics.
    runOnce(m_total / 2, AllocationFailureMode::kOnce);
    runOnce(0, AllocationFailureMode::kOnce);
    // The points are made before the baseline, since they live through the
    // sweep.
    m_oncePoints = sweepPoints(m_total, 150);
    m_fromThenOnPoints = sweepPoints(m_total, 30);
    m_baseline = heapBytesBesidesExitHandlers();
  }

  // What the exit-handler list took is the process's, not the library's.
  static size_t heapBytesBesidesExitHandlers() { return liveHeapBytes() - saver::test::exitHandlerBytes(); }

  struct Run {
    std::vector<std::string> problems;
    Recorded recorded;
    uint64_t allocations = 0;
  };

  // Loads the library, points it at a fresh directory, runs the flow and
  // unloads it, which closes its files.
  Run runOnce(uint64_t n, AllocationFailureMode mode) {
    Run result;
    saver::test::ScratchDirectory directory;
    const std::string out = directory / "out";
    void* library = dlopen(UME_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      result.problems.push_back(dlerror());
      return result;
    }
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
    auto initialize = reinterpret_cast<UmeSaver_InitializeFn_t>(dlsym(library, "UmeSaver_initialize"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    UmeSaver_Config_t config{};
    config.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
    config.outputDirectory = out.c_str();
    const UmeSaver_Config_t* configs[] = {&config, nullptr};
    if (getProviders == nullptr || initialize == nullptr || getProviders(&list, &count) != UME_SUCCESS || count != 1 ||
        initialize(configs) != UME_SUCCESS) {
      result.problems.push_back("the library did not come up");
    } else {
      SweptApiFlow flow(list[0]->UME_INTERFACE_VER_NAME,
                        {{"float_graph", floatGraph()}, {"quantized_graph", quantizedGraph()}}, 3, false);
      const SweptRun run = flow.run(n, mode);
      result.problems = run.problems;
      result.allocations = run.allocations;
    }
    dlclose(library);
    result.recorded = {saver::test::readFile(out + "/saver_output.c"), saver::test::readFile(out + "/params.bin")};
    return result;
  }

  void sweepOne(uint64_t n, AllocationFailureMode mode, bool checkBytes = true) {
    char where[64];
    std::snprintf(where, sizeof where, "n %llu of %llu", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(m_total));
    {
      const Run run = runOnce(n, mode);
      for (const std::string& problem : run.problems) ADD_FAILURE() << where << ": " << problem;
      EXPECT_TRUE(run.recorded == m_expected) << where << ": the recorded program differs:\n" << run.recorded.program;
    }
    if (checkBytes) {
      EXPECT_EQ(heapBytesBesidesExitHandlers(), m_baseline) << where << ": bytes left allocated after unloading";
    }
  }

  Recorded m_expected;
  uint64_t m_total = 0;
  std::vector<uint64_t> m_oncePoints;
  std::vector<uint64_t> m_fromThenOnPoints;
  size_t m_baseline = 0;
};

TEST_F(SaverAllocationFailureSweep, OneFailedAllocation) {
  // The first failure of a process builds statics of the error paths: the
  // first point runs once more before its bytes count.
  sweepOne(1, AllocationFailureMode::kOnce, false);
  for (uint64_t n : m_oncePoints) sweepOne(n, AllocationFailureMode::kOnce);
}

TEST_F(SaverAllocationFailureSweep, EveryAllocationFromTheNthFails) {
  for (uint64_t n : m_fromThenOnPoints) sweepOne(n, AllocationFailureMode::kFromThenOn);
}

}  // namespace
}  // namespace ume::test
