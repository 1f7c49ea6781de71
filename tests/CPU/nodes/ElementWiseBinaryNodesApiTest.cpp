// The two-input element-wise nodes through the API, every type their
// support rows admit, against plain-loop references with numpy's
// broadcasting: ranks 1 to the kernel's walk limit (none for the arithmetic ops), size-1 extents, and the refusal
// of broadcasts beyond the limit when the node is added.
// 8-bit results are compared bit for bit with the fixed-point formulas the kernels specify and, for the arithmetic,
// within one step of the float result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CPU/nodes/support/ElementWiseCases.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"
#include "common/DataTypeNames.hpp"
#include "fixedpoint/fixedpoint.h"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"
#include "support/QuantizationRuleCases.hpp"

namespace ume::test {
namespace {

struct Shapes {
  const char* label;
  std::vector<uint32_t> a, b;
};

// The op validation admits ranks from 1 and extents from 1 (rank 0 and
// size-0 extents are covered on the kernels); every walk serves the shapes
// up to four dimensions. The five-dimensional pairs take each broadcast
// category: both sides, one side along the last dimension, and a rank-5
// input with a rank-2 one.
const Shapes kShapes[] = {
    {"[1] with [1]", {1}, {1}},
    {"[1] with [4]", {1}, {4}},
    {"equal [2,3]", {2, 3}, {2, 3}},
    {"[3] with [1,3] (equal once extended)", {3}, {1, 3}},
    {"[2,1] with [1,3]", {2, 1}, {1, 3}},
    {"[2,3] with [3]", {2, 3}, {3}},
    {"[4,1,3] with [2,1]", {4, 1, 3}, {2, 1}},
    {"4-D, both sides broadcast", {2, 1, 3, 1}, {1, 2, 1, 2}},
    {"5-D, both sides broadcast", {2, 1, 2, 1, 3}, {1, 2, 1, 2, 1}},
    {"5-D, [2,1,1,1,2] with [1,1,1,3,1]", {2, 1, 1, 1, 2}, {1, 1, 1, 3, 1}},
    {"5-D, [2,1,3,1,2] with [1,2,1,3,1]", {2, 1, 3, 1, 2}, {1, 2, 1, 3, 1}},
    {"5-D, the second repeated along the last dimension", {1, 4, 4, 1, 4}, {1, 4, 4, 1, 1}},
    {"5-D with a 2-D", {2, 1, 3, 1, 4}, {3, 4}},
    {"6-D, both sides broadcast", {2, 1, 1, 2, 1, 3}, {1, 2, 1, 1, 2, 1}},
    {"5-D equal shapes", {1, 2, 1, 2, 3}, {1, 2, 1, 2, 3}},
    {"6-D, the first repeated along the last dimension", {2, 1, 3, 1, 2, 1}, {2, 2, 3, 1, 2, 3}},
    {"6-D with a 3-D", {2, 1, 2, 1, 3, 1}, {2, 1, 2}},
    {"7-D, both sides broadcast", {2, 1, 2, 1, 2, 1, 2}, {1, 2, 1, 2, 1, 2, 1}},
    {"7-D with a 1-D", {1, 2, 1, 2, 1, 2, 3}, {3}},
    {"8-D, both sides broadcast", {1, 2, 1, 2, 1, 2, 1, 3}, {2, 1, 2, 1, 2, 1, 3, 1}},
    {"8-D with a 5-D, alternating", {2, 1, 2, 1, 2, 1, 2, 1}, {3, 1, 2, 1, 2}},
};

// The arithmetic kernels walk a broadcast of any rank.
constexpr int kAnyRank = std::numeric_limits<int>::max();

struct Quant {
  float scale = 0.0f;
  int32_t zeroPoint = 0;
};

// One op and type: the element reference, input ranges (stored values
// for quantized types) and the largest output rank its broadcast serves.
template <typename In, typename Out>
struct BinarySpec {
  std::string op;
  Ume_DataType_t inType, outType;
  int walkLimit;
  std::function<Out(In, In)> reference;
  double lowA, highA, lowB, highB;
  bool quantized = false;
  Quant qa{}, qb{}, qo{};
  // Arithmetic on 8-bit values: the real-valued result, whose quantized
  // form the output may miss by one step at most.
  std::function<float(float, float)> real{};
  // Outputs of a class other than the kernel's (XNNPACK's add for equal
  // shapes) may round differently by this many steps.
  int equalShapeSteps = 0;
};

template <typename T>
::testing::AssertionResult sameValues(const std::vector<T>& actual, const std::vector<T>& expected, int steps) {
  if constexpr (std::is_floating_point_v<T>) {
    return nearFloats(actual, expected, {1e-6f, 1e-6f});
  } else {
    if (actual.size() != expected.size()) {
      return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size();
    }
    for (size_t i = 0; i < actual.size(); ++i) {
      const int64_t d = static_cast<int64_t>(actual[i]) - static_cast<int64_t>(expected[i]);
      if (d > steps || d < -steps) {
        return ::testing::AssertionFailure() << "element " << i << ": " << static_cast<int64_t>(actual[i])
                                             << " != " << static_cast<int64_t>(expected[i]);
      }
    }
    return ::testing::AssertionSuccess();
  }
}

// The ops whose broadcasts beyond their walk are refused when the node is
// added.
bool refusedWhenAdded(const std::string& op) {
  for (const char* o :
       {"ElementWiseAnd", "ElementWiseEqual", "ElementWiseFloorDiv", "ElementWiseFmod", "ElementWiseGreater",
        "ElementWiseGreaterEqual", "ElementWiseLess", "ElementWiseLessEqual", "ElementWiseMod", "ElementWiseNotEqual",
        "ElementWiseOr", "ElementWiseSquaredDifference", "ElementWiseXor"}) {
    if (op == o) return true;
  }
  return false;
}

template <typename In, typename Out>
void runSpec(const BinarySpec<In, Out>& spec) {
  uint32_t seed = 1;
  for (const Shapes& s : kShapes) {
    SCOPED_TRACE(spec.op + " " + std::to_string(spec.inType) + ": " + s.label);
    const std::vector<In> a = spread<In>(elementCount(s.a), seed++, spec.lowA, spec.highA);
    const std::vector<In> b = spread<In>(elementCount(s.b), seed++, spec.lowB, spec.highB);
    const std::vector<uint32_t> outDims = broadcastDims({s.a, s.b});
    TensorSpec ta = tensorOf("a", spec.inType, s.a, a);
    TensorSpec tb = tensorOf("b", spec.inType, s.b, b);
    TensorSpec out = outputOf("out", spec.outType, outDims);
    if (spec.quantized) {
      ta.quantized(spec.qa.scale, -spec.qa.zeroPoint);
      tb.quantized(spec.qb.scale, -spec.qb.zeroPoint);
      if (spec.outType == spec.inType) out.quantized(spec.qo.scale, -spec.qo.zeroPoint);
    }
    const RunResult r = runOp({spec.op, {}, {ta, tb}, {out}});
    const bool broadcast = s.a != s.b;
    if (broadcast && static_cast<int>(outDims.size()) > spec.walkLimit) {
      // Nothing that cannot run gets past graphAddNode.
      EXPECT_TRUE(refusedWhenAdded(spec.op)) << "a walk limit without a refusal when added";
      EXPECT_EQ(r.status("graphAddNode op"), UME_BACKEND_ERROR_NOT_SUPPORTED) << r.describe();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<Out> expected(elementCount(outDims));
    std::vector<float> reals(expected.size());
    forEachBroadcast({s.a, s.b}, [&](size_t o, const std::vector<size_t>& src) {
      expected[o] = spec.reference(a[src[0]], b[src[1]]);
      if (spec.real) {
        reals[o] = spec.real((static_cast<float>(a[src[0]]) - spec.qa.zeroPoint) * spec.qa.scale,
                             (static_cast<float>(b[src[1]]) - spec.qb.zeroPoint) * spec.qb.scale);
      }
    });
    const int steps = broadcast ? 0 : spec.equalShapeSteps;
    EXPECT_TRUE(sameValues(r.output<Out>(0), expected, steps));
    if constexpr (std::is_same_v<Out, uint8_t>) {
      if (spec.real) {
        std::vector<uint8_t> fromFloat;
        for (float v : reals) fromFloat.push_back(quantizeU8(v, spec.qo.scale, -spec.qo.zeroPoint));
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), fromFloat, 1));
      }
    }
    EXPECT_TRUE(r.executionsAgree());
  }
}

