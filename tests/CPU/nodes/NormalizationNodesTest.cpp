// The normalization node classes: parameter defaults, the tensors each
// binds, the layer normalization record choice and the refusals.
#include "CPU/nodes/NormalizationNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

class NormConfig {
public:
  NormConfig(GraphHarness& harness, std::vector<uint32_t> dims, uint32_t inputs) : m_harness(harness) {
    m_builder.name = "norm";
    for (uint32_t k = 0; k < inputs; ++k) {
      const std::vector<uint32_t> d = k == 0 ? dims : std::vector<uint32_t>{dims.back()};
      m_builder.inputs.push_back(
          idRecord(harness.addTensor({"in" + std::to_string(k), UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, d})));
    }
    m_builder.outputs.push_back(
        idRecord(harness.addTensor({"out", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, dims})));
  }

  NormConfig& axes(std::vector<uint32_t> values) {
    m_axes.push_back(std::move(values));
    TensorSpec spec{"axes" + std::to_string(m_axes.size()),
                    UME_TENSOR_TYPE_STATIC,
                    UME_DATATYPE_UINT_32,
                    {static_cast<uint32_t>(m_axes.back().size())}};
    spec.data = m_axes.back().data();
    spec.dataSize = static_cast<uint32_t>(m_axes.back().size() * sizeof(uint32_t));
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = "axes";
    param.tensorParam = idRecord(m_harness.addTensor(spec));
    m_builder.params.push_back(param);
    return *this;
  }

  NormConfig& scalar(const char* name, Ume_DataType_t dataType, uint32_t bits) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = name;
    param.scalarParam.dataType = dataType;
    param.scalarParam.uint32Value = bits;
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
  std::vector<std::vector<uint32_t>> m_axes;
};

template <typename Node>
Node& nodeOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<Node&>(*result.value);
}

TEST(NormalizationNodes, LayerNormTakesTheParallelRecordForExactlyOneAxis) {
  const std::pair<std::vector<uint32_t>, bool> cases[] = {
      {{2}, true}, {{0}, true}, {{1, 2}, false}, {{0, 2}, false}, {{0, 1, 2}, false}};
  for (const auto& [axes, parallel] : cases) {
    SCOPED_TRACE(::testing::PrintToString(axes));
    GraphHarness harness;
    const auto result = NormConfig(harness, {2, 3, 4}, 1).axes(axes).create<UmeNode_TfLayerNorm>("LayerNorm");
    ASSERT_EQ(result.status, UME_SUCCESS);
    auto& node = nodeOf<UmeNode_TfLayerNorm>(result);
    EXPECT_EQ(node.runsParallelRecord(), parallel);
    EXPECT_EQ(node.getAdapter()->getInputs().size(), 2u);  // axes first, then the data
    EXPECT_FLOAT_EQ(node.getParams().epsilon, 0.001f);
  }
}

TEST(NormalizationNodes, LayerNormRefusesAnUnknownParameterBeforeBinding) {
  GraphHarness harness;
  const auto result = NormConfig(harness, {2, 3}, 1)
                          .scalar("gamma_scale", UME_DATATYPE_UINT_32, 1)
                          .axes({1})
                          .create<UmeNode_TfLayerNorm>("LayerNorm");
  EXPECT_EQ(result.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(NormalizationNodes, InstanceAndGroupNormBindAbsentOptionalInputs) {
  GraphHarness harness;
  const auto instance = NormConfig(harness, {1, 2, 2, 3}, 2)
                            .scalar("normalize_variance", UME_DATATYPE_UINT_32, 0)
                            .scalar("mode", UME_DATATYPE_UINT_32, 1)
                            .create<UmeNode_TfInstanceNorm>("InstanceNorm");
  ASSERT_EQ(instance.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfInstanceNorm>(instance).getAdapter()->getInputs().size(), 3u);
  EXPECT_FALSE(nodeOf<UmeNode_TfInstanceNorm>(instance).getParams().normalize_variance);
  EXPECT_FLOAT_EQ(nodeOf<UmeNode_TfInstanceNorm>(instance).getParams().epsilon, 1e-12f);

  const auto group = NormConfig(harness, {1, 2, 2, 3}, 1)
                         .scalar("group", UME_DATATYPE_UINT_32, 3)
                         .create<UmeNode_TfGroupNorm>("GroupNorm");
  ASSERT_EQ(group.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfGroupNorm>(group).getAdapter()->getInputs().size(), 3u);
  EXPECT_EQ(nodeOf<UmeNode_TfGroupNorm>(group).getParams().group, 3);
}

TEST(NormalizationNodes, L2NormAndLrnDefaults) {
  GraphHarness harness;
  const auto l2 =
      NormConfig(harness, {2, 3, 4, 5}, 1).scalar("axis", UME_DATATYPE_UINT_32, 3).create<UmeNode_TfL2Norm>("L2Norm");
  ASSERT_EQ(l2.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfL2Norm>(l2).getParams().axis, 3);
  EXPECT_FLOAT_EQ(nodeOf<UmeNode_TfL2Norm>(l2).getParams().epsilon, 1e-12f);

  const auto lrn =
      NormConfig(harness, {1, 2, 2, 3}, 1).scalar("radius", UME_DATATYPE_INT_32, 2).create<UmeNodeTfLrn>("Lrn");
  ASSERT_EQ(lrn.status, UME_SUCCESS);
  const auto& p = nodeOf<UmeNodeTfLrn>(lrn).getParams();
  EXPECT_EQ(p.radius, 2);
  EXPECT_FLOAT_EQ(p.bias, 1.0f);
  EXPECT_FLOAT_EQ(p.alpha, 1.0f);
  EXPECT_FLOAT_EQ(p.beta, 0.5f);
  EXPECT_EQ(p.region, 0u);

  EXPECT_EQ(NormConfig(harness, {1, 2, 2, 3}, 1).create<UmeNodeTfLrn>("Lrn").status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(NormConfig(harness, {2, 3}, 1).create<UmeNode_TfL2Norm>("L2Norm").status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(NormalizationNodes, BatchNormCountsItsInputs) {
  GraphHarness harness;
  const auto two = NormConfig(harness, {2, 3}, 2).create<UmeNode_TfBatchNorm>("Batchnorm");
  ASSERT_EQ(two.status, UME_SUCCESS);
  EXPECT_EQ(nodeOf<UmeNode_TfBatchNorm>(two).getAdapter()->getInputs().size(), 3u);
  EXPECT_EQ(NormConfig(harness, {2, 3}, 1).create<UmeNode_TfBatchNorm>("Batchnorm").status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ume::cpu::test
