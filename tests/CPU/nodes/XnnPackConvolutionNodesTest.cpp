// XNNPACK convolution, depthwise convolution and fully connected nodes
// through the API, against plain-loop references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// Deterministic values in [lo, hi).
std::vector<float> values(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  // Each element advances seed by a 32-bit multiply-add that wraps modulo 2^32, so the same seed
  // always yields the same sequence; seed is a by-value parameter, so the caller's value is
  // untouched.
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // seed >> 8 keeps the top 24 bits, 0 to 16777215, and dividing by 2^24 maps them into [0, 1)
    // exactly in float; e.g. 8388608 gives 0.5, which with the defaults lo = -1, hi = 1 yields 0.
    v[i] = lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  }
  return v;
}

std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Only the top 8 bits of each new state become the byte, covering 0 to 255; the same seed
    // gives the same bytes on every call.
    v[i] = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

// Shape of one 2-D convolution: input NHWC [batch, height, width, channels], weights
// [kernelHeight, kernelWidth, groupInputChannels, outputChannels]; the eight leading fields have
// no defaults and are set by shape(), the rest default to stride 1, no dilation, no padding and
// one group, and are changed through strided, padded, dilated and grouped.
struct ConvShape {
  uint32_t batch, height, width, channels;
  // groupInputChannels is the count of input channels each group reads, so channels is expected to
  // be groupInputChannels × groups, and outputChannels must divide evenly by groups for convolve's
  // group lookup.
  uint32_t kernelHeight, kernelWidth, groupInputChannels, outputChannels;
  uint32_t strideHeight = 1, strideWidth = 1;
  uint32_t dilationHeight = 1, dilationWidth = 1;
  uint32_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
  uint32_t groups = 1;

  uint32_t outHeight() const {
    // Extent the dilated window spans: a 3-tap kernel with dilation 2 covers 5 rows.
    const uint32_t effective = (kernelHeight - 1) * dilationHeight + 1;
    // Floor division drops trailing rows that cannot hold a full window: height 7, pads 0 and 1,
    // kernel 3, stride 2 gives (8 − 3) / 2 + 1 = 3. The arithmetic is unsigned, so the padded
    // height must be at least the effective window.
    return (height + padTop + padBottom - effective) / strideHeight + 1;
  }
  uint32_t outWidth() const {
    const uint32_t effective = (kernelWidth - 1) * dilationWidth + 1;
    return (width + padLeft + padRight - effective) / strideWidth + 1;
  }
  // These vectors go straight to the tensor builders, so their order is the layout the nodes see.
  std::vector<uint32_t> inputDims() const { return {batch, height, width, channels}; }
  std::vector<uint32_t> weightDims() const { return {kernelHeight, kernelWidth, groupInputChannels, outputChannels}; }
  std::vector<uint32_t> outputDims() const { return {batch, outHeight(), outWidth(), outputChannels}; }
  // Widening to size_t before multiplying keeps the element count from wrapping in 32 bits.
  size_t inputCount() const { return size_t{batch} * height * width * channels; }
  size_t weightCount() const { return size_t{kernelHeight} * kernelWidth * groupInputChannels * outputChannels; }
};

