// The convolution node classes: how configure fills the kernels' blocks,
// which kernel inputs it binds, which configurations it refuses, and that
// the graph's weights and biases stay as the application gave them (the
// core's accept-all support check stands in for validation).
#include "CPU/nodes/ConvolutionNodes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// A convolution window: "stride" and "pad_amount" as uint32 tensor
// parameters (pads keep their bits when negative).
std::function<void(NodeConfig&)> window(std::vector<uint32_t> stride, const std::vector<int32_t>& pads) {
  // The pads are turned into uint32 words once, when the lambda is made, and the conversion is
  // modulo 2^32, so -40000 arrives as 4294927296; stride is captured by value, so the returned
  // function can outlive both arguments.
  return [stride, words = std::vector<uint32_t>(pads.begin(), pads.end())](NodeConfig& config) {
    // There is one row of pad_amount per stride entry: two axes for 2-D windows, three for 3-D
    // ones.
    const auto axes = static_cast<uint32_t>(stride.size());
    // pad_amount is shaped [axes, 2] and read row by row as a before and after pair per axis; with
    // pads {1, 2, 3, 3} the first row is (1, 2) for the height and the second (3, 3) for the
    // width.
    config.tensor("stride", {axes}, stride).tensor("pad_amount", {axes, 2}, words);
  };
}
// Strides 2 and 3 land as stride_height and stride_width, which the Conv2d and TransposeConv2d
// checks below read.
std::function<void(NodeConfig&)> window2d(const std::vector<int32_t>& pads) { return window({2, 3}, pads); }
// Strides 1, 2, 3 run depth, height, width; the 3-D cases read stride_depth 1 and stride_width 3.
std::function<void(NodeConfig&)> window3d(const std::vector<int32_t>& pads) { return window({1, 2, 3}, pads); }

// The reference points into the adapter's bindings, so it stays valid only while the node does;
// index 0 is the first kernel input, which for TransposeConv2d is the output-shape tensor.
const std::vector<TensorBinding>& kernelInputs(const std::shared_ptr<UmeNode_Tflite>& node) {
  return node->getAdapter()->getInputs();
}

