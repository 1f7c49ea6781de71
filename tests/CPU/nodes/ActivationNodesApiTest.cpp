// The kernel-interface activation and softmax nodes through the API. Float
// results are compared with the operations' textbook definitions (the
// forms PyTorch documents: erf GELU, x * relu6(x + 3) / 6, ...); uint8
// results must match plain loops of the kernels' fixed-point and table
// formulas exactly. Configurations are chosen so that the XNNPACK chooser
// leaves the node to the kernel class (float ReLU and clamp run through the
// neuron node, uint8 ReLU and clamp with an output quantized differently).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TfLiteCompat/QuantizationUtil.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

using Function = std::function<double(double)>;

std::vector<float> spread() {
  std::vector<float> v;
  for (int i = 0; i <= 64; ++i) v.push_back(-7.0f + 0.21875f * static_cast<float>(i));
  for (float x : {-0.0f, 0.5f, -1.0f, 1.0f, 25.0f, -25.0f, 3.0f, -3.0f}) v.push_back(x);
  return v;
}

std::vector<float> apply(const std::vector<float>& in, const Function& f) {
  std::vector<float> out;
  for (float x : in) out.push_back(static_cast<float>(f(static_cast<double>(x))));
  return out;
}

double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double hardswish(double x) { return x * std::min(6.0, std::max(0.0, x + 3.0)) / 6.0; }
Function elu(double alpha) {
  return [alpha](double x) { return x > 0 ? x : alpha * (std::exp(x) - 1.0); };
}
// The threshold compares x itself, and only a threshold >= 0 applies.
Function softplus(double beta, double threshold) {
  return [=](double x) { return (threshold >= 0 && x > threshold) ? x : std::log1p(std::exp(beta * x)) / beta; };
}
Function hardSigmoid(double alpha, double beta) {
  return [=](double x) { return std::max(0.0, std::min(1.0, alpha * x + beta)); };
}
Function clampTo(double lo, double hi) {
  return [=](double x) { return std::min(std::max(x, lo), hi); };
}

struct FloatCase {
  const char* label;
  const char* opType;
  std::vector<ParamSpec> params;
  Function reference;
};

TEST(ActivationNodesApi, FloatActivationsMatchTheirDefinitions) {
  const FloatCase cases[] = {
      {"Tanh", "Tanh", {}, [](double x) { return std::tanh(x); }},
      {"HardSwish", "HardSwish", {}, hardswish},
      {"Gelu (erf form)", "Gelu", {}, gelu},
      {"Sigmoid", "Sigmoid", {}, sigmoid},
      {"Elu default alpha", "Elu", {}, elu(1.0)},
      {"Elu alpha 0.5", "Elu", {scalarF32("alpha", 0.5f)}, elu(0.5)},
      {"Softplus defaults", "ElementWiseSoftplus", {}, softplus(1.0, -1.0)},
      {"Softplus beta 2 threshold 1",
       "ElementWiseSoftplus",
       {scalarF32("beta", 2.0f), scalarF32("threshold", 1.0f)},
       softplus(2.0, 1.0)},
  };
  const std::vector<float> in = spread();
  const uint32_t n = static_cast<uint32_t>(in.size());
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = runOp({c.opType, c.params, {tensorF32("in", {1, n}, in)}, {outputF32("out", {1, n})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), apply(in, c.reference), {2e-6f, 2e-6f}));
    EXPECT_TRUE(r.executionsAgree());
  }
}