// ---- references -------------------------------------------------------

template <typename T>
T wrapAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}
template <typename T>
T wrapSub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
}
template <typename T>
T wrapMul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
}
template <typename T>
T maxOf(T a, T b) {
  return a > b ? a : b;
}
template <typename T>
T minOf(T a, T b) {
  return a < b ? a : b;
}

uint8_t clampU8(int64_t v) { return static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, v))); }

// Add (sign 1) and subtract (sign -1) of uint8: left shift 20, both inputs
// rescaled to twice the larger scale, the sum rescaled to the output.
std::function<uint8_t(uint8_t, uint8_t)> addSubU8(Quant qa, Quant qb, Quant qo, int sign) {
  const float twiceMaxF = 2 * std::max(qa.scale, qb.scale);
  const double twiceMax = twiceMaxF;
  int32_t m1, m2, mo;
  int e1, e2, eo;
  tflite::QuantizeMultiplierSmallerThanOneExp(qa.scale / twiceMax, &m1, &e1);
  tflite::QuantizeMultiplierSmallerThanOneExp(qb.scale / twiceMax, &m2, &e2);
  tflite::QuantizeMultiplierSmallerThanOneExp(twiceMax / static_cast<double>(static_cast<float>(1 << 20) * qo.scale),
                                              &mo, &eo);
  return [=](uint8_t x, uint8_t y) {
    const int64_t s1 = rescaleReference((int64_t{x} - qa.zeroPoint) * (1 << 20), m1, e1);
    const int64_t s2 = rescaleReference((int64_t{y} - qb.zeroPoint) * (1 << 20), m2, e2);
    return clampU8(qo.zeroPoint + rescaleReference(s1 + sign * s2, mo, eo));
  };
}

std::function<uint8_t(uint8_t, uint8_t)> mulU8(Quant qa, Quant qb, Quant qo) {
  int32_t m;
  int e;
  tflite::QuantizeMultiplier(static_cast<double>(qa.scale * qb.scale / qo.scale), &m, &e);
  return [=](uint8_t x, uint8_t y) {
    return clampU8(qo.zeroPoint + rescaleReference((int64_t{x} - qa.zeroPoint) * (int64_t{y} - qb.zeroPoint), m, e));
  };
}

// The divide formula: b's reciprocal from its normalised mantissa, a
// normalised by its headroom, one rescale into the output.
std::function<uint8_t(uint8_t, uint8_t)> divU8(Quant qa, Quant qb, Quant qo) {
  int32_t m;
  int e;
  tflite::QuantizeMultiplier(static_cast<double>(qa.scale / (qb.scale * qo.scale)), &m, &e);
  return [=](uint8_t x, uint8_t y) {
    int64_t a = int64_t{x} - qa.zeroPoint;
    int64_t b = int64_t{y} - qb.zeroPoint;
    if (b < 0) {
      a = -a;
      b = -b;
    }
    int lz = 0;
    while (((b << lz) & (int64_t{1} << 31)) == 0) ++lz;
    const auto mantissa = static_cast<int32_t>((b << lz) - (int64_t{1} << 31));
    const int32_t recip =
        gemmlowp::one_over_one_plus_x_for_x_in_0_1(gemmlowp::FixedPoint<int32_t, 0>::FromRaw(mantissa)).raw();
    int headroom = 0;
    if (a == 0 || a == -1) {
      headroom = 31;
    } else {
      while ((a * (int64_t{1} << (headroom + 1))) >= std::numeric_limits<int32_t>::min() &&
             (a * (int64_t{1} << (headroom + 1))) <= std::numeric_limits<int32_t>::max()) {
        ++headroom;
      }
    }
    const int64_t unscaled = ((a * (int64_t{1} << headroom)) * recip + (int64_t{1} << 30)) >> 31;
    const int s = 31 + headroom + (31 - lz) - e;
    const int64_t rescaled = s >= 64 ? 0 : (unscaled * m + (int64_t{1} << (s - 1))) >> s;
    return clampU8(qo.zeroPoint + rescaled);
  };
}

// Each input rescaled into the output's quantization, then compared.
std::function<uint8_t(uint8_t, uint8_t)> maxMinU8(Quant qa, Quant qb, Quant qo, bool maximum) {
  int32_t ma, mb;
  int ea, eb;
  tflite::QuantizeMultiplier(static_cast<double>(qa.scale / qo.scale), &ma, &ea);
  tflite::QuantizeMultiplier(static_cast<double>(qb.scale / qo.scale), &mb, &eb);
  return [=](uint8_t x, uint8_t y) {
    const uint8_t rx = clampU8(qo.zeroPoint + rescaleReference(int64_t{x} - qa.zeroPoint, ma, ea));
    const uint8_t ry = clampU8(qo.zeroPoint + rescaleReference(int64_t{y} - qb.zeroPoint, mb, eb));
    return maximum ? maxOf(rx, ry) : minOf(rx, ry);
  };
}

