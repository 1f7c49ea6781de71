// libUmeDsp.so, loaded by path, through a whole flow (log, backend,
// context, profile, a float and an 8-bit graph, finalize, three executes on
// the simulated processor, the profile's events, frees) with the nth
// allocation of the flow failing: every step answers with a status, a
// retry with memory back succeeds, the outputs are those of a run without
// failures and nothing stays allocated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "api/Ume.h"
#include "support/SweptApiFlow.hpp"

// glibc's dlopen keeps a block it could not finish using when an
// allocation inside it fails; that is outside this project's reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }

namespace ume::test {
namespace {

using ume::testing::AllocationFailureMode;
using ume::testing::allocationWasFailed;
using ume::testing::armAllocationFailure;
using ume::testing::countAllocations;
using ume::testing::disarmAllocationFailure;
using ume::testing::liveHeapBytes;

// Values with a fixed pattern, so the outputs depend on every element.
std::vector<float> floats(size_t count, uint32_t seed) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>((i * 37 + seed * 11) % 23) / 8.0f - 1.25f;
  return values;
}
std::vector<uint8_t> bytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint8_t>((i * 37 + seed * 11) % 251);
  return values;
}

std::vector<ParamSpec> convParams() {
  return {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {1, 1, 1, 1})};
}

// in -> Conv2d -> Relu6 -> (+ in) -> FullyConnected -> Softmax -> out.
GraphCase floatGraph() {
  GraphCase g;
  g.tensors = {tensorF32("in", {1, 4, 4, 2}, floats(32, 1)),
               tensorF32("filter", {3, 3, 2, 2}, floats(36, 2)).as(UME_TENSOR_TYPE_STATIC),
               tensorF32("bias", {2}, floats(2, 3)).as(UME_TENSOR_TYPE_STATIC),
               outputF32("conv", {1, 4, 4, 2}).as(UME_TENSOR_TYPE_NATIVE),
               outputF32("relu", {1, 4, 4, 2}).as(UME_TENSOR_TYPE_NATIVE),
               outputF32("sum", {1, 4, 4, 2}).as(UME_TENSOR_TYPE_NATIVE),
               tensorF32("weights", {3, 32}, floats(96, 4)).as(UME_TENSOR_TYPE_STATIC),
               outputF32("dense", {1, 3}).as(UME_TENSOR_TYPE_NATIVE),
               outputF32("out", {1, 3})};
  g.nodes = {{"conv", "Conv2d", convParams(), {"in", "filter", "bias"}, {"conv"}},
             {"relu6", "Relu6", {}, {"conv"}, {"relu"}},
             {"add", "ElementWiseAdd", {}, {"relu", "in"}, {"sum"}},
             {"dense", "FullyConnected", {}, {"sum", "weights"}, {"dense"}},
             {"softmax", "Softmax", {}, {"dense"}, {"out"}}};
  return g;
}

// in -> Conv2d -> (+ in) -> Softmax -> out, unsigned 8-bit fixed point.
GraphCase quantizedGraph() {
  GraphCase g;
  g.tensors = {tensorU8("in", {1, 4, 4, 2}, bytes(32, 1), 0.05f, -120),
               tensorU8("filter", {3, 3, 2, 2}, bytes(36, 2), 0.02f, -131).as(UME_TENSOR_TYPE_STATIC),
               outputU8("conv", {1, 4, 4, 2}, 0.3f, -128).as(UME_TENSOR_TYPE_NATIVE),
               outputU8("sum", {1, 4, 4, 2}, 0.4f, -128).as(UME_TENSOR_TYPE_NATIVE),
               outputU8("out", {1, 4, 4, 2}, 1.0f / 256, 0)};
  g.nodes = {{"conv", "Conv2d", convParams(), {"in", "filter"}, {"conv"}},
             {"add", "ElementWiseAdd", {}, {"conv", "in"}, {"sum"}},
             {"softmax", "Softmax", {}, {"sum"}, {"out"}}};
  return g;
}

// in -> Relu6 -> out: the least a flow can finalize and run.
GraphCase oneNodeGraph() {
  GraphCase g;
  g.tensors = {tensorF32("in", {1, 4, 4, 2}, floats(32, 5)), outputF32("out", {1, 4, 4, 2})};
  g.nodes = {{"relu6", "Relu6", {}, {"in"}, {"out"}}};
  return g;
}

