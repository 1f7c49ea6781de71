/*
 * Checks the fixed-point rescaling helpers in tflite against fixed tables and against exact
 * 128-bit reference arithmetic. QuantizeMultiplier and its two range-restricted variants turn a
 * real factor into a Q31 multiplier and a power-of-two shift, so that multiplier * 2^(shift - 31)
 * approximates the factor. CheckedLog2 rounds a log2 and reports whether the input was a power of
 * two. The two MultiplyByQuantizedMultiplier forms apply such a pair to an int32 or an int64
 * value, and the random tests compare each call with the exact round-half-up result from
 * exactRescale and saturate. AddZeroPointClamped adds a zero point to a rescaled value and clamps
 * the sum to an output range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One expected conversion: the real factor and the multiplier and shift it must produce, with
// multiplier * 2^(shift - 31) giving the factor back, e.g. 0.75 gives 1610612736 = 0.75 * 2^31
// with shift 0.
struct MultiplierCase {
  double real;
  int32_t multiplier;
  int shift;
};

// The kept shifts run from -31 to 30. 2^-32 is the smallest factor kept and 2^-33 already yields a
// zero pair, while 2^30 and above saturate to kMax with shift 30. Zero, negative, infinite and NaN
// factors each give multiplier 0 and shift 0.
TEST(QuantizeMultiplier, Table) {
  const MultiplierCase cases[] = {
      {0.5, 1 << 30, 0},
      {1.0, 1 << 30, 1},
      {0.25, 1 << 30, -1},
      {0.75, 1610612736, 0},
      {1.0 - std::ldexp(1.0, -40), 1 << 30, 1},  // rounds up to 1.0
      {std::ldexp(1.0, -31), 1 << 30, -30},
      {std::ldexp(1.0, -32), 1 << 30, -31},  // smallest exponent kept
      {std::ldexp(1.0, -33), 0, 0},          // too small: zero multiplier
      {1e-40, 0, 0},
      {std::ldexp(1.0, 29), 1 << 30, 30},  // largest exponent kept
      {std::ldexp(1.0, 30), kMax, 30},     // too large: saturates
      {1e300, kMax, 30},
      // Refusals: no multiplier represents these; the answer is zero.
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {-0.5, 0, 0},
      {-1e300, 0, 0},
      {kInf, 0, 0},
      {-kInf, 0, 0},
      {std::nan(""), 0, 0},
  };
  for (const MultiplierCase& c : cases) {
    // Sentinel values that no case expects, so a call that leaves either output unwritten fails.
    int32_t multiplier = 12345;
    int shift = 77;
    tflite::QuantizeMultiplier(c.real, &multiplier, &shift);
    EXPECT_EQ(multiplier, c.multiplier) << c.real;
    EXPECT_EQ(shift, c.shift) << c.real;
  }
}

TEST(QuantizeMultiplier, ReconstructsTheFactorToQ31Precision) {
  std::mt19937 rng(7);
  // Exponents in [-25, 25] keep every factor well inside the kept shift range, so no case
  // saturates or collapses to zero.
  std::uniform_real_distribution<double> exponent(-25.0, 25.0);
  for (int i = 0; i < 2000; ++i) {
    const double real = std::exp2(exponent(rng));
    int32_t multiplier = 0;
    int shift = 0;
    tflite::QuantizeMultiplier(real, &multiplier, &shift);
    // A normalised multiplier has its top bit at 2^30, so it lies in [2^30, kMax].
    ASSERT_GE(multiplier, 1 << 30);
    ASSERT_LE(shift, 30);
    ASSERT_GE(shift, -31);
    const double back = std::ldexp(static_cast<double>(multiplier), shift - 31);
    // The relative error may be at most 2^-31, one unit in the last place of a 31-bit multiplier.
    EXPECT_LE(std::abs(back - real), real * std::ldexp(1.0, -31)) << real;
  }
}

// Only factors strictly inside (0, 1) convert. 0.1 gives 1717986918 * 2^-34, since 0.1 * 2^34 is
// about 1717986918.4. 1.0, values above one, zero, negatives and NaN give the zero pair.
TEST(QuantizeMultiplierSmallerThanOneExp, AcceptsOnlyFactorsBetweenZeroAndOne) {
  const MultiplierCase cases[] = {
      {0.5, 1 << 30, 0}, {0.1, 1717986918, -3}, {1.0, 0, 0},          {1.5, 0, 0},
      {0.0, 0, 0},       {-0.2, 0, 0},          {std::nan(""), 0, 0},
  };
  for (const MultiplierCase& c : cases) {
    int32_t multiplier = 1;
    int shift = 1;
    tflite::QuantizeMultiplierSmallerThanOneExp(c.real, &multiplier, &shift);
    EXPECT_EQ(multiplier, c.multiplier) << c.real;
    EXPECT_EQ(shift, c.shift) << c.real;
  }
}

// Only factors strictly above one convert. 3.0 becomes 0.75 * 2^31 with shift 2, since 0.75 * 4 =
// 3. 1.0, 0.5 and infinity give the zero pair.
TEST(QuantizeMultiplierGreaterThanOne, AcceptsOnlyFactorsAboveOne) {
  const MultiplierCase cases[] = {{3.0, 1610612736, 2}, {1.0, 0, 0}, {0.5, 0, 0}, {kInf, 0, 0}};
  for (const MultiplierCase& c : cases) {
    int32_t multiplier = 1;
    int shift = 1;
    tflite::QuantizeMultiplierGreaterThanOne(c.real, &multiplier, &shift);
    EXPECT_EQ(multiplier, c.multiplier) << c.real;
    EXPECT_EQ(shift, c.shift) << c.real;
  }
}

// CheckedLog2 writes the rounded log2 and returns true when x is a power of two up to a small
// tolerance, as 1.0004f shows. 3.0f rounds to 2 but is not exact. Zero, negative, infinite and NaN
// inputs return false and write 0, which the seed 99 makes visible.
TEST(CheckedLog2, PowersOfTwoWithinTolerance) {
  const struct {
    float x;
    bool exact;
    int log2;
  } cases[] = {
      {1.0f, true, 0},    {0.5f, true, -1}, {1.0f / 32768, true, -15}, {1024.0f, true, 10},  {3.0f, false, 2},
      {1.0004f, true, 0}, {0.0f, false, 0}, {-4.0f, false, 0},         {INFINITY, false, 0}, {NAN, false, 0},
  };
  for (const auto& c : cases) {
    int result = 99;
    EXPECT_EQ(tflite::CheckedLog2(c.x, &result), c.exact) << c.x;
    EXPECT_EQ(result, c.log2) << c.x;
  }
}

// Exact reference: floor((p + 2^(s-1)) / 2^s) for s > 0, p * 2^-s otherwise,
// saturated to int32, computed with division rather than shifts.
__extension__ typedef __int128 Wide;

int32_t saturate(Wide v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int32_t>(v);
}

// Reference rescale of an exact product by 2^-totalShift. For positive shifts it adds half the
// divisor and floors. C++ division truncates toward zero, so a negative numerator with a remainder
// is moved down one: -3 / 2 truncates to -1 and becomes floor(-1.5) = -2.
int32_t exactRescale(Wide product, int totalShift) {
  if (totalShift > 0) {
    if (totalShift >= 100) return 0;  // |product| < 2^96
    const Wide divisor = static_cast<Wide>(1) << totalShift;
    const Wide numerator = product + divisor / 2;
    Wide quotient = numerator / divisor;
    if (numerator % divisor != 0 && numerator < 0) quotient -= 1;  // floor
    return saturate(quotient);
  }
  if (product == 0) return 0;
  // With a nonzero product, a left shift of more than 40 bits always exceeds int32, so the result
  // is the end that matches the product's sign. The bound also keeps the multiply below within 128
  // bits, since the products formed here stay under 2^79.
  if (totalShift < -40) return product > 0 ? kMax : kMin;
  return saturate(product * (static_cast<Wide>(1) << -totalShift));
}

struct Int32Case {
  int32_t x;
  int32_t multiplier;
  int shift;
  int32_t expected;
};

// The int32 form shifts the product right by 31 - shift and rounds half up, so halves of negative
// values move toward +infinity. 100 * 2^30 / 2^31 = 50, while -3 * 2^30 / 2^31 = -1.5 gives -1.
// Shift 31 means no shift at all, and larger shifts go left and saturate: -1 with shift 100 gives
// kMin.
TEST(MultiplyByQuantizedMultiplier, Int32FormTable) {
  const Int32Case cases[] = {
      {100, 1 << 30, 0, 50},                                         // x * 0.5
      {3, 1 << 30, 0, 2},                                            // 1.5 rounds up
      {-3, 1 << 30, 0, -1},                                          // -1.5 rounds toward +infinity
      {-5, 1 << 30, 0, -2},                                          // -2.5 rounds toward +infinity
      {7, 1 << 30, 1, 7},                                            // unit scale
      {kMax, kMax, 30, kMax},                                        // saturates instead of wrapping
      {kMin, kMax, 30, kMin},    {kMin, -(1 << 30), 0, 1073741824},  // negative multiplier still exact
      {kMax, 1 << 30, -31, 0},                                       // smallest shift
      {kMax, kMax, -40, 0},                                          // beyond the range: exact 0
      {kMin, kMax, -200, 0},     {1, 1 << 30, 31, 1 << 30},          // total shift 0
      {1, 1 << 20, 40, 1 << 29},                                     // left shift
      {-1, 1 << 30, 100, kMin},  {0, kMax, 100, 0},
  };
  for (const Int32Case& c : cases) {
    EXPECT_EQ(tflite::MultiplyByQuantizedMultiplier(c.x, c.multiplier, c.shift), c.expected)
        << c.x << " " << c.multiplier << " " << c.shift;
  }
}

TEST(MultiplyByQuantizedMultiplier, Int32FormMatchesExactArithmetic) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> anyInt(kMin, kMax);
  std::uniform_int_distribution<int32_t> multiplierDist(1 << 30, kMax);
  std::uniform_int_distribution<int> shiftDist(-45, 45);
  for (int i = 0; i < 20000; ++i) {
    // Every fourth x is cut below 5000 in magnitude so that many results land inside int32 instead
    // of saturating.
    const int32_t x = (i % 4 == 0) ? anyInt(rng) % 5000 : anyInt(rng);
    const int32_t m = multiplierDist(rng);
    const int shift = shiftDist(rng);
    // The int32 form must equal the exact round-half-up rescale of the full 62-bit product by 31 -
    // shift bits.
    ASSERT_EQ(tflite::MultiplyByQuantizedMultiplier(x, m, shift), exactRescale(static_cast<Wide>(x) * m, 31 - shift))
        << x << " " << m << " " << shift;
  }
}

// Models the 16-bit multiplier that the int64 form uses: m / 2^16 rounded to nearest, capped at
// 0x7FFF because m at or above 0x7FFF8000 would round to 0x8000. For example 2^30 reduces to 16384
// = 2^14, which with the 15-bit rescale keeps the factor 0.5.
int32_t reducedMultiplier(int32_t m) { return m < 0x7FFF0000 ? (m + (1 << 15)) / 65536 : 0x7FFF; }

struct Int64Case {
  int64_t x;
  int32_t multiplier;
  int shift;
  int32_t expected;
};

// Expected values follow x * reducedMultiplier(m) shifted right by 15 - shift. 100 * 2^14 / 2^15 =
// 50. Shift 15 leaves 1000 * 16384 = 16384000 unshifted. 12345 * 0x7FFF / 2^15 is about 12344.6,
// which rounds to 12345.
TEST(MultiplyByQuantizedMultiplier, Int64FormTable) {
  const Int64Case cases[] = {
      {100, 1 << 30, 0, 50},  // reduced multiplier 2^14
      {-3, 1 << 30, 0, -1},
      {int64_t{1} << 46, 1 << 30, 0, kMax},  // fast path, result beyond int32
      {int64_t{1} << 50, 1 << 30, 0, kMax},  // beyond 48 bits: exact, saturated
      {-(int64_t{1} << 62), kMax, 14, kMin},
      {std::numeric_limits<int64_t>::max(), kMax, -31, kMax},
      {12345, 0x7FFF8000, 0, 12345},   // multiplier near the top reduces to 0x7FFF
      {1000, 1 << 30, 15, 16384000},   // total shift 0
      {1000, 1 << 30, 20, 524288000},  // left shift
      {kMax, 1 << 30, -60, 0},
  };
  for (const Int64Case& c : cases) {
    EXPECT_EQ(tflite::MultiplyByQuantizedMultiplier(c.x, c.multiplier, c.shift), c.expected)
        << c.x << " " << c.multiplier << " " << c.shift;
  }
}

TEST(MultiplyByQuantizedMultiplier, Int64FormMatchesExactArithmetic) {
  std::mt19937_64 rng(13);
  std::uniform_int_distribution<int64_t> accumulator(-(int64_t{1} << 47), (int64_t{1} << 47) - 1);
  std::uniform_int_distribution<int64_t> anyInt64(std::numeric_limits<int64_t>::min(),
                                                  std::numeric_limits<int64_t>::max());
  std::uniform_int_distribution<int32_t> multiplierDist(1 << 30, kMax);
  std::uniform_int_distribution<int> shiftDist(-40, 20);
  for (int i = 0; i < 20000; ++i) {
    // Most x stay within 48 signed bits; every eighth spans all of int64 to exercise saturation.
    const int64_t x = (i % 8 == 0) ? anyInt64(rng) : accumulator(rng);
    const int32_t m = multiplierDist(rng);
    const int shift = shiftDist(rng);
    ASSERT_EQ(tflite::MultiplyByQuantizedMultiplier(x, m, shift),
              exactRescale(static_cast<Wide>(x) * reducedMultiplier(m), 15 - shift))
        << x << " " << m << " " << shift;
  }
}

}  // namespace

namespace {

// A rescale saturated at an int32 end plus a zero point: the sum is taken in
// 64 bits and clamped to the output range, never wrapped.
TEST(AddZeroPointClamped, SaturatedRescalesClampToTheRange) {
  struct Case {
    int32_t rescaled, zeroPoint, low, high, expected;
  };
  // Each sum is formed before clamping: 60 + 200 = 260 becomes 255, -201 + 200 = -1 becomes 0, and
  // kMax + kMax, which would wrap in 32 bits, clamps to kMax.
  const Case cases[] = {
      {kMax, 200, 0, 255, 255},     {kMin, 200, 0, 255, 0},         {kMax, -128, -128, 127, 127},
      {kMin, 127, -128, 127, -128}, {kMax, kMax, kMin, kMax, kMax}, {kMin, kMin, kMin, kMax, kMin},
      {3, 200, 0, 255, 203},        {-201, 200, 0, 255, 0},         {60, 200, 0, 255, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tflite::AddZeroPointClamped(c.rescaled, c.zeroPoint, c.low, c.high), c.expected)
        << c.rescaled << " + " << c.zeroPoint;
  }
}

}  // namespace
