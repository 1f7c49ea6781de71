// The rearrangement node classes: the parameter blocks configure fills and
// the parameters it refuses (the core's accept-all support check stands in
// for validation).
#include "CPU/nodes/RearrangeNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

NodeConfig configOf(GraphHarness& harness) { return NodeConfig(harness, {1, 4, 4, 8}, {1, 4, 4, 8}); }

// A square block of {2, 2} is stored as the single block_size 2, and mode is copied as given from
// the uint32 scalar.
TEST(RearrangeNodes, BlockSizesOfSpaceToDepthAndDepthToSpace) {
  {
    GraphHarness harness;
    const auto square = configOf(harness)
                            .tensor("block_size", {2, 2})
                            .scalar("mode", UME_DATATYPE_UINT_32, 1)
                            .create<UmeNode_TfSpaceToDepth>("SpaceToDepth");
    ASSERT_EQ(square.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfSpaceToDepth>(square).block_size, 2);
    EXPECT_EQ(paramsOf<UmeNode_TfSpaceToDepth>(square).mode, 1u);
  }
  {
    // Each block builds its own harness, so the tensors of one configuration never reach the next
    // create call.
    GraphHarness harness;
    // The space-to-depth kernel moves square blocks only.
    EXPECT_EQ(configOf(harness).tensor("block_size", {2, 3}).create<UmeNode_TfSpaceToDepth>("SpaceToDepth").status,
              UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  {
    GraphHarness harness;
    // Depth-to-space takes the non-square {2, 3}: block_height and block_width get the two values
    // in order, block_size repeats the first one (2), and mode falls back to 0 when no mode scalar
    // is given.
    const auto result = configOf(harness).tensor("block_size", {2, 3}).create<UmeNode_TfDepthToSpace>("DepthToSpace");
    ASSERT_EQ(result.status, UME_SUCCESS);
    const auto& p = paramsOf<UmeNode_TfDepthToSpace>(result);
    EXPECT_EQ(p.block_size, 2);
    EXPECT_EQ(p.block_height, 2);
    EXPECT_EQ(p.block_width, 3);
    EXPECT_EQ(p.mode, 0u);
  }
}

TEST(RearrangeNodes, ChannelShuffleAxisAndExtractPatchesFields) {
  {
    GraphHarness harness;
    // No axis parameter is passed, so the expected axis comes only from the shape that configOf
    // gives the input.
    const auto result = configOf(harness)
                            .scalar("num_groups", UME_DATATYPE_UINT_32, 2)
                            .create<UmeNode_TfChannelShuffle>("ChannelShuffle");
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfChannelShuffle>(result).axis, 3);  // the last axis of a rank-4 input
    EXPECT_EQ(paramsOf<UmeNode_TfChannelShuffle>(result).num_groups, 2u);
  }
  {
    GraphHarness harness;
    // Each two-element tensor splits into a height field and a width field, in that order: size
    // {3, 2} gives size_height 3 and size_width 2, and stride and rate follow the same pattern.
    const auto result = configOf(harness)
                            .tensor("size", {3, 2})
                            .tensor("stride", {2, 1})
                            .tensor("rate", {1, 2})
                            .scalar("padding", UME_DATATYPE_UINT_32, 1)
                            .create<UmeNode_TfExtractPatches>("ExtractPatches");
    ASSERT_EQ(result.status, UME_SUCCESS);
    const auto& p = paramsOf<UmeNode_TfExtractPatches>(result);
    // Comparing the six fields as one vector shows all of them in a single failure message.
    EXPECT_EQ(std::vector<int32_t>(
                  {p.size_height, p.size_width, p.stride_height, p.stride_width, p.rate_height, p.rate_width}),
              std::vector<int32_t>({3, 2, 2, 1, 1, 2}));
    EXPECT_EQ(p.padding, 1u);
  }
}

// Every case first adds the parameter its node needs, then one more parameter that the node must
// refuse as an invalid argument.
TEST(RearrangeNodes, RefusedParameters) {
  // scalarParam picks whether the extra parameter is added as a uint32 scalar of value 1 or as a
  // {1, 1} tensor.
  const struct {
    const char* label;
    int kind;  // 0 SpaceToBatch, 1 BatchToSpace, 2 ChannelShuffle, 3 DepthToSpace
    bool scalarParam;
    const char* name;
  } cases[] = {
      {"space to batch, scalar", 0, true, "block_size"},      {"space to batch, crops", 0, false, "crops"},
      {"batch to space, pad_amount", 1, false, "pad_amount"}, {"channel shuffle, tensor", 2, false, "num_groups"},
      {"channel shuffle, unknown scalar", 2, true, "groups"}, {"depth to space, unknown scalar", 3, true, "order"},
      {"depth to space, unknown tensor", 3, false, "block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    NodeConfig config = configOf(harness);
    // The required parameter comes first, so the extra one is the only possible cause of the
    // refusal; in the cases for kind 0 and kind 2 the extra one reuses the required name with the
    // other form.
    if (c.kind != 2) config.tensor("block_size", {2, 2});
    if (c.kind == 2) config.scalar("num_groups", UME_DATATYPE_UINT_32, 2);
    if (c.scalarParam) {
      config.scalar(c.name, UME_DATATYPE_UINT_32, 1);
    } else {
      config.tensor(c.name, {1, 1});
    }
    // Because status starts at UME_SUCCESS, a kind that matched none of the four branches would
    // fail the expectation rather than pass unnoticed.
    Ume_ErrorHandle_t status = UME_SUCCESS;
    if (c.kind == 0) status = config.create<UmeNode_TfSpaceToBatch>("SpaceToBatch").status;
    if (c.kind == 1) status = config.create<UmeNode_TfBatchToSpace>("BatchToSpace").status;
    if (c.kind == 2) status = config.create<UmeNode_TfChannelShuffle>("ChannelShuffle").status;
    if (c.kind == 3) status = config.create<UmeNode_TfDepthToSpace>("DepthToSpace").status;
    EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
}

}  // namespace
}  // namespace ume::cpu::test
