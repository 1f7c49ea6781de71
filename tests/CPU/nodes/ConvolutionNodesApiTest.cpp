// The kernel-interface convolution nodes through the API: Conv2d,
// DepthWiseConv2d and Conv3d on the kernel class (weights that are not
// STATIC, or int8 per-channel weights, keep XNNPACK out) against plain
// loops in double precision. Layouts are the API's: NHWC / NDHWC data,
// weights [KH, KW, in / groups, out] or [KD, KH, KW, in, out]; a depthwise
// convolution is the grouped one with one input channel per group.
//
// uint8 results are checked twice: within one step of the float64
// dequantize → convolve → requantize reference, and bit for bit against
// the kernels' fixed-point formula (int32 accumulators, bias on input scale
// × weight scale, single-rounding rescale) where that formula is the
// kernel's (Conv2d, DepthWiseConv2d).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// A convolution over 2 or 3 spatial axes (outermost first).
struct ConvGeometry {
  const char* label;
  uint32_t batches, inChannels, outChannels, groups;
  std::vector<uint32_t> size, filter, stride, dilation, padBefore, padAfter;

  size_t axes() const { return size.size(); }
  uint32_t out(size_t a) const {
    const uint32_t span = dilation[a] * (filter[a] - 1) + 1;
    return (size[a] + padBefore[a] + padAfter[a] - span) / stride[a] + 1;
  }
  std::vector<uint32_t> inputDims() const {
    std::vector<uint32_t> d{batches};
    d.insert(d.end(), size.begin(), size.end());
    d.push_back(inChannels);
    return d;
  }
  std::vector<uint32_t> outputDims() const {
    std::vector<uint32_t> d{batches};
    for (size_t a = 0; a < axes(); ++a) d.push_back(out(a));
    d.push_back(outChannels);
    return d;
  }
  std::vector<uint32_t> weightDims() const {
    std::vector<uint32_t> d(filter.begin(), filter.end());
    d.push_back(inChannels / groups);
    d.push_back(outChannels);
    return d;
  }
  static size_t count(const std::vector<uint32_t>& dims) {
    size_t n = 1;
    for (uint32_t d : dims) n *= d;
    return n;
  }
  std::vector<ParamSpec> params(bool withGroup, bool withDilation = true) const {
    const uint32_t n = static_cast<uint32_t>(axes());
    std::vector<uint32_t> pads;
    for (size_t a = 0; a < axes(); ++a) {
      pads.push_back(padBefore[a]);
      pads.push_back(padAfter[a]);
    }
    std::vector<ParamSpec> p{tensorParamU32("stride", {n}, stride), tensorParamU32("pad_amount", {n, 2}, pads)};
    if (withDilation) p.push_back(tensorParamU32("dilation", {n}, dilation));
    if (withGroup) p.push_back(scalarU32("group", groups));
    return p;
  }
};

// out = bias + Σ in × w over the taps inside the input, in double.
// `input` and `weights` are given as real values.
std::vector<double> referenceConv(const ConvGeometry& g, const std::vector<double>& input,
                                  const std::vector<double>& weights, const std::vector<double>& bias) {
  const size_t axes = g.axes();
  const std::vector<uint32_t> outDims = g.outputDims();
  const uint32_t groupIn = g.inChannels / g.groups;
  const uint32_t groupOut = g.outChannels / g.groups;
  std::vector<double> out(ConvGeometry::count(outDims));
  size_t taps = 1;
  for (uint32_t f : g.filter) taps *= f;
  for (size_t o = 0; o < out.size(); ++o) {
    size_t rest = o;
    const uint32_t oc = rest % g.outChannels;
    rest /= g.outChannels;
    std::vector<int64_t> pos(axes);
    for (size_t a = axes; a-- > 0;) {
      pos[a] = static_cast<int64_t>(rest % g.out(a));
      rest /= g.out(a);
    }
    const size_t b = rest;
    const uint32_t group = oc / groupOut;
    double sum = bias.empty() ? 0.0 : bias[oc];
    for (size_t t = 0; t < taps; ++t) {
      size_t tapRest = t;
      std::vector<int64_t> k(axes);
      for (size_t a = axes; a-- > 0;) {
        k[a] = static_cast<int64_t>(tapRest % g.filter[a]);
        tapRest /= g.filter[a];
      }
      size_t inIndex = b;
      bool inside = true;
      for (size_t a = 0; a < axes; ++a) {
        const int64_t p = pos[a] * g.stride[a] - g.padBefore[a] + k[a] * g.dilation[a];
        inside = inside && p >= 0 && p < g.size[a];
        inIndex = inIndex * g.size[a] + static_cast<size_t>(std::max<int64_t>(p, 0));
      }
      if (!inside) continue;
      for (uint32_t c = 0; c < groupIn; ++c) {
        const double x = input[inIndex * g.inChannels + group * groupIn + c];
        const double w = weights[(t * groupIn + c) * g.outChannels + oc];
        sum += x * w;
      }
    }
    out[o] = sum;
  }
  return out;
}

// Deterministic values in [lo, hi].
class Values {
public:
  explicit Values(uint32_t seed) : m_state(seed) {}
  float real(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() % 10007) / 10006.0f; }
  uint8_t byte(uint8_t lo = 0, uint8_t hi = 255) { return static_cast<uint8_t>(lo + next() % (hi - lo + 1)); }

private:
  uint32_t next() {
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
  }
  uint32_t m_state;
};

std::vector<float> reals(Values& v, size_t n, float lo = -1.0f, float hi = 1.0f) {
  std::vector<float> out(n);
  for (float& x : out) x = v.real(lo, hi);
  return out;
}

std::vector<uint8_t> bytes(Values& v, size_t n) {
  std::vector<uint8_t> out(n);
  for (uint8_t& x : out) x = v.byte();
  return out;
}

std::vector<double> widen(const std::vector<float>& v) { return {v.begin(), v.end()}; }

std::vector<double> dequantized(const std::vector<uint8_t>& q, float scale, int32_t offset) {
  std::vector<double> out(q.size());
  for (size_t i = 0; i < q.size(); ++i) out[i] = double{scale} * (static_cast<double>(q[i]) + offset);
  return out;
}

std::vector<float> narrow(const std::vector<double>& v) { return {v.begin(), v.end()}; }

// An output quantization covering the reference's range.
struct OutputQuant {
  float scale;
  int32_t offset;
};
OutputQuant coverRange(const std::vector<double>& values) {
  double lo = 0.0;
  double hi = 0.0;
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const float scale = static_cast<float>((hi - lo) / 255.0 + 1e-6);
  return {scale, -static_cast<int32_t>(std::lround(-lo / scale))};
}

