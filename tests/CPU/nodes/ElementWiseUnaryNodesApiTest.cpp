// The single-input element-wise and conversion nodes through the API: the
// unary math family against the C library within a few ulp (NaN, infinities,
// signed zeros and domain edges included), their uint8 paths, the
// ElementWiseUnary codes, Cast, and the Quantize / Dequantize / Convert
// tables with per-tensor and per-axis parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CPU/nodes/support/ElementWiseCases.hpp"
#include "common/DataTypeNames.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"
#include "support/QuantizationRuleCases.hpp"

namespace ume::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

int64_t ulpDistance(float a, float b) {
  int32_t ia = 0;
  int32_t ib = 0;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  if (ia < 0) ia = std::numeric_limits<int32_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<int32_t>::min() - ib;
  return std::llabs(static_cast<int64_t>(ia) - ib);
}

// Within `ulps` units in the last place; NaN matches NaN, and zeros must
// carry the expected sign.
::testing::AssertionResult withinUlps(const std::vector<float>& actual, const std::vector<float>& expected,
                                      int ulps = 4) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "size " << actual.size();
  for (size_t i = 0; i < actual.size(); ++i) {
    const float a = actual[i];
    const float e = expected[i];
    if (std::isnan(a) && std::isnan(e)) continue;
    const bool signOk = !(a == 0.0f && e == 0.0f) || std::signbit(a) == std::signbit(e);
    if (std::isnan(a) || std::isnan(e) || !signOk || ulpDistance(a, e) > ulps) {
      return ::testing::AssertionFailure() << "element " << i << ": " << a << " != " << e;
    }
  }
  return ::testing::AssertionSuccess();
}

// Halves to even; a value that rounds to zero from either side gives +0
// (only -0 itself stays -0).
float roundHalfEven(float x) {
  if (x == 0.0f) return x;
  const float r = std::nearbyint(x);
  return r == 0.0f ? 0.0f : r;
}

// The kernels' requantization: the quotient in single precision, rounded
// half away from zero; NaN gives the zero point; saturated to 0..255.
uint8_t requantized(float y, float scale, int32_t zeroPoint) {
  const float steps = std::round(y / scale);
  if (std::isnan(steps)) return static_cast<uint8_t>(zeroPoint);
  return static_cast<uint8_t>(std::clamp(static_cast<double>(steps) + zeroPoint, 0.0, 255.0));
}
float signOf(float x) { return x < 0 ? -1.0f : (x == 0 ? 0.0f : 1.0f); }

struct UnaryOp {
  const char* op;
  uint32_t code;  // its ElementWiseUnary code
  std::function<float(float)> reference;
  bool uint8Path;
};

const UnaryOp kUnaryOps[] = {
    {"ElementWiseAbs", 0, [](float x) { return x < 0 ? -x : x; }, true},
    {"ElementWiseAtan", 2, [](float x) { return std::atan(x); }, true},
    {"ElementWiseCeil", 3, [](float x) { return std::ceil(x); }, true},
    {"ElementWiseCos", 4, [](float x) { return std::cos(x); }, false},
    {"ElementWiseExp", 5, [](float x) { return std::exp(x); }, true},
    {"ElementWiseFloor", 6, [](float x) { return std::floor(x); }, true},
    {"ElementWiseLog", 7, [](float x) { return std::log(x); }, true},
    {"ElementWiseNeg", 8, [](float x) { return -x; }, true},
    {"ElementWiseRound", 11, roundHalfEven, true},
    {"ElementWiseRsqrt", 12, [](float x) { return 1.0f / std::sqrt(x); }, true},
    {"ElementWiseSign", 13, signOf, false},
    {"ElementWiseSin", 14, [](float x) { return std::sin(x); }, true},
    {"ElementWiseSquareRoot", 15, [](float x) { return std::sqrt(x); }, true},
};

// Special values and domain edges every float function sees.
const std::vector<float> kSpecial = {kNaN,  kInf, -kInf,  0.0f,    -0.0f, 1.0f,    -1.0f, 0.5f,        -0.5f,  2.5f,
                                     -2.5f, 3.5f, 1e-30f, -1e-30f, 88.7f, -104.0f, 1e30f, 3.14159265f, 1e-45f, 100.25f};

std::vector<float> mapped(const std::vector<float>& in, const std::function<float(float)>& f) {
  std::vector<float> out;
  for (float v : in) out.push_back(f(v));
  return out;
}

