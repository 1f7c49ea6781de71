// The dense node classes: what the kernel is handed (inputs, block) and the
// conversion of a quantized FullyConnected bias into the node's own int32
// tensor, leaving the graph's tensor as the application wrote it.
#include "CPU/nodes/DenseNodes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/OpTypeRegistry.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// Forwards to scalarBitsParam, so a case names only the parameter, its data type and the raw bits;
// the flag cases below pass 2 and 1 this way.
Ume_Param_t scalar(const char* name, Ume_DataType_t type, uint32_t bits) { return scalarBitsParam(name, type, bits); }

// Every tensor the fixture adds goes through here, float ones included, so each carries a defined
// scale/offset encoding whatever its data type. The returned value is the graph's id for the new
// tensor.
uint32_t addQuantized(GraphHarness& harness, const TensorSpec& spec, float scale, int32_t offset) {
  Ume_Tensor_t record = makeRecord(spec);
  record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  record.v1.quantizeParams.scaleOffsetEncoding = {scale, offset};
  return addRecordTensor(harness, record);
}

// Builds a graph holding a 1x4 input, 2x4 weights, an optional two-element static bias and a 1x2
// output. It fills the builder's inputs in the order in, w, [bias], and its outputs with out. Each
// test sets the builder's type itself.
struct DenseConfig {
  GraphHarness harness;
  OpConfigBuilder builder;
  // The bias tensor's data points into this member, so its bytes live as long as the config. The
  // values 0 and 255 are the two ends of the uint8 range.
  std::vector<uint8_t> biasBytes{0, 255};

  explicit DenseConfig(bool quantized, bool withBias) {
    builder.name = "dense";
    const Ume_DataType_t type = quantized ? UME_DATATYPE_UFIXED_POINT_8 : UME_DATATYPE_FLOAT_32;
    builder.inputs.push_back(idRecord(addQuantized(harness, {"in", UME_TENSOR_TYPE_NATIVE, type, {1, 4}}, 0.25f, 0)));
    builder.inputs.push_back(idRecord(addQuantized(harness, {"w", UME_TENSOR_TYPE_NATIVE, type, {2, 4}}, 2.0f, 0)));
    if (withBias) {
      // The bias is a static uint8 tensor in both modes, with scale 0.5 and offset -128.
      TensorSpec bias{"bias", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UFIXED_POINT_8, {2}};
      bias.data = biasBytes.data();
      // Two bytes for two uint8 elements.
      bias.dataSize = 2;
      builder.inputs.push_back(idRecord(addQuantized(harness, bias, 0.5f, -128)));
    }
    builder.outputs.push_back(idRecord(addQuantized(harness, {"out", UME_TENSOR_TYPE_NATIVE, type, {1, 2}}, 1.0f, 0)));
  }
};

// Without a bias the adapter still lists three inputs; the third carries the optional-tensor index
// instead of a tensor.
TEST(DenseNodes, FullyConnectedWithoutBiasHandsTheKernelAnAbsentThirdInput) {
  DenseConfig config(false, false);
  config.builder.type = "FullyConnected";
  const NodeResult result = createNode<UmeNode_TfFullyConnected>(config.builder.build(), config.harness.graphHandle);
  ASSERT_EQ(result.status, UME_SUCCESS);
  const auto& inputs = static_cast<UmeNode_TfFullyConnected&>(*result.value).getAdapter()->getInputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[2].index, kTfLiteOptionalTensor);
}

