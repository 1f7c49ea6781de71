// What the convolution kernels refuse at prepare, so that no execute reads
// or writes outside its tensors or reports success without computing: an
// output of another shape, window parameters below 1, type pairs a record
// does not compute, and a uint8 3-D filter it cannot dequantize; and that
// the 8-bit convolution writes the same bytes in every hot-loop variant,
// also when the variant changes after prepare. Results are covered through
// the API (tests/CPU/nodes/ConvolutionNodesApiTest.cpp).
#include "CPU/CpuCustomOp/Convolution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/Convolution3d.hpp"
#include "CPU/CpuCustomOp/ConvolutionDepthwise.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::Conv3dParams;
using tflite::ops::custom::ConvParams;
using tflite::ops::custom::DepthwiseConvParams;
using ume::test::KernelRun;

ConvParams convBlock(int stride, uint32_t group = 1, bool uint8Input = false) {
  ConvParams p{};
  p.stride_width = p.stride_height = stride;
  p.dilation_width_factor = p.dilation_height_factor = 1;
  p.group = group;
  p.uint8_input = uint8Input ? 1 : 0;
  // Copies of a filter and bias that arrive with each execute are made
  // there: prepare then needs no memory from the host.
  p.filter_is_dynamic = p.bias_is_dynamic = 1;
  return p;
}

// A float 2-D convolution of a [1, 5, 5, 2] input with a 3x3 filter to
// 4 channels whose output is declared as `outputDims`.
struct FloatConv {
  std::vector<float> input = std::vector<float>(50, 1.0f);
  std::vector<float> filter = std::vector<float>(3 * 3 * 2 * 4, 0.5f);
  std::vector<float> bias = std::vector<float>(4, 0.0f);
  std::vector<float> output = std::vector<float>(64, 0.0f);

  void bind(KernelRun& run, std::initializer_list<int> outputDims) {
    const int in = run.host.addFloatTensor({1, 5, 5, 2}, input.data());
    const int w = run.host.addFloatTensor({3, 3, 2, 4}, filter.data());
    const int b = run.host.addFloatTensor({4}, bias.data());
    const int out = run.host.addFloatTensor(outputDims, output.data());
    run.host.setInputs({in, w, b});
    run.host.setOutputs({out});
  }
};

TEST(Convolution, OutputOfAnotherShapeIsRefused) {
  struct Case {
    const char* label;
    std::initializer_list<int> dims;
    bool accepted;
  };
  for (const Case& c : {Case{"exact", {1, 3, 3, 4}, true}, Case{"fewer rows", {1, 2, 3, 4}, false},
                        Case{"fewer channels", {1, 3, 3, 3}, false}, Case{"more columns", {1, 3, 4, 4}, false}}) {
    SCOPED_TRACE(c.label);
    ConvParams params = convBlock(1);
    KernelRun run(tflite::ops::custom::Register_CONV(), &params);
    FloatConv conv;
    conv.bind(run, c.dims);
    EXPECT_EQ(run.prepare(), c.accepted ? kTfLiteOk : kTfLiteError) << run.lastMessage();
  }
}

TEST(Convolution, WindowParametersBelowOneAreRefused) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    ConvParams params = convBlock(1);
    if (variant == 0) params.stride_width = 0;
    if (variant == 1) params.dilation_height_factor = 0;
    if (variant == 2) params.group = 0;
    KernelRun run(tflite::ops::custom::Register_CONV(), &params);
    FloatConv conv;
    conv.bind(run, {1, 3, 3, 4});
    EXPECT_EQ(run.prepare(), kTfLiteError);
  }
}

// Large padding leaves no output position: refused, not a negative size.
TEST(Convolution, NonPositiveOutputSizeIsRefused) {
  ConvParams params = convBlock(1);
  params.pad_width = -3;
  KernelRun run(tflite::ops::custom::Register_CONV(), &params);
  FloatConv conv;
  conv.bind(run, {1, 3, 0, 4});
  EXPECT_EQ(run.prepare(), kTfLiteError);
  EXPECT_NE(run.lastMessage().find("outWidth > 0"), std::string::npos) << run.lastMessage();
}