// The operation code picks the kernel and its defaults: one row per code.
TEST(ActivationNodesApi, NeuronOperationCodesSelectKernelAndDefaults) {
  const FloatCase cases[] = {
      {"0 ELU, alpha 1", "", {}, elu(1.0)},
      {"0 ELU, alpha 0.25", "", {scalarF32("alpha", 0.25f)}, elu(0.25)},
      {"1 GELU", "", {}, gelu},
      {"2 HARD_SIGMOID, alpha 0.2, beta 0.5", "", {}, hardSigmoid(0.2, 0.5)},
      {"2 HARD_SIGMOID, alpha 0.25", "", {scalarF32("alpha", 0.25f)}, hardSigmoid(0.25, 0.5)},
      {"3 HARD_SWISH", "", {}, hardswish},
      {"4 RELU", "", {}, clampTo(0.0, 1e30)},
      {"5 RELU_MIN_MAX", "", {scalarF32("min_value", -1.5f), scalarF32("max_value", 2.0f)}, clampTo(-1.5, 2.0)},
      {"6 SIGMOID", "", {}, sigmoid},
      {"7 SOFTPLUS, beta 1, threshold -1", "", {}, softplus(1.0, -1.0)},
      {"7 SOFTPLUS, threshold 2", "", {scalarF32("threshold", 2.0f)}, softplus(1.0, 2.0)},
      {"8 TANH", "", {}, [](double x) { return std::tanh(x); }},
  };
  const std::vector<float> in = spread();
  const uint32_t n = static_cast<uint32_t>(in.size());
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t code = static_cast<uint32_t>(c.label[0] - '0');
    // "operation" last: the node finds it by name, not by position.
    std::vector<ParamSpec> params = c.params;
    params.push_back(scalarU32("operation", code));
    RunResult r = runOp({"ElementWiseNeuron", params, {tensorF32("in", {n}, in)}, {outputF32("out", {n})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), apply(in, c.reference), {2e-6f, 2e-6f}));
  }
}

TEST(ActivationNodesApi, NeuronClampWithoutBoundsIsRefused) {
  RunResult r = runOp({"ElementWiseNeuron",
                       {scalarU32("operation", 5), scalarF32("min_value", 0.0f)},
                       {tensorF32("in", {2}, {1, 2})},
                       {outputF32("out", {2})}});
  EXPECT_NE(r.status("graphAddNode op"), UME_SUCCESS);
}

TEST(ActivationNodesApi, Int32ClampTruncatesItsBounds) {
  const std::vector<int32_t> in{-5, -3, -2, 0, 4, 7, 100};
  RunResult r = runOp({"ReluMinMax",
                       {scalarF32("min_value", -2.5f), scalarF32("max_value", 6.9f)},
                       {tensorI32("in", {7}, in)},
                       {TensorSpec{"out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_INT_32, {7}}}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(equalInts(r.output<int32_t>(0), {-2, -2, -2, 0, 4, 6, 6}));
}

// ---- uint8 ----

struct Q {
  float scale;
  int32_t offset;  // the negated zero point
  int32_t zero() const { return -offset; }
  float real(int32_t q) const { return scale * static_cast<float>(q - zero()); }
};

std::vector<uint8_t> allBytes() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return v;
}

uint8_t saturateByte(double q) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, q))); }

// The table formula: f in float on the dequantized byte, rounded half away
// from zero onto the output, zero point added in float.
uint8_t tableEntry(uint8_t v, Q in, Q out, const std::function<float(float)>& f) {
  const float d = in.scale * static_cast<float>(static_cast<int32_t>(v) - in.zero());
  const float r = std::round(f(d) * (1.0f / out.scale));
  return saturateByte(static_cast<double>(r + static_cast<float>(out.zero())));
}

// Requantizing through the float result: round(y / scale) + zero point.
uint8_t throughFloat(uint8_t v, Q in, Q out, const std::function<float(float)>& f) {
  const float y = f(in.real(v));
  return saturateByte(static_cast<double>(out.zero()) + std::round(y / out.scale));
}

// The single-rounding rescale from the input's to the output's scale.
int64_t rescale(int32_t v, Q in, Q out) {
  int32_t m = 0;
  int shift = 0;
  tflite::QuantizeMultiplier(static_cast<double>(in.scale / out.scale), &m, &shift);
  return out.zero() + ((static_cast<int64_t>(v - in.zero()) * m + (int64_t{1} << (30 - shift))) >> (31 - shift));
}

using ByteReference = std::function<uint8_t(uint8_t)>;