std::vector<uint8_t> requantizedReference(const std::vector<double>& real, OutputQuant q) {
  std::vector<uint8_t> out(real.size());
  for (size_t i = 0; i < real.size(); ++i) {
    const double v = std::round(real[i] / q.scale) - q.offset;
    out[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
  }
  return out;
}

// The fixed-point formula of the 2-D kernels: int32 accumulators of
// (input - input zero point) × (weight - weight zero point) plus the int32
// bias, rescaled once by input scale × weight scale(channel) ÷ output scale.
std::vector<uint8_t> fixedPointReference(const ConvGeometry& g, const std::vector<uint8_t>& input, int32_t inputZero,
                                         const std::vector<int32_t>& weightsMinusZero,
                                         const std::vector<int32_t>& bias32, float inputScale,
                                         const std::vector<float>& weightScales, OutputQuant out) {
  std::vector<double> in(input.size());
  for (size_t i = 0; i < input.size(); ++i) in[i] = int32_t{input[i]} - inputZero;
  const std::vector<double> w(weightsMinusZero.begin(), weightsMinusZero.end());
  const std::vector<double> acc = referenceConv(g, in, w, {});
  std::vector<uint8_t> result(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) {
    const uint32_t oc = i % g.outChannels;
    const float ws = weightScales.size() == 1 ? weightScales[0] : weightScales[oc];
    int32_t multiplier = 0;
    int shift = 0;
    tflite::QuantizeMultiplier(double{inputScale} * double{ws} / double{out.scale}, &multiplier, &shift);
    const int32_t sum = static_cast<int32_t>(acc[i]) + bias32[oc];
    const int32_t v = tflite::MultiplyByQuantizedMultiplier(sum, multiplier, shift) - out.offset;
    result[i] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
  }
  return result;
}

// The int32 bias the nodes make of a uint8 bias: trunc of its real value
// over input scale × weight scale, in single precision.
std::vector<int32_t> biasAsAccumulators(const std::vector<uint8_t>& bias, float scale, int32_t offset, float inputScale,
                                        const std::vector<float>& weightScales) {
  std::vector<int32_t> out(bias.size());
  for (size_t i = 0; i < bias.size(); ++i) {
    const float real = static_cast<float>(int32_t{bias[i]} + offset) * scale;
    const float ws = weightScales.size() == 1 ? weightScales[0] : weightScales[i];
    out[i] = static_cast<int32_t>(real / (inputScale * ws));
  }
  return out;
}

const ConvGeometry kConv2d[] = {
    {"3x3, unit strides, no padding", 1, 3, 4, 1, {6, 5}, {3, 3}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
    {"stride 2, asymmetric pads, 2 batches", 2, 5, 7, 1, {9, 8}, {3, 2}, {2, 2}, {1, 1}, {1, 0}, {2, 1}},
    {"dilation 2 by 3, padded", 1, 4, 6, 1, {10, 11}, {3, 3}, {1, 2}, {2, 3}, {2, 3}, {1, 2}},
    {"two groups, stride 1 by 2", 2, 6, 4, 2, {7, 7}, {3, 3}, {1, 2}, {1, 1}, {1, 1}, {1, 1}},
    {"one channel per group", 1, 4, 8, 4, {5, 6}, {2, 3}, {1, 1}, {1, 1}, {0, 1}, {1, 0}},
    {"1x1, 40 channels (more than one packing block)", 1, 40, 9, 1, {4, 5}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
    {"taps wholly outside the image", 1, 2, 3, 1, {3, 3}, {2, 2}, {3, 3}, {1, 1}, {3, 3}, {3, 3}},
    {"3x3 stride 2, 65 wide: fields read", 2, 3, 16, 1, {48, 130}, {3, 3}, {2, 2}, {1, 1}, {1, 1}, {1, 1}},
    {"dilated 2 across, 70 wide: taps read", 1, 5, 24, 1, {40, 140}, {3, 3}, {1, 2}, {1, 2}, {2, 0}, {1, 2}},
    {"5x2, 9 channels, 66 wide: fields read", 2, 9, 20, 1, {35, 66}, {5, 2}, {1, 1}, {1, 1}, {2, 1}, {0, 1}},
    {"3x3x30, 64 wide: too deep, packed", 1, 30, 12, 1, {40, 64}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
    {"1x1, 24 to 40 channels, 30x40: pixels are rows", 1, 24, 40, 1, {30, 40}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
    {"1x1, 6 channels, 2 batches: partial quads", 2, 6, 20, 1, {24, 30}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
    {"3x3 padded, 37 output channels (three 8-bit blocks)",
     1,
     5,
     37,
     1,
     {9, 10},
     {3, 3},
     {1, 1},
     {1, 1},
     {1, 1},
     {1, 1}},
};

const ConvGeometry kDepthwise[] = {
    {"3x3 multiplier 1, stride 2, asymmetric pads", 2, 8, 8, 8, {9, 7}, {3, 3}, {2, 2}, {1, 1}, {1, 0}, {0, 1}},
    {"multiplier 2, dilation 2", 1, 3, 6, 3, {8, 8}, {3, 3}, {1, 1}, {2, 2}, {2, 2}, {2, 2}},
    {"multiplier 4, 5x3 filter, stride 1 by 3", 1, 2, 8, 2, {7, 9}, {5, 3}, {1, 3}, {1, 1}, {2, 1}, {2, 0}},
    {"one channel, 3 batches", 3, 1, 1, 1, {6, 6}, {2, 2}, {2, 1}, {1, 1}, {0, 0}, {1, 1}},
    {"3x3 multiplier 1, 20 channels, 13 wide", 1, 20, 20, 20, {6, 13}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
};

const ConvGeometry kConv3d[] = {
    {"2x2x2, unit strides", 1, 3, 4, 1, {3, 4, 4}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    {"strides 2,1,2, asymmetric pads, 2 batches",
     2,
     2,
     3,
     1,
     {5, 4, 5},
     {3, 2, 3},
     {2, 1, 2},
     {1, 1, 1},
     {1, 0, 1},
     {0, 1, 2}},
    {"dilation 1,2,2, padded", 1, 2, 2, 1, {4, 6, 6}, {2, 3, 3}, {1, 1, 1}, {1, 2, 2}, {1, 2, 2}, {0, 2, 2}},
    {"1x1x1 with 5 channels", 2, 5, 3, 1, {2, 3, 2}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
};

// The weights as the op type takes them: depthwise [KH, KW, 1, C × M].
const char* opTypeOf(const ConvGeometry& g, bool depthwise) {
  if (g.axes() == 3) return "Conv3d";
  return depthwise ? "DepthWiseConv2d" : "Conv2d";
}

struct FloatRun {
  RunResult result;
  std::vector<double> expected;
  std::vector<float> weights, bias;
};

FloatRun runFloat(const ConvGeometry& g, bool depthwise, Ume_TensorType_t weightType, bool withBias,
                  RunOptions options = {}) {
  Values v(17);
  FloatRun run;
  const std::vector<float> input = reals(v, ConvGeometry::count(g.inputDims()));
  run.weights = reals(v, ConvGeometry::count(g.weightDims()));
  if (withBias) run.bias = reals(v, g.outChannels);
  run.expected = referenceConv(g, widen(input), widen(run.weights), widen(run.bias));
  OpCase c{opTypeOf(g, depthwise), g.params(!depthwise), {}, {outputF32("out", g.outputDims())}};
  c.inputs.push_back(tensorF32("in", g.inputDims(), input));
  c.inputs.push_back(tensorF32("weights", g.weightDims(), run.weights).as(weightType));
  if (withBias) c.inputs.push_back(tensorF32("bias", {g.outChannels}, run.bias).as(weightType));
  run.result = runOp(c, options);
  return run;
}

constexpr FloatTolerance kFloatSums{1e-5f, 1e-5f};

TEST(ConvolutionNodesApi, FloatConv2dMatchesReference) {
  for (const ConvGeometry& g : kConv2d) {
    SCOPED_TRACE(g.label);
    for (bool withBias : {true, false}) {
      const FloatRun run = runFloat(g, false, UME_TENSOR_TYPE_APP_WRITE, withBias);
      ASSERT_TRUE(run.result.ok()) << run.result.describe();
      EXPECT_TRUE(nearFloats(run.result.output<float>(0), narrow(run.expected), kFloatSums));
      EXPECT_TRUE(run.result.executionsAgree());
    }
  }
}

TEST(ConvolutionNodesApi, FloatDepthwiseMatchesReference) {
  for (const ConvGeometry& g : kDepthwise) {
    SCOPED_TRACE(g.label);
    for (bool withBias : {true, false}) {
      const FloatRun run = runFloat(g, true, UME_TENSOR_TYPE_APP_WRITE, withBias);
      ASSERT_TRUE(run.result.ok()) << run.result.describe();
      EXPECT_TRUE(nearFloats(run.result.output<float>(0), narrow(run.expected), kFloatSums));
    }
  }
}

TEST(ConvolutionNodesApi, FloatConv3dMatchesReference) {
  for (const ConvGeometry& g : kConv3d) {
    SCOPED_TRACE(g.label);
    for (Ume_TensorType_t weights : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      for (bool withBias : {true, false}) {
        const FloatRun run = runFloat(g, false, weights, withBias);
        ASSERT_TRUE(run.result.ok()) << run.result.describe();
        EXPECT_TRUE(nearFloats(run.result.output<float>(0), narrow(run.expected), kFloatSums));
      }
    }
  }
}

// Weights and bias arrive with each execute: both executes agree and the
// application's buffers are what it wrote (the node's per-execute callback
// sees the buffers after the kernel ran).
TEST(ConvolutionNodesApi, DynamicWeightsLeaveTheApplicationBuffersAlone) {
  RunOptions capture;
  capture.captureNodes = true;
  for (bool depthwise : {false, true}) {
    const ConvGeometry& g = depthwise ? kDepthwise[1] : kConv2d[3];
    SCOPED_TRACE(g.label);
    const FloatRun run = runFloat(g, depthwise, UME_TENSOR_TYPE_APP_WRITE, true, capture);
    ASSERT_TRUE(run.result.ok()) << run.result.describe();
    EXPECT_TRUE(run.result.executionsAgree());
    ASSERT_EQ(run.result.nodes.size(), 1u);
    const CapturedNode& node = run.result.nodes[0];
    ASSERT_EQ(node.inputs.size(), 3u);
    EXPECT_EQ(node.inputs[1].data, toBytes(run.weights));
    EXPECT_EQ(node.inputs[2].data, toBytes(run.bias));
    EXPECT_EQ(node.inputs[1].dims, g.weightDims());
  }
}

// uint8 tensors of one case, with the quantizations the reference uses.
struct Uint8Case {
  std::vector<uint8_t> input, weights, bias;
  float inputScale = 0.02f;
  int32_t inputOffset = -120;
  float weightScale = 0.015f;
  int32_t weightOffset = -131;
  float biasScale = 0.05f;
  int32_t biasOffset = -128;
};

// Symmetric int8 weights with one scale per output channel, the last axis.
TensorSpec perChannelInt8Weights(const ConvGeometry& g, const std::vector<int8_t>& weights,
                                 const std::vector<float>& scales, Ume_TensorType_t weightType) {
  TensorSpec w;
  w.name = "weights";
  w.type = weightType;
  w.dataType = UME_DATATYPE_SFIXED_POINT_8;
  w.dims = g.weightDims();
  w.data = toBytes(weights);
  w.quantizedPerAxis(static_cast<int32_t>(w.dims.size()) - 1, scales, std::vector<int32_t>(g.outChannels, 0));
  return w;
}

enum class BiasForm { None, Uint8, Int32 };

struct Uint8Run {
  RunResult result;
  std::vector<uint8_t> nearReference;   // float64 through dequantize
  std::vector<uint8_t> exactReference;  // the kernels' fixed-point formula
};

Uint8Run runUint8(const ConvGeometry& g, bool depthwise, BiasForm biasForm, Ume_TensorType_t weightType,
                  RunOptions options = {}) {
  Values v(29);
  Uint8Case q;
  q.input = bytes(v, ConvGeometry::count(g.inputDims()));
  q.weights = bytes(v, ConvGeometry::count(g.weightDims()));
  q.bias = bytes(v, g.outChannels);
  const std::vector<float> weightScales{q.weightScale};
  std::vector<int32_t> bias32(g.outChannels, 0);
  std::vector<double> realBias;
  if (biasForm == BiasForm::Uint8) {
    bias32 = biasAsAccumulators(q.bias, q.biasScale, q.biasOffset, q.inputScale, weightScales);
  } else if (biasForm == BiasForm::Int32) {
    for (uint32_t o = 0; o < g.outChannels; ++o) bias32[o] = static_cast<int32_t>(q.bias[o]) * 40 - 5000;
  }
  if (biasForm != BiasForm::None) {
    for (int32_t b : bias32) realBias.push_back(static_cast<double>(b) * q.inputScale * q.weightScale);
  }
  const std::vector<double> real = referenceConv(g, dequantized(q.input, q.inputScale, q.inputOffset),
                                                 dequantized(q.weights, q.weightScale, q.weightOffset), realBias);
  const OutputQuant out = coverRange(real);
  Uint8Run run;
  run.nearReference = requantizedReference(real, out);
  std::vector<int32_t> weightsMinusZero(q.weights.size());
  for (size_t i = 0; i < q.weights.size(); ++i) weightsMinusZero[i] = int32_t{q.weights[i]} + q.weightOffset;
  run.exactReference =
      fixedPointReference(g, q.input, -q.inputOffset, weightsMinusZero, bias32, q.inputScale, weightScales, out);

  OpCase c{opTypeOf(g, depthwise), g.params(!depthwise), {}, {outputU8("out", g.outputDims(), out.scale, out.offset)}};
  c.inputs.push_back(tensorU8("in", g.inputDims(), q.input, q.inputScale, q.inputOffset));
  c.inputs.push_back(tensorU8("weights", g.weightDims(), q.weights, q.weightScale, q.weightOffset).as(weightType));
  if (biasForm == BiasForm::Uint8) {
    c.inputs.push_back(tensorU8("bias", {g.outChannels}, q.bias, q.biasScale, q.biasOffset).as(weightType));
  } else if (biasForm == BiasForm::Int32) {
    c.inputs.push_back(tensorI32("bias", {g.outChannels}, bias32).as(weightType));
  }
  run.result = runOp(c, options);
  return run;
}

TEST(ConvolutionNodesApi, Uint8Conv2dAndDepthwiseMatchTheFixedPointFormula) {
  for (bool depthwise : {false, true}) {
    const auto& table = depthwise ? std::vector<ConvGeometry>(std::begin(kDepthwise), std::end(kDepthwise))
                                  : std::vector<ConvGeometry>(std::begin(kConv2d), std::end(kConv2d));
    for (const ConvGeometry& g : table) {
      for (BiasForm bias : {BiasForm::Uint8, BiasForm::Int32, BiasForm::None}) {
        SCOPED_TRACE(std::string(g.label) + " bias form " + std::to_string(static_cast<int>(bias)));
        const Uint8Run run = runUint8(g, depthwise, bias, UME_TENSOR_TYPE_APP_WRITE);
        ASSERT_TRUE(run.result.ok()) << run.result.describe();
        EXPECT_TRUE(withinSteps(run.result.output<uint8_t>(0), run.exactReference, 0));
        EXPECT_TRUE(withinSteps(run.result.output<uint8_t>(0), run.nearReference, 1));
        EXPECT_TRUE(run.result.executionsAgree());
      }
    }
  }
}

TEST(ConvolutionNodesApi, Uint8Conv3dIsWithinOneStepOfTheFloatReference) {
  for (const ConvGeometry& g : kConv3d) {
    for (Ume_TensorType_t weights : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      for (BiasForm bias : {BiasForm::Uint8, BiasForm::None}) {
        SCOPED_TRACE(std::string(g.label) + (bias == BiasForm::None ? ", no bias" : ", uint8 bias"));
        Values v(31);
        Uint8Case q;
        q.input = bytes(v, ConvGeometry::count(g.inputDims()));
        q.weights = bytes(v, ConvGeometry::count(g.weightDims()));
        q.bias = bytes(v, g.outChannels);
        std::vector<double> realBias;
        if (bias == BiasForm::Uint8) realBias = dequantized(q.bias, q.biasScale, q.biasOffset);
        const std::vector<double> real = referenceConv(g, dequantized(q.input, q.inputScale, q.inputOffset),
                                                       dequantized(q.weights, q.weightScale, q.weightOffset), realBias);
        const OutputQuant out = coverRange(real);
        OpCase c{"Conv3d", g.params(true), {}, {outputU8("out", g.outputDims(), out.scale, out.offset)}};
        c.inputs.push_back(tensorU8("in", g.inputDims(), q.input, q.inputScale, q.inputOffset));
        c.inputs.push_back(tensorU8("weights", g.weightDims(), q.weights, q.weightScale, q.weightOffset).as(weights));
        if (bias == BiasForm::Uint8) {
          c.inputs.push_back(tensorU8("bias", {g.outChannels}, q.bias, q.biasScale, q.biasOffset).as(weights));
        }
        const RunResult r = runOp(c);
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), requantizedReference(real, out), 1));
      }
    }
  }
}

// int8 weights with one scale per output channel serve a uint8 input (the
// kernel class takes them even when STATIC), in every geometry.
TEST(ConvolutionNodesApi, Uint8InputWithPerChannelInt8Weights) {
  for (bool depthwise : {false, true}) {
    const auto& table = depthwise ? std::vector<ConvGeometry>(std::begin(kDepthwise), std::end(kDepthwise))
                                  : std::vector<ConvGeometry>(std::begin(kConv2d), std::end(kConv2d));
    for (const ConvGeometry& g : table) {
      for (Ume_TensorType_t weightType : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
        SCOPED_TRACE(std::string(g.label) + (weightType == UME_TENSOR_TYPE_STATIC ? ", static" : ", dynamic"));
        Values v(37);
        const std::vector<uint8_t> input = bytes(v, ConvGeometry::count(g.inputDims()));
        std::vector<int8_t> weights(ConvGeometry::count(g.weightDims()));
        for (int8_t& w : weights) w = static_cast<int8_t>(static_cast<int32_t>(v.byte()) - 128);
        const std::vector<uint8_t> bias = bytes(v, g.outChannels);
        const float inputScale = 0.03f;
        const int32_t inputOffset = -100;
        std::vector<float> scales(g.outChannels);
        for (uint32_t o = 0; o < g.outChannels; ++o) scales[o] = 0.004f + 0.001f * static_cast<float>(o);
        const float biasScale = 0.04f;
        const int32_t biasOffset = -128;
        const std::vector<int32_t> bias32 = biasAsAccumulators(bias, biasScale, biasOffset, inputScale, scales);

        std::vector<double> realWeights(weights.size());
        for (size_t i = 0; i < weights.size(); ++i) realWeights[i] = double{scales[i % g.outChannels]} * weights[i];
        std::vector<double> realBias(g.outChannels);
        for (uint32_t o = 0; o < g.outChannels; ++o)
          realBias[o] = static_cast<double>(bias32[o]) * inputScale * scales[o];
        const std::vector<double> real =
            referenceConv(g, dequantized(input, inputScale, inputOffset), realWeights, realBias);
        const OutputQuant out = coverRange(real);
        const std::vector<int32_t> w32(weights.begin(), weights.end());
        const std::vector<uint8_t> exact =
            fixedPointReference(g, input, -inputOffset, w32, bias32, inputScale, scales, out);

        OpCase c{
            opTypeOf(g, depthwise), g.params(!depthwise), {}, {outputU8("out", g.outputDims(), out.scale, out.offset)}};
        c.inputs.push_back(tensorU8("in", g.inputDims(), input, inputScale, inputOffset));
        c.inputs.push_back(perChannelInt8Weights(g, weights, scales, weightType));
        c.inputs.push_back(tensorU8("bias", {g.outChannels}, bias, biasScale, biasOffset).as(weightType));
        const RunResult r = runOp(c);
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), exact, 0));
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), requantizedReference(real, out), 1));
        EXPECT_TRUE(r.executionsAgree());
      }
    }
  }
}

