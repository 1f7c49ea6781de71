// The convolution node classes: how configure fills the kernels' blocks,
// which kernel inputs it binds, which configurations it refuses, and that
// the graph's weights and biases stay as the application gave them (the
// core's accept-all support check stands in for validation).
#include "CPU/nodes/ConvolutionNodes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// One convolution's op config: tensors made in the harness's graph, tensor
// parameters as STATIC uint32 graph tensors.
class ConvConfig {
public:
  explicit ConvConfig(GraphHarness& harness) : m_harness(harness) { m_builder.name = "conv"; }

  ConvConfig& input(std::vector<uint32_t> dims, Ume_DataType_t type = UME_DATATYPE_FLOAT_32,
                    Ume_TensorType_t kind = UME_TENSOR_TYPE_NATIVE, std::vector<uint8_t> data = {}) {
    m_builder.inputs.push_back(idRecord(add(std::move(dims), type, kind, std::move(data))));
    return *this;
  }
  ConvConfig& output(std::vector<uint32_t> dims, Ume_DataType_t type = UME_DATATYPE_FLOAT_32) {
    m_builder.outputs.push_back(idRecord(add(std::move(dims), type, UME_TENSOR_TYPE_NATIVE, {})));
    return *this;
  }
  ConvConfig& tensor(const char* name, std::vector<uint32_t> dims, std::vector<int32_t> values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(int32_t));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = name;
    param.tensorParam = idRecord(add(std::move(dims), UME_DATATYPE_UINT_32, UME_TENSOR_TYPE_STATIC, bytes));
    m_builder.params.push_back(param);
    return *this;
  }
  ConvConfig& scalar(const char* name, uint32_t value) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = name;
    param.scalarParam.dataType = UME_DATATYPE_UINT_32;
    param.scalarParam.uint32Value = value;
    m_builder.params.push_back(param);
    return *this;
  }
  ConvConfig& window2d(std::vector<int32_t> pads) {
    return tensor("stride", {2}, {2, 3}).tensor("pad_amount", {2, 2}, std::move(pads));
  }
  ConvConfig& window3d(std::vector<int32_t> pads) {
    return tensor("stride", {3}, {1, 2, 3}).tensor("pad_amount", {3, 2}, std::move(pads));
  }

  // A node that went through construction, op-config copy and configure
  // (kept even when configure fails, to look at what it bound).
  template <typename Node>
  std::pair<Ume_ErrorHandle_t, std::shared_ptr<Node>> configure(const char* type) {
    m_builder.type = type;
    auto node = std::make_shared<Node>();
    const Ume_OpConfig_t config = m_builder.build();
    EXPECT_EQ(node->setOpConfig(config, m_harness.graphHandle), UME_SUCCESS);
    node->setGraphHandle(m_harness.graphHandle);
    const Ume_ErrorHandle_t status = node->configure();
    return {status, node};
  }

  std::shared_ptr<CpuTensor> graphTensor(size_t inputIndex) const {
    return getGraphTensor(m_harness.graphHandle, m_builder.inputs[inputIndex].v1.id);
  }

private:
  uint32_t add(std::vector<uint32_t> dims, Ume_DataType_t type, Ume_TensorType_t kind, std::vector<uint8_t> data) {
    m_data.push_back(std::move(data));
    TensorSpec spec{"t" + std::to_string(m_count++), kind, type, std::move(dims)};
    if (kind == UME_TENSOR_TYPE_STATIC) {
      spec.data = m_data.back().data();
      spec.dataSize = static_cast<uint32_t>(m_data.back().size());
    }
    return m_harness.addTensor(spec);
  }

  GraphHarness& m_harness;
  OpConfigBuilder m_builder;
  std::vector<std::vector<uint8_t>> m_data;
  uint32_t m_count = 0;
};

const std::vector<TensorBinding>& kernelInputs(const std::shared_ptr<UmeNode_Tflite>& node) {
  return node->getAdapter()->getInputs();
}

