// The rearrangement node classes: the parameter blocks configure fills and
// the parameters it refuses (the core's accept-all support check stands in
// for validation).
#include "CPU/nodes/RearrangeNodes.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

class NodeConfig {
public:
  explicit NodeConfig(GraphHarness& harness) : m_harness(harness) {
    m_builder.name = "node";
    const std::vector<uint32_t> dims{1, 4, 4, 8};
    m_builder.inputs.push_back(
        idRecord(harness.addTensor({"in", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, dims})));
    m_builder.outputs.push_back(
        idRecord(harness.addTensor({"out", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, dims})));
  }

  NodeConfig& pair(const char* name, uint32_t first, uint32_t second) {
    m_values.push_back({first, second});
    TensorSpec spec{
        std::string("p") + std::to_string(m_builder.params.size()), UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_32, {2}};
    spec.data = m_values.back().data();
    spec.dataSize = 2 * sizeof(uint32_t);
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = name;
    param.tensorParam = idRecord(m_harness.addTensor(spec));
    m_builder.params.push_back(param);
    return *this;
  }

  NodeConfig& scalar(const char* name, uint32_t value) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = name;
    param.scalarParam.dataType = UME_DATATYPE_UINT_32;
    param.scalarParam.uint32Value = value;
    m_builder.params.push_back(param);
    return *this;
  }

  template <typename Node>
  util::Return<std::shared_ptr<IUmeNode>> create(const char* type) {
    m_builder.type = type;
    return createNode<Node>(m_builder.build(), m_harness.graphHandle);
  }

private:
  GraphHarness& m_harness;
  OpConfigBuilder m_builder;
  std::deque<std::vector<uint32_t>> m_values;
};

template <typename Node>
const auto& paramsOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<const Node&>(*result.value).getParams();
}

TEST(RearrangeNodes, BlockSizesOfSpaceToDepthAndDepthToSpace) {
  {
    GraphHarness harness;
    const auto square =
        NodeConfig(harness).pair("block_size", 2, 2).scalar("mode", 1).create<UmeNode_TfSpaceToDepth>("SpaceToDepth");
    ASSERT_EQ(square.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfSpaceToDepth>(square).block_size, 2);
    EXPECT_EQ(paramsOf<UmeNode_TfSpaceToDepth>(square).mode, 1u);
  }
  {
    GraphHarness harness;
    // The space-to-depth kernel moves square blocks only.
    EXPECT_EQ(NodeConfig(harness).pair("block_size", 2, 3).create<UmeNode_TfSpaceToDepth>("SpaceToDepth").status,
              UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  {
    GraphHarness harness;
    const auto result = NodeConfig(harness).pair("block_size", 2, 3).create<UmeNode_TfDepthToSpace>("DepthToSpace");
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
    const auto result = NodeConfig(harness).scalar("num_groups", 2).create<UmeNode_TfChannelShuffle>("ChannelShuffle");
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfChannelShuffle>(result).axis, 3);  // the last axis of a rank-4 input
    EXPECT_EQ(paramsOf<UmeNode_TfChannelShuffle>(result).num_groups, 2u);
  }
  {
    GraphHarness harness;
    const auto result = NodeConfig(harness)
                            .pair("size", 3, 2)
                            .pair("stride", 2, 1)
                            .pair("rate", 1, 2)
                            .scalar("padding", 1)
                            .create<UmeNode_TfExtractPatches>("ExtractPatches");
    ASSERT_EQ(result.status, UME_SUCCESS);
    const auto& p = paramsOf<UmeNode_TfExtractPatches>(result);
    EXPECT_EQ(std::vector<int32_t>(
                  {p.size_height, p.size_width, p.stride_height, p.stride_width, p.rate_height, p.rate_width}),
              std::vector<int32_t>({3, 2, 2, 1, 1, 2}));
    EXPECT_EQ(p.padding, 1u);
  }
}

TEST(RearrangeNodes, RefusedParameters) {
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
    NodeConfig config(harness);
    if (c.kind != 2) config.pair("block_size", 2, 2);
    if (c.kind == 2) config.scalar("num_groups", 2);
    if (c.scalarParam) {
      config.scalar(c.name, 1);
    } else {
      config.pair(c.name, 1, 1);
    }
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