// A uint8 Conv3d with int8 weights, one scale per output channel, and a
// uint8, per-channel int32 or no bias: within one step of the float64
// reference (the kernel dequantizes, convolves in float and requantizes).
TEST(ConvolutionNodesApi, Uint8Conv3dWithPerChannelInt8Weights) {
  for (const ConvGeometry& g : kConv3d) {
    for (Ume_TensorType_t weightType : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      for (BiasForm biasForm : {BiasForm::Uint8, BiasForm::Int32, BiasForm::None}) {
        SCOPED_TRACE(std::string(g.label) + (weightType == UME_TENSOR_TYPE_STATIC ? ", static" : ", dynamic") +
                     " bias form " + std::to_string(static_cast<int>(biasForm)));
        Values v(41);
        const std::vector<uint8_t> input = bytes(v, ConvGeometry::count(g.inputDims()));
        std::vector<int8_t> weights(ConvGeometry::count(g.weightDims()));
        for (int8_t& w : weights) w = static_cast<int8_t>(static_cast<int32_t>(v.byte()) - 128);
        const float inputScale = 0.03f;
        const int32_t inputOffset = -100;
        std::vector<float> scales(g.outChannels);
        for (uint32_t o = 0; o < g.outChannels; ++o) scales[o] = 0.004f + 0.002f * static_cast<float>(o);
        std::vector<double> realWeights(weights.size());
        for (size_t i = 0; i < weights.size(); ++i) realWeights[i] = double{scales[i % g.outChannels]} * weights[i];

        const std::vector<uint8_t> bias8 = bytes(v, g.outChannels);
        const float bias8Scale = 0.04f;
        const int32_t bias8Offset = -128;
        std::vector<int32_t> bias32(g.outChannels);
        std::vector<float> bias32Scales(g.outChannels);
        for (uint32_t o = 0; o < g.outChannels; ++o) {
          bias32[o] = static_cast<int32_t>(bias8[o]) * 37 - 4000;
          bias32Scales[o] = inputScale * scales[o];
        }
        std::vector<double> realBias;
        if (biasForm == BiasForm::Uint8) realBias = dequantized(bias8, bias8Scale, bias8Offset);
        if (biasForm == BiasForm::Int32) {
          for (uint32_t o = 0; o < g.outChannels; ++o) realBias.push_back(double{bias32Scales[o]} * bias32[o]);
        }
        const std::vector<double> real =
            referenceConv(g, dequantized(input, inputScale, inputOffset), realWeights, realBias);
        const OutputQuant out = coverRange(real);

        OpCase c{"Conv3d", g.params(true), {}, {outputU8("out", g.outputDims(), out.scale, out.offset)}};
        c.inputs.push_back(tensorU8("in", g.inputDims(), input, inputScale, inputOffset));
        c.inputs.push_back(perChannelInt8Weights(g, weights, scales, weightType));
        if (biasForm == BiasForm::Uint8) {
          c.inputs.push_back(tensorU8("bias", {g.outChannels}, bias8, bias8Scale, bias8Offset).as(weightType));
        } else if (biasForm == BiasForm::Int32) {
          TensorSpec b = tensorI32("bias", {g.outChannels}, bias32).as(weightType);
          b.dataType = UME_DATATYPE_SFIXED_POINT_32;
          b.quantizedPerAxis(0, bias32Scales, std::vector<int32_t>(g.outChannels, 0));
          c.inputs.push_back(b);
        }
        const RunResult r = runOp(c);
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), requantizedReference(real, out), 1));
        EXPECT_TRUE(r.executionsAgree());
      }
    }
  }
}