// Quantized comparison: (v - zero point) * 256 rescaled by the input's
// own scale.
int64_t comparable(uint8_t v, Quant q) {
  int32_t m;
  int e;
  tflite::QuantizeMultiplierSmallerThanOneExp(q.scale, &m, &e);
  return rescaleReference((int64_t{v} - q.zeroPoint) * 256, m, e);
}

const Quant kQa{0.05f, 120};
const Quant kQb{0.08f, 100};

TEST(ElementWiseBinaryNodes, FloatMatchesReferences) {
  using Spec = BinarySpec<float, float>;
  const Spec specs[] = {
      {"ElementWiseAdd", F32, F32, kAnyRank, [](float a, float b) { return a + b; }, -10, 10, -10, 10},
      {"ElementWiseSubtract", F32, F32, kAnyRank, [](float a, float b) { return a - b; }, -10, 10, -10, 10},
      {"ElementWiseMultiply", F32, F32, kAnyRank, [](float a, float b) { return a * b; }, -10, 10, -10, 10},
      {"ElementWiseDivide", F32, F32, kAnyRank, [](float a, float b) { return a / b; }, -10, 10, 0.5, 4},
      {"ElementWiseMaximum", F32, F32, kAnyRank, maxOf<float>, -10, 10, -10, 10},
      {"ElementWiseMinimum", F32, F32, kAnyRank, minOf<float>, -10, 10, -10, 10},
      {"ElementWisePower", F32, F32, kAnyRank, [](float a, float b) { return std::pow(a, b); }, 0.1, 3, -2, 2},
      {"ElementWiseSquaredDifference", F32, F32, 5, [](float a, float b) { return (a - b) * (a - b); }, -5, 5, -5, 5},
      {"ElementWiseFloorDiv", F32, F32, 4,
       [](float a, float b) { return static_cast<float>(std::floor(double{a} / double{b})); }, -10, 10, 0.5, 4},
      {"ElementWiseFmod", F32, F32, 5, [](float a, float b) { return std::fmod(a, b); }, -10, 10, 0.5, 4},
  };
  for (const Spec& spec : specs) runSpec(spec);
}

TEST(ElementWiseBinaryNodes, IntegersMatchReferences) {
  using Spec = BinarySpec<int32_t, int32_t>;
  const Spec specs[] = {
      {"ElementWiseAdd", I32, I32, kAnyRank, wrapAdd<int32_t>, -2e9, 2e9, -2e9, 2e9},
      {"ElementWiseSubtract", I32, I32, kAnyRank, wrapSub<int32_t>, -2e9, 2e9, -2e9, 2e9},
      {"ElementWiseMultiply", I32, I32, kAnyRank, wrapMul<int32_t>, -1e5, 1e5, -1e5, 1e5},
      {"ElementWiseMultiply", U32, U32, kAnyRank, wrapMul<int32_t>, 0, 2e9, 0, 7},
      {"ElementWiseDivide", I32, I32, kAnyRank, [](int32_t a, int32_t b) { return a / b; }, -1000, 1000, 1, 9},
      {"ElementWiseMaximum", I32, I32, kAnyRank, maxOf<int32_t>, -1000, 1000, -1000, 1000},
      {"ElementWiseMinimum", I32, I32, kAnyRank, minOf<int32_t>, -1000, 1000, -1000, 1000},
      {"ElementWiseMod", I32, I32, 5, [](int32_t a, int32_t b) { return a % b; }, -1000, 1000, -9, -1},
  };
  for (const Spec& spec : specs) runSpec(spec);
  runSpec(BinarySpec<int16_t, int16_t>{"ElementWiseMod", I16, I16, 5,
                                       [](int16_t a, int16_t b) { return static_cast<int16_t>(a % b); }, -30000, 30000,
                                       1, 300});
}

TEST(ElementWiseBinaryNodes, Uint8MatchesFixedPointFormulas) {
  using Spec = BinarySpec<uint8_t, uint8_t>;
  const Quant addOut{0.1f, 128};
  const Quant mulOut{0.6f, 128};
  const Quant divB{0.05f, 10};
  const Quant maxOut{0.07f, 90};
  const Quant powA{0.02f, 0};
  const Quant powB{0.02f, 100};
  const Quant powOut{0.05f, 10};
  const Quant sqOut{0.5f, 3};
  Spec add{"ElementWiseAdd",
           UQ8,
           UQ8,
           kAnyRank,
           addSubU8(kQa, kQb, addOut, 1),
           0,
           255,
           0,
           255,
           true,
           kQa,
           kQb,
           addOut,
           [](float a, float b) { return a + b; },
           1};
  Spec sub{"ElementWiseSubtract",
           UQ8,
           UQ8,
           kAnyRank,
           addSubU8(kQa, kQb, addOut, -1),
           0,
           255,
           0,
           255,
           true,
           kQa,
           kQb,
           addOut,
           [](float a, float b) { return a - b; }};
  Spec mul{"ElementWiseMultiply",
           UQ8,
           UQ8,
           kAnyRank,
           mulU8(kQa, kQb, mulOut),
           0,
           255,
           0,
           255,
           true,
           kQa,
           kQb,
           mulOut,
           [](float a, float b) { return a * b; }};
  Spec div{"ElementWiseDivide",
           UQ8,
           UQ8,
           kAnyRank,
           divU8(kQa, divB, addOut),
           0,
           255,
           20,
           70,
           true,
           kQa,
           divB,
           addOut,
           [](float a, float b) { return a / b; }};
  Spec maximum{"ElementWiseMaximum",
               UQ8,
               UQ8,
               kAnyRank,
               maxMinU8(kQa, kQb, maxOut, true),
               0,
               255,
               0,
               255,
               true,
               kQa,
               kQb,
               maxOut};
  Spec minimum{"ElementWiseMinimum",
               UQ8,
               UQ8,
               kAnyRank,
               maxMinU8(kQa, kQb, maxOut, false),
               0,
               255,
               0,
               255,
               true,
               kQa,
               kQb,
               maxOut};
  // Dequantized, computed in float, quantized again: the steps divided
  // out in float, halves away from 0.
  Spec power{"ElementWisePower",
             UQ8,
             UQ8,
             kAnyRank,
             [=](uint8_t x, uint8_t y) {
               const float v = std::pow((static_cast<float>(x) - powA.zeroPoint) * powA.scale,
                                        (static_cast<float>(y) - powB.zeroPoint) * powB.scale);
               return clampU8(powOut.zeroPoint + static_cast<int64_t>(std::round(v / powOut.scale)));
             },
             1,
             120,
             50,
             200,
             true,
             powA,
             powB,
             powOut};
  Spec squared{"ElementWiseSquaredDifference",
               UQ8,
               UQ8,
               5,
               [=](uint8_t x, uint8_t y) {
                 const float d = (static_cast<float>(x) - kQa.zeroPoint) * kQa.scale -
                                 (static_cast<float>(y) - kQb.zeroPoint) * kQb.scale;
                 return quantizeU8(d * d, sqOut.scale, -sqOut.zeroPoint);
               },
               0,
               255,
               0,
               255,
               true,
               kQa,
               kQb,
               sqOut};
  // Plain unsigned division: scales and zero points play no part.
  Spec floorDiv{"ElementWiseFloorDiv",
                UQ8,
                UQ8,
                4,
                [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x / y); },
                0,
                255,
                1,
                20,
                true,
                kQa,
                kQb,
                addOut};
  for (const Spec& spec : {add, sub, mul, div, maximum, minimum, power, squared, floorDiv}) runSpec(spec);
}

