// The reduction and moments node classes: which tensors they bind, how
// they fill keep_dims and which op configs they refuse.
#include "CPU/nodes/ReductionNodes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// An op config over a [2, 3] input with `outputs` outputs of [2].
class ReduceConfig {
public:
  ReduceConfig(GraphHarness& harness, uint32_t outputs) : m_harness(harness) {
    m_builder.name = "reduce";
    m_builder.inputs.push_back(
        idRecord(harness.addTensor({"in", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2, 3}})));
    for (uint32_t k = 0; k < outputs; ++k) {
      m_builder.outputs.push_back(
          idRecord(harness.addTensor({"out" + std::to_string(k), UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}})));
    }
  }

  ReduceConfig& axes() {
    TensorSpec spec{"axes", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_32, {1}};
    spec.data = &m_axis;
    spec.dataSize = sizeof m_axis;
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = "axes";
    param.tensorParam = idRecord(m_harness.addTensor(spec));
    m_builder.params.push_back(param);
    return *this;
  }

  ReduceConfig& scalar(const char* name, Ume_DataType_t dataType, uint32_t bits) {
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
  uint32_t m_axis = 1;
};

template <typename Node>
Node& nodeOf(const util::Return<std::shared_ptr<IUmeNode>>& result) {
  return static_cast<Node&>(*result.value);
}

uint32_t floatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(ReductionNodes, MeanBindsEveryOutputAndTheAxesAfterTheData) {
  GraphHarness harness;
  const auto result = ReduceConfig(harness, 2).axes().create<UmeNode_ReduceMean>("ReduceMean");
  ASSERT_EQ(result.status, UME_SUCCESS);
  auto& node = nodeOf<UmeNode_ReduceMean>(result);
  EXPECT_EQ(node.getAdapter()->getInputs().size(), 2u);  // data, axes
  EXPECT_EQ(node.getAdapter()->getOutputs().size(), 2u);
  EXPECT_FALSE(node.getParams().keep_dims);
}

TEST(ReductionNodes, StrictBodiesTakeOneOutput) {
  GraphHarness harness;
  EXPECT_EQ(ReduceConfig(harness, 2).axes().create<UmeNode_ReduceSum>("ReduceSum").status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ReductionNodes, AxesGivenAsAScalarAreMissing) {
  GraphHarness harness;
  EXPECT_EQ(
      ReduceConfig(harness, 1).scalar("axes", UME_DATATYPE_UINT_32, 1).create<UmeNode_ReduceMax>("ReduceMax").status,
      UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ReductionNodes, KeepDimsFromAnyNonZeroScalar) {
  GraphHarness harness;
  const auto result = ReduceConfig(harness, 1)
                          .axes()
                          .scalar("keep_dims", UME_DATATYPE_FLOAT_32, floatBits(0.5f))
                          .create<UmeNode_ReduceMax>("ReduceMax");
  ASSERT_EQ(result.status, UME_SUCCESS);
  EXPECT_TRUE(nodeOf<UmeNode_ReduceMax>(result).getParams().keep_dims);
}

TEST(ReductionNodes, UnknownParameterIsRefused) {
  GraphHarness harness;
  EXPECT_EQ(ReduceConfig(harness, 1)
                .axes()
                .scalar("axis", UME_DATATYPE_UINT_32, 1)
                .create<UmeNode_ReduceMin>("ReduceMin")
                .status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ReductionNodes, MomentsBindDataAxesMeanAndVariance) {
  GraphHarness harness;
  const auto result = ReduceConfig(harness, 2).axes().create<UmeNode_TfMoments>("Moments");
  ASSERT_EQ(result.status, UME_SUCCESS);
  auto& node = nodeOf<UmeNode_TfMoments>(result);
  EXPECT_EQ(node.getAdapter()->getInputs().size(), 2u);
  EXPECT_EQ(node.getAdapter()->getOutputs().size(), 2u);
}

}  // namespace
}  // namespace ume::cpu::test