// A uint8 Conv2d without a bias gets int32 zeros of its own, one per output
// channel: the kernel reads four bytes per channel from it.
TEST(ConvolutionNodesApi, Uint8ConvolutionWithoutBiasAddsNothing) {
  const Uint8Run run = runUint8(kConv2d[0], false, BiasForm::None, UME_TENSOR_TYPE_APP_WRITE);
  ASSERT_TRUE(run.result.ok()) << run.result.describe();
  EXPECT_TRUE(withinSteps(run.result.output<uint8_t>(0), run.exactReference, 0));
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

std::vector<ParamSpec> window2d(std::vector<uint32_t> stride, std::vector<uint32_t> dilation = {}) {
  std::vector<ParamSpec> p{tensorParamU32("stride", {2}, stride), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
  if (!dilation.empty()) p.push_back(tensorParamU32("dilation", {2}, dilation));
  return p;
}

// A convolution without input or output channels has nothing to compute
// from or into: refused by the validation, STATIC weights or not (the
// empty bias it would make was a memcpy destination).
TEST(ConvolutionNodesApi, ConvolutionsWithoutChannelsAreRefused) {
  struct Case {
    const char* label;
    OpCase op;
  };
  auto w = [](std::vector<uint32_t> dims, Ume_TensorType_t type) { return tensorF32("w", dims, {}).as(type); };
  const std::vector<float> nine(18, 1.0f);
  for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
    const Case cases[] = {
        {"Conv2d, 0 output channels",
         {"Conv2d",
          window2d({1, 1}),
          {tensorF32("in", {1, 3, 3, 2}, nine), w({1, 1, 2, 0}, type)},
          {outputF32("out", {1, 3, 3, 0})}}},
        {"Conv2d, 0 input channels",
         {"Conv2d",
          window2d({1, 1}),
          {tensorF32("in", {1, 3, 3, 0}, {}), w({1, 1, 0, 2}, type)},
          {outputF32("out", {1, 3, 3, 2})}}},
        {"DepthWiseConv2d, 0 channels",
         {"DepthWiseConv2d",
          window2d({1, 1}),
          {tensorF32("in", {1, 3, 3, 0}, {}), w({1, 1, 1, 0}, type)},
          {outputF32("out", {1, 3, 3, 0})}}},
        {"Conv3d, 0 input channels",
         {"Conv3d",
          {tensorParamU32("stride", {3}, {1, 1, 1}), tensorParamU32("pad_amount", {3, 2}, {0, 0, 0, 0, 0, 0})},
          {tensorF32("in", {1, 2, 2, 2, 0}, {}), w({1, 1, 1, 0, 2}, type)},
          {outputF32("out", {1, 2, 2, 2, 2})}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (type == UME_TENSOR_TYPE_STATIC ? ", STATIC" : ", APP_WRITE"));
      const RunResult r = runOp(c.op);
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
    }
  }
}

// Extreme output scales on the 8-bit kernels: 1e-30 saturates every non-zero
// sum (no overflow adding the zero point to it), 1e30 rounds every sum to the
// zero point, on the kernel whether or not the weights are STATIC (XNNPACK
// cannot represent such a requantization and is not taken).
TEST(ConvolutionNodesApi, Uint8ExtremeOutputScales) {
  struct Case {
    float outScale;
    std::vector<uint8_t> expected;
  };
  // Input reals {0.5, -0.5, 1.0, 0} (zero point 2), weight real 1.5.
  const Case cases[] = {{1e-30f, {255, 0, 255, 200}}, {1e30f, {200, 200, 200, 200}}};
  for (const char* op : {"Conv2d", "DepthWiseConv2d", "TransposeConv2d"}) {
    for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(op) + (type == UME_TENSOR_TYPE_STATIC ? " STATIC " : " APP_WRITE ") +
                     std::to_string(c.outScale));
        const RunResult r = runOp(
            {op,
             window2d({1, 1}),
             {tensorU8("in", {1, 2, 2, 1}, {3, 1, 4, 2}, 0.5f, -2), tensorU8("w", {1, 1, 1, 1}, {3}, 0.5f, 0).as(type)},
             {outputU8("out", {1, 2, 2, 1}, c.outScale, -200)}});
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_EQ(r.output<uint8_t>(0), c.expected);
      }
    }
  }
}