// The comparison ops with their relation on real values.
const std::vector<std::pair<const char*, std::function<bool(double, double)>>>& comparisons() {
  static const std::vector<std::pair<const char*, std::function<bool(double, double)>>> ops = {
      {"ElementWiseEqual", [](double a, double b) { return a == b; }},
      {"ElementWiseNotEqual", [](double a, double b) { return a != b; }},
      {"ElementWiseGreater", [](double a, double b) { return a > b; }},
      {"ElementWiseGreaterEqual", [](double a, double b) { return a >= b; }},
      {"ElementWiseLess", [](double a, double b) { return a < b; }},
      {"ElementWiseLessEqual", [](double a, double b) { return a <= b; }},
  };
  return ops;
}

TEST(ElementWiseBinaryNodes, ComparisonsMatchReferences) {
  for (const auto& [op, cmp] : comparisons()) {
    const bool ownEqual = std::string(op) == "ElementWiseEqual";
    // Small integer ranges, so that equal elements occur.
    runSpec(BinarySpec<float, uint8_t>{op, F32, B8, ownEqual ? 5 : 4,
                                       [cmp = cmp](float a, float b) { return static_cast<uint8_t>(cmp(a, b)); }, -3, 3,
                                       -3, 3});
    runSpec(BinarySpec<int32_t, uint8_t>{op, I32, B8, ownEqual ? 5 : 4,
                                         [cmp = cmp](int32_t a, int32_t b) { return static_cast<uint8_t>(cmp(a, b)); },
                                         -3, 3, -3, 3});
    // Differently quantized inputs compare by real value; 0.25 and 0.5
    // make many real values meet.
    const Quant qa{0.25f, 10};
    const Quant qb{0.5f, 7};
    runSpec(BinarySpec<uint8_t, uint8_t>{op, UQ8, B8, 4,
                                         [cmp = cmp, qa, qb](uint8_t a, uint8_t b) {
                                           return static_cast<uint8_t>(cmp(static_cast<double>(comparable(a, qa)),
                                                                           static_cast<double>(comparable(b, qb))));
                                         },
                                         0, 30, 0, 20, true, qa, qb});
    // Equally quantized inputs compare as stored (the builtin kernels) or
    // by the rescaled value (the own equal kernel), which agree for this
    // scale.
    runSpec(BinarySpec<uint8_t, uint8_t>{op, UQ8, B8, 4,
                                         [cmp = cmp](uint8_t a, uint8_t b) { return static_cast<uint8_t>(cmp(a, b)); },
                                         0, 5, 0, 5, true, qa, qa});
  }
}

// Comparisons of 8-bit inputs of any positive scales against the
// comparison of their real values: only the ratio of the scales matters,
// so scales of 1 and more compare as exactly as small ones, and equal
// records compare their codes.
TEST(ElementWiseBinaryNodes, EightBitComparisonsOfAnyScaleMatchRealValues) {
  expectQuantizationRuleCases(cpuApi(), anyScaleComparisonCases());
}