// out[n, y, x, o] = bias[o] + sum over the window and the group's input
// channels of input × weight, weights [KH, KW, I, O]; `x`/`w` map raw values
// to reals (identity for float, dequantization for 8-bit).
template <typename In, typename RealX, typename RealW>
std::vector<double> convolve(const ConvShape& s, const std::vector<In>& input, const std::vector<In>& weights,
                             const std::vector<double>& bias, RealX x, RealW w) {
  // Plain nested loops in double; out is filled in n, y, x, o order, the NHWC layout of
  // outputDims, so it lines up element by element with the node's output.
  std::vector<double> out;
  // Output channels split into groups of perGroup consecutive channels; in the depthwise
  // multiplier-2 case, 8 outputs over 4 groups give perGroup 2, so output 5 belongs to group 2 and
  // reads input channel 2.
  const uint32_t perGroup = s.outputChannels / s.groups;
  for (uint32_t n = 0; n < s.batch; ++n)
    for (uint32_t oy = 0; oy < s.outHeight(); ++oy)
      for (uint32_t ox = 0; ox < s.outWidth(); ++ox)
        for (uint32_t o = 0; o < s.outputChannels; ++o) {
          // An empty bias vector marks a case built without a bias tensor, so the sum starts at
          // zero.
          double sum = bias.empty() ? 0.0 : bias[o];
          const uint32_t group = o / perGroup;
          for (uint32_t ky = 0; ky < s.kernelHeight; ++ky)
            for (uint32_t kx = 0; kx < s.kernelWidth; ++kx) {
              // Coordinates go through int64 so padding can make them negative; with stride 2,
              // padTop 1 and ky 0, output row 0 reads input row −1.
              const int64_t iy = int64_t{oy} * s.strideHeight - s.padTop + int64_t{ky} * s.dilationHeight;
              const int64_t ix = int64_t{ox} * s.strideWidth - s.padLeft + int64_t{kx} * s.dilationWidth;
              // Taps landing in padding are skipped rather than read, which counts them as real
              // zeros; in the 8-bit cases that is a zero after dequantization, not a raw zero
              // byte.
              if (iy < 0 || ix < 0 || iy >= s.height || ix >= s.width) continue;
              for (uint32_t i = 0; i < s.groupInputChannels; ++i) {
                // NHWC index; a group's input channels start at group × groupInputChannels, so in
                // the 2-groups case output channels 3 to 5 read input channels 2 and 3.
                const size_t in =
                    ((size_t{n} * s.height + iy) * s.width + ix) * s.channels + group * s.groupInputChannels + i;
                const size_t wt = ((size_t{ky} * s.kernelWidth + kx) * s.groupInputChannels + i) * s.outputChannels + o;
                // x and w turn raw elements into reals before the product, so one loop serves both
                // float and 8-bit cases.
                sum += x(input[in]) * w(weights[wt]);
              }
            }
          out.push_back(sum);
        }
  return out;
}

// Stride goes as [height, width], pad_amount as [[top, bottom], [left, right]], dilation as
// [height, width]. The group scalar is added only when withGroup is set; callers set it for Conv2d
// and leave it off for DepthWiseConv2d, whose grouping follows from its shape.
std::vector<ParamSpec> convParams(const ConvShape& s, bool withGroup) {
  std::vector<ParamSpec> params = {
      tensorParamU32("stride", {2}, {s.strideHeight, s.strideWidth}),
      tensorParamU32("pad_amount", {2, 2}, {s.padTop, s.padBottom, s.padLeft, s.padRight}),
      tensorParamU32("dilation", {2}, {s.dilationHeight, s.dilationWidth}),
  };
  if (withGroup) params.push_back(scalarU32("group", s.groups));
  return params;
}

