// The zero-point and clamp conventions the kernel adapter, the node classes,
// the XNNPACK choice and fusion share.
#include "CPU/src/QuantizationConventions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace ume::cpu::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// The zero point is the offset negated.
TEST(QuantizationConventionsTest, ZeroPointIsTheNegatedOffsetInSixtyFourBits) {
  EXPECT_EQ(zeroPointOfOffset(0), 0);
  EXPECT_EQ(zeroPointOfOffset(-128), 128);
  EXPECT_EQ(zeroPointOfOffset(5), -5);
  // Negating INT32_MIN gives 2147483648, which no int32_t can hold, so the result needs 64 bits.
  EXPECT_EQ(zeroPointOfOffset(std::numeric_limits<int32_t>::min()), int64_t{2147483648});
}

// Value-initialising the param zero-fills every field this helper does not set.
Ume_Param_t floatScalar(const char* name, float value) {
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_SCALAR;
  param.name = name;
  param.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  param.scalarParam.floatValue = value;
  return param;
}

TEST(QuantizationConventionsTest, ActivationClampRangeFollowsTheTypeThenItsBounds) {
  // max_value appears twice, so the cases can check that the later value, 3.0, is the one used.
  const std::vector<Ume_Param_t> bounds = {floatScalar("min_value", -1.0f), floatScalar("max_value", 2.0f),
                                           floatScalar("max_value", 3.0f)};
  // alpha is not a bound and leaves the range alone; only the lower bound is marked given.
  const std::vector<Ume_Param_t> onlyMin = {floatScalar("min_value", 0.5f), floatScalar("alpha", 9.0f)};
  // A tensor param named max_value is skipped: only scalar params count as bounds.
  Ume_Param_t tensorBound{};
  tensorBound.paramType = UME_PARAMTYPE_TENSOR;
  tensorBound.name = "max_value";
  const std::vector<Ume_Param_t> tensorOnly = {tensorBound};
  struct Case {
    const char* label;
    const char* typeName;
    const std::vector<Ume_Param_t>* params;
    ClampRange expected;
  };
  // Each type sets the defaults: Relu is 0..inf and ignores all params; Relu6 is 0..6 and
  // ReluMinMax is 0..float max, both overridable. With no type name, only the params set the
  // range.
  const Case cases[] = {
      {"Relu reads no bound", "Relu", &bounds, {0.0f, kInf, false, false}},
      {"Relu6 without bounds", "Relu6", nullptr, {0.0f, 6.0f, false, false}},
      {"Relu6 with bounds, the last one winning", "Relu6", &bounds, {-1.0f, 3.0f, true, true}},
      {"ReluMinMax without bounds", "ReluMinMax", nullptr, {0.0f, kMax, false, false}},
      {"ReluMinMax with one bound", "ReluMinMax", &onlyMin, {0.5f, kMax, true, false}},
      {"a tensor of a bound's name is no bound", "ReluMinMax", &tensorOnly, {0.0f, kMax, false, false}},
      {"no type name", nullptr, &bounds, {-1.0f, 3.0f, true, true}},
  };
  for (const Case& c : cases) {
    const Ume_Param_t* params = c.params != nullptr ? c.params->data() : nullptr;
    const uint32_t count = c.params != nullptr ? static_cast<uint32_t>(c.params->size()) : 0;
    const ClampRange range = activationClampRange(c.typeName, params, count);
    EXPECT_EQ(range.lower, c.expected.lower) << c.label;
    EXPECT_EQ(range.upper, c.expected.upper) << c.label;
    EXPECT_EQ(range.lowerGiven, c.expected.lowerGiven) << c.label;
    EXPECT_EQ(range.upperGiven, c.expected.upperGiven) << c.label;
  }
}

// Each bound maps to zeroPoint plus bound/scale, truncated toward zero and saturated to 0..255.
// For Relu6 on scale 0.5 and zero point 10: 0/0.5 = 0 gives 10, and 6/0.5 = 12 gives 22.
TEST(QuantizationConventionsTest, TruncatedByteBoundsTruncateTowardZeroAndSaturate) {
  struct Case {
    const char* label;
    float lower, upper;
    uint8_t zeroPoint;
    float scale;
    uint8_t low, high;
  };
  // -0.9 truncates to 0 steps, giving 10, and 1.9 to 1 step, giving 11. kMax/0.01 overflows to
  // infinity and saturates to 255.
  const Case cases[] = {
      {"Relu6 on scale 0.5", 0.0f, 6.0f, 10, 0.5f, 10, 22},
      {"fractions of a step are dropped", -0.9f, 1.9f, 10, 1.0f, 10, 11},
      {"infinite bounds give the ends", -kInf, kInf, 100, 0.1f, 0, 255},
      {"bounds beyond the byte saturate", -1000.0f, 1000.0f, 128, 1.0f, 0, 255},
      {"NaN bounds give 0", std::nanf(""), std::nanf(""), 7, 1.0f, 0, 0},
      {"largest float over a small scale", 0.0f, kMax, 3, 0.01f, 3, 255},
  };
  for (const Case& c : cases) {
    // The outputs start at 1, so the NaN case, which expects 0, shows they were written.
    uint8_t low = 1;
    uint8_t high = 1;
    truncatedByteBounds(c.lower, c.upper, c.zeroPoint, c.scale, low, high);
    EXPECT_EQ(low, c.low) << c.label;
    EXPECT_EQ(high, c.high) << c.label;
  }
}

// Offset -10 means zero point 10, so a lower bound of 0 maps to byte 10 and cuts off 0..9. The
// wide case maps -100/0.1 and 100/0.1 to 1000 steps either side of 128, past both ends.
TEST(QuantizationConventionsTest, ByteClampCoversTheRangeOnlyWhenBothEndsLieBeyondIt) {
  struct Case {
    const char* label;
    float lower, upper;
    int32_t offset;
    float scale;
    bool covers;
  };
  // -0.04/0.1 = -0.4 rounds to 0 steps and lands on byte 0, still covering. 0.06/0.1 = 0.6 rounds
  // to 1 step and cuts off byte 0. A scale of zero or below, or a NaN bound, never covers.
  const Case cases[] = {
      {"Relu on zero point 0", 0.0f, kInf, 0, 0.1f, true},
      {"Relu on zero point 10 clamps 0..9", 0.0f, kInf, -10, 0.1f, false},
      {"a wide ReluMinMax", -100.0f, 100.0f, -128, 0.1f, true},
      {"an upper bound inside the byte", -100.0f, 1.0f, -128, 0.1f, false},
      {"a lower bound rounding to 0 steps below the zero point", -0.04f, kInf, 0, 0.1f, true},
      {"a lower bound rounding to one step above", 0.06f, kInf, 0, 0.1f, false},
      {"a scale of 0", -kInf, kInf, 0, 0.0f, false},
      {"a negative scale", -kInf, kInf, 0, -1.0f, false},
      {"a NaN bound", std::nanf(""), kInf, 0, 1.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteClampCoversRange(c.lower, c.upper, c.offset, c.scale), c.covers) << c.label;
  }
}

}  // namespace
}  // namespace ume::cpu::test