constexpr int kExecutions = 3;
// A failed run may leave one event id more on the profile registry's list of
// free ids (one set node, 40 bytes under the sanitizer) than a clean one;
// anything else a run keeps is a leak.
constexpr size_t kFreeIdSlack = 48;
// Failures in kOnce mode are spread over this many ctest cases.
constexpr uint64_t kShards = 4;

class DspAllocationFailureSweep : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_library = dlopen(UME_DSP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_library, nullptr) << dlerror();
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(s_library, "UmeInterface_getProviders"));
    ASSERT_NE(getProviders, nullptr);
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
    ASSERT_EQ(count, 1u);
    s_flow = new SweptApiFlow(list[0]->UME_INTERFACE_VER_NAME,
                              {{"float_graph", floatGraph()}, {"quantized_graph", quantizedGraph()}}, kExecutions);
    // The flow's one-off objects come with its first steps and first
    // finalize whatever the graph: with one node and one execute, the fewest
    // allocations surround them.
    s_setupFlow = new SweptApiFlow(list[0]->UME_INTERFACE_VER_NAME, {{"one_node_graph", oneNodeGraph()}}, 1);
  }
  static void TearDownTestSuite() {
    delete s_flow;
    s_flow = nullptr;
    delete s_setupFlow;
    s_setupFlow = nullptr;
    // The library stays loaded: the simulated processor's library keeps
    // function addresses of it.
  }

  void SetUp() override {
    ASSERT_NE(s_flow, nullptr);
    DspSim_reset();
    DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
    m_whole.flow = s_flow;
    m_setup.flow = s_setupFlow;
    // The first flow builds what lives as long as the library (caches,
    // registries, the simulator's domain); the baseline is taken after it.
    for (Swept* swept : {&m_whole, &m_setup}) {
      const SweptRun clean = swept->flow->run(0, AllocationFailureMode::kOnce);
      ASSERT_TRUE(clean.failedStep.empty()) << clean.failedStep << " answered " << clean.failure;
      ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
      swept->expected = clean.outputs;
      swept->total = clean.allocations;
      ASSERT_GT(swept->total, 0u);
    }
    // A second flow still fills caches of the first (the processor's CPU
    // backend); the third leaves none.
    for (int warm = 0; warm < 2; ++warm) s_flow->run(0, AllocationFailureMode::kOnce);
    // So does the first failure: the error paths' own statics.
    s_flow->run(m_whole.total / 2, AllocationFailureMode::kOnce);
    s_flow->run(0, AllocationFailureMode::kOnce);
    {
      // Counted warm: the first flow's count includes what it built once.
      const SweptRun warm = s_setupFlow->run(0, AllocationFailureMode::kOnce);
      for (size_t i = 0; i < s_setupFlow->stepCount() && m_setupTotal == 0; ++i) {
        if (s_setupFlow->stepName(i).rfind("graphFinalize", 0) == 0) m_setupTotal = warm.allocationsAfterStep[i];
      }
    }
    ASSERT_GT(m_setupTotal, 0u);
    m_baseline = liveBytesAfterFlow();
  }

  // A flow and what a run of it without failures gives.
  struct Swept {
    SweptApiFlow* flow = nullptr;
    FlowOutputs expected;
    uint64_t total = 0;  // allocations of its first run
  };

  // Live bytes once the simulator is reset.
  static size_t liveBytesAfterFlow() {
    DspSim_reset();
    DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
    return liveHeapBytes();
  }

  // One flow with the nth allocation failing; every finding is a failure
  // of the test naming n. The live bytes are compared once the run's own
  // records are gone.
  void sweepOne(const Swept& swept, uint64_t n, AllocationFailureMode mode, bool checkBytes = true) {
    char where[256];
    {
      const SweptRun run = swept.flow->run(n, mode);
      std::snprintf(where, sizeof where, "n %llu of %llu%s%s %s %llu", static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(swept.total), run.failedStep.empty() ? ", no step failed" : ", ",
                    run.failedStep.c_str(), run.failedStep.empty() ? "" : "answered",
                    static_cast<unsigned long long>(run.failure));
      for (const std::string& problem : run.problems) ADD_FAILURE() << where << ": " << problem;
      EXPECT_EQ(run.outputs, swept.expected) << where;
    }
    const size_t live = liveBytesAfterFlow();
    if (checkBytes) {
      EXPECT_LE(live, m_baseline + kFreeIdSlack) << where << ": bytes left allocated after the frees";
    }
    // Taken again: a failure just reported holds its message. Never
    // lowered: a run that fails part way may give back a cache that the
    // next run builds again.
    m_baseline = std::max(m_baseline, liveHeapBytes());
  }

  // Sweeps the points in turn on one flow. The first failure of a process,
  // and the first on the whole flow after the lighter one, builds what stays
  // for good (statics of the error paths; free event ids and threads' blocks
  // up to the larger flow's peak): about a kilobyte. So the first point runs
  // once more before its bytes count.
  void sweepEach(const Swept& swept, const std::vector<uint64_t>& points,
                 AllocationFailureMode mode = AllocationFailureMode::kOnce) {
    if (points.empty()) return;
    sweepOne(swept, points.front(), mode, false);
    for (uint64_t n : points) sweepOne(swept, n, mode);
  }

  // Every allocation of the lighter flow through its finalize, then a sample
  // of the whole flow. A flow makes its one-off objects there (the stub's
  // transport, the session on the simulated processor, the context, the
  // processor's own backend at the first finalize), each a failure or two
  // wide: a sample steps over most of them.
  void sweepShard(uint64_t shard) {
    std::vector<uint64_t> setup;
    for (uint64_t n = 1 + shard; n <= m_setupTotal; n += kShards) setup.push_back(n);
    std::vector<uint64_t> sampled;
    const std::vector<uint64_t> points = sweepPoints(m_whole.total, 96);
    for (size_t i = shard; i < points.size(); i += kShards) sampled.push_back(points[i]);
    sweepEach(m_setup, setup);
    sweepEach(m_whole, sampled);
  }

  // Every allocation of the lighter flow through its finalize, each failing
  // with all after it: the start of a backend, its first transport and RPC
  // memory, the first graph's buffers. Counted after a reset, as each swept
  // run starts.
  void sweepSetupFromThenOn(uint64_t shard) {
    liveBytesAfterFlow();
    const SweptRun fresh = s_setupFlow->run(0, AllocationFailureMode::kOnce);
    ASSERT_TRUE(fresh.failedStep.empty()) << fresh.failedStep << " answered " << fresh.failure;
    uint64_t throughFinalize = 0;
    for (size_t i = 0; i < s_setupFlow->stepCount() && throughFinalize == 0; ++i) {
      if (s_setupFlow->stepName(i).rfind("graphFinalize", 0) == 0) throughFinalize = fresh.allocationsAfterStep[i];
    }
    ASSERT_GT(throughFinalize, 0u);
    m_baseline = liveBytesAfterFlow();
    std::vector<uint64_t> points;
    for (uint64_t n = 1 + shard; n <= throughFinalize; n += kShards) points.push_back(n);
    sweepEach(m_setup, points, AllocationFailureMode::kFromThenOn);
  }

  static void* s_library;
  static SweptApiFlow* s_flow;
  static SweptApiFlow* s_setupFlow;
  Swept m_whole;
  Swept m_setup;
  // The lighter flow's allocations through the end of its finalize.
  uint64_t m_setupTotal = 0;
  size_t m_baseline = 0;
};