// The float record computes float32 with a float32 filter only: a uint8
// input refused at prepare instead of an execute that writes nothing.
TEST(Convolution, FloatRecordRefusesUint8Input) {
  ConvParams params = convBlock(1);
  KernelRun run(tflite::ops::custom::Register_CONV(), &params);
  std::vector<uint8_t> input(50), filter(72), output(36);
  std::vector<int32_t> bias(4);
  const int in = run.host.addTensor(kTfLiteUInt8, {1, 5, 5, 2}, input.data());
  const int w = run.host.addTensor(kTfLiteUInt8, {3, 3, 2, 4}, filter.data());
  const int b = run.host.addTensor(kTfLiteInt32, {4}, bias.data());
  const int out = run.host.addTensor(kTfLiteUInt8, {1, 3, 3, 4}, output.data());
  for (int t : {in, w, out}) run.host.quantize(t, 0.5f, 128);
  run.host.setInputs({in, w, b});
  run.host.setOutputs({out});
  EXPECT_EQ(run.prepare(), kTfLiteError);
  EXPECT_EQ(run.lastMessage(), "Type UINT8 with filter type UINT8 not currently supported.");
}

TEST(Convolution, Uint8RecordRefusesAFloatBias) {
  ConvParams params = convBlock(1, 1, true);
  KernelRun run(tflite::ops::custom::Register_CONV_UINT8(), &params);
  std::vector<uint8_t> input(50), filter(72), output(36);
  std::vector<float> bias(4);
  const int in = run.host.addTensor(kTfLiteUInt8, {1, 5, 5, 2}, input.data());
  const int w = run.host.addTensor(kTfLiteUInt8, {4, 3, 3, 2}, filter.data());
  const int b = run.host.addFloatTensor({4}, bias.data());
  const int out = run.host.addTensor(kTfLiteUInt8, {1, 3, 3, 4}, output.data());
  for (int t : {in, w, out}) run.host.quantize(t, 0.5f, 128);
  run.host.setInputs({in, w, b});
  run.host.setOutputs({out});
  EXPECT_EQ(run.prepare(), kTfLiteError);
}

TEST(Convolution, DepthwiseRefusesStrideZero) {
  DepthwiseConvParams params{};
  params.stride_width = 0;
  params.stride_height = 1;
  params.dilation_width_factor = params.dilation_height_factor = 1;
  params.depth_multiplier = 1;
  KernelRun run(tflite::ops::custom::Register_DEPTHWISE_CONV(), &params);
  std::vector<float> input(50), filter(18), output(50);
  const int in = run.host.addFloatTensor({1, 5, 5, 2}, input.data());
  const int w = run.host.addFloatTensor({1, 3, 3, 2}, filter.data());
  const int out = run.host.addFloatTensor({1, 5, 5, 2}, output.data());
  run.host.setInputs({in, w});
  run.host.setOutputs({out});
  EXPECT_EQ(run.prepare(), kTfLiteError);
  EXPECT_NE(run.lastMessage().find("params->stride_width > 0"), std::string::npos) << run.lastMessage();
}

// A 3-D block with unit strides and dilations.
Conv3dParams unitWindow3d() {
  Conv3dParams params{};
  params.stride_width = params.stride_height = params.stride_depth = 1;
  params.dilation_width_factor = params.dilation_height_factor = params.dilation_depth_factor = 1;
  return params;
}