// Narrows each double reference value to the nearest float, the element type the comparisons and
// quantizeU8 take.
std::vector<float> toFloats(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// One table row: label feeds SCOPED_TRACE, opType names the node, and bias says whether a static
// bias tensor is appended as the third input.
struct ConvCase {
  const char* label;
  const char* opType;
  ConvShape shape;
  bool bias;
};

// Sets only the eight leading fields; the remaining members keep their defaults.
ConvShape shape(uint32_t n, uint32_t h, uint32_t w, uint32_t c, uint32_t kh, uint32_t kw, uint32_t i, uint32_t o) {
  ConvShape s{n, h, w, c, kh, kw, i, o};
  return s;
}

// The modifiers take and return ConvShape by value, so they nest: padded(strided(shape(...), 2,
// 2), ...) sets stride and then padding on one copy.
ConvShape strided(ConvShape s, uint32_t sh, uint32_t sw) {
  s.strideHeight = sh;
  s.strideWidth = sw;
  return s;
}
ConvShape padded(ConvShape s, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right) {
  s.padTop = top;
  s.padBottom = bottom;
  s.padLeft = left;
  s.padRight = right;
  return s;
}
ConvShape dilated(ConvShape s, uint32_t dh, uint32_t dw) {
  s.dilationHeight = dh;
  s.dilationWidth = dw;
  return s;
}
ConvShape grouped(ConvShape s, uint32_t groups) {
  s.groups = groups;
  return s;
}

// Built once on first call and shared by the float and 8-bit tests, so each case runs both ways.
// With pads of 1 the first case keeps 5 × 5: (5 + 2 − 3) / 1 + 1 = 5. Depthwise rows use one input
// channel per group and as many groups as channels, so outputChannels is channels × multiplier.
const std::vector<ConvCase>& convCases() {
  static const std::vector<ConvCase> cases = {
      {"3x3 same padding with bias", "Conv2d", padded(shape(1, 5, 5, 3, 3, 3, 3, 4), 1, 1, 1, 1), true},
      {"stride 2, asymmetric pads, no bias", "Conv2d", padded(strided(shape(1, 7, 6, 2, 3, 3, 2, 5), 2, 2), 0, 1, 1, 0),
       false},
      {"dilation 2x1", "Conv2d", dilated(shape(1, 7, 7, 2, 3, 2, 2, 3), 2, 1), true},
      {"2 groups", "Conv2d", grouped(padded(shape(1, 4, 4, 4, 3, 3, 2, 6), 1, 1, 1, 1), 2), true},
      {"batch 3, 1x1", "Conv2d", shape(3, 2, 3, 8, 1, 1, 8, 16), true},
      {"depthwise multiplier 2, stride 2", "DepthWiseConv2d",
       grouped(padded(strided(shape(2, 6, 6, 4, 3, 3, 1, 8), 2, 2), 1, 1, 1, 1), 4), true},
      {"depthwise dilated, no bias", "DepthWiseConv2d",
       grouped(dilated(padded(shape(1, 6, 6, 3, 3, 3, 1, 3), 2, 2, 2, 2), 2, 2), 3), false},
  };
  return cases;
}

TEST(XnnPackConvolutionNodes, FloatMatchesTheReference) {
  for (const ConvCase& c : convCases()) {
    SCOPED_TRACE(c.label);
    const ConvShape& s = c.shape;
    // Each tensor has its own seed so input, weights and bias differ; the bias is drawn even when
    // the case does not attach it.
    const std::vector<float> input = values(s.inputCount(), 1);
    const std::vector<float> weights = values(s.weightCount(), 2);
    const std::vector<float> bias = values(s.outputChannels, 3);
    // Weights are STATIC; the group parameter is sent only for Conv2d.
    OpCase op{
        c.opType,
        convParams(s, std::string(c.opType) == "Conv2d"),
        {tensorF32("in", s.inputDims(), input), tensorF32("w", s.weightDims(), weights).as(UME_TENSOR_TYPE_STATIC)},
        {outputF32("out", s.outputDims())}};
    // When present, the bias follows input and weights as the third input.
    if (c.bias) op.inputs.push_back(tensorF32("b", {s.outputChannels}, bias).as(UME_TENSOR_TYPE_STATIC));
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    auto real = [](float v) { return static_cast<double>(v); };
    // The reference gets the same float values widened to double, and an empty bias exactly when
    // the node has none.
    const std::vector<double> expected = convolve(
        s, input, weights, c.bias ? std::vector<double>(bias.begin(), bias.end()) : std::vector<double>{}, real, real);
    EXPECT_TRUE(nearFloats(r.output<float>(0), toFloats(expected), {1e-5f, 1e-5f}));
  }
}

// Quantization of one 8-bit tensor; the bias conversion below treats (q + offset) × scale as the
// real value.
struct Quant {
  float scale;
  int32_t offset;  // negated zero point
};

TEST(XnnPackConvolutionNodes, EightBitWithinOneStepOfTheReference) {
  // Shared by all cases: input, weights and output each on their own scale and offset.
  const Quant in{0.02f, -120}, w{0.01f, -130}, out{0.05f, -100};
  for (const ConvCase& c : convCases()) {
    SCOPED_TRACE(c.label);
    const ConvShape& s = c.shape;
    const std::vector<uint8_t> input = bytes(s.inputCount(), 4);
    const std::vector<uint8_t> weights = bytes(s.weightCount(), 5);
    // An 8-bit bias on its own scale, turned into accumulator values.
    const Quant b{0.004f, -128};
    // Raw bias bytes, read on scale 0.004 and offset −128, not on the accumulator's scale.
    const std::vector<uint8_t> bias = bytes(s.outputChannels, 6);
    OpCase op{c.opType,
              convParams(s, std::string(c.opType) == "Conv2d"),
              {tensorU8("in", s.inputDims(), input, in.scale, in.offset),
               tensorU8("w", s.weightDims(), weights, w.scale, w.offset).as(UME_TENSOR_TYPE_STATIC)},
              {outputU8("out", s.outputDims(), out.scale, out.offset)}};
    if (c.bias)
      op.inputs.push_back(tensorU8("b", {s.outputChannels}, bias, b.scale, b.offset).as(UME_TENSOR_TYPE_STATIC));
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<double> realBias;
    for (uint8_t q : bias) {
      // The accumulator keeps whole steps of input scale × weight scale.
      const float steps = static_cast<float>(q + b.offset) * b.scale / (in.scale * w.scale);
      // std::trunc drops any fraction toward zero; 60 steps map back to 60 × 0.0002 = 0.012.
      realBias.push_back(std::trunc(steps) * double{in.scale} * w.scale);
    }
    // Same reference loop as the float test, with dequantize as the mapping for input and weights.
    const std::vector<double> expected = convolve(
        s, input, weights, c.bias ? realBias : std::vector<double>{},
        [&](uint8_t q) { return double{dequantize(q, in.scale, in.offset)}; },
        [&](uint8_t q) { return double{dequantize(q, w.scale, w.offset)}; });
    // The reference is quantized onto the output's scale and offset, and each byte may differ from
    // the node's by up to kXnnPackU8Steps steps.
    EXPECT_TRUE(
        withinSteps(r.output<uint8_t>(0), quantizeU8(toFloats(expected), out.scale, out.offset), kXnnPackU8Steps));
  }
}

// inputDims may have any rank; the node reads it as rows of inputChannels elements.
struct DenseCase {
  const char* label;
  std::vector<uint32_t> inputDims;
  uint32_t inputChannels, outputChannels;
  bool bias;
};

// Weights are [oc, ic] row-major, so output o of each row is the dot product with weight row o
// plus bias[o]; the row count is input.size() / ic, and an empty bias means none.
std::vector<double> dense(const std::vector<double>& input, const std::vector<double>& weights,
                          const std::vector<double>& bias, uint32_t ic, uint32_t oc) {
  std::vector<double> out;
  for (size_t row = 0; row < input.size() / ic; ++row)
    for (uint32_t o = 0; o < oc; ++o) {
      double sum = bias.empty() ? 0.0 : bias[o];
      for (uint32_t i = 0; i < ic; ++i) sum += input[row * ic + i] * weights[size_t{o} * ic + i];
      out.push_back(sum);
    }
  return out;
}

TEST(XnnPackConvolutionNodes, FullyConnectedRowsFollowTheWeights) {
  // The row count comes from the element count, not the leading dimensions: [2, 3, 4] holds 24
  // elements, 2 rows of 12.
  const DenseCase cases[] = {
      {"rank 2", {3, 8}, 8, 5, true},
      {"[2, 3, 4] folds to 2 rows of 12", {2, 3, 4}, 12, 5, false},
      // Rows of the weights' width, whatever the leading dimensions say.
      {"[2, 2, 3, 2] read as 4 rows of 6", {2, 2, 3, 2}, 6, 3, true},
  };
  for (const DenseCase& c : cases) {
    SCOPED_TRACE(c.label);
    size_t count = 1;
    for (uint32_t d : c.inputDims) count *= d;
    // For the last case 2 × 2 × 3 × 2 = 24 elements over 6 channels give 4 rows, the first
    // dimension of the declared 2-D output.
    const size_t rows = count / c.inputChannels;
    const std::vector<float> input = values(count, 7);
    const std::vector<float> weights = values(size_t{c.inputChannels} * c.outputChannels, 8);
    const std::vector<float> bias = values(c.outputChannels, 9);
    // Weights are declared [outputChannels, inputChannels] to match dense's indexing.
    OpCase op{"FullyConnected",
              {},
              {tensorF32("in", c.inputDims, input),
               tensorF32("w", {c.outputChannels, c.inputChannels}, weights).as(UME_TENSOR_TYPE_STATIC)},
              {outputF32("out", {static_cast<uint32_t>(rows), c.outputChannels})}};
    if (c.bias) op.inputs.push_back(tensorF32("b", {c.outputChannels}, bias).as(UME_TENSOR_TYPE_STATIC));
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    const std::vector<double> expected =
        dense(std::vector<double>(input.begin(), input.end()), std::vector<double>(weights.begin(), weights.end()),
              c.bias ? std::vector<double>(bias.begin(), bias.end()) : std::vector<double>{}, c.inputChannels,
              c.outputChannels);
    EXPECT_TRUE(nearFloats(r.output<float>(0), toFloats(expected), {1e-5f, 1e-5f}));
  }
}

// 8-bit input and weights with a 32-bit bias that is not rescaled: its values count steps of input
// scale × weight scale, 0.03 × 0.02 = 0.0006.
TEST(XnnPackConvolutionNodes, EightBitFullyConnectedWithAnInt32Bias) {
  const Quant in{0.03f, -128}, w{0.02f, -120}, out{0.1f, -90};
  // Two rows of 16 input bytes and four weight rows of 16, giving a [2, 4] output.
  const std::vector<uint8_t> input = bytes(2 * 16, 10);
  const std::vector<uint8_t> weights = bytes(4 * 16, 11);
  const std::vector<int32_t> bias = {-500, 0, 250, 1000};  // already on in.scale × w.scale
  TensorSpec biasTensor = tensorI32("b", {4}, bias).as(UME_TENSOR_TYPE_STATIC);
  const RunResult r =
      runOp({"FullyConnected",
             {},
             {tensorU8("in", {2, 16}, input, in.scale, in.offset),
              tensorU8("w", {4, 16}, weights, w.scale, w.offset).as(UME_TENSOR_TYPE_STATIC), biasTensor},
             {outputU8("out", {2, 4}, out.scale, out.offset)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<double> realIn, realW, realBias;
  for (uint8_t q : input) realIn.push_back(dequantize(q, in.scale, in.offset));
  for (uint8_t q : weights) realW.push_back(dequantize(q, w.scale, w.offset));
  // Each bias count times 0.0006 is its real value: −500 becomes −0.3, 1000 becomes 0.6.
  for (int32_t q : bias) realBias.push_back(q * double{in.scale} * w.scale);
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0),
                          quantizeU8(toFloats(dense(realIn, realW, realBias, 16, 4)), out.scale, out.offset),
                          kXnnPackU8Steps));
}

// The kernels' float rules for a sum with no activation: the depthwise
// kernel clamps it to the finite floats (an infinite or overflowing sum
// becomes the largest finite float of its sign), the convolution and fully
// connected kernels store it as a float (where an overflowing sum is
// infinite).
float kernelResult(double sum, bool clampsToFinite) {
  if (!clampsToFinite) return static_cast<float>(sum);
  // Clamping happens in double, before narrowing, so 3e38 + 3e38 = 6e38 and any infinite sum both
  // end as ±FLT_MAX.
  return static_cast<float>(std::min(std::max(sum, -static_cast<double>(FLT_MAX)), static_cast<double>(FLT_MAX)));
}

// Infinite inputs, infinite biases and sums past the float range give one
// answer on both classes: STATIC weights and bias take the XNNPACK node, the
// same values as application inputs the kernel. Every value is exact in a
// float sum, in any order, so both are compared exactly; no sum meets
// infinities of both signs.
TEST(XnnPackConvolutionNodes, InfiniteAndOverflowingSumsAgreeOnBothClasses) {
  const float inf = INFINITY;
  // Four pixels (or rows) of two channels: finite, overflowing upwards,
  // overflowing downwards, holding +inf.
  const std::vector<float> extreme = {1, 2, 3e38f, 3e38f, -3e38f, -2e38f, inf, 1};
  // All finite, so in the infinite-bias cases each sum holds a single infinity.
  const std::vector<float> finite = {1, 2, -1, 0.5f, 3, -4, 0, 1};
  const struct {
    const char* label;
    const char* opType;
    std::vector<float> input, bias;
    bool clampsToFinite;
  } cases[] = {
      {"Conv2d, extreme inputs", "Conv2d", extreme, {0.5f, -1}, false},
      {"Conv2d, infinite bias", "Conv2d", finite, {inf, -inf}, false},
      {"DepthWiseConv2d, extreme inputs", "DepthWiseConv2d", extreme, {0.5f, -1}, true},
      {"DepthWiseConv2d, infinite bias", "DepthWiseConv2d", finite, {-inf, inf}, true},
      {"FullyConnected, extreme inputs", "FullyConnected", extreme, {0.5f, -1}, false},
      {"FullyConnected, infinite bias", "FullyConnected", finite, {inf, -inf}, false},
  };
  // Each case runs once per tensor type of weights and bias, and both runs expect the same floats.
  for (const auto& c : cases) {
    for (const Ume_TensorType_t weightType : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(std::string(c.label) + (weightType == UME_TENSOR_TYPE_STATIC ? ", XNNPACK" : ", kernel"));
      const std::string op = c.opType;
      std::vector<double> sums;
      // Parameters stay empty for FullyConnected; the convolution branch fills them.
      OpCase opCase{c.opType, {}, {}, {}};
      if (op == "FullyConnected") {
        // Rows of 2 inputs; weights [2 outputs, 2 inputs].
        const std::vector<float> weights = {1, 1, 2, 1};
        sums = dense(std::vector<double>(c.input.begin(), c.input.end()),
                     std::vector<double>(weights.begin(), weights.end()),
                     std::vector<double>(c.bias.begin(), c.bias.end()), 2, 2);
        opCase.inputs = {tensorF32("in", {4, 2}, c.input), tensorF32("w", {2, 2}, weights).as(weightType),
                         tensorF32("b", {2}, c.bias).as(weightType)};
        opCase.outputs = {outputF32("out", {4, 2})};
      } else {
        // A 1x1 window over a [1, 1, 4, 2] input: 2 outputs (one per input
        // channel for the depthwise one).
        const bool depthwise = op == "DepthWiseConv2d";
        // Depthwise: two groups of one channel, so weights {2, 3} give output c = bias[c] +
        // weight[c] × in[c]. Conv2d: weights [1, 1, 2, 2] with o fastest, so output 0 = in0 + in1
        // and output 1 = 2 in0 + in1.
        ConvShape s = depthwise ? grouped(shape(1, 1, 4, 2, 1, 1, 1, 2), 2) : shape(1, 1, 4, 2, 1, 1, 2, 2);
        const std::vector<float> weights = depthwise ? std::vector<float>{2, 3} : std::vector<float>{1, 2, 1, 1};
        auto real = [](float v) { return static_cast<double>(v); };
        sums = convolve(s, c.input, weights, std::vector<double>(c.bias.begin(), c.bias.end()), real, real);
        // No group parameter for the depthwise node, as in the table-driven cases.
        opCase.params = convParams(s, !depthwise);
        opCase.inputs = {tensorF32("in", s.inputDims(), c.input),
                         tensorF32("w", s.weightDims(), weights).as(weightType),
                         tensorF32("b", {2}, c.bias).as(weightType)};
        opCase.outputs = {outputF32("out", s.outputDims())};
      }
      std::vector<float> expected;
      // Only the depthwise cases clamp; the others narrow the double sum as it is.
      for (double sum : sums) expected.push_back(kernelResult(sum, c.clampsToFinite));
      const RunResult r = runOp(opCase);
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      // Zero tolerances demand exact agreement with the reference.
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {0.0f, 0.0f}));
    }
  }
}