TEST(ElementWiseUnaryNodes, FloatFamilyMatchesTheMathLibrary) {
  const std::vector<uint32_t> dims{4, 5};
  for (const UnaryOp& u : kUnaryOps) {
    SCOPED_TRACE(u.op);
    const RunResult r = runOp({u.op, {}, {tensorF32("x", dims, kSpecial)}, {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinUlps(r.output<float>(0), mapped(kSpecial, u.reference)));
  }
  // Arcsine: [-1, 1] and NaN; an element outside ends the run with an error.
  const std::vector<float> inRange{-1, -0.5f, -0.0f, 0, 0.5f, 1, kNaN, 0.25f};
  const RunResult r = runOp({"ElementWiseAsin", {}, {tensorF32("x", {8}, inRange)}, {outputF32("y", {8})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(withinUlps(r.output<float>(0), mapped(inRange, [](float x) { return std::asin(x); })));
  const RunResult outside =
      runOp({"ElementWiseAsin", {}, {tensorF32("x", {3}, {0.5f, 2.0f, 0.1f})}, {outputF32("y", {3})}});
  EXPECT_EQ(outside.status("graphExecute 1"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << outside.describe();
}

TEST(ElementWiseUnaryNodes, RoundingAndSignEdges) {
  struct Case {
    const char* op;
    std::vector<float> in, expected;
  };
  const Case cases[] = {
      {"ElementWiseRound", {2.5f, 3.5f, -2.5f, -0.7f, 0.5f, 1.5f}, {2, 4, -2, -1, 0, 2}},
      {"ElementWiseSign", {-0.0f, kNaN, -3, 7}, {0.0f, 1, -1, 1}},
      {"ElementWiseNeg", {0.0f, -0.0f, kInf}, {-0.0f, 0.0f, -kInf}},
      {"ElementWiseAbs", {-0.0f, -kInf}, {-0.0f, kInf}},
      {"ElementWiseRsqrt", {4, 0, -1}, {0.5f, kInf, kNaN}},
      {"ElementWiseLog", {0, -1}, {-kInf, kNaN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::vector<uint32_t> dims{static_cast<uint32_t>(c.in.size())};
    const RunResult r = runOp({c.op, {}, {tensorF32("x", dims, c.in)}, {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinUlps(r.output<float>(0), c.expected, 0));
  }
}

TEST(ElementWiseUnaryNodes, Uint8PathsDequantizeComputeAndRequantize) {
  const float inScale = 0.05f;
  const int32_t inZero = 100;
  const float outScale = 0.04f;
  const int32_t outZero = 120;
  std::vector<uint8_t> in(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
  for (const UnaryOp& u : kUnaryOps) {
    if (!u.uint8Path || std::string(u.op) == "ElementWiseAbs") continue;  // abs works in fixed point
    SCOPED_TRACE(u.op);
    const RunResult r = runOp(
        {u.op, {}, {tensorU8("x", {16, 16}, in, inScale, -inZero)}, {outputU8("y", {16, 16}, outScale, -outZero)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<uint8_t> expected;
    for (uint8_t q : in) {
      const float y = u.reference((static_cast<float>(q) - inZero) * inScale);
      expected.push_back(requantized(y, outScale, outZero));
    }
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
  }
  // abs: the distance from the zero point, rescaled with one rounding
  // step (halves up): input scale 0.5 into 1.0 halves it.
  const RunResult r =
      runOp({"ElementWiseAbs", {}, {tensorU8("x", {4}, {10, 7, 13, 6}, 0.5f, -10)}, {outputU8("y", {4}, 1.0f, 0)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{0, 2, 2, 2}));
}

TEST(ElementWiseUnaryNodes, IntegerSignAndNegation) {
  const RunResult sign32 = runOp({"ElementWiseSign", {}, {tensorI32("x", {3}, {-5, 0, 9})}, {outputOf("y", I32, {3})}});
  ASSERT_TRUE(sign32.ok()) << sign32.describe();
  EXPECT_EQ(sign32.output<int32_t>(0), (std::vector<int32_t>{-1, 0, 1}));
  const RunResult sign8 =
      runOp({"ElementWiseSign", {}, {tensorOf<int8_t>("x", I8, {2}, {-128, 5})}, {outputOf("y", I8, {2})}});
  ASSERT_TRUE(sign8.ok()) << sign8.describe();
  EXPECT_EQ(sign8.output<int8_t>(0), (std::vector<int8_t>{-1, 1}));
  const RunResult sign64 = runOp(
      {"ElementWiseSign", {}, {tensorOf<int64_t>("x", I64, {2}, {-(int64_t{1} << 40), 0})}, {outputOf("y", I64, {2})}});
  ASSERT_TRUE(sign64.ok()) << sign64.describe();
  EXPECT_EQ(sign64.output<int64_t>(0), (std::vector<int64_t>{-1, 0}));
  const RunResult signU =
      runOp({"ElementWiseSign", {}, {tensorOf<uint32_t>("x", U32, {2}, {7, 0})}, {outputOf("y", U32, {2})}});
  ASSERT_TRUE(signU.ok()) << signU.describe();
  EXPECT_EQ(signU.output<uint32_t>(0), (std::vector<uint32_t>{1, 0}));
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const RunResult neg = runOp({"ElementWiseNeg", {}, {tensorI32("x", {3}, {kMin, 5, 0})}, {outputOf("y", I32, {3})}});
  ASSERT_TRUE(neg.ok()) << neg.describe();
  EXPECT_EQ(neg.output<int32_t>(0), (std::vector<int32_t>{kMin, -5, 0}));
}

// ElementWiseUnary binds by code: 9 is the interface's logical not, 12 its
// reciprocal square root, 10 the reciprocal; the rest are the family's.
TEST(ElementWiseUnaryNodes, UnaryCodesBindTheirKernels) {
  const std::vector<float> values{0.5f, -0.25f, 2.0f, 0.0f, -3.0f, 0.75f};
  const std::vector<float> positive{0.5f, 0.25f, 2.0f, 4.0f, 3.0f, 0.75f};
  std::vector<std::pair<uint32_t, std::function<float(float)>>> codes;
  for (const UnaryOp& u : kUnaryOps) codes.push_back({u.code, u.reference});
  codes.push_back({1, [](float x) { return std::asin(x); }});
  codes.push_back({10, [](float x) { return 1.0f / x; }});
  for (const auto& [code, reference] : codes) {
    SCOPED_TRACE(code);
    // Arcsine and the square roots see their domain; the rest the signed values.
    const std::vector<float>& in = (code == 1 || code == 12 || code == 15 || code == 7) ? positive : values;
    const std::vector<float> domain = code == 1 ? std::vector<float>{0.5f, 0.25f, -0.5f, 1, -1, 0} : in;
    const RunResult r = runOp(
        {"ElementWiseUnary", {scalarU32("operation", code)}, {tensorF32("x", {6}, domain)}, {outputF32("y", {6})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinUlps(r.output<float>(0), mapped(domain, reference)));
  }
  const RunResult logicalNot = runOp({"ElementWiseUnary",
                                      {scalarU32("operation", 9)},
                                      {tensorOf<uint8_t>("x", B8, {3}, {1, 0, 1})},
                                      {outputOf("y", B8, {3})}});
  ASSERT_TRUE(logicalNot.ok()) << logicalNot.describe();
  EXPECT_EQ(logicalNot.output<uint8_t>(0), (std::vector<uint8_t>{0, 1, 0}));
  const RunResult dedicatedNot =
      runOp({"ElementWiseNot", {}, {tensorOf<uint8_t>("x", B8, {3}, {1, 0, 0})}, {outputOf("y", B8, {3})}});
  ASSERT_TRUE(dedicatedNot.ok()) << dedicatedNot.describe();
  EXPECT_EQ(dedicatedNot.output<uint8_t>(0), (std::vector<uint8_t>{0, 1, 1}));
}

TEST(ElementWiseUnaryNodes, CastConvertsElementByElement) {
  const RunResult toInt =
      runOp({"Cast", {}, {tensorF32("x", {5}, {1.9f, -1.9f, kNaN, 3e9f, -3e9f})}, {outputOf("y", I32, {5})}});
  ASSERT_TRUE(toInt.ok()) << toInt.describe();
  EXPECT_EQ(toInt.output<int32_t>(0),
            (std::vector<int32_t>{1, -1, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}));
  const RunResult toFloat = runOp({"Cast", {}, {tensorI32("x", {2}, {-7, 16777217})}, {outputF32("y", {2})}});
  ASSERT_TRUE(toFloat.ok()) << toFloat.describe();
  EXPECT_EQ(toFloat.output<float>(0), (std::vector<float>{-7.0f, 16777216.0f}));
  const RunResult toBool = runOp({"Cast", {}, {tensorF32("x", {3}, {0.0f, -0.5f, 2})}, {outputOf("y", B8, {3})}});
  ASSERT_TRUE(toBool.ok()) << toBool.describe();
  EXPECT_EQ(toBool.output<uint8_t>(0), (std::vector<uint8_t>{0, 1, 1}));
  const RunResult fromBool = runOp({"Cast", {}, {tensorOf<uint8_t>("x", B8, {2}, {1, 0})}, {outputOf("y", I64, {2})}});
  ASSERT_TRUE(fromBool.ok()) << fromBool.describe();
  EXPECT_EQ(fromBool.output<int64_t>(0), (std::vector<int64_t>{1, 0}));
  const RunResult narrow = runOp({"Cast", {}, {tensorI32("x", {2}, {300, -1})}, {outputOf("y", U8, {2})}});
  ASSERT_TRUE(narrow.ok()) << narrow.describe();
  EXPECT_EQ(narrow.output<uint8_t>(0), (std::vector<uint8_t>{44, 255}));
}

// A BOOL_8 element is a byte the application wrote: any non-zero byte is
// true, whatever the target type.
TEST(ElementWiseUnaryNodes, BoolBytesOtherThanOneAreTrue) {
  const std::vector<uint8_t> bytes{2, 0, 255, 1, 128};
  struct Case {
    const char* label;
    const char* op;
    TensorSpec out;
    std::vector<uint8_t> expected;
  };
  TensorSpec quantizedOut = outputOf("y", UQ8, {5});
  quantizedOut.quantized(0.5f, -10);  // true is 1.0: 10 + 2 steps
  const Case cases[] = {
      {"Cast to int32", "Cast", outputOf("y", I32, {5}), toBytes(std::vector<int32_t>{1, 0, 1, 1, 1})},
      {"Cast to float", "Cast", outputF32("y", {5}), toBytes(std::vector<float>{1, 0, 1, 1, 1})},
      {"Cast to bool", "Cast", outputOf("y", B8, {5}), {1, 0, 1, 1, 1}},
      {"Convert to uint8", "Convert", quantizedOut, {12, 10, 12, 12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({c.op, {}, {tensorOf<uint8_t>("x", B8, {5}, bytes)}, {c.out}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.outputs.back()[0], c.expected);
  }
}

// ---- quantize ------------------------------------------------------------

TEST(ElementWiseUnaryNodes, QuantizeRoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    const char* label;
    Ume_DataType_t type;
    float scale;
    int32_t zeroPoint;
    std::vector<float> in;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"uint8", UQ8, 0.5f, 10, {1.25f, -1.25f, kNaN, 1e9f, -1e9f, 0.0f}, {13, 7, 10, 255, 0, 10}},
      {"int8", SQ8, 0.5f, 0, {1.25f, -1.25f, kNaN, 1e9f, -1e9f, 63.75f}, {3, -3, 0, 127, -128, 127}},
      {"uint16", UQ16, 0.25f, 100, {1.125f, -1.125f, 1e9f, -1e9f}, {105, 95, 65535, 0}},
      {"int16", SQ16, 2.0f, 0, {5, -5, 1e9f, -1e9f}, {3, -3, 32767, -32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint32_t> dims{static_cast<uint32_t>(c.in.size())};
    TensorSpec out = outputOf("y", c.type, dims);
    out.quantized(c.scale, -c.zeroPoint);
    const RunResult r = runOp({"Quantize", {}, {tensorF32("x", dims, c.in)}, {out}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<int32_t> actual;
    const size_t width = elementSize(c.type);
    for (size_t i = 0; i < c.in.size(); ++i) {
      const std::vector<uint8_t>& bytes = r.outputs.back()[0];
      int64_t v = 0;
      if (width == 1) v = c.type == SQ8 ? int8_t(bytes[i]) : bytes[i];
      if (width == 2) {
        uint16_t raw = 0;
        std::memcpy(&raw, &bytes[2 * i], 2);
        v = c.type == SQ16 ? int16_t(raw) : raw;
      }
      actual.push_back(static_cast<int32_t>(v));
    }
    EXPECT_EQ(actual, c.expected);
  }
}

TEST(ElementWiseUnaryNodes, QuantizePerAxisUsesEachChannelsParameters) {
  TensorSpec out = outputOf("y", SQ8, {2, 3});
  out.quantizedPerAxis(1, {0.5f, 1.0f, 2.0f}, {0, -1, 2});  // offsets: zero points 0, 1, -2
  const RunResult r = runOp({"Quantize", {}, {tensorF32("x", {2, 3}, {1.25f, 2, 3, -1.25f, kNaN, 1000})}, {out}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<int8_t>(0), (std::vector<int8_t>{3, 3, 0, -3, 1, 127}));
}

// Without given parameters the range is derived from the input, stretched
// to include 0: [-1, 3] gives scale 4/255 and zero point 64 for uint8.
TEST(ElementWiseUnaryNodes, QuantizeDerivesParametersFromTheInput) {
  // Scale-offset encoding, not defined: the kernel is to find the values.
  TensorSpec out = outputOf("y", UQ8, {4});
  out.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  const RunResult r = runOp({"Quantize", {}, {tensorF32("x", {4}, {-1, 3, 0, 1})}, {out}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const float scale = 4.0f / 255.0f;
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{quantizeU8(-1, scale, -64), quantizeU8(3, scale, -64), 64,
                                                        quantizeU8(1, scale, -64)}));
}

// Parameters come from the finite elements only: an infinity says nothing a
// finite scale could cover, and saturates like any value beyond the range.
TEST(ElementWiseUnaryNodes, QuantizeDerivesParametersFromFiniteElementsOnly) {
  TensorSpec out = outputOf("y", UQ8, {6});
  out.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  const RunResult r = runOp({"Quantize", {}, {tensorF32("x", {6}, {-1, 3, kInf, -kInf, kNaN, 1})}, {out}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const float scale = 4.0f / 255.0f;  // from [-1, 3], as without the non-finite elements
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{quantizeU8(-1, scale, -64), quantizeU8(3, scale, -64), 255, 0,
                                                        64, quantizeU8(1, scale, -64)}));
}

// A per-axis output takes its own values; the per-tensor ones the kernel
// derives on the side must not be thrown off (a zero point of INT_MIN,
// negated) by non-finite input.
TEST(ElementWiseUnaryNodes, QuantizePerAxisWithNonFiniteInput) {
  TensorSpec out = outputOf("y", SQ8, {2, 3});
  out.quantizedPerAxis(1, {0.5f, 1.0f, 2.0f}, {0, -1, 2});  // zero points 0, 1, -2
  const RunResult r = runOp({"Quantize", {}, {tensorF32("x", {2, 3}, {kInf, 2, 3, -kInf, kNaN, 1000})}, {out}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<int8_t>(0), (std::vector<int8_t>{127, 3, 0, -128, 1, 127}));
}

// ---- dequantize ----------------------------------------------------------

TEST(ElementWiseUnaryNodes, DequantizeTable) {
  struct Case {
    const char* label;
    Ume_DataType_t type;
    std::vector<uint8_t> bytes;
    float scale;
    int32_t offset;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"uint8", UQ8, {0, 128, 255}, 0.5f, -128, {-64, 0, 63.5f}},
      {"int8", SQ8, {0x80, 0x00, 0x7F}, 0.25f, 3, {-31.25f, 0.75f, 32.5f}},
      {"uint16", UQ16, toBytes(std::vector<uint16_t>{0, 65535}), 1.0f, -1, {-1, 65534}},
      {"int16", SQ16, toBytes(std::vector<int16_t>{-32768, 100}), 0.5f, 0, {-16384, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t n = static_cast<uint32_t>(c.expected.size());
    TensorSpec in;
    in.name = "x";
    in.dataType = c.type;
    in.dims = {n};
    in.data = c.bytes;
    in.quantized(c.scale, c.offset);
    const RunResult r = runOp({"Dequantize", {}, {in}, {outputF32("y", {n})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinUlps(r.output<float>(0), c.expected, 0));
  }
  TensorSpec axis;
  axis.name = "x";
  axis.dataType = SQ8;
  axis.dims = {3, 2};
  axis.data = toBytes(std::vector<int8_t>{10, -10, 4, 4, -128, 127});
  axis.quantizedPerAxis(0, {0.5f, 0.25f, 2.0f}, {0, -4, 1});
  const RunResult r = runOp({"Dequantize", {}, {axis}, {outputF32("y", {3, 2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(withinUlps(r.output<float>(0), {5, -5, 0, 0, -254, 256}, 0));
}

// A dequantized output lives in a NATIVE block that later nodes reuse: it
// must be dequantized again on every run, not kept from the first.
TEST(ElementWiseUnaryNodes, DequantizeRunsAgainIntoAReusedNativeBlock) {
  GraphCase g;
  TensorSpec x = tensorU8("x", {8}, {0, 1, 2, 3, 4, 5, 6, 7}, 1.0f, 0);
  TensorSpec t1 = outputF32("t1", {8}).as(UME_TENSOR_TYPE_NATIVE);
  TensorSpec t2 = outputF32("t2", {8}).as(UME_TENSOR_TYPE_NATIVE);
  g.tensors = {x, t1, t2, outputF32("y", {8})};
  g.nodes = {{"dequantize", "Dequantize", {}, {"x"}, {"t1"}},
             {"negate", "ElementWiseNeg", {}, {"t1"}, {"t2"}},
             {"negateAgain", "ElementWiseNeg", {}, {"t2"}, {"y"}}};
  RunOptions options;
  options.executions = 3;
  const RunResult r = runGraph(g, options);
  ASSERT_TRUE(r.ok()) << r.describe();
  for (const auto& run : r.outputs) {
    std::vector<float> values(8);
    std::memcpy(values.data(), run[0].data(), 8 * sizeof(float));
    EXPECT_EQ(values, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  }
}

// ---- convert -------------------------------------------------------------

TEST(ElementWiseUnaryNodes, ConvertRequantizesAndConvertsTypes) {
  struct Case {
    const char* label;
    TensorSpec in;
    TensorSpec out;
    std::vector<uint8_t> expected;  // output bytes
  };
  auto quantizedSpec = [](const char* name, Ume_DataType_t type, std::vector<uint8_t> bytes, float scale,
                          int32_t zeroPoint) {
    TensorSpec t;
    t.name = name;
    t.dataType = type;
    t.dims = {static_cast<uint32_t>(bytes.size())};
    t.data = std::move(bytes);
    t.quantized(scale, -zeroPoint);
    return t;
  };
  auto outSpec = [](Ume_DataType_t type, uint32_t n, float scale, int32_t zeroPoint) {
    TensorSpec t = outputOf("y", type, {n});
    if (scale > 0) t.quantized(scale, -zeroPoint);
    return t;
  };
  const Case cases[] = {
      {"same type, other parameters: requantized",
       quantizedSpec("x", UQ8, {4, 10}, 0.5f, 0),
       outSpec(UQ8, 2, 0.25f, 10),
       {18, 30}},
      {"same type and parameters: copied",
       quantizedSpec("x", UQ8, {4, 250}, 0.5f, 3),
       outSpec(UQ8, 2, 0.5f, 3),
       {4, 250}},
      {"uint8 to int8", quantizedSpec("x", UQ8, {130}, 0.5f, 128), outSpec(SQ8, 1, 0.25f, -1), {3}},
      {"uint8 to int32 truncates", quantizedSpec("x", UQ8, {130, 125}, 0.5f, 128), outSpec(I32, 2, 0, 0),
       toBytes(std::vector<int32_t>{1, -1})},
      {"uint8 to bool", quantizedSpec("x", UQ8, {130, 128}, 0.5f, 128), outSpec(B8, 2, 0, 0), {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({"Convert", {}, {c.in}, {c.out}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.outputs.back()[0], c.expected);
  }
  const RunResult fromInt = runOp({"Convert", {}, {tensorI32("x", {2}, {3, 1000})}, {outSpec(UQ8, 2, 2.0f, 10)}});
  ASSERT_TRUE(fromInt.ok()) << fromInt.describe();
  EXPECT_EQ(fromInt.output<uint8_t>(0), (std::vector<uint8_t>{12, 255}));
}

// The bit widths a Convert remembers are its own: a Convert into a 4-bit
// output in one graph leaves a plain copy in another graph a plain copy.
TEST(ElementWiseUnaryNodes, ConvertBitWidthsDoNotCrossGraphs) {
  auto plainCopy = [] {
    TensorSpec in = tensorU8("x", {3}, {3, 100, 250}, 0.5f, 0);
    return runOp({"Convert", {}, {in}, {outputU8("y", {3}, 0.5f, 0)}});
  };
  const RunResult before = plainCopy();
  ASSERT_TRUE(before.ok()) << before.describe();
  EXPECT_EQ(before.output<uint8_t>(0), (std::vector<uint8_t>{3, 100, 250}));

  TensorSpec fourBitOut = outputU8("y", {3}, 1.0f, 0);
  fourBitOut.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
  fourBitOut.quant.bwScaleOffsetEncoding = {4, 1.0f, 0};
  const RunResult fourBit = runOp({"Convert", {}, {tensorU8("x", {3}, {3, 100, 250}, 0.5f, 0)}, {fourBitOut}});
  ASSERT_TRUE(fourBit.ok()) << fourBit.describe();
  EXPECT_EQ(fourBit.output<uint8_t>(0), (std::vector<uint8_t>{2, 15, 15}));  // 4-bit range

  const RunResult after = plainCopy();
  ASSERT_TRUE(after.ok()) << after.describe();
  EXPECT_EQ(after.output<uint8_t>(0), (std::vector<uint8_t>{3, 100, 250}));
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// An output axis record that holds one scale and zero point throughout
// says what that pair says: Quantize writes the codes of that pair, not of
// scales derived from the input's range.
TEST(ElementWiseUnaryNodes, QuantizeIntoAOneValueAxisRecordUsesItsPair) {
  expectQuantizationRuleCases(cpuApi(), oneValueAxisQuantizeCases());
}

// Encodings the nodes do not serve answer UME_COMMON_ERROR_NOT_SUPPORTED.
TEST(ElementWiseUnaryNodes, UnservedEncodingsAreNotSupported) {
  TensorSpec bitWidthOut = outputOf("y", UME_DATATYPE_UFIXED_POINT_8, {2});
  bitWidthOut.quant.encodingDefinition = UME_DEFINITION_DEFINED;
  bitWidthOut.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
  // 4-bit values; a full 8-bit width computes as its scale-offset twin.
  bitWidthOut.quant.bwScaleOffsetEncoding = {4, 0.5f, 0};
  const RunResult quantize = runOp({"Quantize", {}, {tensorF32("x", {2}, {1, 2})}, {bitWidthOut}});
  EXPECT_EQ(quantize.status("graphAddNode op"), UME_COMMON_ERROR_NOT_SUPPORTED) << quantize.describe();

  // An input without a defined record has no scale to dequantize with: the
  // validation refuses it before the node is made.
  TensorSpec undefinedIn = tensorU8("x", {2}, {1, 2}, 0.5f, 0);
  undefinedIn.quant.encodingDefinition = UME_DEFINITION_UNDEFINED;
  const RunResult dequantize = runOp({"Dequantize", {}, {undefinedIn}, {outputF32("y", {2})}});
  EXPECT_EQ(dequantize.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << dequantize.describe();
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// ---- conversions the kernels do not define ------------------------------

bool isFixedPoint(Ume_DataType_t type) { return type == SQ8 || type == UQ8 || type == SQ16 || type == UQ16; }

// Two elements of `type` (1 and 0 in its terms), with a scale-offset record
// on the fixed-point types.
TensorSpec conversionInput(Ume_DataType_t type) {
  TensorSpec t;
  t.name = "x";
  t.dataType = type;
  t.dims = {1, 2};
  t.data.assign(2 * elementSize(type), 0);
  switch (type) {
    case F16: t.data[1] = 0x3C; break;  // 1.0 as a half
    case F32: t.data = toBytes(std::vector<float>{1, 0}); break;
    default: t.data[0] = 1; break;
  }
  if (isFixedPoint(type)) t.quantized(0.5f, 0);
  return t;
}

TensorSpec conversionOutput(Ume_DataType_t type) {
  TensorSpec t = outputOf("y", type, {1, 2});
  if (isFixedPoint(type)) t.quantized(0.5f, 0);
  return t;
}

// Refused when the node is added as not supported, with the same answer
// from backendValidateOpConfig (the messages are checked with the CPU
// checker's own tests), and no execute run.
::testing::AssertionResult refusedWhenAdded(const RunResult& r) {
  if (r.status("graphAddNode op") != UME_BACKEND_ERROR_NOT_SUPPORTED) {
    return ::testing::AssertionFailure() << "graphAddNode answered " << r.status("graphAddNode op") << "\n"
                                         << r.describe();
  }
  if (r.validations.size() != 1 || r.validations[0].second != UME_BACKEND_ERROR_NOT_SUPPORTED) {
    return ::testing::AssertionFailure() << "backendValidateOpConfig disagrees\n" << r.describe();
  }
  if (!r.outputs.empty()) return ::testing::AssertionFailure() << "an execute ran\n" << r.describe();
  return ::testing::AssertionSuccess();
}

// int32, bool and float16 convert only to and from the fixed-point types,
// and float32 only into itself.
TEST(ElementWiseUnaryNodes, ConvertWithoutAFixedPointSideIsRefusedWhenAdded) {
  struct Case {
    const char* label;
    Ume_DataType_t in, out;
  };
  const Case cases[] = {
      {"int32 to bool", I32, B8},       {"int32 to float16", I32, F16}, {"bool to int32", B8, I32},
      {"bool to float16", B8, F16},     {"float16 to int32", F16, I32}, {"float16 to bool", F16, B8},
      {"float32 to float16", F32, F16}, {"float32 to int8", F32, SQ8},  {"uint16 to float32", UQ16, F32},
      {"float16 to float32", F16, F32},
  };
  RunOptions options;
  options.validateNodes = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(refusedWhenAdded(runOp({"Convert", {}, {conversionInput(c.in)}, {conversionOutput(c.out)}}, options)));
  }
}

// Every pair of the types the support rows list is either refused when
// added or computed by every execute: none is left to fail when it runs.
TEST(ElementWiseUnaryNodes, EveryConvertPairIsRefusedWhenAddedOrComputed) {
  const Ume_DataType_t types[] = {F32, F16, SQ8, UQ8, SQ16, UQ16, I32, B8};
  RunOptions options;
  options.validateNodes = true;
  for (Ume_DataType_t in : types) {
    for (Ume_DataType_t out : types) {
      SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out));
      const RunResult r = runOp({"Convert", {}, {conversionInput(in)}, {conversionOutput(out)}}, options);
      if (r.status("graphAddNode op") == UME_SUCCESS) {
        EXPECT_TRUE(r.ok()) << r.describe();
      } else {
        EXPECT_EQ(r.status("graphAddNode op"), UME_BACKEND_ERROR_NOT_SUPPORTED) << r.describe();
        ASSERT_EQ(r.validations.size(), 1u);
        EXPECT_EQ(r.validations[0].second, r.status("graphAddNode op"));
      }
    }
  }
}

// A 16-bit output takes the scales it is given: with an axis record (or a
// scale-offset record left to the implementation) the kernel would derive
// them, which it does for 8-bit outputs only. The same configs with an
// 8-bit output, or a defined 16-bit record, compute.
TEST(ElementWiseUnaryNodes, SixteenBitQuantizeWithoutGivenScalesIsRefusedWhenAdded) {
  const std::vector<float> x{1.25f, 2, 3, -1.25f, 0, 1000};
  auto perAxis = [](Ume_DataType_t type) {
    TensorSpec out = outputOf("y", type, {2, 3});
    out.quantizedPerAxis(1, {0.5f, 1.0f, 2.0f}, {0, -1, 2});
    return out;
  };
  auto generated = [](Ume_DataType_t type) {
    TensorSpec out = outputOf("y", type, {2, 3});
    out.quantized(0.5f, 0);
    out.quant.encodingDefinition = UME_DEFINITION_IMPL_GENERATED;
    return out;
  };
  struct Case {
    const char* label;
    TensorSpec out;
  };
  const Case cases[] = {
      {"int16, axis record", perAxis(SQ16)},
      {"uint16, axis record", perAxis(UQ16)},
      {"int16, scale and offset to be generated", generated(SQ16)},
  };
  RunOptions options;
  options.validateNodes = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(refusedWhenAdded(runOp({"Quantize", {}, {tensorF32("x", {2, 3}, x)}, {c.out}}, options)));
  }
  const RunResult eightBit = runOp({"Quantize", {}, {tensorF32("x", {2, 3}, x)}, {perAxis(SQ8)}});
  ASSERT_TRUE(eightBit.ok()) << eightBit.describe();
  // 1.25 / 0.5, 2 / 1 + 1, 3 / 2 - 2 (halves away from zero); the second
  // row likewise, 1000 saturating.
  EXPECT_EQ(eightBit.output<int8_t>(0), (std::vector<int8_t>{3, 3, 0, -3, 1, 127}));
  TensorSpec defined16 = outputOf("y", SQ16, {2, 3});
  defined16.quantized(0.5f, 0);
  const RunResult sixteenBit = runOp({"Quantize", {}, {tensorF32("x", {2, 3}, x)}, {defined16}});
  ASSERT_TRUE(sixteenBit.ok()) << sixteenBit.describe();
  EXPECT_EQ(sixteenBit.output<int16_t>(0), (std::vector<int16_t>{3, 4, 6, -3, 0, 2000}));
}

}  // namespace
}  // namespace ume::test