// Bytes count up from first and wrap through the uint8 cast: n = 3 gives 1, 2, 3, and the 756-byte
// float weights below pass 255 and go back to 0.
std::vector<uint8_t> staticBytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(ConvolutionNodes, Conv2dBlockFromTheParameters) {
  GraphHarness harness;
  // Weights [3, 3, 2, 6] hold 2 input channels per filter, so with group 2 the 4 input channels
  // split into two groups; the nonzero pads choose SAME padding.
  auto [status, node] = NodeConfig(harness)
                            .input({1, 8, 8, 4})
                            .input({3, 3, 2, 6})
                            .input({6})
                            .output({1, 4, 3, 6})
                            .with(window2d({1, 2, 3, 3}))
                            .tensor("dilation", {2}, {2, 1})
                            .u32("group", 2)
                            .configure<UmeNode_TfConv2D>("Conv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  const tflite::ops::custom::ConvParams& p = node->getParams();
  EXPECT_EQ(p.padding, kTfLitePaddingSame);
  // Height pads (1, 2) give pad_height 1 and an offset of 2 - 1 = 1; width pads (3, 3) give
  // pad_width 3 and offset 0.
  EXPECT_EQ(p.pad_height, 1);
  EXPECT_EQ(p.pad_height_offset, 1);
  EXPECT_EQ(p.pad_width, 3);
  EXPECT_EQ(p.pad_width_offset, 0);
  EXPECT_EQ(p.stride_height, 2);
  EXPECT_EQ(p.stride_width, 3);
  // The dilation tensor's two entries map to height 2 and width 1.
  EXPECT_EQ(p.dilation_height_factor, 2);
  EXPECT_EQ(p.dilation_width_factor, 1);
  EXPECT_EQ(p.group, 2u);
  EXPECT_EQ(p.activation, kTfLiteActNone);
  EXPECT_EQ(p.filter_is_dynamic, 1);  // NATIVE weights
  EXPECT_EQ(p.bias_is_dynamic, 1);
  // uint8_input stays 0 for the float input that the default data type gives.
  EXPECT_EQ(p.uint8_input, 0);
  // The float input selects the float CONV registration; the uint8 case below selects the other
  // one.
  EXPECT_EQ(node->getAdapter()->registration, tflite::ops::custom::Register_CONV());
}

TEST(ConvolutionNodes, AllZeroPadsKeepValidPadding) {
  GraphHarness harness;
  auto [status, node] = NodeConfig(harness)
                            .input({1, 8, 8, 2})
                            .input({3, 3, 2, 2})
                            .output({1, 3, 2, 2})
                            .with(window2d({0, 0, 0, 0}))
                            .configure<UmeNode_TfConv2D>("Conv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  // Only all-zero pads keep VALID; any nonzero pad turns it SAME, as the previous case shows.
  EXPECT_EQ(node->getParams().padding, kTfLitePaddingValid);
  EXPECT_EQ(node->getParams().pad_width, 0);
}

TEST(ConvolutionNodes, Uint8InputBindsTheUint8RecordEvenWhenConfigureFails) {
  GraphHarness harness;
  auto [status, node] = NodeConfig(harness)
                            .input({1, 4, 4, 2}, UME_DATATYPE_UFIXED_POINT_8)
                            .output({1, 4, 4, 2})
                            .configure<UmeNode_TfConv2D>("Conv2d");
  EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);  // one input
  // The node is returned and inspected despite the failed status, so the uint8 registration is
  // chosen before the input count is checked.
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
  // Both kernels get a 7-entry bias of 4-byte zeros, float for float and int32 for uint8, so the
  // 28-byte check holds for either.
  for (const Case& c : {Case{"float", UME_DATATYPE_FLOAT_32, UME_DATATYPE_FLOAT_32},
                        Case{"uint8", UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_INT_32}}) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    auto [status, node] = NodeConfig(harness)
                              .input({1, 5, 5, 3}, c.type)
                              .input({3, 3, 3, 7}, c.type, UME_TENSOR_TYPE_STATIC,
                                     staticBytes(3 * 3 * 3 * 7 * (c.type == UME_DATATYPE_FLOAT_32 ? 4 : 1)))
                              .output({1, 2, 1, 7}, c.type)
                              .with(window2d({0, 0, 0, 0}))
                              .configure<UmeNode_TfConv2D>("Conv2d");
    ASSERT_EQ(status, UME_SUCCESS);
    // The bindings are the input, the weights and the zero bias the node made, though the graph
    // gave only two inputs.
    ASSERT_EQ(kernelInputs(node).size(), 3u);
    const std::shared_ptr<CpuTensor>& bias = kernelInputs(node)[2].tensor;
    EXPECT_EQ(bias->getDataType(), c.biasType);
    EXPECT_EQ(bias->getElementCount(), 7u);
    EXPECT_EQ(bias->getByteSize(), 28u);
    // All 28 bias bytes are read directly and each is compared against zero.
    EXPECT_EQ(std::vector<uint8_t>(28, 0), std::vector<uint8_t>(static_cast<uint8_t*>(bias->getData()),
                                                                static_cast<uint8_t*>(bias->getData()) + 28));
  }
  GraphHarness harness;
  auto [status, node] = NodeConfig(harness)
                            .input({1, 3, 3, 3, 2})
                            .input({2, 2, 2, 2, 4})
                            .output({1, 2, 1, 1, 4})
                            .with(window3d({0, 0, 0, 0, 0, 0}))
                            .configure<UmeNode_TfConv3D>("Conv3d");
  ASSERT_EQ(status, UME_SUCCESS);
  // Conv3d without a bias binds only the input and the weights.
  EXPECT_EQ(kernelInputs(node).size(), 2u);
}