// The clamp kernel's formula: the byte rescaled onto the output, clamped to
// the output bytes nearest the real bounds.
ByteReference clampBytes(Q in, Q out, float lo, float hi) {
  const auto qlo = static_cast<int64_t>(saturateByte(out.zero() + static_cast<double>(std::round(lo / out.scale))));
  const auto qhi = static_cast<int64_t>(saturateByte(out.zero() + static_cast<double>(std::round(hi / out.scale))));
  return [=](uint8_t v) { return static_cast<uint8_t>(std::min(qhi, std::max(qlo, rescale(v, in, out)))); };
}

struct ByteCase {
  const char* label;
  const char* opType;
  std::vector<ParamSpec> params;
  Q in, out;
  ByteReference reference;
};

// x * relu6(x + 3) / 6 in the 16-bit fixed point of the hard-swish kernel,
// written with plain integer arithmetic.
ByteReference hardSwishFixedPoint(Q in, Q out) {
  return [in, out](uint8_t byte) {
    auto quantize = [](double real, int32_t& m, int& e) { tflite::QuantizeMultiplier(real, &m, &e); };
    auto to16 = [](int32_t m) { return m >= 0x7FFF7FFF ? int32_t{32767} : (m + (1 << 15)) >> 16; };
    auto roundingHighMul = [](int32_t a, int32_t b) {  // saturating rounding doubling high multiply, 16 bit
      if (a == -32768 && b == -32768) return int32_t{32767};
      const int32_t ab = a * b;
      const int32_t nudge = ab >= 0 ? (1 << 14) : (1 - (1 << 14));
      return static_cast<int32_t>((ab + nudge) / (1 << 15));
    };
    auto divideByPot = [](int32_t x, int e) {  // round half away from zero
      if (e == 0) return x;
      const int32_t mask = (1 << e) - 1;
      const int32_t remainder = x & mask;
      const int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
      return (x >> e) + (remainder > threshold ? 1 : 0);
    };
    auto sat16 = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v))); };
    const float hires = (1.0f / 128.0f) * in.scale;
    int32_t outM = 0, reluM = 0;
    int outE = 0, reluE = 0;
    quantize(hires / out.scale, outM, outE);
    quantize(hires / (3.0f / 32768.0f), reluM, reluE);
    const int32_t out16 = to16(outM);
    const int32_t relu16 = to16(reluM);
    const int32_t x = sat16((static_cast<int32_t>(byte) - in.zero()) * 128);
    const int32_t preshift = roundingHighMul(x, out16);
    int32_t reluish = x;
    if (reluE > 0) reluish = sat16(static_cast<int64_t>(reluish) * (int64_t{1} << (reluE - 1)));
    reluish = roundingHighMul(reluish, relu16);
    if (reluE > 0) reluish = sat16(static_cast<int64_t>(reluish) * 2);
    if (reluE < 0) reluish = divideByPot(reluish, -reluE);
    reluish = (reluish + (1 << 15)) >> 1;
    const int32_t product = (reluish == -32768 && preshift == -32768) ? 32767 : (reluish * preshift) / (1 << 15);
    const int32_t value = divideByPot(product, -outE) + out.zero();
    return static_cast<uint8_t>(std::min(255, std::max(0, value)));
  };
}