// An infinite weight over padding: the depthwise kernel leaves padded taps
// out of the sum, so the windows that meet the input only through finite
// weights stay finite. STATIC weights holding it take the kernel too (XNNPACK
// would multiply the padding's zeros by it, a NaN).
TEST(XnnPackConvolutionNodes, DepthwiseInfiniteWeightsOverPaddingAgreeOnBothClasses) {
  // A 3 × 3 two-channel input padded by 1 under a 3 × 3 window: (3 + 2 − 3) + 1 = 3, so each
  // channel's output stays 3 × 3, and the weights hold 3 × 3 × 1 × 2 = 18 values.
  const ConvShape s = grouped(padded(shape(1, 3, 3, 2, 3, 3, 1, 2), 1, 1, 1, 1), 2);
  const std::vector<float> input = {1, 2, -1, 0.5f, 3, -4, 0, 1, 2, 2, -3, 1, 1, 1, 4, -2, 0.25f, 1};
  for (const float corner : {INFINITY, -INFINITY}) {
    // Every tap weight is 0.5 except the two infinite corners.
    std::vector<float> weights(s.weightCount(), 0.5f);
    weights[0] = corner;                     // the top left tap of channel 0
    weights[s.weightCount() - 1] = -corner;  // the bottom right tap of channel 1
    auto real = [](float v) { return static_cast<double>(v); };
    std::vector<float> expected;
    // Outputs in row 0 or column 0 reach weights[0] only through padding, which convolve skips, so
    // those sums stay finite; the rest pass through the clamp. The expectation is built once and
    // shared by both tensor types.
    for (double sum : convolve(s, input, weights, {}, real, real)) expected.push_back(kernelResult(sum, true));
    for (const Ume_TensorType_t weightType : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(std::string(corner > 0 ? "+inf" : "-inf") +
                   (weightType == UME_TENSOR_TYPE_STATIC ? ", STATIC" : ", application"));
      // No bias and no group parameter; only the weights' tensor type changes between the two
      // runs.
      const RunResult r =
          runOp({"DepthWiseConv2d",
                 convParams(s, false),
                 {tensorF32("in", s.inputDims(), input), tensorF32("w", s.weightDims(), weights).as(weightType)},
                 {outputF32("out", s.outputDims())}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {0.0f, 0.0f}));
    }
  }
}

