/*
 * Checks the comparison and quantization helpers against hand-worked values: the float tolerance
 * at its relative and absolute edges and for NaN and infinity, 8-bit step distances and the exact
 * mismatch message, and quantization rounding, saturation and round trip.
 */
#include "support/OpCompare.hpp"

#include <cmath>
#include <limits>

namespace ume::test {
namespace {

TEST(OpCompareTest, FloatToleranceIsRelativeWithAnAbsoluteFloor) {
  struct Case {
    const char* label;
    float actual, expected;
    bool close;
  } cases[] = {
      {"exact", 1.0f, 1.0f, true},
      {"within 1e-5 relative", 100.0009f, 100.0f, true},
      {"beyond 1e-5 relative", 100.01f, 100.0f, false},
      {"near zero uses the floor", 5e-7f, 0.0f, true},
      {"beyond the floor", 1e-5f, 0.0f, false},
      {"nan matches nan only", std::nanf(""), std::nanf(""), true},
      {"nan is not a number", 0.0f, std::nanf(""), false},
      {"infinity exact", std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), true},
  };
  // With the default tolerance, 100.0009 against 100 differs by 0.0009, within 1e-6 + 1e-3; 100.01
  // is beyond it. 5e-7 against 0 passes only through the 1e-6 floor.
  for (const Case& c : cases) {
    EXPECT_EQ(bool(nearFloats({c.actual}, {c.expected})), c.close) << c.label;
  }
  EXPECT_FALSE(nearFloats({1, 2}, {1}));
  // Custom tolerance of relative 0.2 and absolute 0: |1.1 - 1.0| = 0.1 is within 0.2 * 1.0.
  EXPECT_TRUE(nearFloats({1.1f}, {1.0f}, {0.2f, 0.0f}));
}

TEST(OpCompareTest, EightBitStepsAndMismatchReport) {
  // 10 vs 11 and 255 vs 254 are one step each; 10 vs 12 is two.
  EXPECT_TRUE(withinSteps(std::vector<uint8_t>{10, 255}, {11, 254}, kXnnPackU8Steps));
  EXPECT_FALSE(withinSteps(std::vector<uint8_t>{10}, {12}, kXnnPackU8Steps));
  EXPECT_FALSE(withinSteps(std::vector<uint8_t>{10}, {11}, 0));
  EXPECT_TRUE(withinSteps(std::vector<int8_t>{-128}, {-127}, 1));
  const ::testing::AssertionResult r = withinSteps(std::vector<uint8_t>{0, 9}, {0, 7}, 1);
  // Only index 1 differs (9 vs 7, two steps), so the message counts one of two elements.
  EXPECT_STREQ(r.message(), "1 of 2 elements differ:\n  [1] 9, expected 7");
  EXPECT_TRUE(equalInts({-1, 7}, {-1, 7}));
}

TEST(OpCompareTest, QuantizationRoundsHalfAwayAndSaturates) {
  // real = scale * (q + offset), zero point 128.
  EXPECT_EQ(quantizeU8(0.0f, 0.5f, -128), 128);
  EXPECT_EQ(quantizeU8(0.25f, 0.5f, -128), 129);  // 0.5 rounds away from zero
  EXPECT_EQ(quantizeU8(-0.25f, 0.5f, -128), 127);
  // 1000 / 0.5 = 2000, plus 128 gives 2128, saturated to 255.
  EXPECT_EQ(quantizeU8(1000.0f, 0.5f, -128), 255);
  EXPECT_EQ(quantizeU8(-1000.0f, 0.5f, -128), 0);
  EXPECT_FLOAT_EQ(dequantize(130, 0.5f, -128), 1.0f);
  // -1.0 quantizes to 126 and 1.0 to 130, and both dequantize back exactly.
  EXPECT_EQ(dequantize(quantizeU8({-1.0f, 1.0f}, 0.5f, -128), 0.5f, -128), (std::vector<float>{-1.0f, 1.0f}));
}

}  // namespace
}  // namespace ume::test