TEST(DenseNodes, Uint8BiasBecomesTheNodesOwnInt32Tensor) {
  DenseConfig config(true, true);
  config.builder.type = "FullyConnected";
  const NodeResult result = createNode<UmeNode_TfFullyConnected>(config.builder.build(), config.harness.graphHandle);
  ASSERT_EQ(result.status, UME_SUCCESS);
  const auto& inputs = static_cast<UmeNode_TfFullyConnected&>(*result.value).getAdapter()->getInputs();
  ASSERT_EQ(inputs.size(), 3u);
  const CpuTensor& bias = *inputs[2].tensor;
  // The converted bias keeps the graph bias's scale and folds its offset into the values, which is
  // why the offset is 0 here.
  EXPECT_EQ(bias.getDataType(), UME_DATATYPE_INT_32);
  EXPECT_FLOAT_EQ(bias.getQuantizeParams().scaleOffsetEncoding.scale, 0.5f);
  EXPECT_EQ(bias.getQuantizeParams().scaleOffsetEncoding.offset, 0);
  int32_t values[2] = {};
  ASSERT_NE(bias.getData(), nullptr);
  std::memcpy(values, bias.getData(), sizeof values);
  // Each int32 value is the uint8 byte plus the old offset: 0 + (-128) = -128 and 255 + (-128) =
  // 127. So scale 0.5 with offset 0 gives the same real numbers as before.
  EXPECT_EQ(values[0], -128);
  EXPECT_EQ(values[1], 127);
  // The graph's bias keeps its type and bytes.
  std::shared_ptr<CpuTensor> graphBias = getGraphTensor(config.harness.graphHandle, config.builder.inputs[2].v1.id);
  ASSERT_TRUE(graphBias);
  EXPECT_EQ(graphBias->getDataType(), UME_DATATYPE_UFIXED_POINT_8);
  // Byte 255 still reading 255 shows the conversion did not write into the graph's bytes.
  EXPECT_EQ(static_cast<const uint8_t*>(graphBias->getData())[1], 255);
}

TEST(DenseNodes, KeepDimsAndTransposeFlags) {
  struct FlagCase {
    const char* label;
    Ume_Param_t param;
    bool expected;
  };
  // keep_dims given as float 0.5 must read false, and given as int32 2 must read true; both
  // results land in keep_num_dims.
  const FlagCase cases[] = {
      {"float 0.5", floatParam("keep_dims", 0.5f), false},
      {"int32 2", scalar("keep_dims", UME_DATATYPE_INT_32, 2), true},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.label);
    DenseConfig config(false, false);
    config.builder.type = "FullyConnected";
    // The extra unknown parameter must not stop FullyConnected from being created; MatMul below
    // refuses the same one.
    config.builder.params = {c.param, scalar("unknown", UME_DATATYPE_INT_32, 1)};  // ignored here
    const NodeResult result = createNode<UmeNode_TfFullyConnected>(config.builder.build(), config.harness.graphHandle);
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(static_cast<UmeNode_TfFullyConnected&>(*result.value).getParams().keep_num_dims, c.expected);
  }

  // Only transpose_in1 is given, so transpose_in0 must default to false. MatMul's adapter lists
  // two inputs, with no bias slot.
  DenseConfig matmul(false, false);
  matmul.builder.type = "MatMul";
  matmul.builder.params = {scalar("transpose_in1", UME_DATATYPE_BOOL_8, 1)};
  NodeResult result = createNode<UmeNode_TfMatMul>(matmul.builder.build(), matmul.harness.graphHandle);
  ASSERT_EQ(result.status, UME_SUCCESS);
  EXPECT_FALSE(static_cast<UmeNode_TfMatMul&>(*result.value).getParams().transpose_in0);
  EXPECT_TRUE(static_cast<UmeNode_TfMatMul&>(*result.value).getParams().transpose_in1);
  EXPECT_EQ(static_cast<UmeNode_TfMatMul&>(*result.value).getAdapter()->getInputs().size(), 2u);

  // The same config is rebuilt with only the unknown parameter, which MatMul refuses at node
  // creation.
  matmul.builder.params = {scalar("unknown", UME_DATATYPE_INT_32, 1)};
  EXPECT_EQ(createNode<UmeNode_TfMatMul>(matmul.builder.build(), matmul.harness.graphHandle).status,
            UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ume::cpu::test
