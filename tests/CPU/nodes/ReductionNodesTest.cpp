// The reduction and moments node classes: which tensors they bind, how
// they fill keep_dims and which op configs they refuse.
#include "CPU/nodes/ReductionNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// An op config over a [2, 3] input with `outputs` outputs of [2].
NodeConfig reduceConfig(GraphHarness& harness, uint32_t outputs) {
  return NodeConfig::withTensors(harness, {{2, 3}}, std::vector<std::vector<uint32_t>>(outputs, {2}));
}

// Unchecked static_cast: Node must be the class that create<> built, or the reference is invalid.
template <typename Node>
Node& nodeOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<Node&>(*result.value);
}

TEST(ReductionNodes, MeanBindsEveryOutputAndTheAxesAfterTheData) {
  GraphHarness harness;
  // Two outputs and an axes tensor; Mean accepts both outputs, where the stricter reductions below
  // refuse them.
  const auto result = reduceConfig(harness, 2).tensor("axes", {1}).create<UmeNode_ReduceMean>("ReduceMean");
  ASSERT_EQ(result.status, UME_SUCCESS);
  auto& node = nodeOf<UmeNode_ReduceMean>(result);
  EXPECT_EQ(node.getAdapter()->getInputs().size(), 2u);  // data, axes
  EXPECT_EQ(node.getAdapter()->getOutputs().size(), 2u);
  // No keep_dims parameter was given, so the parsed value stays false.
  EXPECT_FALSE(node.getParams().keep_dims);
}

TEST(ReductionNodes, StrictBodiesTakeOneOutput) {
  GraphHarness harness;
  // The same two-output config as the Mean test is refused for ReduceSum.
  EXPECT_EQ(reduceConfig(harness, 2).tensor("axes", {1}).create<UmeNode_ReduceSum>("ReduceSum").status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ReductionNodes, AxesGivenAsAScalarAreMissing) {
  GraphHarness harness;
  EXPECT_EQ(
      reduceConfig(harness, 1).scalar("axes", UME_DATATYPE_UINT_32, 1).create<UmeNode_ReduceMax>("ReduceMax").status,
      UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ReductionNodes, KeepDimsFromAnyNonZeroScalar) {
  GraphHarness harness;
  const auto result =
      reduceConfig(harness, 1).tensor("axes", {1}).f32("keep_dims", 0.5f).create<UmeNode_ReduceMax>("ReduceMax");
  ASSERT_EQ(result.status, UME_SUCCESS);
  EXPECT_TRUE(nodeOf<UmeNode_ReduceMax>(result).getParams().keep_dims);
}

TEST(ReductionNodes, UnknownParameterIsRefused) {
  GraphHarness harness;
  EXPECT_EQ(reduceConfig(harness, 1)
                .tensor("axes", {1})
                .scalar("axis", UME_DATATYPE_UINT_32, 1)
                .create<UmeNode_ReduceMin>("ReduceMin")
                .status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ReductionNodes, MomentsBindDataAxesMeanAndVariance) {
  GraphHarness harness;
  // Moments uses the same two-output config: data plus axes in, and mean plus variance out.
  const auto result = reduceConfig(harness, 2).tensor("axes", {1}).create<UmeNode_TfMoments>("Moments");
  ASSERT_EQ(result.status, UME_SUCCESS);
  auto& node = nodeOf<UmeNode_TfMoments>(result);
  EXPECT_EQ(node.getAdapter()->getInputs().size(), 2u);
  EXPECT_EQ(node.getAdapter()->getOutputs().size(), 2u);
}

}  // namespace
}  // namespace ume::cpu::test