void* DspAllocationFailureSweep::s_library = nullptr;
SweptApiFlow* DspAllocationFailureSweep::s_flow = nullptr;
SweptApiFlow* DspAllocationFailureSweep::s_setupFlow = nullptr;

// A long-running application repeats the flow: once warm, each clean run
// leaves exactly the bytes the one before it did (a freed profile used to
// stay allocated, so every run kept a little more).
TEST_F(DspAllocationFailureSweep, RepeatedCleanFlowsLeaveNothingBehind) {
  constexpr int kRuns = 8;
  for (int run = 1; run <= kRuns; ++run) {
    {
      const SweptRun clean = s_flow->run(0, AllocationFailureMode::kOnce);
      ASSERT_TRUE(clean.failedStep.empty()) << clean.failedStep << " answered " << clean.failure;
    }
    EXPECT_EQ(liveBytesAfterFlow(), m_baseline) << "after clean flow " << run;
  }
}

TEST_F(DspAllocationFailureSweep, OneFailedAllocationShard0) { sweepShard(0); }
TEST_F(DspAllocationFailureSweep, OneFailedAllocationShard1) { sweepShard(1); }
TEST_F(DspAllocationFailureSweep, OneFailedAllocationShard2) { sweepShard(2); }
TEST_F(DspAllocationFailureSweep, OneFailedAllocationShard3) { sweepShard(3); }