// The uint8 kernel gets its own [out, h, w, in] copy of STATIC weights; the
// graph's tensor keeps its data and shape. (Biases: the API tests
// run STATIC uint8 biases through their int32 copies.)
TEST(ConvolutionNodes, StaticWeightsAreConvertedIntoANodeCopy) {
  GraphHarness harness;
  // The 24 bytes count from 1 to 24, laid out [kh=2][kw=1][i=3][o=4].
  const std::vector<uint8_t> weights = staticBytes(2 * 1 * 3 * 4);
  NodeConfig config(harness);
  auto [status, node] = config.input({1, 4, 4, 3}, UME_DATATYPE_UFIXED_POINT_8)
                            .input({2, 1, 3, 4}, UME_DATATYPE_UFIXED_POINT_8, UME_TENSOR_TYPE_STATIC, weights)
                            .output({1, 3, 2, 4}, UME_DATATYPE_UFIXED_POINT_8)
                            .with(window2d({0, 0, 0, 0}))
                            .configure<UmeNode_TfConv2D>("Conv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  // graphTensor(1) is the weights tensor the graph holds, the second input given.
  const std::shared_ptr<CpuTensor> graphWeights = config.graphTensor(1);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(graphWeights->getData()),
                                 static_cast<uint8_t*>(graphWeights->getData()) + weights.size()),
            weights);
  // The graph's weights keep their layout: the output channels stay last.
  EXPECT_EQ(graphWeights->getDimensions()[3], 4u);

  const std::shared_ptr<CpuTensor>& kernelWeights = kernelInputs(node)[1].tensor;
  // The kernel gets a separate tensor object, so converting the layout leaves the graph's data as
  // given.
  ASSERT_NE(kernelWeights, graphWeights);
  const uint32_t* d = kernelWeights->getDimensions();
  EXPECT_EQ((std::vector<uint32_t>{d[0], d[1], d[2], d[3]}), (std::vector<uint32_t>{4, 2, 1, 3}));
  const auto* converted = static_cast<const uint8_t*>(kernelWeights->getData());
  // [o][kh][kw][i] from [kh][kw][i][o]
  EXPECT_EQ(converted[((1 * 2 + 1) * 1 + 0) * 3 + 0], weights[((1 * 1 + 0) * 3 + 0) * 4 + 1]);
  // STATIC weights mark the filter as not dynamic, unlike the NATIVE weights of the first case,
  // and the uint8 input sets uint8_input.
  EXPECT_EQ(node->getParams().filter_is_dynamic, 0);
  EXPECT_EQ(node->getParams().uint8_input, 1);
}

TEST(ConvolutionNodes, DepthMultiplierFromTheChannelCounts) {
  struct Case {
    uint32_t inputChannels, outputChannels;
    int32_t multiplier;
  };
  // The multiplier is output channels over input channels in integer division: 32 / 8 = 4, and 12
  // / 8 truncates to 1.
  for (const Case& c : {Case{8, 32, 4}, Case{8, 12, 1}}) {
    GraphHarness harness;
    auto [status, node] = NodeConfig(harness)
                              .input({1, 6, 6, c.inputChannels})
                              .input({3, 3, 1, c.outputChannels})
                              .output({1, 2, 2, c.outputChannels})
                              .with(window2d({0, 0, 0, 0}))
                              .configure<UmeNode_TfDepthwiseConv2D>("DepthWiseConv2d");
    ASSERT_EQ(status, UME_SUCCESS);
    EXPECT_EQ(node->getParams().depth_multiplier, c.multiplier);
    EXPECT_EQ(node->getParams().filter_is_dynamic, 1);
    // The adapter's context recommends a single thread for the depthwise kernel.
    EXPECT_EQ(node->getAdapter()->getContext()->recommended_num_threads, 1);
  }
}

TEST(ConvolutionNodes, GroupRulesOfTheThreeDimensionalClasses) {
  struct Case {
    uint32_t group;
    Ume_ErrorHandle_t conv3d, transposeConv3d;
  };
  // Group 2 is an invalid argument for Conv3d but unsupported for TransposeConv3d; groups 0 and 1
  // pass both classes.
  for (const Case& c : {Case{2, UME_GRAPH_ERROR_INVALID_ARGUMENT, UME_COMMON_ERROR_NOT_SUPPORTED},
                        Case{0, UME_SUCCESS, UME_SUCCESS}, Case{1, UME_SUCCESS, UME_SUCCESS}}) {
    SCOPED_TRACE(c.group);
    GraphHarness harness;
    // Output [1, 2, 1, 1, 4] matches VALID sizing with strides 1, 2, 3: depth (3 - 2) / 1 + 1 = 2,
    // height (3 - 2) / 2 + 1 = 1, width (3 - 2) / 3 + 1 = 1.
    auto conv = NodeConfig(harness)
                    .input({1, 3, 3, 3, 2})
                    .input({2, 2, 2, 2, 4})
                    .output({1, 2, 1, 1, 4})
                    .with(window3d({0, 0, 0, 0, 0, 0}))
                    .u32("group", c.group)
                    .configure<UmeNode_TfConv3D>("Conv3d");
    EXPECT_EQ(conv.first, c.conv3d);
    // The same harness takes the second node, so each group value runs both classes side by side.
    auto transposed = NodeConfig(harness)
                          .input({1, 3, 3, 3, 2})
                          .input({2, 2, 2, 2, 4})
                          .output({1, 4, 5, 7, 4})
                          .with(window3d({0, 0, 0, 0, 0, 0}))
                          .u32("group", c.group)
                          .configure<UmeNode_TfTransposeConv3D>("TransposeConv3d");
    EXPECT_EQ(transposed.first, c.transposeConv3d);
  }
}