TEST(ElementWiseBinaryNodes, LogicalOpsMatchReferences) {
  const std::pair<const char*, std::function<uint8_t(uint8_t, uint8_t)>> ops[] = {
      {"ElementWiseAnd", [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a && b); }},
      {"ElementWiseOr", [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a || b); }},
      {"ElementWiseXor", [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a != b); }},
  };
  for (const auto& [op, fn] : ops) runSpec(BinarySpec<uint8_t, uint8_t>{op, B8, B8, 4, fn, 0, 1, 0, 1});
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bit-for-bit float comparison that takes every NaN as equal to every NaN
// and tells +0 from -0.
::testing::AssertionResult sameFloatsAnyNaN(const std::vector<float>& actual, const std::vector<float>& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "size " << actual.size();
  for (size_t i = 0; i < actual.size(); ++i) {
    const bool bothNaN = std::isnan(actual[i]) && std::isnan(expected[i]);
    if (!bothNaN && (actual[i] != expected[i] || std::signbit(actual[i]) != std::signbit(expected[i]))) {
      return ::testing::AssertionFailure() << "element " << i << ": " << actual[i] << " != " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ElementWiseBinaryNodes, FloatEdgeValues) {
  struct Case {
    const char* label;
    const char* op;
    std::vector<uint32_t> aDims, bDims;
    std::vector<float> a, b, expected;
  };
  const Case cases[] = {
      {"x/0 clamps to the largest float, 0/0 is NaN",
       "ElementWiseDivide",
       {3},
       {3},
       {1, -1, 0},
       {0, 0, 0},
       {kMax, -kMax, kNaN}},
      {"floor division rounds toward minus infinity",
       "ElementWiseFloorDiv",
       {3},
       {3},
       {-7.5f, 1, kNaN},
       {2, 3, 1},
       {-4, 0, kNaN}},
      {"fmod keeps the dividend's sign",
       "ElementWiseFmod",
       {4},
       {4},
       {-7.5f, 7.5f, 5, 3},
       {2, -2, 0, kInf},
       {-1.5f, 1.5f, kNaN, 3}},
      {"maximum: ties and NaN yield the second input",
       "ElementWiseMaximum",
       {3},
       {3},
       {kNaN, 1, 0.0f},
       {1, kNaN, -0.0f},
       {1, kNaN, -0.0f}},
      {"minimum: NaN yields the second input", "ElementWiseMinimum", {2}, {2}, {kNaN, 1}, {1, kNaN}, {1, kNaN}},
      {"a single exponent of 2 squares and clamps", "ElementWisePower", {2}, {1}, {1e20f, 2}, {2}, {kMax, 4}},
      {"equal shapes go through pow", "ElementWisePower", {2}, {2}, {1e20f, 2}, {2, 2}, {kInf, 4}},
      {"3.000001 is taken as the integer 3", "ElementWisePower", {2}, {1}, {2, -3}, {3.000001f}, {8, -27}},
      {"negative base, fractional exponent", "ElementWisePower", {1}, {1}, {-2}, {0.5f}, {kNaN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({c.op,
                               {},
                               {tensorF32("a", c.aDims, c.a), tensorF32("b", c.bDims, c.b)},
                               {outputF32("out", broadcastDims({c.aDims, c.bDims}))}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(sameFloatsAnyNaN(r.output<float>(0), c.expected));
  }
}

TEST(ElementWiseBinaryNodes, FloatComparisonsFollowIeee) {
  const RunResult r = runOp({"ElementWiseEqual",
                             {},
                             {tensorF32("a", {3}, {kNaN, 0.0f, 1}), tensorF32("b", {3}, {kNaN, -0.0f, 1})},
                             {outputOf("out", B8, {3})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{0, 1, 1}));
}

// Integer results the arithmetic leaves undefined or traps on, defined or
// refused.
TEST(ElementWiseBinaryNodes, IntegerTrapsAreDefinedOrRefused) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMaxI = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* label;
    const char* op;
    Ume_DataType_t type;
    std::vector<uint32_t> aDims, bDims;
    std::vector<int32_t> a, b, expected;  // empty: refused at execute
  };
  const Case cases[] = {
      {"divide: INT_MIN / -1 is INT_MIN", "ElementWiseDivide", I32, {3}, {3}, {kMin, -7, 7}, {-1, 2, 2}, {kMin, -3, 3}},
      {"divide by a zero element", "ElementWiseDivide", I32, {3}, {3}, {1, 2, 3}, {1, 0, 1}, {}},
      {"mod signs follow the dividend, INT_MIN % -1 is 0",
       "ElementWiseMod",
       I32,
       {5},
       {5},
       {-7, 7, -7, 6, kMin},
       {3, -3, -3, 3, -1},
       {-1, 1, -1, 0, 0}},
      {"mod by a zero element", "ElementWiseMod", I32, {2}, {2}, {5, 6}, {2, 0}, {}},
      {"max and min of int32 extremes", "ElementWiseMaximum", I32, {2}, {2}, {kMin, kMaxI}, {0, 0}, {0, kMaxI}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({c.op,
                               {},
                               {tensorOf("a", c.type, c.aDims, c.a), tensorOf("b", c.type, c.bDims, c.b)},
                               {outputOf("out", c.type, broadcastDims({c.aDims, c.bDims}))}});
    if (c.expected.empty()) {
      // Refused before anything is written: the poisoned buffer stays.
      EXPECT_EQ(r.status("graphExecute 1"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<int32_t>(0), c.expected);
  }
  const RunResult r16 =
      runOp({"ElementWiseMod",
             {},
             {tensorOf<int16_t>("a", I16, {2}, {-32768, -7}), tensorOf<int16_t>("b", I16, {2}, {-1, 2})},
             {outputOf("out", I16, {2})}});
  ASSERT_TRUE(r16.ok()) << r16.describe();
  EXPECT_EQ(r16.output<int16_t>(0), (std::vector<int16_t>{0, -1}));
}

TEST(ElementWiseBinaryNodes, Uint8EdgeValues) {
  struct Case {
    const char* label;
    const char* op;
    std::vector<uint8_t> a, b;
    Quant qa{}, qb{}, qo{};
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // A divisor at its zero point is a real zero: the quotient saturates
      // with the dividend's sign, 0 / 0 gives the output's zero point.
      {"divisor at its zero point",
       "ElementWiseDivide",
       {40, 20, 0},
       {128, 128, 128},
       {0.5f, 20},
       {1.0f, 128},
       {0.5f, 100},
       {255, 100, 0}},
      {"divide, in range", "ElementWiseDivide", {30}, {12}, {0.5f, 0}, {0.25f, 0}, {0.1f, 0}, {50}},
      {"floor division ignores the quantization",
       "ElementWiseFloorDiv",
       {200},
       {3},
       {0.3f, 7},
       {0.9f, 1},
       {0.3f, 7},
       {66}},
      {"maximum compares real values", "ElementWiseMaximum", {100}, {60}, {0.5f, 0}, {1.0f, 0}, {1.0f, 0}, {60}},
      {"multiply: real multiplier 0.04", "ElementWiseMultiply", {10}, {20}, {0.1f, 0}, {0.2f, 0}, {0.5f, 0}, {8}},
      {"power: an infinite result saturates",
       "ElementWisePower",
       {200},
       {200},
       {1.0f, 0},
       {1.0f, 0},
       {1.0f, 128},
       {255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint32_t> dims{static_cast<uint32_t>(c.a.size())};
    const RunResult r = runOp(
        {c.op,
         {},
         {tensorU8("a", dims, c.a, c.qa.scale, -c.qa.zeroPoint), tensorU8("b", dims, c.b, c.qb.scale, -c.qb.zeroPoint)},
         {outputU8("out", dims, c.qo.scale, -c.qo.zeroPoint)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<uint8_t>(0), c.expected);
  }
  // Quantized equality compares real values: 1 x 0.5 equals 2 x 0.25.
  const RunResult r = runOp({"ElementWiseEqual",
                             {},
                             {tensorU8("a", {2}, {1, 1}, 0.5f, 0), tensorU8("b", {2}, {2, 3}, 0.25f, 0)},
                             {outputOf("out", B8, {2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{1, 0}));
}

// The float multiply walks by the output's rank: a 5-D input with a 6-D one
// gives a 6-D output and takes the 6-D walk.
TEST(ElementWiseBinaryNodes, MultiplyOfFiveAndSixDimensionsWalksSix) {
  const std::vector<uint32_t> aDims{2, 1, 2, 1, 3};
  const std::vector<uint32_t> bDims{2, 1, 2, 1, 2, 1};
  const std::vector<float> a = spread<float>(elementCount(aDims), 7, -3, 3);
  const std::vector<float> b = spread<float>(elementCount(bDims), 8, -3, 3);
  const std::vector<uint32_t> outDims = broadcastDims({aDims, bDims});
  const RunResult r = runOp(
      {"ElementWiseMultiply", {}, {tensorF32("a", aDims, a), tensorF32("b", bDims, b)}, {outputF32("out", outDims)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> expected(elementCount(outDims));
  forEachBroadcast({aDims, bDims},
                   [&](size_t o, const std::vector<size_t>& src) { expected[o] = a[src[0]] * b[src[1]]; });
  EXPECT_TRUE(sameFloatsAnyNaN(r.output<float>(0), expected));
}

// A kernel may confirm its output's declared type but never change it:
// a comparison into an int32 output (which the validation only warns
// about) is refused at finalize instead of being written as bool.
TEST(ElementWiseBinaryNodes, OutputOfAnotherTypeIsRefusedNotRetyped) {
  const RunResult r = runOp({"ElementWiseEqual",
                             {},
                             {tensorI32("a", {4}, {1, 2, 3, 4}), tensorI32("b", {4}, {3, 3, 3, 3})},
                             {outputOf("out", I32, {4})}});
  EXPECT_EQ(r.status("graphAddNode op"), UME_SUCCESS) << r.describe();
  EXPECT_EQ(r.status("graphFinalize"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

// ---- select ------------------------------------------------------------

template <typename T>
std::vector<T> selectReference(const std::vector<uint32_t>& cDims, const std::vector<uint8_t>& c,
                               const std::vector<uint32_t>& xDims, const std::vector<T>& x,
                               const std::vector<uint32_t>& yDims, const std::vector<T>& y) {
  std::vector<T> out(elementCount(broadcastDims({cDims, xDims, yDims})));
  forEachBroadcast({cDims, xDims, yDims},
                   [&](size_t o, const std::vector<size_t>& s) { out[o] = c[s[0]] != 0 ? x[s[1]] : y[s[2]]; });
  return out;
}

TEST(ElementWiseBinaryNodes, SelectBroadcastsConditionAndValues) {
  struct Case {
    const char* label;
    std::vector<uint32_t> c, x, y;
    bool refused;  // beyond five dimensions: at finalize, before anything runs
  };
  const Case cases[] = {
      {"equal shapes", {2, 3}, {2, 3}, {2, 3}, false},
      {"[2,1], [1,3], [3]", {2, 1}, {1, 3}, {3}, false},
      {"one element each, ranks differ", {1}, {1, 1}, {1}, false},
      {"condition per row", {3, 1}, {3, 4}, {3, 4}, false},
      {"4-D", {2, 1, 3, 1}, {1, 2, 1, 2}, {2}, false},
      {"5-D", {2, 1, 1, 1, 2}, {1, 2, 1, 3, 2}, {2}, false},
      {"6-D", {2, 1, 1, 1, 1, 2}, {1, 2, 1, 1, 3, 2}, {2}, true},
  };
  uint32_t seed = 50;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const std::vector<uint8_t> c = spread<uint8_t>(elementCount(k.c), seed++, 0, 1);
    for (Ume_DataType_t type : {F32, I32}) {
      const std::vector<int32_t> x = spread<int32_t>(elementCount(k.x), seed++, -1000, 1000);
      const std::vector<int32_t> y = spread<int32_t>(elementCount(k.y), seed++, -1000, 1000);
      const std::vector<uint32_t> outDims = broadcastDims({k.c, k.x, k.y});
      const RunResult r = runOp({"ElementWiseSelect",
                                 {},
                                 {tensorOf("c", B8, k.c, c), tensorOf("x", type, k.x, x), tensorOf("y", type, k.y, y)},
                                 {outputOf("out", type, outDims)}});
      if (k.refused) {
        EXPECT_EQ(r.status("graphFinalize"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.describe();
      // Values are copied as stored, so int32 bits serve for float too.
      EXPECT_EQ(r.output<int32_t>(0), selectReference(k.c, c, k.x, x, k.y, y));
    }
  }
  // Quantized values of one quantization are copied as stored (x, y and
  // the output quantized otherwise are refused when the node is added, as
  // the record checks' cases show).
  const RunResult r = runOp({"ElementWiseSelect",
                             {},
                             {tensorOf<uint8_t>("c", B8, {2, 1}, {1, 0}), tensorU8("x", {1, 2}, {7, 9}, 0.25f, -3),
                              tensorU8("y", {1, 2}, {200, 201}, 0.25f, -3)},
                             {outputU8("out", {2, 2}, 0.25f, -3)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{7, 9, 200, 201}));
}

// ---- operands without elements and extreme quantization ------------------

// Broadcasting an empty operand gives an empty output: the op runs, writes
// nothing and its NATIVE output feeds the next node like any other.
TEST(ElementWiseBinaryNodes, EmptyBroadcastRunsAndTouchesNothing) {
  for (const char* op : {"ElementWiseAdd", "ElementWiseMultiply"}) {
    for (const bool quantized : {false, true}) {
      SCOPED_TRACE(std::string(op) + (quantized ? " uint8" : " float"));
      auto spec = [quantized](const std::string& name, std::vector<uint32_t> dims, bool output) {
        TensorSpec t = output ? outputOf(name, quantized ? UQ8 : F32, dims)
                              : tensorOf<uint8_t>(name, quantized ? UQ8 : F32, dims, {});
        if (quantized) t.quantized(0.5f, -3);
        return t;
      };
      GraphCase g;
      g.tensors = {spec("a", {3, 0}, false), spec("b", {1, 0}, false),
                   spec("mid", {3, 0}, true).as(UME_TENSOR_TYPE_NATIVE), spec("out", {3, 0}, true)};
      g.nodes = {{"first", op, {}, {"a", "b"}, {"mid"}}, {"second", op, {}, {"mid", "b"}, {"out"}}};
      const RunResult r = runGraph(g);
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.output<uint8_t>(0).empty());
    }
  }
}

// An output scale so small that every rescaled value saturates: the results
// are the type's ends, with no int32 overflow on the way (the zero point is
// added to the saturated value in 64 bits).
TEST(ElementWiseBinaryNodes, Uint8TinyOutputScaleSaturates) {
  for (const char* op : {"ElementWiseMaximum", "ElementWiseMinimum", "ElementWiseMultiply"}) {
    SCOPED_TRACE(op);
    // Real values: a = {100, -99, 0}, b = {250, 3, 0}.
    const RunResult r =
        runOp({op,
               {},
               {tensorU8("a", {3}, {200, 1, 100}, 1.0f, -100), tensorU8("b", {3}, {250, 3, 0}, 1.0f, 0)},
               {outputU8("out", {3}, 1e-30f, -200)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    const std::string name = op;
    const std::vector<uint8_t> expected = name == "ElementWiseMinimum"   ? std::vector<uint8_t>{255, 0, 200}
                                          : name == "ElementWiseMaximum" ? std::vector<uint8_t>{255, 255, 200}
                                                                         : std::vector<uint8_t>{255, 0, 200};
    EXPECT_EQ(r.output<uint8_t>(0), expected);
  }
}

// A scale that is not finite and positive has no requantization: refused
// before any node exists (the message is the validation's, tested there).
TEST(ElementWiseBinaryNodes, ScalesNotFiniteAndPositiveAreRefused) {
  for (const float scale : {0.0f, -0.5f, kInf, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(scale);
    for (const int operand : {0, 1, 2}) {
      SCOPED_TRACE(operand);
      const RunResult r = runOp({"ElementWiseMaximum",
                                 {},
                                 {tensorU8("a", {2}, {1, 2}, operand == 0 ? scale : 0.5f, 0),
                                  tensorU8("b", {2}, {3, 4}, operand == 1 ? scale : 0.5f, 0)},
                                 {outputU8("out", {2}, operand == 2 ? scale : 0.5f, 0)}});
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
    }
  }
  // Per-axis scales are held to the same rule.
  TensorSpec out = outputOf("y", UME_DATATYPE_SFIXED_POINT_8, {2});
  out.quantizedPerAxis(0, {0.5f, 0.0f}, {0, 0});
  const RunResult perAxis = runOp({"Quantize", {}, {tensorF32("x", {2}, {1, 2})}, {out}});
  EXPECT_EQ(perAxis.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << perAxis.describe();
}

// The zero point of an 8-bit tensor (its negated offset) must lie within
// its data type, for every op, or the node is refused when added: the
// kernels form (value - zero point) and its products in 32 bits, which
// overflowed for zero points such as 2^30 (BatchNorm's (x - zx) * (w - zw),
// the convolution's (x + offset) * (w + offset), the comparisons' shifted
// difference), and XNNPACK takes the zero point as a byte. An offset of
// INT32_MIN has no zero point at all. Zero points 0 and 255 still run.
TEST(ElementWiseBinaryNodes, EightBitZeroPointsOutsideTheirDataTypeAreRefusedWhenAdded) {
  const std::vector<ParamSpec> conv = {tensorParamU32("stride", {2}, {1, 1}),
                                       tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
  // One op per family whose 8-bit kernel forms such products; `offset` goes
  // to the operand `wide` names.
  const auto opWith = [&conv](const std::string& op, const std::string& wide, int32_t offset) {
    const auto u8 = [&](const std::string& name, std::vector<uint32_t> dims, std::vector<uint8_t> values) {
      return tensorU8(name, std::move(dims), values, 0.5f, name == wide ? offset : -100);
    };
    const auto out = [&](std::vector<uint32_t> dims) {
      return outputU8("out", std::move(dims), 0.5f, wide == "out" ? offset : -100);
    };
    if (op == "Batchnorm") {
      return OpCase{op, {}, {u8("x", {1, 1, 1, 2}, {3, 200}), u8("w", {2}, {9, 250})}, {out({1, 1, 1, 2})}};
    }
    if (op == "Conv2d") {
      return OpCase{
          op, conv, {u8("x", {1, 2, 2, 1}, {1, 2, 3, 4}), u8("w", {1, 1, 1, 2}, {7, 250})}, {out({1, 2, 2, 2})}};
    }
    if (op == "FullyConnected") {
      return OpCase{op, {}, {u8("x", {1, 2}, {5, 6}), u8("w", {2, 2}, {1, 2, 3, 4})}, {out({1, 2})}};
    }
    if (op == "ElementWiseGreater" || op == "ElementWiseEqual") {
      return OpCase{op, {}, {u8("x", {2}, {1, 2}), u8("w", {2}, {3, 4})}, {outputOf("out", B8, {2})}};
    }
    return OpCase{op, {}, {u8("x", {2}, {1, 2}), u8("w", {2}, {3, 4})}, {out({2})}};
  };
  const std::vector<std::pair<std::string, std::string>> operands = {
      {"Batchnorm", "x"},        {"Batchnorm", "w"},
      {"Conv2d", "x"},           {"Conv2d", "w"},
      {"FullyConnected", "w"},   {"ElementWiseMultiply", "out"},
      {"ElementWiseAdd", "x"},   {"ElementWiseGreater", "x"},
      {"ElementWiseEqual", "w"}, {"ElementWiseMaximum", "x"},
  };
  for (const auto& [op, wide] : operands) {
    for (const int32_t offset : {std::numeric_limits<int32_t>::min(), -std::numeric_limits<int32_t>::max(), -(1 << 30),
                                 1 << 30, -(1 << 23), -256, 1, 0, -255}) {
      SCOPED_TRACE(op + " " + wide + " offset " + std::to_string(offset));
      const RunResult r = runOp(opWith(op, wide, offset));
      if (offset <= 0 && offset >= -255) {
        EXPECT_TRUE(r.ok()) << r.describe();
      } else {
        EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      }
    }
  }
}

// 8-bit comparisons compare real values at any positive scale, below 1,
// at 1 or above; an input without quantization has no real values and is
// refused when the node is added.
TEST(ElementWiseBinaryNodes, EightBitComparisonsAroundScaleOneComputeAndUnquantizedAreRefused) {
  for (const auto& [op, cmp] : comparisons()) {
    for (const float scale : {0.999f, 1.0f, 2.0f}) {
      for (const int operand : {0, 1}) {
        SCOPED_TRACE(std::string(op) + " scale " + std::to_string(scale) + " on input " + std::to_string(operand));
        // Reals {1.5, 3} against {3, 1.5} at the other scale, as near as
        // the codes hold them.
        const float other = 0.25f;
        const float scaleA = operand == 0 ? scale : other, scaleB = operand == 1 ? scale : other;
        const auto q = [](float real, float s) { return static_cast<uint8_t>(std::lround(real / s)); };
        const std::vector<uint8_t> a{q(1.5f, scaleA), q(3.0f, scaleA)};
        const std::vector<uint8_t> b{q(3.0f, scaleB), q(1.5f, scaleB)};
        const RunResult r = runOp(
            {op, {}, {tensorU8("a", {2}, a, scaleA, 0), tensorU8("b", {2}, b, scaleB, 0)}, {outputOf("out", B8, {2})}});
        ASSERT_TRUE(r.ok()) << r.describe();
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < 2; ++i) {
          expected.push_back(cmp(static_cast<double>(scaleA) * a[i], static_cast<double>(scaleB) * b[i]) ? 1 : 0);
        }
        EXPECT_EQ(r.output<uint8_t>(0), expected);
      }
    }
    SCOPED_TRACE(std::string(op) + " input without quantization");
    TensorSpec unquantized = outputOf("b", UQ8, {2});
    unquantized.as(UME_TENSOR_TYPE_APP_WRITE).data = {3, 4};
    const RunResult r = runOp({op, {}, {tensorU8("a", {2}, {1, 2}, 0.5f, 0), unquantized}, {outputOf("out", B8, {2})}});
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

// The 8-bit add and subtract rescale both inputs to twice the larger input
// scale and the sum back into the output scale, each with a multiplier
// below 1: an output scale 2^-19 of the larger input scale (or smaller)
// cannot be formed and is refused when the node is added, no longer at
// finalize. Just above that bound the broadcast kernel computes.
TEST(ElementWiseBinaryNodes, Uint8AddSubtractRescalesBeyondTheKernelAreRefusedWhenAdded) {
  const float bound = 1.0f / (1 << 19);
  struct Case {
    const char* label;
    std::vector<uint32_t> bDims;
    float outScale;
    bool refused;
  };
  const Case cases[] = {
      {"broadcast, output scale 2^-19", {1}, bound, true},
      {"broadcast, output scale 1e-30", {1}, 1e-30f, true},
      {"equal shapes (XNNPACK add), output scale 2^-19", {2}, bound, true},
      {"broadcast, output scale just above 2^-19", {1}, bound * 1.001f, false},
  };
  for (const char* op : {"ElementWiseAdd", "ElementWiseSubtract"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op) + ": " + c.label);
      const std::vector<uint8_t> b(c.bDims[0], 100);
      const RunResult r = runOp({op,
                                 {},
                                 {tensorU8("a", {2}, {1, 200}, 1.0f, -100), tensorU8("b", c.bDims, b, 0.5f, 0)},
                                 {outputU8("out", {2}, c.outScale, -128)}});
      if (c.refused) {
        EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.describe();
      // Reals -99 +- 50 and 100 +- 50 saturate at the tiny output scale.
      EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{0, 255}));
    }
  }
}

// XNNPACK's 8-bit add takes input scales from 2^-10 up to (not including)
// 2^8 of the output scale; the kernel rescales every ratio the validation
// admits. An equal-shape add outside XNNPACK's range is computed like any
// other, within one step of the kernel's formula, whichever input holds it.
TEST(ElementWiseBinaryNodes, Uint8AddOfEqualShapesTakesEveryRescaleTheKernelTakes) {
  const Quant qo{0.01f, 128};
  const std::vector<uint8_t> a{120, 127, 129, 136};
  const std::vector<uint8_t> b{128, 100, 150, 128};
  for (const float ratio : {0x1.0p-14f, 0x1.0p-11f, 0x1.0p-10f, 255.0f, 256.0f, 1000.0f, 0x1.0p18f}) {
    for (const int operand : {0, 1}) {
      SCOPED_TRACE("input " + std::to_string(operand) + " scale " + std::to_string(ratio) + " of the output's");
      const Quant wide{ratio * qo.scale, 128};
      const Quant other{0.02f, 128};
      const Quant qa = operand == 0 ? wide : other;
      const Quant qb = operand == 1 ? wide : other;
      const RunResult r =
          runOp({"ElementWiseAdd",
                 {},
                 {tensorU8("a", {4}, a, qa.scale, -qa.zeroPoint), tensorU8("b", {4}, b, qb.scale, -qb.zeroPoint)},
                 {outputU8("out", {4}, qo.scale, -qo.zeroPoint)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      const auto reference = addSubU8(qa, qb, qo, 1);
      std::vector<uint8_t> expected;
      for (size_t i = 0; i < a.size(); ++i) expected.push_back(reference(a[i], b[i]));
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, kXnnPackU8Steps));
    }
  }
  // XNNPACK refuses subnormal scales; the kernel rescales them.
  SCOPED_TRACE("every scale subnormal");
  const Quant tiny{1e-39f, 128};
  const RunResult r =
      runOp({"ElementWiseAdd",
             {},
             {tensorU8("a", {4}, a, tiny.scale, -tiny.zeroPoint), tensorU8("b", {4}, b, tiny.scale, -tiny.zeroPoint)},
             {outputU8("out", {4}, tiny.scale, -tiny.zeroPoint)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const auto reference = addSubU8(tiny, tiny, tiny, 1);
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < a.size(); ++i) expected.push_back(reference(a[i], b[i]));
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
}

// XNNPACK's add takes at most six dimensions; the kernel walks equal shapes
// of any rank the validation admits.
TEST(ElementWiseBinaryNodes, AddOfEqualShapesOfSevenAndEightDimensions) {
  const std::vector<std::vector<uint32_t>> shapes = {
      {2, 1, 2, 1, 1, 3}, {1, 1, 1, 1, 1, 1, 3}, {2, 1, 2, 1, 2, 1, 2}, {1, 2, 1, 2, 1, 1, 2, 3}};
  for (const std::vector<uint32_t>& dims : shapes) {
    SCOPED_TRACE("rank " + std::to_string(dims.size()));
    const size_t n = elementCount(dims);
    std::vector<float> a(n), b(n), sum(n);
    for (size_t i = 0; i < n; ++i) {
      a[i] = static_cast<float>(i) * 0.5f - 3.0f;
      b[i] = 10.0f - static_cast<float>(i) * 0.25f;
      sum[i] = a[i] + b[i];
    }
    const RunResult f =
        runOp({"ElementWiseAdd", {}, {tensorF32("a", dims, a), tensorF32("b", dims, b)}, {outputF32("out", dims)}});
    ASSERT_TRUE(f.ok()) << f.describe();
    EXPECT_EQ(f.output<float>(0), sum);

    const Quant q{0.5f, 100};
    std::vector<uint8_t> qa(n), qb(n), qsum(n);
    for (size_t i = 0; i < n; ++i) {
      qa[i] = static_cast<uint8_t>(90 + i);
      qb[i] = static_cast<uint8_t>(120 - i);
      qsum[i] = static_cast<uint8_t>(qa[i] + qb[i] - q.zeroPoint);  // equal scales: exact
    }
    const RunResult u =
        runOp({"ElementWiseAdd",
               {},
               {tensorU8("a", dims, qa, q.scale, -q.zeroPoint), tensorU8("b", dims, qb, q.scale, -q.zeroPoint)},
               {outputU8("out", dims, q.scale, -q.zeroPoint)}});
    ASSERT_TRUE(u.ok()) << u.describe();
    EXPECT_EQ(u.output<uint8_t>(0), qsum);
  }
}

}  // namespace
}  // namespace ume::test