std::vector<uint8_t> staticBytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(ConvolutionNodes, Conv2dBlockFromTheParameters) {
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 8, 8, 4})
                            .input({3, 3, 2, 6})
                            .input({6})
                            .output({1, 4, 3, 6})
                            .window2d({1, 2, 3, 3})
                            .tensor("dilation", {2}, {2, 1})
                            .scalar("group", 2)
                            .configure<UmeNode_TfConv2D>("Conv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  const tflite::ops::custom::ConvParams& p = node->getParams();
  EXPECT_EQ(p.padding, kTfLitePaddingSame);
  EXPECT_EQ(p.pad_height, 1);
  EXPECT_EQ(p.pad_height_offset, 1);
  EXPECT_EQ(p.pad_width, 3);
  EXPECT_EQ(p.pad_width_offset, 0);
  EXPECT_EQ(p.stride_height, 2);
  EXPECT_EQ(p.stride_width, 3);
  EXPECT_EQ(p.dilation_height_factor, 2);
  EXPECT_EQ(p.dilation_width_factor, 1);
  EXPECT_EQ(p.group, 2u);
  EXPECT_EQ(p.activation, kTfLiteActNone);
  EXPECT_EQ(p.filter_is_dynamic, 1);  // NATIVE weights
  EXPECT_EQ(p.bias_is_dynamic, 1);
  EXPECT_EQ(p.uint8_input, 0);
  EXPECT_EQ(node->getAdapter()->registration, tflite::ops::custom::Register_CONV());
}

TEST(ConvolutionNodes, AllZeroPadsKeepValidPadding) {
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 8, 8, 2})
                            .input({3, 3, 2, 2})
                            .output({1, 3, 2, 2})
                            .window2d({0, 0, 0, 0})
                            .configure<UmeNode_TfConv2D>("Conv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  EXPECT_EQ(node->getParams().padding, kTfLitePaddingValid);
  EXPECT_EQ(node->getParams().pad_width, 0);
}

TEST(ConvolutionNodes, Uint8InputBindsTheUint8RecordEvenWhenConfigureFails) {
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 4, 4, 2}, UME_DATATYPE_UFIXED_POINT_8)
                            .output({1, 4, 4, 2})
                            .configure<UmeNode_TfConv2D>("Conv2d");
  EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);  // one input
  EXPECT_EQ(node->getAdapter()->registration, tflite::ops::custom::Register_CONV_UINT8());
}

// Without a bias: float zeros for a float convolution, int32 zeros for a
// uint8 one (the uint8 kernel reads four bytes per channel), one per
// output channel; Conv3d binds none.
TEST(ConvolutionNodes, ZeroBiasesFollowTheKernel) {
  struct Case {
    const char* label;
    Ume_DataType_t type;
    Ume_DataType_t biasType;
  };
  for (const Case& c : {Case{"float", UME_DATATYPE_FLOAT_32, UME_DATATYPE_FLOAT_32},
                        Case{"uint8", UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_INT_32}}) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    auto [status, node] = ConvConfig(harness)
                              .input({1, 5, 5, 3}, c.type)
                              .input({3, 3, 3, 7}, c.type, UME_TENSOR_TYPE_STATIC,
                                     staticBytes(3 * 3 * 3 * 7 * (c.type == UME_DATATYPE_FLOAT_32 ? 4 : 1)))
                              .output({1, 2, 1, 7}, c.type)
                              .window2d({0, 0, 0, 0})
                              .configure<UmeNode_TfConv2D>("Conv2d");
    ASSERT_EQ(status, UME_SUCCESS);
    ASSERT_EQ(kernelInputs(node).size(), 3u);
    const std::shared_ptr<CpuTensor>& bias = kernelInputs(node)[2].tensor;
    EXPECT_EQ(bias->getDataType(), c.biasType);
    EXPECT_EQ(bias->getElementCount(), 7u);
    EXPECT_EQ(bias->getByteSize(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(28, 0), std::vector<uint8_t>(static_cast<uint8_t*>(bias->getData()),
                                                                static_cast<uint8_t*>(bias->getData()) + 28));
  }
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 3, 3, 3, 2})
                            .input({2, 2, 2, 2, 4})
                            .output({1, 2, 1, 1, 4})
                            .window3d({0, 0, 0, 0, 0, 0})
                            .configure<UmeNode_TfConv3D>("Conv3d");
  ASSERT_EQ(status, UME_SUCCESS);
  EXPECT_EQ(kernelInputs(node).size(), 2u);
}