TEST(ConvolutionNodes, ThreeDimensionalPads) {
  GraphHarness harness;
  auto conv = NodeConfig(harness)
                  .input({1, 6, 6, 6, 2})
                  .input({2, 2, 2, 2, 4})
                  .output({1, 8, 3, 4, 4})
                  .with(window3d({1, 2, 0, 0, 3, 4}))
                  .configure<UmeNode_TfConv3D>("Conv3d");
  ASSERT_EQ(conv.first, UME_SUCCESS);
  const auto& c = conv.second->getParams();
  // Pads (1, 2), (0, 0), (3, 4) are nonzero, so SAME; Conv3d stores the before pad and after minus
  // before, giving depth 1 with offset 1 and width 3 with offset 4 - 3 = 1.
  EXPECT_EQ(c.padding, kTfLitePaddingSame);
  EXPECT_EQ(c.padding_values.depth, 1);
  EXPECT_EQ(c.padding_values.depth_offset, 1);
  EXPECT_EQ(c.padding_values.width, 3);
  EXPECT_EQ(c.padding_values.width_offset, 1);
  EXPECT_EQ(c.stride_depth, 1);
  EXPECT_EQ(c.stride_width, 3);
  auto transposed = NodeConfig(harness)
                        .input({1, 3, 3, 3, 2})
                        .input({2, 2, 2, 2, 4})
                        .output({1, 4, 5, 7, 4})
                        .with(window3d({1, 2, 0, 0, 3, 4}))
                        .configure<UmeNode_TfTransposeConv3D>("TransposeConv3d");
  ASSERT_EQ(transposed.first, UME_SUCCESS);
  const auto& t = transposed.second->getParams();
  // TransposeConv3d takes the same pads differently: its offset holds the after pad itself, 2 for
  // the depth and 4 for the width.
  EXPECT_EQ(t.padding_values.depth, 1);
  EXPECT_EQ(t.padding_values.depth_offset, 2);
  EXPECT_EQ(t.padding_values.width, 3);
  EXPECT_EQ(t.padding_values.width_offset, 4);
}