// Each allocation of a context's free failing in turn: the free is done
// whole or not at all. Not at all, a retry frees the context; whole, only
// the free's profile record can have been lost, which its answer says.
TEST_F(DspAllocationFailureSweep, EveryFailedAllocationOfAContextFreeFreesItWholeOrNotAtAll) {
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(s_library, "UmeInterface_getProviders"));
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
  const UME_INTERFACE_VER_TYPE& api = list[0]->UME_INTERFACE_VER_NAME;
  Ume_BackendHandle_t backend = 0;
  Ume_ProfileHandle_t profile = 0;
  ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  constexpr UmeProfile_Level_t kDetailed = 2;
  ASSERT_EQ(api.profileCreate(backend, kDetailed, &profile), UME_SUCCESS);
  uint64_t allocations = 0;
  for (uint64_t n = 0; n == 0 || n <= allocations; ++n) {
    SCOPED_TRACE(n);
    Ume_ContextHandle_t context = 0;
    ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    if (n == 0) {
      countAllocations();
    } else {
      armAllocationFailure(n, AllocationFailureMode::kOnce);
    }
    const Ume_ErrorHandle_t status = api.contextFree(context, profile);
    const bool failed = allocationWasFailed();
    const uint64_t made = disarmAllocationFailure();
    if (n == 0) {
      ASSERT_EQ(status, UME_SUCCESS);
      allocations = made;
      continue;
    }
    if (status == UME_SUCCESS) continue;
    EXPECT_TRUE(failed) << "answered " << status << " without a failed allocation";
    const Ume_ErrorHandle_t retried = api.contextFree(context, profile);
    if (status == UME_CONTEXT_ERROR_SET_PROFILE) {
      EXPECT_EQ(retried, UME_CONTEXT_ERROR_INVALID_HANDLE) << "answered " << status;
    } else {
      EXPECT_EQ(retried, UME_SUCCESS) << "answered " << status << ", then the context was half freed";
    }
  }
  EXPECT_GT(allocations, 0u);
  EXPECT_EQ(api.profileFree(profile), UME_SUCCESS);
  EXPECT_EQ(api.backendFree(backend), UME_SUCCESS);
}

// Memory short from the nth allocation on while a backend starts or a
// graph finalizes, then back for the retry: a start that fails takes the
// platform down again without ending the process, a finalize that fails
// leaves no RPC block behind for its retry to reuse, and the simulated
// processor answers a request it has no memory for with a status.
TEST_F(DspAllocationFailureSweep, EveryAllocationFromTheNthFailsThroughTheFirstFinalizeShard0) {
  sweepSetupFromThenOn(0);
}
TEST_F(DspAllocationFailureSweep, EveryAllocationFromTheNthFailsThroughTheFirstFinalizeShard1) {
  sweepSetupFromThenOn(1);
}
TEST_F(DspAllocationFailureSweep, EveryAllocationFromTheNthFailsThroughTheFirstFinalizeShard2) {
  sweepSetupFromThenOn(2);
}
TEST_F(DspAllocationFailureSweep, EveryAllocationFromTheNthFailsThroughTheFirstFinalizeShard3) {
  sweepSetupFromThenOn(3);
}

// Memory that stays short from the nth allocation on, sampled.
TEST_F(DspAllocationFailureSweep, EveryAllocationFromTheNthFails) {
  const std::vector<uint64_t> points = sweepPoints(m_whole.total, 16);
  // As in the shards: the first failure of the process builds statics.
  sweepOne(m_whole, points.front(), AllocationFailureMode::kFromThenOn, false);
  for (uint64_t n : points) sweepOne(m_whole, n, AllocationFailureMode::kFromThenOn);
}

}  // namespace
}  // namespace ume::test