// The depthwise and transposed kernels hold their window in 16-bit fields:
// a stride or dilation of 65536 would become 0 there and divide the window
// arithmetic. The kernel class refuses it at graphAddNode.
TEST(ConvolutionNodesApi, WindowsBeyondTheKernelFieldsAreRefused) {
  struct Case {
    const char* label;
    OpCase op;
  };
  const std::vector<float> four{1, 2, 3, 4};
  const Case cases[] = {
      {"depthwise stride 65536",
       {"DepthWiseConv2d",
        window2d({65536, 65536}),
        {tensorF32("in", {1, 2, 2, 1}, four), tensorF32("w", {1, 1, 1, 1}, {3})},
        {outputF32("out", {1, 1, 1, 1})}}},
      {"depthwise dilation 65536",
       {"DepthWiseConv2d",
        window2d({1, 1}, {65536, 65536}),
        {tensorF32("in", {1, 2, 2, 1}, four), tensorF32("w", {1, 1, 1, 1}, {3})},
        {outputF32("out", {1, 2, 2, 1})}}},
      {"depthwise dilation 65536 on one axis",
       {"DepthWiseConv2d",
        window2d({1, 1}, {1, 65536}),
        {tensorF32("in", {1, 2, 2, 1}, four), tensorF32("w", {1, 1, 1, 1}, {3})},
        {outputF32("out", {1, 2, 2, 1})}}},
      {"transposed stride 65536",
       {"TransposeConv2d",
        window2d({65536, 1}),
        {tensorF32("in", {1, 1, 1, 1}, {2}), tensorF32("w", {1, 1, 1, 1}, {3})},
        {outputF32("out", {1, 1, 1, 1})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op);
    EXPECT_EQ(r.status("graphAddNode op"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
  }
  // 32767 fits: computed.
  const RunResult fits = runOp({"DepthWiseConv2d",
                                window2d({1, 1}, {32767, 32767}),
                                {tensorF32("in", {1, 2, 2, 1}, four), tensorF32("w", {1, 1, 1, 1}, {3})},
                                {outputF32("out", {1, 2, 2, 1})}});
  ASSERT_TRUE(fits.ok()) << fits.describe();
  EXPECT_EQ(fits.output<float>(0), (std::vector<float>{3, 6, 9, 12}));
}

// A bias at the end of the int32 range saturates the accumulator instead
// of overflowing it (the sanitizers fail the run on an overflow): the kernel
// computes (x - 2) x 3 + INT32_MIN as INT32_MIN, whose rescale clamps to 0.
// Where XNNPACK takes the node its own accumulator decides the bytes, so
// only the run is checked here.
TEST(ConvolutionNodesApi, Uint8DepthwiseBiasAtTheInt32EndSaturates) {
  const RunResult r =
      runOp({"DepthWiseConv2d",
             {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
             {tensorU8("in", {1, 2, 2, 1}, {3, 1, 4, 2}, 0.5f, -2),
              tensorU8("w", {1, 1, 1, 1}, {3}, 0.5f, 0).as(UME_TENSOR_TYPE_STATIC),
              tensorI32("bias", {1}, {std::numeric_limits<int32_t>::min()}).as(UME_TENSOR_TYPE_STATIC)},
             {outputU8("out", {1, 2, 2, 1}, 0.5f, -2)}});
  EXPECT_TRUE(r.ok()) << r.describe();
}

// ---- Biases at the ends of int32 ----

enum class WeightForm { Uint8, Int8PerChannel };
enum class BiasTensor { Int32, ScaledInt32 };

struct ExtremeBiasCase {
  const char* label;
  const char* op;
  ConvGeometry geometry;
  WeightForm weights;
  Ume_TensorType_t weightType;  // the bias takes the same
  BiasTensor bias;
  int32_t extreme;  // the bias of every even output channel
  // 0 where the fixed-point kernels run; 1 where XNNPACK (STATIC uint8
  // weights) or a kernel in float requantizes.
  int steps;
};

// The sum of each output in 64 bits, plus its bias saturated to int32, then
// rescaled by input scale × weight scale(channel) ÷ output scale and
// clamped: what a sound kernel computes whatever the bias.
std::vector<uint8_t> saturatingReference(const ConvGeometry& g, const std::vector<uint8_t>& input, int32_t inputZero,
                                         const std::vector<int32_t>& weightsMinusZero, const std::vector<int32_t>& bias,
                                         float inputScale, const std::vector<float>& weightScales, OutputQuant out) {
  std::vector<double> in(input.size());
  for (size_t i = 0; i < input.size(); ++i) in[i] = int32_t{input[i]} - inputZero;
  const std::vector<double> acc =
      referenceConv(g, in, std::vector<double>(weightsMinusZero.begin(), weightsMinusZero.end()), {});
  std::vector<uint8_t> result(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) {
    const uint32_t oc = i % g.outChannels;
    const int64_t sum = static_cast<int64_t>(acc[i]) + bias[oc];
    const auto saturated = static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    int32_t multiplier = 0;
    int shift = 0;
    const float ws = weightScales.size() == 1 ? weightScales[0] : weightScales[oc];
    tflite::QuantizeMultiplier(double{inputScale} * double{ws} / double{out.scale}, &multiplier, &shift);
    const int64_t v = int64_t{tflite::MultiplyByQuantizedMultiplier(saturated, multiplier, shift)} - out.offset;
    result[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  }
  return result;
}

// A bias at an end of int32 meets the sum in a saturating add on every
// path: grouped (the plain loop), ungrouped (the packed products, whose
// folded start cannot hold such a bias), depthwise and 3-D. With STATIC
// uint8 weights such a bias takes the kernel (XNNPACK's sums would wrap);
// XNNPACK keeps a bias that no sum takes out of int32. Odd channels keep an ordinary bias in
// the same node. INT32_MIN plus a negative sum wrapped gives 255 where the
// saturated sum gives 0 (and INT32_MAX plus a positive one the reverse).
TEST(ConvolutionNodesApi, Uint8BiasAtTheInt32EndsSaturatesOnEveryPath) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const ConvGeometry grouped{"", 1, 10, 15, 5, {5, 6}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  const ConvGeometry ungrouped{"", 2, 6, 20, 1, {6, 7}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  const ConvGeometry depthwise{"", 1, 20, 20, 20, {5, 6}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  const ConvGeometry threeD{"", 1, 3, 4, 1, {3, 4, 4}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
  const auto kApp = UME_TENSOR_TYPE_APP_WRITE;
  const auto kStatic = UME_TENSOR_TYPE_STATIC;
  const ExtremeBiasCase cases[] = {
      {"grouped, uint8 weights, MIN", "Conv2d", grouped, WeightForm::Uint8, kApp, BiasTensor::Int32, kMin, 0},
      {"grouped, uint8 weights, MAX", "Conv2d", grouped, WeightForm::Uint8, kApp, BiasTensor::Int32, kMax, 0},
      {"grouped, per-channel int8, MIN", "Conv2d", grouped, WeightForm::Int8PerChannel, kStatic, BiasTensor::Int32,
       kMin, 0},
      {"grouped, per-channel int8, MAX", "Conv2d", grouped, WeightForm::Int8PerChannel, kApp, BiasTensor::Int32, kMax,
       0},
      {"grouped, scaled bias, MIN", "Conv2d", grouped, WeightForm::Uint8, kApp, BiasTensor::ScaledInt32, kMin, 0},
      {"ungrouped, uint8 weights, MIN", "Conv2d", ungrouped, WeightForm::Uint8, kApp, BiasTensor::Int32, kMin, 0},
      {"ungrouped, uint8 weights, MAX", "Conv2d", ungrouped, WeightForm::Uint8, kApp, BiasTensor::Int32, kMax, 0},
      {"ungrouped, per-channel int8, MIN", "Conv2d", ungrouped, WeightForm::Int8PerChannel, kStatic, BiasTensor::Int32,
       kMin, 0},
      {"ungrouped, per-channel int8, MAX", "Conv2d", ungrouped, WeightForm::Int8PerChannel, kApp, BiasTensor::Int32,
       kMax, 0},
      {"ungrouped, scaled bias, MAX", "Conv2d", ungrouped, WeightForm::Uint8, kApp, BiasTensor::ScaledInt32, kMax, 0},
      {"ungrouped, XNNPACK, MIN", "Conv2d", ungrouped, WeightForm::Uint8, kStatic, BiasTensor::Int32, kMin, 1},
      {"ungrouped, XNNPACK, MAX", "Conv2d", ungrouped, WeightForm::Uint8, kStatic, BiasTensor::Int32, kMax, 1},
      // Within 3 x 3 x 6 x 128 x 128 of an end no sum leaves int32: XNNPACK
      // takes these, and gives the same bytes.
      {"ungrouped, XNNPACK, MIN at the bound", "Conv2d", ungrouped, WeightForm::Uint8, kStatic, BiasTensor::Int32,
       kMin + 884736, 1},
      {"ungrouped, XNNPACK, MAX at the bound", "Conv2d", ungrouped, WeightForm::Uint8, kStatic, BiasTensor::Int32,
       kMax - 884736, 1},
      {"grouped, XNNPACK, MIN", "Conv2d", grouped, WeightForm::Uint8, kStatic, BiasTensor::Int32, kMin, 1},
      {"grouped, XNNPACK, MAX", "Conv2d", grouped, WeightForm::Uint8, kStatic, BiasTensor::Int32, kMax, 1},
      {"depthwise, uint8 weights, MIN", "DepthWiseConv2d", depthwise, WeightForm::Uint8, kApp, BiasTensor::Int32, kMin,
       0},
      {"depthwise, per-channel int8, MAX", "DepthWiseConv2d", depthwise, WeightForm::Int8PerChannel, kStatic,
       BiasTensor::Int32, kMax, 0},
      {"depthwise, XNNPACK, MIN", "DepthWiseConv2d", depthwise, WeightForm::Uint8, kStatic, BiasTensor::Int32, kMin, 1},
      {"depthwise, XNNPACK, MAX", "DepthWiseConv2d", depthwise, WeightForm::Uint8, kStatic, BiasTensor::Int32, kMax, 1},
      {"3-D, per-channel int8, MIN", "Conv3d", threeD, WeightForm::Int8PerChannel, kApp, BiasTensor::ScaledInt32, kMin,
       1},
      {"3-D, per-channel int8, MAX", "Conv3d", threeD, WeightForm::Int8PerChannel, kStatic, BiasTensor::ScaledInt32,
       kMax, 1},
  };
  for (const ExtremeBiasCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ConvGeometry& g = c.geometry;
    Values v(43);
    const std::vector<uint8_t> input = bytes(v, ConvGeometry::count(g.inputDims()));
    const float inputScale = 0.05f;
    const int32_t inputZero = 128;
    const uint8_t weightZero = 128;
    std::vector<uint8_t> raw = bytes(v, ConvGeometry::count(g.weightDims()));
    std::vector<int32_t> weightsMinusZero(raw.size());
    std::vector<float> scales;
    if (c.weights == WeightForm::Uint8) {
      scales.push_back(0.02f);
      for (size_t i = 0; i < raw.size(); ++i) weightsMinusZero[i] = int32_t{raw[i]} - weightZero;
    } else {
      for (uint32_t o = 0; o < g.outChannels; ++o) scales.push_back(0.01f + 0.002f * static_cast<float>(o % 7));
      for (size_t i = 0; i < raw.size(); ++i) weightsMinusZero[i] = int32_t{raw[i]} - 128;
    }
    std::vector<int32_t> bias(g.outChannels);
    for (uint32_t o = 0; o < g.outChannels; ++o) bias[o] = o % 2 == 0 ? c.extreme : static_cast<int32_t>(o) * 37 - 300;
    // About 1/400 of an accumulator step an output step: ordinary sums
    // spread over the bytes, either end of int32 lies far outside them.
    const OutputQuant out{inputScale * 0.02f * 400.0f, -128};
    const std::vector<uint8_t> expected =
        saturatingReference(g, input, inputZero, weightsMinusZero, bias, inputScale, scales, out);

    OpCase op{c.op,
              g.params(std::string(c.op) != "DepthWiseConv2d"),
              {},
              {outputU8("out", g.outputDims(), out.scale, out.offset)}};
    op.inputs.push_back(tensorU8("in", g.inputDims(), input, inputScale, -inputZero));
    if (c.weights == WeightForm::Uint8) {
      op.inputs.push_back(tensorU8("weights", g.weightDims(), raw, scales[0], -weightZero).as(c.weightType));
    } else {
      std::vector<int8_t> weights(weightsMinusZero.begin(), weightsMinusZero.end());
      op.inputs.push_back(perChannelInt8Weights(g, weights, scales, c.weightType));
    }
    TensorSpec b = tensorI32("bias", {g.outChannels}, bias).as(c.weightType);
    if (c.bias == BiasTensor::ScaledInt32) {
      // On the accumulator's own scale: requantized to the same values.
      b.dataType = UME_DATATYPE_SFIXED_POINT_32;
      if (scales.size() == 1) {
        b.quantized(inputScale * scales[0], 0);
      } else {
        std::vector<float> biasScales;
        for (float s : scales) biasScales.push_back(inputScale * s);
        b.quantizedPerAxis(0, biasScales, std::vector<int32_t>(g.outChannels, 0));
      }
    }
    op.inputs.push_back(b);
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, c.steps));
    EXPECT_TRUE(r.executionsAgree());
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// ---- The zero points of 8-bit weights ----

// One operation of the table: its operands' shapes, parameters, the axis
// of its weights that counts output channels (the output's last axis counts
// them too), whether its bias may be int32 accumulator values (which the
// kernel nodes also take at execute; a uint8 bias otherwise), and its sums
// in real values (none for an operation only refused).
struct WeightedOp {
  const char* name;
  const char* opType;
  std::vector<ParamSpec> params;
  std::vector<uint32_t> inputDims, weightDims, outputDims;
  uint32_t channelAxis;
  bool int32Bias;
  std::vector<double> (*reference)(const std::vector<double>& input, const std::vector<double>& weights,
                                   const std::vector<double>& bias);
};

const ConvGeometry kZeroPointConv2d{"", 1, 3, 4, 1, {4, 4}, {2, 2}, {1, 1}, {1, 1}, {0, 0}, {0, 0}};
const ConvGeometry kZeroPointDepthwise{"", 1, 3, 6, 3, {4, 5}, {3, 3}, {1, 1}, {1, 1}, {1, 0}, {0, 1}};
const ConvGeometry kZeroPointConv3d{"", 1, 2, 3, 1, {3, 3, 3}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
const ConvGeometry kOneWindow{"", 1, 1, 1, 1, {3, 3}, {3, 3}, {1, 1}, {1, 1}, {0, 0}, {0, 0}};

// A 2 x 2 transposed filter at stride 2: each input pixel spreads over its
// own 2 x 2 block of the output. Weights [KH, KW, in, out].
std::vector<double> transposedReference(const std::vector<double>& input, const std::vector<double>& weights,
                                        const std::vector<double>& bias) {
  constexpr uint32_t kSize = 2, kIn = 3, kOut = 4;
  std::vector<double> out(kSize * 2 * kSize * 2 * kOut);
  for (size_t i = 0; i < out.size(); ++i) out[i] = bias[i % kOut];
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      for (uint32_t ky = 0; ky < 2; ++ky) {
        for (uint32_t kx = 0; kx < 2; ++kx) {
          for (uint32_t o = 0; o < kOut; ++o) {
            double& sum = out[((y * 2 + ky) * kSize * 2 + x * 2 + kx) * kOut + o];
            for (uint32_t c = 0; c < kIn; ++c) {
              sum += input[(y * kSize + x) * kIn + c] * weights[((ky * 2 + kx) * kIn + c) * kOut + o];
            }
          }
        }
      }
    }
  }
  return out;
}

// Two rows of depth 5 into 4 units. Weights [units, depth] for
// FullyConnected, [depth, units] for MatMul.
template <bool kUnitsFirst>
std::vector<double> denseReference(const std::vector<double>& input, const std::vector<double>& weights,
                                   const std::vector<double>& bias) {
  constexpr uint32_t kRows = 2, kDepth = 5, kUnits = 4;
  std::vector<double> out(kRows * kUnits);
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t n = 0; n < kUnits; ++n) {
      double sum = bias[n];
      for (uint32_t k = 0; k < kDepth; ++k) {
        sum += input[r * kDepth + k] * weights[kUnitsFirst ? n * kDepth + k : k * kUnits + n];
      }
      out[r * kUnits + n] = sum;
    }
  }
  return out;
}

template <const ConvGeometry& kGeometry>
std::vector<double> convReference(const std::vector<double>& input, const std::vector<double>& weights,
                                  const std::vector<double>& bias) {
  return referenceConv(kGeometry, input, weights, bias);
}

template <const ConvGeometry& kGeometry>
WeightedOp convOp(const char* name, const char* opType, bool depthwise) {
  return {name,
          opType,
          kGeometry.params(!depthwise),
          kGeometry.inputDims(),
          kGeometry.weightDims(),
          kGeometry.outputDims(),
          static_cast<uint32_t>(kGeometry.axes() + 1),
          kGeometry.axes() == 2,
          convReference<kGeometry>};
}

const WeightedOp& weightedOp(const std::string& name) {
  static const WeightedOp ops[] = {
      convOp<kZeroPointConv2d>("Conv2d", "Conv2d", false),
      convOp<kZeroPointDepthwise>("DepthWiseConv2d", "DepthWiseConv2d", true),
      convOp<kZeroPointConv3d>("Conv3d", "Conv3d", false),
      convOp<kOneWindow>("Conv2d, one 3x3 window", "Conv2d", false),
      convOp<kOneWindow>("DepthWiseConv2d, one 3x3 window", "DepthWiseConv2d", true),
      {"TransposeConv2d",
       "TransposeConv2d",
       {tensorParamU32("stride", {2}, {2, 2}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
       {1, 2, 2, 3},
       {2, 2, 3, 4},
       {1, 4, 4, 4},
       3,
       false,
       transposedReference},
      {"TransposeConv2d, two groups",
       "TransposeConv2d",
       {tensorParamU32("stride", {2}, {2, 2}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0}),
        scalarU32("group", 2)},
       {1, 2, 2, 4},
       {2, 2, 4, 2},
       {1, 4, 4, 4},
       3,
       false,
       nullptr},
      {"FullyConnected", "FullyConnected", {}, {2, 5}, {4, 5}, {2, 4}, 0, true, denseReference<true>},
      {"FullyConnected, uint8 bias", "FullyConnected", {}, {2, 5}, {4, 5}, {2, 4}, 0, false, denseReference<true>},
      {"MatMul", "MatMul", {}, {2, 5}, {5, 4}, {2, 4}, 1, false, denseReference<false>},
      {"MatMul, right operand transposed",
       "MatMul",
       {scalarBool("transpose_in1", true)},
       {2, 5},
       {4, 5},
       {2, 4},
       0,
       false,
       denseReference<true>},
  };
  for (const WeightedOp& op : ops) {
    if (name == op.name) return op;
  }
  throw std::invalid_argument(name);
}

enum class WeightCode { Unsigned, Signed };

// Operands given value by value, with an int32 bias on the accumulators'
// scale and the output bytes they must give.
struct ExactOperands {
  std::vector<uint8_t> input;
  float inputScale;
  int32_t inputOffset;
  std::vector<uint8_t> weights;
  float weightScale;
  int32_t bias;
  OutputQuant output;
  std::vector<uint8_t> expected;
};

struct WeightZeroPointCase {
  const char* label;
  const char* op;  // a WeightedOp's name
  WeightCode code;
  std::vector<int32_t> zeroPoints;  // one: per tensor; else one per index of the axis
  Ume_TensorType_t weightType;
  Ume_TensorType_t biasType;  // with STATIC uint8 weights per tensor, STATIC takes XNNPACK
  // Empty where computed; else the message graphAddNode logs as it refuses.
  std::string refusal;
  const ExactOperands* exact = nullptr;  // else values drawn from a seed
  // Per axis: the axis of the values (-1: the output channels') and whether
  // they share one scale (else 0.01, 0.014, 0.018, ...).
  int32_t axis = -1;
  bool oneScale = false;
  Ume_ErrorHandle_t refusedWith = UME_GRAPH_ERROR_INVALID_ARGUMENT;
  bool bitWidth = false;  // per axis in the bit-width axis encoding (8 bits)
};

// The operands of a case and the real values the reference sums: weights
// scale(i) x (q - zero point(i)) with i the element's index along the
// per-axis values' axis.
struct ZeroPointOperands {
  std::vector<TensorSpec> inputs;
  std::vector<double> input, weights, bias;
};

ZeroPointOperands zeroPointOperands(const WeightedOp& op, const WeightZeroPointCase& c) {
  Values v(47);
  const std::vector<uint32_t>& dims = op.weightDims;
  const size_t count = ConvGeometry::count(dims);
  const uint32_t channels = op.outputDims.back();
  const uint32_t axis = c.axis < 0 ? op.channelAxis : static_cast<uint32_t>(c.axis);
  size_t inner = 1;
  for (size_t a = axis + 1; a < dims.size(); ++a) inner *= dims[a];
  // A case that names an axis is per axis, even along an axis of extent 1.
  const bool perAxis = c.zeroPoints.size() > 1 || c.axis >= 0;
  // Scales per output channel where the values lie along the channels.
  const bool perChannel = perAxis && axis == op.channelAxis && dims[axis] == channels;
  std::vector<float> scales(perAxis ? dims[axis] : 1);
  for (size_t i = 0; i < scales.size(); ++i) scales[i] = 0.01f + (c.oneScale ? 0.0f : 0.004f * static_cast<float>(i));
  if (c.exact != nullptr) scales[0] = c.exact->weightScale;

  ZeroPointOperands o;
  const float inputScale = c.exact != nullptr ? c.exact->inputScale : 0.05f;
  const int32_t inputOffset = c.exact != nullptr ? c.exact->inputOffset : -110;
  const std::vector<uint8_t> input = c.exact != nullptr ? c.exact->input : bytes(v, ConvGeometry::count(op.inputDims));
  o.inputs.push_back(tensorU8("in", op.inputDims, input, inputScale, inputOffset));
  o.input = dequantized(input, inputScale, inputOffset);

  TensorSpec w;
  w.name = "weights";
  w.type = c.weightType;
  w.dataType = c.code == WeightCode::Signed ? UME_DATATYPE_SFIXED_POINT_8 : UME_DATATYPE_UFIXED_POINT_8;
  w.dims = dims;
  w.data = c.exact != nullptr ? c.exact->weights : bytes(v, count);
  for (size_t i = 0; i < count; ++i) {
    const int32_t q = c.code == WeightCode::Signed ? int32_t{static_cast<int8_t>(w.data[i])} : int32_t{w.data[i]};
    const size_t k = perAxis ? i / inner % dims[axis] : 0;
    o.weights.push_back(double{scales[k]} * (q - c.zeroPoints[k]));
  }
  std::vector<int32_t> offsets;
  for (int32_t z : c.zeroPoints) offsets.push_back(-z);
  if (perAxis && c.bitWidth) {
    w.quantizedPerAxisBitWidth(8, static_cast<int32_t>(axis), scales, offsets);
  } else if (perAxis) {
    w.quantizedPerAxis(static_cast<int32_t>(axis), scales, offsets);
  } else {
    w.quantized(scales[0], offsets[0]);
  }
  o.inputs.push_back(w);

  if (op.int32Bias) {
    std::vector<int32_t> bias(channels, c.exact != nullptr ? c.exact->bias : 0);
    if (c.exact == nullptr) {
      for (int32_t& b : bias) b = static_cast<int32_t>(v.byte()) * 20 - 2500;
    }
    for (uint32_t k = 0; k < channels; ++k) o.bias.push_back(double{inputScale} * scales[perChannel ? k : 0] * bias[k]);
    TensorSpec b = tensorI32("bias", {channels}, bias).as(c.biasType);
    if (!perAxis) b.quantized(inputScale * scales[0], 0);
    o.inputs.push_back(b);
  } else {
    const std::vector<uint8_t> bias = bytes(v, channels);
    o.inputs.push_back(tensorU8("bias", {channels}, bias, 0.02f, -128).as(c.biasType));
    o.bias = dequantized(bias, 0.02f, -128);
  }
  return o;
}

// Runs a case through the API: refused at graphAddNode with its message,
// or computed within one output step of the reference (exactly where the
// case gives its bytes), the same on both executes.
void checkWeightCase(const WeightZeroPointCase& c) {
  SCOPED_TRACE(c.label);
  const WeightedOp& op = weightedOp(c.op);
  const ZeroPointOperands o = zeroPointOperands(op, c);
  if (!c.refusal.empty()) {
    const RunResult r = runOp({op.opType, op.params, o.inputs, {outputU8("out", op.outputDims, 0.5f, -128)}});
    EXPECT_EQ(r.status("graphAddNode op"), c.refusedWith) << r.describe();
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), c.refusal), r.log.end()) << c.refusal << "\n" << r.describe();
    return;
  }
  ASSERT_NE(op.reference, nullptr);
  const std::vector<double> real = op.reference(o.input, o.weights, o.bias);
  const OutputQuant out = c.exact != nullptr ? c.exact->output : coverRange(real);
  const RunResult r = runOp({op.opType, op.params, o.inputs, {outputU8("out", op.outputDims, out.scale, out.offset)}});
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), requantizedReference(real, out), 1));
  if (c.exact != nullptr) {
    EXPECT_EQ(r.output<uint8_t>(0), c.exact->expected);
  }
  EXPECT_TRUE(r.executionsAgree());
}

// 8-bit weights are computed with their zero points and scales on every op
// and path, or refused when the node is added, with the value named. Signed
// weights per tensor are computed whatever their zero point (Conv2d and
// DepthWiseConv2d read them as unsigned bytes shifted by 128, whose kernels
// take a zero point). Per-axis zero points are computed where the kernel
// takes one per channel (Conv3d) or one for the whole tensor (all equal;
// 0 for signed weights of Conv2d and DepthWiseConv2d, whose signed kernels
// take none). Per-axis scales are computed, each output channel with its
// own, where they lie along the output channels, and refused along another
// axis unless they are one scale (the grouped transposed kernel takes one
// for all channels). Unsigned weights per tensor keep their zero point on
// both paths: STATIC weights and bias take XNNPACK for Conv2d,
// DepthWiseConv2d and FullyConnected, a bias given at execute the kernel;
// per-axis weights take the kernel.
TEST(ConvolutionNodesApi, EightBitWeightsKeepTheirZeroPointOrAreRefused) {
  const auto kApp = UME_TENSOR_TYPE_APP_WRITE;
  const auto kStatic = UME_TENSOR_TYPE_STATIC;
  const auto U = WeightCode::Unsigned;
  const auto S = WeightCode::Signed;
  const std::vector<int32_t> kDiffering4{3, -2, 0, 7};
  const std::vector<int32_t> kDiffering6{3, -2, 0, 7, 1, 1};
  const std::vector<int32_t> kFour4(4, 4);
  const std::vector<int32_t> kFour6(6, 4);
  const std::vector<int32_t> kZero4(4, 0);
  const std::vector<int32_t> kZero6(6, 0);
  const std::vector<int32_t> kUnsigned4{128, 120, 128, 131};
  const std::vector<int32_t> kOne4(4, 131);
  const std::vector<int32_t> kOne5(5, 131);
  const std::vector<int32_t> kOne6(6, 131);
  const std::vector<int32_t> k128x4(4, 128);
  const std::vector<int32_t> k128x6(6, 128);
  auto differs = [](const char* op, int32_t z, uint32_t index, int32_t expected) {
    return std::string(op) + " 'op': weights 'weights' have zero point " + std::to_string(z) + " at index " +
           std::to_string(index) + " of their axis, where the kernel takes " + std::to_string(expected) +
           " for every channel";
  };
  // The second value (index 1) of the case's axis: scale 0.014.
  auto scaleAlong = [](const char* op, int32_t axis, int32_t channelAxis) {
    return std::string(op) + " 'op': weights 'weights' have scale 0.014 at index 1 of their axis " +
           std::to_string(axis) + ", where the kernel takes one scale per output channel, along axis " +
           std::to_string(channelAxis);
  };
  // Input reals 10, 8, 5, 3, 2, 1, 0.5, 0.1, 6 times weights -0.2 .. 0.2 in
  // steps of 0.05: -2.535, -5.07 output steps below the zero point.
  const ExactOperands oneWindow{{200, 180, 150, 130, 120, 110, 105, 101, 160},
                                0.1f,
                                -100,
                                {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                0.05f,
                                0,
                                {0.5f, -100},
                                {95}};
  const WeightZeroPointCase cases[] = {
      {"DepthWiseConv2d, signed, zero point 5, one window",
       "DepthWiseConv2d, one 3x3 window",
       S,
       {5},
       kStatic,
       kStatic,
       "",
       &oneWindow},
      {"DepthWiseConv2d, signed, zero point 5, one window, application weights",
       "DepthWiseConv2d, one 3x3 window",
       S,
       {5},
       kApp,
       kApp,
       "",
       &oneWindow},
      {"Conv2d, signed, zero point 5, one window", "Conv2d, one 3x3 window", S, {5}, kStatic, kStatic, "", &oneWindow},
      // Unsigned weights per tensor.
      {"Conv2d, unsigned, XNNPACK", "Conv2d", U, {131}, kStatic, kStatic, ""},
      {"Conv2d, unsigned, kernel", "Conv2d", U, {131}, kStatic, kApp, ""},
      {"Conv2d, unsigned, application weights", "Conv2d", U, {131}, kApp, kApp, ""},
      {"DepthWiseConv2d, unsigned, XNNPACK", "DepthWiseConv2d", U, {131}, kStatic, kStatic, ""},
      {"DepthWiseConv2d, unsigned, kernel", "DepthWiseConv2d", U, {131}, kStatic, kApp, ""},
      {"DepthWiseConv2d, unsigned, application weights", "DepthWiseConv2d", U, {131}, kApp, kApp, ""},
      {"Conv3d, unsigned", "Conv3d", U, {131}, kStatic, kStatic, ""},
      {"Conv3d, unsigned, application weights", "Conv3d", U, {131}, kApp, kApp, ""},
      {"TransposeConv2d, unsigned", "TransposeConv2d", U, {131}, kStatic, kStatic, ""},
      {"TransposeConv2d, unsigned, application weights", "TransposeConv2d", U, {131}, kApp, kApp, ""},
      {"FullyConnected, unsigned, XNNPACK", "FullyConnected", U, {131}, kStatic, kStatic, ""},
      {"FullyConnected, unsigned, kernel", "FullyConnected", U, {131}, kStatic, kApp, ""},
      {"FullyConnected, unsigned, application weights", "FullyConnected", U, {131}, kApp, kApp, ""},
      {"MatMul, unsigned", "MatMul", U, {131}, kStatic, kStatic, ""},
      {"MatMul, unsigned, application weights", "MatMul", U, {131}, kApp, kApp, ""},
      // Signed weights per tensor (the kernel only).
      {"Conv2d, signed, zero point 0", "Conv2d", S, {0}, kStatic, kStatic, ""},
      {"Conv2d, signed, zero point 5", "Conv2d", S, {5}, kStatic, kStatic, ""},
      {"Conv2d, signed, zero point -7, application weights", "Conv2d", S, {-7}, kApp, kApp, ""},
      {"DepthWiseConv2d, signed, zero point 0", "DepthWiseConv2d", S, {0}, kApp, kApp, ""},
      {"DepthWiseConv2d, signed, zero point 5", "DepthWiseConv2d", S, {5}, kStatic, kStatic, ""},
      {"DepthWiseConv2d, signed, zero point -128, application weights", "DepthWiseConv2d", S, {-128}, kApp, kApp, ""},
      {"Conv3d, signed, zero point 5", "Conv3d", S, {5}, kStatic, kStatic, ""},
      {"Conv3d, signed, zero point -7, application weights", "Conv3d", S, {-7}, kApp, kApp, ""},
      {"TransposeConv2d, signed, zero point 5", "TransposeConv2d", S, {5}, kStatic, kStatic, ""},
      {"TransposeConv2d, signed, zero point 127, application weights", "TransposeConv2d", S, {127}, kApp, kApp, ""},
      // Signed weights per axis.
      {"Conv2d, signed per axis, zero points 0", "Conv2d", S, kZero4, kStatic, kStatic, ""},
      {"Conv2d, signed per axis, zero points 0, application weights", "Conv2d", S, kZero4, kApp, kApp, ""},
      {"DepthWiseConv2d, signed per axis, zero points 0", "DepthWiseConv2d", S, kZero6, kStatic, kStatic, ""},
      {"Conv3d, signed per axis, zero points 0", "Conv3d", S, {0, 0, 0}, kStatic, kStatic, ""},
      {"TransposeConv2d, signed per axis, zero points 0", "TransposeConv2d", S, kZero4, kApp, kApp, ""},
      {"Conv3d, signed per axis, differing zero points", "Conv3d", S, {3, -2, 0}, kStatic, kStatic, ""},
      {"Conv3d, signed per axis, differing zero points, application weights", "Conv3d", S, {3, -2, 0}, kApp, kApp, ""},
      {"TransposeConv2d, signed per axis, zero points 4", "TransposeConv2d", S, kFour4, kStatic, kStatic, ""},
      {"Conv2d, signed per axis, zero points 4", "Conv2d", S, kFour4, kStatic, kStatic, differs("Conv2d", 4, 0, 0)},
      {"Conv2d, signed per axis, differing zero points, application weights", "Conv2d", S, kDiffering4, kApp, kApp,
       differs("Conv2d", 3, 0, 0)},
      {"DepthWiseConv2d, signed per axis, zero points 4", "DepthWiseConv2d", S, kFour6, kStatic, kStatic,
       differs("DepthWiseConv2d", 4, 0, 0)},
      {"DepthWiseConv2d, signed per axis, differing zero points, application weights", "DepthWiseConv2d", S,
       kDiffering6, kApp, kApp, differs("DepthWiseConv2d", 3, 0, 0)},
      {"TransposeConv2d, signed per axis, differing zero points", "TransposeConv2d", S, kDiffering4, kStatic, kStatic,
       differs("TransposeConv2d", -2, 1, 3)},
      {"TransposeConv2d, signed per axis, differing zero points, application weights", "TransposeConv2d", S,
       kDiffering4, kApp, kApp, differs("TransposeConv2d", -2, 1, 3)},
      // Unsigned weights per axis.
      {"Conv3d, unsigned per axis", "Conv3d", U, {128, 120, 131}, kStatic, kStatic, ""},
      {"Conv3d, unsigned per axis, application weights", "Conv3d", U, {128, 120, 131}, kApp, kApp, ""},
      {"Conv2d, unsigned per axis", "Conv2d", U, kUnsigned4, kStatic, kStatic, differs("Conv2d", 120, 1, 128)},
      {"DepthWiseConv2d, unsigned per axis",
       "DepthWiseConv2d",
       U,
       {128, 120, 128, 131, 128, 128},
       kApp,
       kApp,
       differs("DepthWiseConv2d", 120, 1, 128)},
      {"TransposeConv2d, unsigned per axis", "TransposeConv2d", U, kUnsigned4, kApp, kApp,
       differs("TransposeConv2d", 120, 1, 128)},
      {"FullyConnected, unsigned per axis", "FullyConnected", U, kUnsigned4, kStatic, kStatic,
       differs("FullyConnected", 120, 1, 128)},
      {"FullyConnected, unsigned per axis, application weights", "FullyConnected", U, kUnsigned4, kApp, kApp,
       differs("FullyConnected", 120, 1, 128)},
      {"MatMul, unsigned per axis", "MatMul", U, kUnsigned4, kStatic, kStatic, differs("MatMul", 120, 1, 128)},
      {"MatMul, unsigned per axis, application weights", "MatMul", U, kUnsigned4, kApp, kApp,
       differs("MatMul", 120, 1, 128)},
      // Unsigned weights per axis of one zero point: each output channel on
      // its own scale (128: the bytes of signed values of zero point 0).
      {"Conv2d, unsigned per axis, zero points 131", "Conv2d", U, kOne4, kStatic, kStatic, ""},
      {"Conv2d, unsigned per axis, zero points 128, application weights", "Conv2d", U, k128x4, kApp, kApp, ""},
      {"DepthWiseConv2d, unsigned per axis, zero points 131", "DepthWiseConv2d", U, kOne6, kStatic, kStatic, ""},
      {"DepthWiseConv2d, unsigned per axis, zero points 128, application weights", "DepthWiseConv2d", U, k128x6, kApp,
       kApp, ""},
      {"TransposeConv2d, unsigned per axis, zero points 131", "TransposeConv2d", U, kOne4, kStatic, kStatic, ""},
      {"TransposeConv2d, unsigned per axis, zero points 131, application weights", "TransposeConv2d", U, kOne4, kApp,
       kApp, ""},
      {"FullyConnected, unsigned per axis, zero points 131", "FullyConnected", U, kOne4, kStatic, kStatic, ""},
      {"FullyConnected, unsigned per axis, zero points 131, application weights", "FullyConnected", U, kOne4, kApp,
       kApp, ""},
      {"FullyConnected, unsigned per axis, zero points 131, uint8 bias", "FullyConnected, uint8 bias", U, kOne4,
       kStatic, kStatic, ""},
      {"MatMul, unsigned per axis, zero points 131", "MatMul", U, kOne4, kStatic, kStatic, ""},
      {"MatMul, unsigned per axis, zero points 131, application weights", "MatMul", U, kOne4, kApp, kApp, ""},
      {"MatMul, right operand transposed, unsigned per axis", "MatMul, right operand transposed", U, kOne4, kApp, kApp,
       ""},
      // Per-axis values along another axis than the output channels.
      {"FullyConnected, one scale along the depth", "FullyConnected", U, kOne5, kStatic, kStatic, "", nullptr, 1, true},
      {"FullyConnected, scales along the depth", "FullyConnected", U, kOne5, kStatic, kStatic,
       scaleAlong("FullyConnected", 1, 0), nullptr, 1},
      {"MatMul, scales along the depth", "MatMul", U, kOne5, kApp, kApp, scaleAlong("MatMul", 0, 1), nullptr, 0},
      {"MatMul, right operand transposed, scales along the depth", "MatMul, right operand transposed", U, kOne5,
       kStatic, kStatic, scaleAlong("MatMul", 1, 0), nullptr, 1},
      {"Conv2d, signed, scales along the input channels",
       "Conv2d",
       S,
       {0, 0, 0},
       kStatic,
       kStatic,
       scaleAlong("Conv2d", 2, 3),
       nullptr,
       2},
      {"DepthWiseConv2d, unsigned, scales along the filter height",
       "DepthWiseConv2d",
       U,
       {131, 131, 131},
       kApp,
       kApp,
       scaleAlong("DepthWiseConv2d", 0, 3),
       nullptr,
       0},
      {"Conv3d, unsigned, scales along the input channels",
       "Conv3d",
       U,
       {131, 131},
       kStatic,
       kStatic,
       scaleAlong("Conv3d", 3, 4),
       nullptr,
       3},
      {"Conv3d, unsigned, zero points along the input channels",
       "Conv3d",
       U,
       {131, 120},
       kApp,
       kApp,
       "Conv3d 'op': weights 'weights' have zero point 120 at index 1 of their axis 3, where the kernel takes one "
       "zero point per output channel, along axis 4",
       nullptr,
       3,
       true},
      {"TransposeConv2d, two groups, unsigned per axis",
       "TransposeConv2d, two groups",
       U,
       {131, 131},
       kStatic,
       kStatic,
       "TransposeConv2d 'op': weights 'weights' have scale 0.014 at index 1 of their axis, where the kernel takes "
       "0.01 for every channel"},
  };
  for (const WeightZeroPointCase& c : cases) checkWeightCase(c);
}

// A per-axis record whose entries all hold one scale and one zero point
// carries the numbers of a per-tensor record, and every op computes it as
// that record, along whichever axis of the weights it lies (the output
// channels' included, and an axis of extent 1), in either per-axis
// encoding, for STATIC weights and weights the application gives.
TEST(ConvolutionNodesApi, OneValuePerAxisWeightsComputeAsPerTensor) {
  struct OneValueOp {
    const char* op;  // a WeightedOp's name
    WeightCode code;
    int32_t zeroPoint;
  };
  const OneValueOp ops[] = {
      {"Conv2d", WeightCode::Unsigned, 7},
      {"Conv2d", WeightCode::Signed, 5},
      {"DepthWiseConv2d", WeightCode::Unsigned, 131},
      {"DepthWiseConv2d", WeightCode::Signed, -3},
      {"TransposeConv2d", WeightCode::Unsigned, 131},
      {"TransposeConv2d", WeightCode::Signed, 4},
      {"Conv3d", WeightCode::Unsigned, 130},
      {"Conv3d", WeightCode::Signed, 5},
      {"FullyConnected", WeightCode::Unsigned, 131},
      {"FullyConnected, uint8 bias", WeightCode::Unsigned, 131},
      {"MatMul", WeightCode::Unsigned, 131},
      {"MatMul, right operand transposed", WeightCode::Unsigned, 131},
  };
  struct Form {
    const char* label;
    Ume_TensorType_t weightType;
    bool bitWidth;
  };
  const Form forms[] = {{"STATIC", UME_TENSOR_TYPE_STATIC, false},
                        {"application weights", UME_TENSOR_TYPE_APP_WRITE, false},
                        {"STATIC, bit-width axis encoding", UME_TENSOR_TYPE_STATIC, true}};
  for (const OneValueOp& row : ops) {
    const WeightedOp& op = weightedOp(row.op);
    for (uint32_t axis = 0; axis < op.weightDims.size(); ++axis) {
      for (const Form& form : forms) {
        const std::string label = std::string(row.op) + (row.code == WeightCode::Signed ? ", signed" : ", unsigned") +
                                  ", zero point " + std::to_string(row.zeroPoint) + " along axis " +
                                  std::to_string(axis) + (axis == op.channelAxis ? " (output channels)" : "") + ", " +
                                  form.label;
        WeightZeroPointCase c{
            label.c_str(),   row.op,          row.code, std::vector<int32_t>(op.weightDims[axis], row.zeroPoint),
            form.weightType, form.weightType, ""};
        c.axis = static_cast<int32_t>(axis);
        c.oneScale = true;
        c.bitWidth = form.bitWidth;
        checkWeightCase(c);
      }
    }
  }
}

}  // namespace
}  // namespace ume::test