TEST(ActivationNodesApi, Uint8ActivationsMatchTheirFormulasExactly) {
  const Q in{0.05f, -128};
  const Q unit{1.0f / 256.0f, 0};
  const Q symmetric{1.0f / 128.0f, -128};
  const Q relu{0.03f, -20};
  const auto sigmoidF = [](float d) { return 1.0f / (std::exp(-d) + 1.0f); };
  const auto tanhF = [](float d) { return std::tanh(d); };
  const auto geluF = [](float d) {
    return static_cast<float>(static_cast<double>(d * 0.5f) *
                              (1.0 + std::erf(static_cast<double>(d) / std::sqrt(2.0))));
  };
  const ByteCase cases[] = {
      {"Sigmoid", "Sigmoid", {}, in, unit, [=](uint8_t v) { return tableEntry(v, in, unit, sigmoidF); }},
      {"Tanh", "Tanh", {}, in, symmetric, [=](uint8_t v) { return tableEntry(v, in, symmetric, tanhF); }},
      {"Gelu", "Gelu", {}, in, relu, [=](uint8_t v) { return throughFloat(v, in, relu, geluF); }},
      {"HardSwish", "HardSwish", {}, in, relu, hardSwishFixedPoint(in, relu)},
      {"HardSwish, fine input scale",
       "HardSwish",
       {},
       Q{0.004f, -100},
       Q{0.01f, -10},
       hardSwishFixedPoint(Q{0.004f, -100}, Q{0.01f, -10})},
      // Real 0 is byte 20 on the output: negative inputs clamp there.
      {"Relu, rescaled", "Relu", {}, in, relu, clampBytes(in, relu, 0.0f, 1e30f)},
      {"Relu6, rescaled", "Relu6", {}, in, relu, clampBytes(in, relu, 0.0f, 6.0f)},
      {"ReluMinMax, rescaled",
       "ReluMinMax",
       {scalarF32("min_value", -1.0f), scalarF32("max_value", 2.5f)},
       in,
       relu,
       clampBytes(in, relu, -1.0f, 2.5f)},
      // Bounds outside the output's range saturate instead of wrapping.
      {"ReluMinMax, bounds beyond the byte range",
       "ReluMinMax",
       {scalarF32("min_value", -100.0f), scalarF32("max_value", 100.0f)},
       in,
       relu,
       clampBytes(in, relu, -100.0f, 100.0f)},
  };
  const std::vector<uint8_t> bytes = allBytes();
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = runOp({c.opType,
                         c.params,
                         {tensorU8("in", {2, 128}, bytes, c.in.scale, c.in.offset)},
                         {outputU8("out", {2, 128}, c.out.scale, c.out.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<uint8_t> expected;
    for (uint8_t v : bytes) expected.push_back(c.reference(v));
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
  }
}

// ---- Relu6 bounds ----

// Relu6 on each class the chooser builds for it: uint8 with the output on
// the input's quantization takes XNNPACK's clamp, with an output scale one
// float step larger the clamp kernel; float takes XNNPACK's clamp, and the
// clamp kernel where the tensors are empty (or the bounds meet).
struct Relu6Config {
  const char* label;
  bool quantized;
  Q in, out;  // uint8 only
  std::vector<uint32_t> dims;
};

std::vector<Relu6Config> relu6Configs() {
  const Q in{0.05f, -100};
  const Q nextScale{std::nextafter(0.05f, 1.0f), -100};
  return {
      {"uint8, output on the input's quantization (XNNPACK)", true, in, in, {2, 8}},
      {"uint8, output scale one float step larger (kernel)", true, in, nextScale, {2, 8}},
      {"float (XNNPACK)", false, {}, {}, {3, 11}},
      {"float, empty (kernel)", false, {}, {}, {3, 0}},
  };
}

// 0..255 in steps of 17; -8..8 in steps of 0.5.
std::vector<uint8_t> relu6Bytes() {
  std::vector<uint8_t> v;
  for (int q = 0; q <= 255; q += 17) v.push_back(static_cast<uint8_t>(q));
  return v;
}

std::vector<float> relu6Floats(size_t count) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = -8.0f + 0.5f * static_cast<float>(i);
  return v;
}

OpCase relu6Case(const Relu6Config& c, const std::vector<ParamSpec>& params) {
  if (c.quantized) {
    return {"Relu6",
            params,
            {tensorU8("in", c.dims, relu6Bytes(), c.in.scale, c.in.offset)},
            {outputU8("out", c.dims, c.out.scale, c.out.offset)}};
  }
  return {"Relu6", params, {tensorF32("in", c.dims, relu6Floats(c.dims[0] * c.dims[1]))}, {outputF32("out", c.dims)}};
}

// A NaN or inverted bound (the defaults 0 and 6 standing in for an absent
// one) is refused when the node is added, on every class: never computed
// without the bound, nor refused first at finalize. The CPU backend's
// validation messages reach no logger; the message each row expects is the
// validator's, ReluMinMax's, checked on the same rows in
// ActivationValidatorTest.Relu6.
TEST(ActivationNodesApi, Relu6RefusesNaNOrInvertedBoundsWhenAdded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* label;
    std::vector<ParamSpec> params;
  } bounds[] = {
      {"NaN min_value", {scalarF32("min_value", nan), scalarF32("max_value", 6.0f)}},
      {"NaN max_value", {scalarF32("min_value", 0.0f), scalarF32("max_value", nan)}},
      {"min_value above max_value", {scalarF32("min_value", 4.0f), scalarF32("max_value", 2.0f)}},
      {"min_value alone above the default 6", {scalarF32("min_value", 7.0f)}},
      {"max_value alone below the default 0", {scalarF32("max_value", -1.0f)}},
  };
  for (const Relu6Config& c : relu6Configs()) {
    for (const auto& b : bounds) {
      SCOPED_TRACE(std::string(c.label) + ", " + b.label);
      const RunResult r = runOp(relu6Case(c, b.params));
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
    }
  }
}

// Bounds that are ordered still clamp there, against the plain clamp (uint8:
// the clamp kernel's formula, which XNNPACK's copy on one quantization
// matches for bounds on whole steps of the scale).
TEST(ActivationNodesApi, Relu6ClampsToValidBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* label;
    std::vector<ParamSpec> params;
    float lo, hi;
  } bounds[] = {
      {"no bounds: [0, 6]", {}, 0.0f, 6.0f},
      {"[-1, 3]", {scalarF32("min_value", -1.0f), scalarF32("max_value", 3.0f)}, -1.0f, 3.0f},
      {"max_value alone: [0, 4]", {scalarF32("max_value", 4.0f)}, 0.0f, 4.0f},
      {"min_value alone: [-2, 6]", {scalarF32("min_value", -2.0f)}, -2.0f, 6.0f},
      {"bounds that meet at 1", {scalarF32("min_value", 1.0f), scalarF32("max_value", 1.0f)}, 1.0f, 1.0f},
      {"[-inf, +inf]", {scalarF32("min_value", -inf), scalarF32("max_value", inf)}, -inf, inf},
  };
  for (const Relu6Config& c : relu6Configs()) {
    if (c.dims[1] == 0) continue;  // nothing to compare
    for (const auto& b : bounds) {
      SCOPED_TRACE(std::string(c.label) + ", " + b.label);
      const RunResult r = runOp(relu6Case(c, b.params));
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      if (c.quantized) {
        const ByteReference reference = clampBytes(c.in, c.out, b.lo, b.hi);
        std::vector<uint8_t> expected;
        for (uint8_t v : relu6Bytes()) expected.push_back(reference(v));
        EXPECT_EQ(r.output<uint8_t>(0), expected);
      } else {
        std::vector<float> expected = relu6Floats(c.dims[0] * c.dims[1]);
        for (float& x : expected) x = std::min(std::max(x, b.lo), b.hi);
        EXPECT_EQ(r.output<float>(0), expected);
      }
    }
  }
}