// The uint8 3-D path dequantizes the filter as uint8: an int8 filter would
// be read as the wrong numbers.
// A uint8 3-D convolution takes a uint8 filter or an int8 one quantized per
// tensor or per output channel (the last axis); any other filter is refused.
TEST(Convolution, Uint8Conv3dRefusesFiltersItCannotDequantize) {
  struct Case {
    const char* label;
    TfLiteType filterType;
    std::vector<float> scales;
    int axis;
    const char* message;
  };
  const Case cases[] = {
      {"float filter", kTfLiteFloat32, {0.5f}, 0, "filter->type != input_type (FLOAT32 != UINT8)"},
      {"int8, one scale per input channel", kTfLiteInt8, {0.5f, 0.25f, 0.125f}, 3, "was not true"},
      {"int8, per channel along the wrong axis", kTfLiteInt8, {0.5f, 0.25f}, 3, "was not true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Conv3dParams params = unitWindow3d();
    KernelRun run(tflite::ops::custom::Register_CONV3D(), &params);
    std::vector<uint8_t> input(2 * 3 * 3 * 3), output(2 * 2 * 2 * 2);
    std::vector<float> filter(2 * 2 * 2 * 3 * 2);  // room for either type
    const int in = run.host.addTensor(kTfLiteUInt8, {1, 2, 3, 3, 3}, input.data());
    const int w = run.host.addTensor(c.filterType, {2, 2, 2, 3, 2}, filter.data());
    const int out = run.host.addTensor(kTfLiteUInt8, {1, 1, 2, 2, 2}, output.data());
    for (int t : {in, out}) run.host.quantize(t, 0.5f, 0);
    if (c.scales.size() == 1) {
      run.host.quantize(w, c.scales[0], 0);
    } else {
      run.host.quantizePerChannel(w, c.scales, std::vector<int32_t>(c.scales.size(), 0), c.axis);
    }
    run.host.setInputs({in, w});
    run.host.setOutputs({out});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

// Each operand's own scale and zero point reach the uint8 3-D computation:
// (6 - 2) × 0.5 = 2 times (5 - 1) × 0.25 = 1 gives 2, which is 2 ÷ 0.5 + 3 = 7
// on the output's quantization.
TEST(Convolution, Uint8Conv3dReadsEachOperandsQuantization) {
  Conv3dParams params = unitWindow3d();
  KernelRun run(tflite::ops::custom::Register_CONV3D(), &params);
  uint8_t input = 6, filter = 5, output = 0;
  const int in = run.host.addTensor(kTfLiteUInt8, {1, 1, 1, 1, 1}, &input);
  const int w = run.host.addTensor(kTfLiteUInt8, {1, 1, 1, 1, 1}, &filter);
  const int out = run.host.addTensor(kTfLiteUInt8, {1, 1, 1, 1, 1}, &output);
  run.host.quantize(in, 0.5f, 2);
  run.host.quantize(w, 0.25f, 1);
  run.host.quantize(out, 0.5f, 3);
  run.host.setInputs({in, w});
  run.host.setOutputs({out});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  run.host.provideScratch();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  EXPECT_EQ(output, 7);
}

// The operands' quantization is checked type first, then parameters.
TEST(Convolution, Uint8Conv3dRefusesOperandsWithoutAffineQuantization) {
  struct Case {
    const char* label;
    bool outputQuantized;
    bool biasParams;
    const char* message;
  };
  const Case cases[] = {
      {"output not quantized", false, true, "output->quantization.type != kTfLiteAffineQuantization (0 != 1)"},
      {"bias without parameters", true, false, "bias_params != nullptr was not true."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Conv3dParams params = unitWindow3d();
    KernelRun run(tflite::ops::custom::Register_CONV3D(), &params);
    uint8_t input = 6, filter = 5, output = 0, bias = 0;
    const int in = run.host.addTensor(kTfLiteUInt8, {1, 1, 1, 1, 1}, &input);
    const int w = run.host.addTensor(kTfLiteUInt8, {1, 1, 1, 1, 1}, &filter);
    const int b = run.host.addTensor(kTfLiteUInt8, {1}, &bias);
    const int out = run.host.addTensor(kTfLiteUInt8, {1, 1, 1, 1, 1}, &output);
    run.host.quantize(in, 0.5f, 2);
    run.host.quantize(w, 0.25f, 1);
    if (c.outputQuantized) run.host.quantize(out, 0.5f, 3);
    run.host.tensors[b].quantization = {kTfLiteAffineQuantization, nullptr};
    if (c.biasParams) run.host.quantize(b, 0.125f, 0);
    run.host.setInputs({in, w, b});
    run.host.setOutputs({out});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

// A uint8 convolution with int8 weights, one scale per output channel,
// prepared once: every variant this processor has, selected before an
// execute, writes the bytes the baseline variant writes, and so does the
// detected one again after them (the packed filter follows the variant).
struct PerChannelConvCase {
  const char* label;
  int height, width, inChannels, outChannels, filterSize, stride, pad;
};

TEST(Convolution, Uint8PerChannelConvWritesTheSameBytesInEveryVariant) {
  const PerChannelConvCase cases[] = {
      {"3x3 stride 2 over 3 channels, padded", 17, 19, 3, 20, 3, 2, 1},
      {"1x1 over 24 channels: the input read in place", 9, 11, 24, 40, 1, 1, 0},
      {"1x1 over 6 channels: partial quads", 7, 8, 6, 18, 1, 1, 0},
      {"5x5 over 5 channels, padded", 12, 10, 5, 33, 5, 1, 2},
  };
  ume::test::DetectedKernelIsaAfterwards restore;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> byte(0, 255), bias(-3000, 3000);
  for (const PerChannelConvCase& c : cases) {
    SCOPED_TRACE(c.label);
    const int outHeight = (c.height + 2 * c.pad - c.filterSize) / c.stride + 1;
    const int outWidth = (c.width + 2 * c.pad - c.filterSize) / c.stride + 1;
    std::vector<uint8_t> input(static_cast<size_t>(c.height * c.width * c.inChannels));
    for (uint8_t& v : input) v = static_cast<uint8_t>(byte(rng));
    std::vector<int8_t> filter(static_cast<size_t>(c.outChannels * c.filterSize * c.filterSize * c.inChannels));
    for (int8_t& w : filter) w = static_cast<int8_t>(byte(rng) - 128);
    std::vector<int32_t> biases(static_cast<size_t>(c.outChannels));
    for (int32_t& b : biases) b = bias(rng);
    std::vector<float> scales;
    for (int o = 0; o < c.outChannels; ++o) scales.push_back(0.002f + 0.0003f * static_cast<float>(o));
    std::vector<uint8_t> output(static_cast<size_t>(outHeight * outWidth * c.outChannels));

    ConvParams params = convBlock(c.stride, 1, true);
    params.filter_is_dynamic = params.bias_is_dynamic = 0;
    params.pad_width = params.pad_height = c.pad;
    KernelRun run(tflite::ops::custom::Register_CONV_UINT8(), &params);
    const int in = run.host.addTensor(kTfLiteUInt8, {1, c.height, c.width, c.inChannels}, input.data());
    const int w =
        run.host.addTensor(kTfLiteInt8, {c.outChannels, c.filterSize, c.filterSize, c.inChannels}, filter.data());
    const int b = run.host.addTensor(kTfLiteInt32, {c.outChannels}, biases.data());
    const int out = run.host.addTensor(kTfLiteUInt8, {1, outHeight, outWidth, c.outChannels}, output.data());
    run.host.quantize(in, 0.05f, 117);
    run.host.quantizePerChannel(w, scales, std::vector<int32_t>(scales.size(), 0), 0);
    run.host.quantize(out, 0.3f, 121);
    run.host.setInputs({in, w, b});
    run.host.setOutputs({out});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    run.host.provideScratch();

    std::vector<uint8_t> first;
    auto executeAndCompare = [&](const std::string& variant) {
      SCOPED_TRACE(variant);
      std::fill(output.begin(), output.end(), uint8_t{0});
      ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      if (first.empty()) {
        first = output;
        // Not a constant: the sums reach many output steps.
        EXPECT_GT(std::set<uint8_t>(output.begin(), output.end()).size(), 20u);
        return;
      }
      EXPECT_EQ(output, first);
    };
    for (tflite::ops::custom::KernelIsa isa : ume::test::supportedKernelIsas()) {
      ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
      executeAndCompare(tflite::ops::custom::quantizedHotLoops().name);
    }
    tflite::ops::custom::selectKernelIsa(tflite::ops::custom::detectedKernelIsa());
    executeAndCompare("the detected variant again");
  }
}

}  // namespace
