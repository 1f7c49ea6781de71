// graphCreate with one of its allocations failing, in a process whose
// processor-information tables are not built yet: the first graph sets up
// XNNPACK, and XNNPACK builds those tables, once per process, with
// allocations of their own. Each try runs in a forked child of a process
// that has loaded the library and made a backend and a context but no
// graph. graphCreate answers UME_COMMON_ERROR_MEM_ALLOC and leaves no graph
// behind, or hands out a graph; and with memory back, either every later
// graphCreate answers the same memory status (the processor tables are
// kept failed for the process) or a graph takes a Conv2d node and runs it:
// never a graph that can never take a node.
#include <gtest/gtest.h>

#include <string>

#include "api/UmeInterface.h"
#include "support/AllocationFailure.hpp"
#include "support/LibraryLoadSweep.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

using ::ume::testing::AllocationFailureMode;
using ::ume::testing::armAllocationFailure;
using ::ume::testing::countAllocations;
using ::ume::testing::disarmAllocationFailure;
using ::ume::testing::numberFromChild;
using ::ume::testing::runInChild;
using ::ume::testing::sweepPoints;

// What a child answers: 0, or the first thing that was wrong.
enum Wrong : int {
  kUnexpectedAnswer = 2,  // neither success nor UME_COMMON_ERROR_MEM_ALLOC
  kGraphLeftBehind,       // the refused graph's name is still taken
  kConvRefused,           // a graph was handed out, yet a Conv2d cannot run
};

OpCase conv() {
  return {"Conv2d",
          {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {1, 1, 1, 1})},
          {tensorF32("x", {1, 3, 3, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
           tensorF32("w", {3, 3, 1, 1}, {0, 0, 0, 0, 1, 0, 0, 0, 0}).as(UME_TENSOR_TYPE_STATIC)},
          {outputF32("y", {1, 3, 3, 1})}};
}

int checkGraphCreate(const UME_INTERFACE_VER_TYPE& api, Ume_ContextHandle_t context, uint64_t n,
                     AllocationFailureMode mode) {
  Ume_GraphHandle_t graph = 0;
  armAllocationFailure(n, mode);
  const Ume_ErrorHandle_t first = api.graphCreate(context, "swept", nullptr, &graph);
  disarmAllocationFailure();
  if (first != UME_SUCCESS && first != UME_COMMON_ERROR_MEM_ALLOC) return kUnexpectedAnswer;
  if (first == UME_COMMON_ERROR_MEM_ALLOC) {
    // Memory is back: the name is free again, and the same answer or a graph.
    const Ume_ErrorHandle_t again = api.graphCreate(context, "swept", nullptr, &graph);
    if (again != UME_SUCCESS && again != UME_COMMON_ERROR_MEM_ALLOC) return kGraphLeftBehind;
  }
  const RunResult run = runGraphOn(&api, conv().toGraph());
  const bool refused = run.status("graphCreate") == UME_COMMON_ERROR_MEM_ALLOC;
  if (!run.ok() && !refused) return kConvRefused;
  if (first == UME_SUCCESS && !run.ok()) return kConvRefused;
  if (run.ok() && run.output<float>(0) != std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}) return kConvRefused;
  return 0;
}

struct Sweep {
  const char* label;
  AllocationFailureMode mode;
  uint64_t budget;
};

class XnnpackSetupSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(XnnpackSetupSweep, GraphCreateAnswersOrHandsOutAGraphThatTakesNodes) {
  const UME_INTERFACE_VER_TYPE* api = cpuApi();
  ASSERT_NE(api, nullptr);
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(api->backendCreate(0, nullptr, &backend), UME_SUCCESS);
  ASSERT_EQ(api->contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);

  const uint64_t total = numberFromChild([&]() -> uint64_t {
    Ume_GraphHandle_t graph = 0;
    countAllocations();
    const Ume_ErrorHandle_t status = api->graphCreate(context, "counted", nullptr, &graph);
    const uint64_t count = disarmAllocationFailure();
    return status == UME_SUCCESS ? count : 0;
  });
  ASSERT_GT(total, 0u);
  for (uint64_t n : sweepPoints(total, GetParam().budget)) {
    const std::string outcome = runInChild([&] { return checkGraphCreate(*api, context, n, GetParam().mode); });
    EXPECT_EQ(outcome, "") << "allocation " << n << " of graphCreate's " << total << " failing";
  }
  EXPECT_EQ(api->contextFree(context, 0), UME_SUCCESS);
  EXPECT_EQ(api->backendFree(backend), UME_SUCCESS);
}

// graphCreate makes a few dozen allocations: every one once, a sample from
// then on.
INSTANTIATE_TEST_SUITE_P(Modes, XnnpackSetupSweep,
                         ::testing::Values(Sweep{"Once", AllocationFailureMode::kOnce, 64},
                                           Sweep{"FromThenOn", AllocationFailureMode::kFromThenOn, 12}),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test