// The uint8 kernel gets its own [out, h, w, in] copy of STATIC weights; the
// graph's tensor keeps its data and shape. (Biases: the API tests
// run STATIC uint8 biases through their int32 copies.)
TEST(ConvolutionNodes, StaticWeightsAreConvertedIntoANodeCopy) {
  GraphHarness harness;
  const std::vector<uint8_t> weights = staticBytes(2 * 1 * 3 * 4);
  ConvConfig config(harness);
  auto [status, node] = config.input({1, 4, 4, 3}, UME_DATATYPE_UFIXED_POINT_8)
                            .input({2, 1, 3, 4}, UME_DATATYPE_UFIXED_POINT_8, UME_TENSOR_TYPE_STATIC, weights)
                            .output({1, 3, 2, 4}, UME_DATATYPE_UFIXED_POINT_8)
                            .window2d({0, 0, 0, 0})
                            .configure<UmeNode_TfConv2D>("Conv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  const std::shared_ptr<CpuTensor> graphWeights = config.graphTensor(1);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(graphWeights->getData()),
                                 static_cast<uint8_t*>(graphWeights->getData()) + weights.size()),
            weights);
  EXPECT_EQ(graphWeights->getDimensions()[3], 4u);

  const std::shared_ptr<CpuTensor>& kernelWeights = kernelInputs(node)[1].tensor;
  ASSERT_NE(kernelWeights, graphWeights);
  const uint32_t* d = kernelWeights->getDimensions();
  EXPECT_EQ((std::vector<uint32_t>{d[0], d[1], d[2], d[3]}), (std::vector<uint32_t>{4, 2, 1, 3}));
  const auto* converted = static_cast<const uint8_t*>(kernelWeights->getData());
  // [o][kh][kw][i] from [kh][kw][i][o]
  EXPECT_EQ(converted[((1 * 2 + 1) * 1 + 0) * 3 + 0], weights[((1 * 1 + 0) * 3 + 0) * 4 + 1]);
  EXPECT_EQ(node->getParams().filter_is_dynamic, 0);
  EXPECT_EQ(node->getParams().uint8_input, 1);
}

TEST(ConvolutionNodes, DepthMultiplierFromTheChannelCounts) {
  struct Case {
    uint32_t inputChannels, outputChannels;
    int32_t multiplier;
  };
  for (const Case& c : {Case{8, 32, 4}, Case{8, 12, 1}}) {
    GraphHarness harness;
    auto [status, node] = ConvConfig(harness)
                              .input({1, 6, 6, c.inputChannels})
                              .input({3, 3, 1, c.outputChannels})
                              .output({1, 2, 2, c.outputChannels})
                              .window2d({0, 0, 0, 0})
                              .configure<UmeNode_TfDepthwiseConv2D>("DepthWiseConv2d");
    ASSERT_EQ(status, UME_SUCCESS);
    EXPECT_EQ(node->getParams().depth_multiplier, c.multiplier);
    EXPECT_EQ(node->getParams().filter_is_dynamic, 1);
    EXPECT_EQ(node->getAdapter()->getContext()->recommended_num_threads, 1);
  }
}

