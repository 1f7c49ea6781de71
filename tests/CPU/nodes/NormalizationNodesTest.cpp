// The normalization node classes: parameter defaults, the tensors each
// binds, the layer normalization record choice and the refusals.
#include "CPU/nodes/NormalizationNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// An op config over `dims` with `inputs` inputs (the later ones, gamma and
// beta, one value per last-axis element) and one output of `dims`.
NodeConfig normConfig(GraphHarness& harness, const std::vector<uint32_t>& dims, uint32_t inputs) {
  // The first input gets the full dims and each later input is one-dimensional with dims.back()
  // elements, so dims must be non-empty whenever inputs exceeds 1; for example dims {2, 3, 4} with
  // 3 inputs gives shapes {2, 3, 4}, {4} and {4}, and the one output is {2, 3, 4}.
  std::vector<std::vector<uint32_t>> in{dims};
  for (uint32_t k = 1; k < inputs; ++k) in.push_back({dims.back()});
  return NodeConfig::withTensors(harness, in, {dims});
}

// The cast is unchecked: callers assert a success status first, because a failed result's value is
// dereferenced here, and Node must be the class the result was created as.
template <typename Node>
Node& nodeOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<Node&>(*result.value);
}

TEST(NormalizationNodes, LayerNormTakesTheParallelRecordForExactlyOneAxis) {
  // Each case pairs the axes with whether the parallel record is expected. Only a single axis
  // selects it, whether it is the last axis (2) or the first (0); any two or three axes of the {2,
  // 3, 4} input do not.
  const std::pair<std::vector<uint32_t>, bool> cases[] = {
      {{2}, true}, {{0}, true}, {{1, 2}, false}, {{0, 2}, false}, {{0, 1, 2}, false}};
  for (const auto& [axes, parallel] : cases) {
    SCOPED_TRACE(::testing::PrintToString(axes));
    GraphHarness harness;
    // Only the data input comes from normConfig; axes arrive as a tensor parameter, which the
    // adapter then counts among its inputs.
    const auto result = normConfig(harness, {2, 3, 4}, 1).tensor("axes", axes).create<UmeNode_TfLayerNorm>("LayerNorm");
    ASSERT_EQ(result.status, UME_SUCCESS);
    auto& node = nodeOf<UmeNode_TfLayerNorm>(result);
    EXPECT_EQ(node.runsParallelRecord(), parallel);
    EXPECT_EQ(node.getAdapter()->getInputs().size(), 2u);  // axes first, then the data
    // No epsilon is given, so 0.001 is the layer normalization default.
    EXPECT_FLOAT_EQ(node.getParams().epsilon, 0.001f);
  }
}

TEST(NormalizationNodes, LayerNormRefusesAnUnknownParameterBeforeBinding) {
  GraphHarness harness;
  // "gamma_scale" is the only thing that differs from an accepted config, with a valid axes tensor
  // present, so the refusal comes from the unknown scalar alone.
  const auto result = normConfig(harness, {2, 3}, 1)
                          .scalar("gamma_scale", UME_DATATYPE_UINT_32, 1)
                          .tensor("axes", {1})
                          .create<UmeNode_TfLayerNorm>("LayerNorm");
  EXPECT_EQ(result.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(NormalizationNodes, InstanceAndGroupNormBindAbsentOptionalInputs) {
  GraphHarness harness;
  // Two inputs are supplied (data and one per-channel tensor), yet the adapter reports three, so
  // the missing optional input still occupies a slot.
  const auto instance = normConfig(harness, {1, 2, 2, 3}, 2)
                            .scalar("normalize_variance", UME_DATATYPE_UINT_32, 0)
                            .scalar("mode", UME_DATATYPE_UINT_32, 1)
                            .create<UmeNode_TfInstanceNorm>("InstanceNorm");
  ASSERT_EQ(instance.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfInstanceNorm>(instance).getAdapter()->getInputs().size(), 3u);
  // A UINT_32 value of 0 reads as false; epsilon is not given and defaults to 1e-12.
  EXPECT_FALSE(nodeOf<UmeNode_TfInstanceNorm>(instance).getParams().normalize_variance);
  EXPECT_FLOAT_EQ(nodeOf<UmeNode_TfInstanceNorm>(instance).getParams().epsilon, 1e-12f);

  // Group normalization gets only the data input and still reports three adapter inputs, with both
  // optional inputs bound as absent.
  const auto group = normConfig(harness, {1, 2, 2, 3}, 1)
                         .scalar("group", UME_DATATYPE_UINT_32, 3)
                         .create<UmeNode_TfGroupNorm>("GroupNorm");
  ASSERT_EQ(group.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfGroupNorm>(group).getAdapter()->getInputs().size(), 3u);
  EXPECT_EQ(nodeOf<UmeNode_TfGroupNorm>(group).getParams().group, 3);
}

TEST(NormalizationNodes, L2NormAndLrnDefaults) {
  GraphHarness harness;
  // The axis 3 is the last axis of the 4-D input; epsilon again defaults to 1e-12.
  const auto l2 =
      normConfig(harness, {2, 3, 4, 5}, 1).scalar("axis", UME_DATATYPE_UINT_32, 3).create<UmeNode_TfL2Norm>("L2Norm");
  ASSERT_EQ(l2.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfL2Norm>(l2).getParams().axis, 3);
  EXPECT_FLOAT_EQ(nodeOf<UmeNode_TfL2Norm>(l2).getParams().epsilon, 1e-12f);

  const auto lrn =
      normConfig(harness, {1, 2, 2, 3}, 1).scalar("radius", UME_DATATYPE_INT_32, 2).create<UmeNodeTfLrn>("Lrn");
  ASSERT_EQ(lrn.status, UME_SUCCESS);
  const auto& p = nodeOf<UmeNodeTfLrn>(lrn).getParams();
  EXPECT_EQ(p.radius, 2);
  EXPECT_FLOAT_EQ(p.bias, 1.0f);
  EXPECT_FLOAT_EQ(p.alpha, 1.0f);
  EXPECT_FLOAT_EQ(p.beta, 0.5f);
  EXPECT_EQ(p.region, 0u);

  // The same LRN config without "radius" is refused, so radius has no default. The L2Norm config
  // with no "axis" over {2, 3} is refused as well.
  EXPECT_EQ(normConfig(harness, {1, 2, 2, 3}, 1).create<UmeNodeTfLrn>("Lrn").status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(normConfig(harness, {2, 3}, 1).create<UmeNode_TfL2Norm>("L2Norm").status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(NormalizationNodes, BatchNormCountsItsInputs) {
  GraphHarness harness;
  // Two inputs are accepted and the adapter reports three. Only the data input, on the next line,
  // is refused.
  const auto two = normConfig(harness, {2, 3}, 2).create<UmeNode_TfBatchNorm>("Batchnorm");
  ASSERT_EQ(two.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfBatchNorm>(two).getAdapter()->getInputs().size(), 3u);
  EXPECT_EQ(normConfig(harness, {2, 3}, 1).create<UmeNode_TfBatchNorm>("Batchnorm").status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ume::cpu::test