// ---- Prelu ----

TEST(ActivationNodesApi, PreluBroadcastsAlphaInFloatAndUint8) {
  struct Shape {
    const char* label;
    std::vector<uint32_t> input, alpha;
  };
  const Shape shapes[] = {
      {"per channel", {1, 2, 3, 4}, {4}},
      {"per element", {2, 3}, {2, 3}},
      {"one alpha, 4-D", {1, 2, 2, 3}, {1}},
      {"one alpha, 3-D", {2, 2, 3}, {1}},
      {"alpha over the middle axis", {2, 3, 2}, {3, 1}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.label);
    size_t n = 1, na = 1;
    for (uint32_t d : s.input) n *= d;
    for (uint32_t d : s.alpha) na *= d;
    std::vector<float> x(n), a(na);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(static_cast<int>(i % 7) - 3) * 0.5f;
    for (size_t i = 0; i < na; ++i) a[i] = 0.1f + 0.2f * static_cast<float>(i);
    // alpha index of element i: alpha's dims aligned at the right.
    auto alphaIndex = [&](size_t i) {
      size_t index = 0, stride = 1, rest = i;
      std::vector<uint32_t> ad(s.input.size() - s.alpha.size(), 1);
      ad.insert(ad.end(), s.alpha.begin(), s.alpha.end());
      std::vector<size_t> coords(s.input.size());
      for (size_t d = s.input.size(); d-- > 0;) {
        coords[d] = rest % s.input[d];
        rest /= s.input[d];
      }
      for (size_t d = s.input.size(); d-- > 0;) {
        if (ad[d] != 1) index += coords[d] * stride;
        stride *= ad[d];
      }
      return index;
    };
    std::vector<float> expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = x[i] > 0 ? x[i] : a[alphaIndex(i)] * x[i];
    RunResult r = runOp(
        {"Prelu", {}, {tensorF32("in", s.input, x), tensorF32("alpha", s.alpha, a)}, {outputF32("out", s.input)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected));

    const Q qin{0.1f, -128}, qa{0.01f, -10}, qout{0.05f, -100};
    std::vector<uint8_t> xb(n), ab(na), eb(n);
    for (size_t i = 0; i < n; ++i) xb[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
    for (size_t i = 0; i < na; ++i) ab[i] = static_cast<uint8_t>(5 + 13 * i);
    int32_t m1 = 0, m2 = 0;
    int s1 = 0, s2 = 0;
    tflite::QuantizeMultiplier(static_cast<double>(qin.scale / qout.scale), &m1, &s1);
    tflite::QuantizeMultiplier(static_cast<double>(qa.scale * qin.scale / qout.scale), &m2, &s2);
    for (size_t i = 0; i < n; ++i) {
      const int64_t v = static_cast<int64_t>(xb[i]) - qin.zero();
      const int64_t term = v >= 0 ? v : v * (static_cast<int64_t>(ab[alphaIndex(i)]) - qa.zero());
      const int32_t m = v >= 0 ? m1 : m2;
      const int sh = v >= 0 ? s1 : s2;
      eb[i] = saturateByte(static_cast<double>(qout.zero() + ((term * m + (int64_t{1} << (30 - sh))) >> (31 - sh))));
    }
    RunResult rq = runOp(
        {"Prelu",
         {},
         {tensorU8("in", s.input, xb, qin.scale, qin.offset), tensorU8("alpha", s.alpha, ab, qa.scale, qa.offset)},
         {outputU8("out", s.input, qout.scale, qout.offset)}});
    ASSERT_TRUE(rq.ok()) << rq.describe();
    EXPECT_TRUE(withinSteps(rq.output<uint8_t>(0), eb, 0));
  }
}

// ---- Softmax and LogSoftmax ----

std::vector<float> softmaxReference(const std::vector<float>& x, const std::vector<uint32_t>& dims, size_t axis,
                                    double beta, bool logarithm) {
  size_t outer = 1, inner = 1;
  for (size_t d = 0; d < axis; ++d) outer *= dims[d];
  for (size_t d = axis + 1; d < dims.size(); ++d) inner *= dims[d];
  const size_t depth = dims[axis];
  std::vector<float> y(x.size());
  for (size_t o = 0; o < outer; ++o) {
    for (size_t k = 0; k < inner; ++k) {
      auto at = [&](size_t j) { return o * depth * inner + j * inner + k; };
      double m = -1e300, sum = 0;
      for (size_t j = 0; j < depth; ++j) m = std::max(m, static_cast<double>(x[at(j)]));
      for (size_t j = 0; j < depth; ++j) sum += std::exp((x[at(j)] - m) * beta);
      for (size_t j = 0; j < depth; ++j) {
        const double z = (x[at(j)] - m) * beta;
        y[at(j)] = static_cast<float>(logarithm ? z - std::log(sum) : std::exp(z) / sum);
      }
    }
  }
  return y;
}

TEST(ActivationNodesApi, FloatSoftmaxOnAnyAxis) {
  const std::vector<uint32_t> dims{2, 3, 4, 5};
  std::vector<float> x(120);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i) * 0.7f) * 4.0f;
  struct AxisCase {
    const char* label;
    std::vector<ParamSpec> params;
    size_t axis;
    double beta;
  };
  const AxisCase cases[] = {
      {"axis 0", {scalarU32("axis", 0)}, 0, 1.0},
      {"axis 1, beta 0.5", {scalarU32("axis", 1), scalarF32("beta", 0.5f)}, 1, 0.5},
      {"axis 2", {scalarU32("axis", 2)}, 2, 1.0},
      {"last axis by default, beta 2 (kernel class)", {scalarF32("beta", 2.0f)}, 3, 2.0},
      {"last axis given, beta 0.25", {scalarU32("axis", 3), scalarF32("beta", 0.25f)}, 3, 0.25},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = runOp({"Softmax", c.params, {tensorF32("in", dims, x)}, {outputF32("out", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), softmaxReference(x, dims, c.axis, c.beta, false), {1e-5f, 1e-7f}));
  }
}

TEST(ActivationNodesApi, Uint8SoftmaxFollowsTheTableFormula) {
  const std::vector<uint32_t> dims{3, 40};
  std::vector<uint8_t> x(120);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>((i * 53 + 7) % 256);
  const Q in{0.08f, -120};
  const Q out{1.0f / 200.0f, -3};  // not XNNPACK's 1/256: the kernel class serves it
  for (double beta : {1.0, 0.5}) {
    SCOPED_TRACE(beta);
    std::vector<float> table(256);
    const float s = -in.scale * static_cast<float>(beta);
    for (int v = 0; v <= 255; ++v) table[static_cast<size_t>(255 - v)] = std::exp(s * static_cast<float>(v));
    std::vector<uint8_t> expected(x.size());
    for (size_t row = 0; row < 3; ++row) {
      const uint8_t* rx = &x[row * 40];
      const int maximum = *std::max_element(rx, rx + 40);
      float sum = 0.0f;
      for (int j = 0; j < 40; ++j) sum += table[static_cast<size_t>(255 - maximum + rx[j])];
      const float inverse = 1.0f / (sum * out.scale);
      for (int j = 0; j < 40; ++j) {
        const float p = table[static_cast<size_t>(255 - maximum + rx[j])] * inverse;
        expected[row * 40 + static_cast<size_t>(j)] =
            saturateByte(static_cast<double>(static_cast<int32_t>(std::round(p)) + out.zero()));
      }
    }
    RunResult r = runOp({"Softmax",
                         {scalarF32("beta", static_cast<float>(beta))},
                         {tensorU8("in", dims, x, in.scale, in.offset)},
                         {outputU8("out", dims, out.scale, out.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
  }
}

// An output scale so small that every probability leaves the int range
// (found by the graph fuzzer): each saturates at 255 before the zero point
// is added, instead of an undefined float-to-int conversion.
TEST(ActivationNodesApi, Uint8SoftmaxTinyOutputScaleSaturates) {
  const std::vector<uint8_t> x{10, 20, 30, 40};
  RunResult r = runOp({"Softmax",
                       {scalarF32("beta", 1.0f)},
                       {tensorU8("in", {1, 4}, x, 0.1f, -20)},
                       {outputU8("out", {1, 4}, 1e-30f, -3)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{255, 255, 255, 255}));
}

// uint8 softmax on every axis, within one step of the float softmax of the
// real values: the last axis with XNNPACK's output quantization (1/256,
// zero point 0) runs on XNNPACK, every other case on the kernel.
TEST(ActivationNodesApi, Uint8SoftmaxOnEveryAxis) {
  const std::vector<uint32_t> dims{2, 3, 5};
  std::vector<uint8_t> x(30);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>((i * 53 + 7) % 256);
  const Q in{0.03f, -120};
  std::vector<float> real(x.size());
  for (size_t i = 0; i < x.size(); ++i) real[i] = in.real(x[i]);
  for (const Q& out : {Q{1.0f / 256.0f, 0}, Q{1.0f / 200.0f, -3}}) {
    for (uint32_t axis : {0u, 1u, 2u}) {
      for (double beta : {1.0, 0.5}) {
        SCOPED_TRACE("axis " + std::to_string(axis) + ", beta " + std::to_string(beta) + ", output scale " +
                     std::to_string(out.scale));
        const std::vector<float> p = softmaxReference(real, dims, axis, beta, false);
        std::vector<uint8_t> expected(p.size());
        for (size_t i = 0; i < p.size(); ++i) {
          expected[i] = saturateByte(std::round(p[i] / out.scale) + out.zero());
        }
        RunResult r = runOp({"Softmax",
                             {scalarU32("axis", axis), scalarF32("beta", static_cast<float>(beta))},
                             {tensorU8("in", dims, x, in.scale, in.offset)},
                             {outputU8("out", dims, out.scale, out.offset)}});
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(r.executionsAgree());
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 1));
      }
    }
  }
}

TEST(ActivationNodesApi, SoftmaxRefusesWhatItCannotCompute) {
  const std::vector<uint32_t> dims{2, 3};
  struct Refusal {
    const char* label;
    OpCase op;
  };
  const Refusal cases[] = {
      {"axis beyond the rank",
       {"Softmax", {scalarU32("axis", 2)}, {tensorF32("in", dims, {1, 2, 3, 4, 5, 6})}, {outputF32("out", dims)}}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = runOp(c.op);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.firstFailure(), UME_SUCCESS);
  }
}

TEST(ActivationNodesApi, LogSoftmaxOnTheLastAxis) {
  const std::vector<uint32_t> dims{4, 7};
  std::vector<float> x(28);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(static_cast<float>(i)) * 3.0f;
  for (const std::vector<ParamSpec>& params :
       {std::vector<ParamSpec>{scalarU32("axis", 1)}, {scalarF32("beta", 1.0f), scalarU32("axis", 1)}}) {
    RunResult r = runOp({"LogSoftmax", params, {tensorF32("in", dims, x)}, {outputF32("out", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), softmaxReference(x, dims, 1, 1.0, true), {1e-5f, 1e-6f}));
  }
  // Another beta or axis is refused, never computed as beta 1 on the last
  // axis.
  for (const std::vector<ParamSpec>& params :
       {std::vector<ParamSpec>{scalarF32("beta", 1.5f), scalarU32("axis", 1)}, {scalarU32("axis", 0)}}) {
    RunResult r = runOp({"LogSoftmax", params, {tensorF32("in", dims, x)}, {outputF32("out", dims)}});
    EXPECT_NE(r.firstFailure(), UME_SUCCESS);
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// An empty tensor leaves nothing to compute: the activation runs (on the
// kernel, XNNPACK's operators wanting a channel) and writes nothing.
TEST(ActivationNodesApi, EmptyTensorsRunAndTouchNothing) {
  for (const char* op : {"Relu", "ReluMinMax", "Sigmoid", "Tanh"}) {
    SCOPED_TRACE(op);
    std::vector<ParamSpec> params;
    if (std::string(op) == "ReluMinMax") params = {scalarF32("min_value", 0.0f), scalarF32("max_value", 6.0f)};
    const RunResult r = runOp({op, params, {tensorF32("in", {3, 0}, {})}, {outputF32("out", {3, 0})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.output<float>(0).empty());
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// A clamp whose bounds meet makes every output the bound, in float as in
// uint8 (XNNPACK's clamp wants the lower bound below the upper one; the
// clamp kernel takes them equal).
TEST(ActivationNodesApi, ClampWithEqualBoundsGivesTheBound) {
  const std::vector<float> in{-2.0f, 0.25f, 0.5f, 0.75f, 7.0f, -0.0f};
  for (const float bound : {0.5f, 0.0f, -1.5f, 6.0f}) {
    SCOPED_TRACE("float, bounds " + std::to_string(bound));
    const RunResult r = runOp({"ReluMinMax",
                               {scalarF32("min_value", bound), scalarF32("max_value", bound)},
                               {tensorF32("in", {2, 3}, in)},
                               {outputF32("out", {2, 3})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), std::vector<float>(in.size(), bound));
  }
  {
    SCOPED_TRACE("uint8 on one quantization, bounds 0.5");
    const RunResult r = runOp({"ReluMinMax",
                               {scalarF32("min_value", 0.5f), scalarF32("max_value", 0.5f)},
                               {tensorU8("in", {4}, {0, 100, 105, 255}, 0.1f, -100)},
                               {outputU8("out", {4}, 0.1f, -100)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<uint8_t>(0), std::vector<uint8_t>(4, 105));
  }
}

}  // namespace
}  // namespace ume::test