// Inputs without channels: refused before the multiplier divides by them.
TEST(ConvolutionNodes, DepthwiseRefusesAnInputWithoutChannels) {
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 6, 6, 0})
                            .input({3, 3, 1, 4})
                            .output({1, 2, 2, 4})
                            .window2d({0, 0, 0, 0})
                            .configure<UmeNode_TfDepthwiseConv2D>("DepthWiseConv2d");
  EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ConvolutionNodes, ParametersAClassDoesNotTake) {
  {
    GraphHarness harness;
    auto [status, node] = ConvConfig(harness)
                              .input({1, 6, 6, 2})
                              .input({3, 3, 1, 2})
                              .output({1, 2, 2, 2})
                              .window2d({0, 0, 0, 0})
                              .scalar("group", 2)
                              .configure<UmeNode_TfDepthwiseConv2D>("DepthWiseConv2d");
    EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  {
    GraphHarness harness;
    auto [status, node] = ConvConfig(harness)
                              .input({1, 3, 3, 2})
                              .input({3, 3, 2, 2})
                              .output({1, 7, 9, 2})
                              .window2d({0, 0, 0, 0})
                              .tensor("dilation", {2}, {1, 1})
                              .configure<UmeNode_TfTransposeConv2D>("TransposeConv2d");
    EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  {
    GraphHarness harness;  // "stride" given as a scalar
    auto [status, node] = ConvConfig(harness)
                              .input({1, 6, 6, 2})
                              .input({3, 3, 2, 2})
                              .output({1, 4, 4, 2})
                              .scalar("stride", 1)
                              .configure<UmeNode_TfConv2D>("Conv2d");
    EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
}

TEST(ConvolutionNodes, GroupRulesOfTheThreeDimensionalClasses) {
  struct Case {
    uint32_t group;
    Ume_ErrorHandle_t conv3d, transposeConv3d;
  };
  for (const Case& c : {Case{2, UME_GRAPH_ERROR_INVALID_ARGUMENT, UME_COMMON_ERROR_NOT_SUPPORTED},
                        Case{0, UME_SUCCESS, UME_SUCCESS}, Case{1, UME_SUCCESS, UME_SUCCESS}}) {
    SCOPED_TRACE(c.group);
    GraphHarness harness;
    auto conv = ConvConfig(harness)
                    .input({1, 3, 3, 3, 2})
                    .input({2, 2, 2, 2, 4})
                    .output({1, 2, 1, 1, 4})
                    .window3d({0, 0, 0, 0, 0, 0})
                    .scalar("group", c.group)
                    .configure<UmeNode_TfConv3D>("Conv3d");
    EXPECT_EQ(conv.first, c.conv3d);
    auto transposed = ConvConfig(harness)
                          .input({1, 3, 3, 3, 2})
                          .input({2, 2, 2, 2, 4})
                          .output({1, 4, 5, 7, 4})
                          .window3d({0, 0, 0, 0, 0, 0})
                          .scalar("group", c.group)
                          .configure<UmeNode_TfTransposeConv3D>("TransposeConv3d");
    EXPECT_EQ(transposed.first, c.transposeConv3d);
  }
}

TEST(ConvolutionNodes, ThreeDimensionalPads) {
  GraphHarness harness;
  auto conv = ConvConfig(harness)
                  .input({1, 6, 6, 6, 2})
                  .input({2, 2, 2, 2, 4})
                  .output({1, 8, 3, 4, 4})
                  .window3d({1, 2, 0, 0, 3, 4})
                  .configure<UmeNode_TfConv3D>("Conv3d");
  ASSERT_EQ(conv.first, UME_SUCCESS);
  const auto& c = conv.second->getParams();
  EXPECT_EQ(c.padding, kTfLitePaddingSame);
  EXPECT_EQ(c.padding_values.depth, 1);
  EXPECT_EQ(c.padding_values.depth_offset, 1);
  EXPECT_EQ(c.padding_values.width, 3);
  EXPECT_EQ(c.padding_values.width_offset, 1);
  EXPECT_EQ(c.stride_depth, 1);
  EXPECT_EQ(c.stride_width, 3);
  auto transposed = ConvConfig(harness)
                        .input({1, 3, 3, 3, 2})
                        .input({2, 2, 2, 2, 4})
                        .output({1, 4, 5, 7, 4})
                        .window3d({1, 2, 0, 0, 3, 4})
                        .configure<UmeNode_TfTransposeConv3D>("TransposeConv3d");
  ASSERT_EQ(transposed.first, UME_SUCCESS);
  const auto& t = transposed.second->getParams();
  EXPECT_EQ(t.padding_values.depth, 1);
  EXPECT_EQ(t.padding_values.depth_offset, 2);
  EXPECT_EQ(t.padding_values.width, 3);
  EXPECT_EQ(t.padding_values.width_offset, 4);
}

// The 3-D blocks hold pads in 16 bits: 70000 would become 4464.
TEST(ConvolutionNodes, ThreeDimensionalPadsBeyondSixteenBitsAreRefused) {
  for (int32_t pad : {70000, -40000}) {
    SCOPED_TRACE(pad);
    GraphHarness harness;
    auto conv = ConvConfig(harness)
                    .input({1, 3, 3, 3, 2})
                    .input({2, 2, 2, 2, 4})
                    .output({1, 2, 2, 2, 4})
                    .window3d({pad, 0, 0, 0, 0, 0})
                    .configure<UmeNode_TfConv3D>("Conv3d");
    EXPECT_EQ(conv.first, UME_GRAPH_ERROR_INVALID_ARGUMENT);
    auto transposed = ConvConfig(harness)
                          .input({1, 3, 3, 3, 2})
                          .input({2, 2, 2, 2, 4})
                          .output({1, 4, 4, 4, 4})
                          .window3d({0, pad, 0, 0, 0, 0})
                          .configure<UmeNode_TfTransposeConv3D>("TransposeConv3d");
    EXPECT_EQ(transposed.first, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
}

TEST(ConvolutionNodes, TransposeConv2dHandsTheOutputShapeFirst) {
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 3, 3, 2})
                            .input({3, 3, 2, 5})
                            .output({1, 7, 9, 5})
                            .window2d({0, 0, 0, 0})
                            .tensor("output_padding", {2}, {1, 0})
                            .configure<UmeNode_TfTransposeConv2D>("TransposeConv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  ASSERT_EQ(kernelInputs(node).size(), 3u);  // no bias given: none bound
  const std::shared_ptr<CpuTensor>& shape = kernelInputs(node)[0].tensor;
  EXPECT_EQ(shape->getDataType(), UME_DATATYPE_UINT_32);
  const auto* values = static_cast<const uint32_t*>(shape->getData());
  EXPECT_EQ((std::vector<uint32_t>{values[0], values[1], values[2], values[3]}), (std::vector<uint32_t>{1, 7, 9, 5}));
  // Weights as [out, h, w, in] for one group; input third.
  EXPECT_EQ(kernelInputs(node)[1].tensor->getDimensions()[0], 5u);
  EXPECT_EQ(kernelInputs(node)[2].tensor->getDimensions()[3], 2u);
  EXPECT_EQ(node->getParams().output_padding_height, 1);
  EXPECT_EQ(node->getParams().stride_width, 3);
}

// The output count is checked before output record 0 is read.
TEST(ConvolutionNodes, TransposedConvolutionsWithoutAnOutputAreRefused) {
  GraphHarness harness;
  auto two = ConvConfig(harness)
                 .input({1, 3, 3, 2})
                 .input({3, 3, 2, 5})
                 .window2d({0, 0, 0, 0})
                 .configure<UmeNode_TfTransposeConv2D>("TransposeConv2d");
  EXPECT_EQ(two.first, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  auto three = ConvConfig(harness)
                   .input({1, 3, 3, 3, 2})
                   .input({2, 2, 2, 2, 4})
                   .window3d({0, 0, 0, 0, 0, 0})
                   .configure<UmeNode_TfTransposeConv3D>("TransposeConv3d");
  EXPECT_EQ(three.first, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ConvolutionNodes, NullBiasIsAnInvalidTensor) {
  GraphHarness harness;
  auto [status, node] = ConvConfig(harness)
                            .input({1, 6, 6, 2})
                            .input({3, 3, 2, 2})
                            .input({2}, UME_DATATYPE_FLOAT_32, UME_TENSOR_TYPE_NULL)
                            .output({1, 2, 2, 2})
                            .window2d({0, 0, 0, 0})
                            .configure<UmeNode_TfConv2D>("Conv2d");
  EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_TENSOR);
}

}  // namespace
}  // namespace ume::cpu::test
