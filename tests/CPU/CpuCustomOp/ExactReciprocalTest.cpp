#include "CPU/CpuCustomOp/ExactReciprocal.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using tflite::ops::custom::ExactReciprocal;
using tflite::ops::custom::exactReciprocal;
using tflite::ops::custom::kLargestExactDivisor;

uint32_t largestAverageNumerator(uint32_t divisor) { return 255 * divisor + divisor / 2; }

// Every divisor the byte averages may take and every numerator they may
// reach: where a reciprocal is given, it divides exactly and its products
// stay in 32 bits.
TEST(ExactReciprocal, DividesEveryReachableNumeratorExactly) {
  uint32_t found = 0;
  for (uint32_t d = 1; d <= kLargestExactDivisor; ++d) {
    const uint32_t largest = largestAverageNumerator(d);
    ExactReciprocal r{};
    if (!exactReciprocal(d, largest, &r)) continue;
    ++found;
    ASSERT_LE(uint64_t{largest} * r.multiplier, uint64_t{UINT32_MAX}) << d;
    for (uint32_t n = 0; n <= largest; ++n) {
      // The 32-bit product the vector lanes form.
      const uint32_t lanes = (n * r.multiplier) >> r.shift;
      if (lanes != n / d || r.divide(n) != n / d) FAIL() << n << " / " << d;
    }
  }
  EXPECT_GE(found, 266u);
}

// Windows up to 266 cells (16 x 16 and more) all have one.
TEST(ExactReciprocal, ExistsForEverySmallWindow) {
  for (uint32_t d = 1; d <= 266; ++d) {
    ExactReciprocal r{};
    EXPECT_TRUE(exactReciprocal(d, largestAverageNumerator(d), &r)) << d;
  }
}

TEST(ExactReciprocal, RefusesZeroAndProductsPast32Bits) {
  ExactReciprocal r{};
  EXPECT_FALSE(exactReciprocal(0, 10, &r));
  // 2^32 - 1 numerators and an odd divisor cannot keep the product in 32 bits.
  EXPECT_FALSE(exactReciprocal(7, UINT32_MAX, &r));
  // A power of two is a shift alone.
  ASSERT_TRUE(exactReciprocal(64, UINT32_MAX, &r));
  EXPECT_EQ(r.multiplier, 1u);
  EXPECT_EQ(r.shift, 6u);
}

TEST(ExactReciprocal, UsesTheSmallestShift) {
  ExactReciprocal r{};
  ASSERT_TRUE(exactReciprocal(9, largestAverageNumerator(9), &r));
  EXPECT_EQ(r.multiplier, 1821u);
  EXPECT_EQ(r.shift, 14u);
  ASSERT_TRUE(exactReciprocal(1, 1000, &r));
  EXPECT_EQ(r.multiplier, 1u);
  EXPECT_EQ(r.shift, 0u);
}

}  // namespace