// Configurations a class refuses at configure, with the status it answers.
TEST(ConvolutionNodes, ConfigurationsTheClassesRefuse) {
  using Configure = Ume_ErrorHandle_t (*)(NodeConfig&);
  // Captureless lambdas convert to the Configure pointer; each keeps only the status and drops the
  // node.
  const Configure conv2d = [](NodeConfig& c) { return c.configure<UmeNode_TfConv2D>("Conv2d").first; };
  const Configure depthwise = [](NodeConfig& c) {
    return c.configure<UmeNode_TfDepthwiseConv2D>("DepthWiseConv2d").first;
  };
  const Configure transposed2d = [](NodeConfig& c) {
    return c.configure<UmeNode_TfTransposeConv2D>("TransposeConv2d").first;
  };
  const Configure conv3d = [](NodeConfig& c) { return c.configure<UmeNode_TfConv3D>("Conv3d").first; };
  const Configure transposed3d = [](NodeConfig& c) {
    return c.configure<UmeNode_TfTransposeConv3D>("TransposeConv3d").first;
  };
  // There is one zero per pad word: four words for 2-D and six for 3-D.
  const std::vector<int32_t> noPads2d{0, 0, 0, 0}, noPads3d{0, 0, 0, 0, 0, 0};
  struct Case {
    const char* label;
    std::vector<std::vector<uint32_t>> inputs, outputs;
    std::function<void(NodeConfig&)> params;
    Configure configure;
    // Cases that name no status expect an invalid argument; only the null bias answers otherwise.
    Ume_ErrorHandle_t expected = UME_GRAPH_ERROR_INVALID_ARGUMENT;
  };
  // The -40000 pads fall below int16's -32768 and reach the class as their uint32 bit pattern from
  // window, so both ends of the 16-bit range are covered.
  const Case cases[] = {
      // Refused before the multiplier divides by the channels.
      {"depthwise input without channels", {{1, 6, 6, 0}, {3, 3, 1, 4}}, {{1, 2, 2, 4}}, window2d(noPads2d), depthwise},
      // Parameters a class does not take.
      {"depthwise with a group",
       {{1, 6, 6, 2}, {3, 3, 1, 2}},
       {{1, 2, 2, 2}},
       [&](NodeConfig& c) { c.with(window2d(noPads2d)).u32("group", 2); },
       depthwise},
      {"transposed 2-D with a dilation",
       {{1, 3, 3, 2}, {3, 3, 2, 2}},
       {{1, 7, 9, 2}},
       [&](NodeConfig& c) {
         // Even a dilation of ones counts as a parameter TransposeConv2d refuses.
         c.with(window2d(noPads2d)).tensor("dilation", {2}, {1, 1});
       },
       transposed2d},
      {"stride given as a scalar",
       {{1, 6, 6, 2}, {3, 3, 2, 2}},
       {{1, 4, 4, 2}},
       [](NodeConfig& c) { c.u32("stride", 1); },
       conv2d},
      // The 3-D blocks hold pads in 16 bits: 70000 would become 4464.
      {"3-D pad 70000",
       {{1, 3, 3, 3, 2}, {2, 2, 2, 2, 4}},
       {{1, 2, 2, 2, 4}},
       window3d({70000, 0, 0, 0, 0, 0}),
       conv3d},
      {"transposed 3-D pad 70000",
       {{1, 3, 3, 3, 2}, {2, 2, 2, 2, 4}},
       {{1, 4, 4, 4, 4}},
       window3d({0, 70000, 0, 0, 0, 0}),
       transposed3d},
      {"3-D pad -40000",
       {{1, 3, 3, 3, 2}, {2, 2, 2, 2, 4}},
       {{1, 2, 2, 2, 4}},
       window3d({-40000, 0, 0, 0, 0, 0}),
       conv3d},
      {"transposed 3-D pad -40000",
       {{1, 3, 3, 3, 2}, {2, 2, 2, 2, 4}},
       {{1, 4, 4, 4, 4}},
       window3d({0, -40000, 0, 0, 0, 0}),
       transposed3d},
      // The output count is checked before output record 0 is read.
      {"transposed 2-D without an output", {{1, 3, 3, 2}, {3, 3, 2, 5}}, {}, window2d(noPads2d), transposed2d},
      {"transposed 3-D without an output", {{1, 3, 3, 3, 2}, {2, 2, 2, 2, 4}}, {}, window3d(noPads3d), transposed3d},
      {"null bias",
       {{1, 6, 6, 2}, {3, 3, 2, 2}},
       {{1, 2, 2, 2}},
       [&](NodeConfig& c) { c.input({2}, UME_DATATYPE_FLOAT_32, UME_TENSOR_TYPE_NULL).with(window2d(noPads2d)); },
       conv2d,
       UME_GRAPH_ERROR_INVALID_TENSOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    // withTensors adds the listed inputs and outputs; an empty output list leaves the node without
    // outputs.
    NodeConfig config = NodeConfig::withTensors(harness, c.inputs, c.outputs);
    // The callback may add inputs too: the null-bias case appends a third, NULL-typed input after
    // the two listed shapes.
    c.params(config);
    EXPECT_EQ(c.configure(config), c.expected);
  }
}

TEST(ConvolutionNodes, TransposeConv2dHandsTheOutputShapeFirst) {
  GraphHarness harness;
  auto [status, node] = NodeConfig(harness)
                            .input({1, 3, 3, 2})
                            .input({3, 3, 2, 5})
                            .output({1, 7, 9, 5})
                            .with(window2d({0, 0, 0, 0}))
                            .tensor("output_padding", {2}, {1, 0})
                            .configure<UmeNode_TfTransposeConv2D>("TransposeConv2d");
  ASSERT_EQ(status, UME_SUCCESS);
  ASSERT_EQ(kernelInputs(node).size(), 3u);  // no bias given: none bound
  // The first binding is a uint32 tensor the node builds, holding the four output dimensions in
  // order.
  const std::shared_ptr<CpuTensor>& shape = kernelInputs(node)[0].tensor;
  EXPECT_EQ(shape->getDataType(), UME_DATATYPE_UINT_32);
  const auto* values = static_cast<const uint32_t*>(shape->getData());
  EXPECT_EQ((std::vector<uint32_t>{values[0], values[1], values[2], values[3]}), (std::vector<uint32_t>{1, 7, 9, 5}));
  // Weights as [out, h, w, in] for one group; input third.
  EXPECT_EQ(kernelInputs(node)[1].tensor->getDimensions()[0], 5u);
  EXPECT_EQ(kernelInputs(node)[2].tensor->getDimensions()[3], 2u);
  // output_padding {1, 0} gives height 1; the width entry 0 is not checked.
  EXPECT_EQ(node->getParams().output_padding_height, 1);
  // Width stride 3 comes from window2d's second stride entry.
  EXPECT_EQ(node->getParams().stride_width, 3);
}

}  // namespace
}  // namespace ume::cpu::test