// Zero points are -offset; XNNPACK's is one byte. Others are refused by the
// validation for every 8-bit tensor, before a node class is chosen.
TEST(XnnPackConvolutionNodes, ZeroPointOutsideAByteIsRefused) {
  // A 1 × 1 Conv2d on a 3 × 3 input, a valid shape, so only the zero point can be refused.
  const ConvShape s = shape(1, 3, 3, 2, 1, 1, 2, 2);
  // Offsets 1 and −256 mean zero points −1 and 256, just outside 0 to 255 on each side; weights
  // and output keep offset −128, a zero point of 128.
  for (int32_t offset : {1, -256}) {
    SCOPED_TRACE(offset);
    const RunResult r =
        runOp({"Conv2d",
               convParams(s, true),
               {tensorU8("in", s.inputDims(), bytes(s.inputCount(), 1), 0.1f, offset),
                tensorU8("w", s.weightDims(), bytes(s.weightCount(), 2), 0.1f, -128).as(UME_TENSOR_TYPE_STATIC)},
               {outputU8("out", s.outputDims(), 0.1f, -128)}});
    // Refusal is expected when the node is added, reported as a validation failure.
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

// Weights shared by two nodes, and their bias: configure never converts
// them in place, so both nodes compute from the same data and the
// application reads back exactly what it gave.
TEST(XnnPackConvolutionNodes, SharedWeightsAndBiasStayAsGiven) {
  // A same-padded 3 × 3 convolution on a 4 × 4 × 3 input with 4 outputs.
  const ConvShape s = padded(shape(1, 4, 4, 3, 3, 3, 3, 4), 1, 1, 1, 1);
  const Quant in{0.02f, -120}, w{0.01f, -130}, out{0.05f, -100};
  const std::vector<uint8_t> input = bytes(s.inputCount(), 12);
  const std::vector<uint8_t> weights = bytes(s.weightCount(), 13);
  const std::vector<uint8_t> bias = bytes(s.outputChannels, 14);
  // Both Conv2d nodes name the same in, w and b tensors, each writing its own output.
  GraphCase g;
  // The bias is an 8-bit tensor on scale 0.004 and offset −128, as in the 8-bit convolution test.
  g.tensors = {tensorU8("in", s.inputDims(), input, in.scale, in.offset),
               tensorU8("w", s.weightDims(), weights, w.scale, w.offset).as(UME_TENSOR_TYPE_STATIC),
               tensorU8("b", {s.outputChannels}, bias, 0.004f, -128).as(UME_TENSOR_TYPE_STATIC),
               outputU8("out1", s.outputDims(), out.scale, out.offset),
               outputU8("out2", s.outputDims(), out.scale, out.offset)};
  g.nodes = {{"conv1", "Conv2d", convParams(s, true), {"in", "w", "b"}, {"out1"}},
             {"conv2", "Conv2d", convParams(s, true), {"in", "w", "b"}, {"out2"}}};
  RunOptions options;
  // captureNodes records each node's inputs, so their weight and bias data can be checked after
  // the run.
  options.captureNodes = true;
  const RunResult r = runGraph(g, options);
  ASSERT_TRUE(r.ok()) << r.describe();
  // Same inputs and parameters, so any difference would come from data changed between the two
  // nodes.
  EXPECT_EQ(r.output<uint8_t>("out1"), r.output<uint8_t>("out2"));
  ASSERT_EQ(r.nodes.size(), 2u);
  // Each node must still show the weights' original dims and bytes, and a bias still of type
  // UFIXED_POINT_8 holding its original bytes.
  for (const CapturedNode& node : r.nodes) {
    SCOPED_TRACE(node.name);
    ASSERT_EQ(node.inputs.size(), 3u);
    EXPECT_EQ(node.inputs[1].dims, s.weightDims());
    EXPECT_EQ(node.inputs[1].data, weights);
    EXPECT_EQ(node.inputs[2].dataType, UME_DATATYPE_UFIXED_POINT_8);
    EXPECT_EQ(node.inputs[2].data, bias);
  }
}

}  // namespace
}  // namespace ume::test
