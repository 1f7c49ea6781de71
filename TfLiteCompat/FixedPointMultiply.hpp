// Rescaling of integer accumulators by a Q31 multiplier and a power-of-two
// exponent, with one rounding step (halves toward +infinity):
//   result = (x * M + 2^(s - 1)) >> s,  s = 31 - shift.
// Results beyond the int32 range saturate instead of wrapping, and any
// shift is accepted, so no input leads to an undefined shift or overflow.
#pragma once

#include <cstdint>
#include <limits>

// The kernels also use gemmlowp's fixed-point arithmetic (exp, logistic)
// next to these helpers.
#include "fixedpoint/fixedpoint.h"

namespace tflite {

namespace detail {

__extension__ typedef __int128 Int128;

inline int32_t SaturateToInt32(Int128 value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Exact (product + 2^(totalShift - 1)) >> totalShift for a positive shift,
// product * 2^-totalShift otherwise, saturated to int32. |product| < 2^96.
inline int32_t RoundingShiftSaturate(Int128 product, int totalShift) {
  if (totalShift > 0) {
    if (totalShift > 120) totalShift = 120;  // the result is 0 from 98 on
    return SaturateToInt32((product + (static_cast<Int128>(1) << (totalShift - 1))) >> totalShift);
  }
  if (product == 0) return 0;
  if (totalShift < -31) return product > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  return SaturateToInt32(product * (static_cast<Int128>(1) << -totalShift));
}

}  // namespace detail

inline int32_t MultiplyByQuantizedMultiplier(int32_t x, int32_t quantizedMultiplier, int shift) {
  if (shift >= -31 && shift <= 30) {
    // |x * M| <= 2^62 and the rounding term <= 2^61: exact in 64 bits.
    const int totalShift = 31 - shift;
    const int64_t result =
        (static_cast<int64_t>(x) * quantizedMultiplier + (static_cast<int64_t>(1) << (totalShift - 1))) >> totalShift;
    return detail::SaturateToInt32(result);
  }
  return detail::RoundingShiftSaturate(static_cast<detail::Int128>(x) * quantizedMultiplier, 31 - shift);
}

// Accumulator form: the multiplier is first reduced to 16 bits (rounded),
// so that a 48-bit accumulator times it stays within 64 bits.
inline int32_t MultiplyByQuantizedMultiplier(int64_t x, int32_t quantizedMultiplier, int shift) {
  const int32_t reduced = (quantizedMultiplier < 0x7FFF0000) ? ((quantizedMultiplier + (1 << 15)) >> 16) : 0x7FFF;
  const int totalShift = 15 - shift;
  constexpr int64_t kAccumulatorLimit = static_cast<int64_t>(1) << 47;
  if (x > -kAccumulatorLimit && x < kAccumulatorLimit && totalShift >= 1 && totalShift <= 46) {
    const int64_t result = (x * reduced + (static_cast<int64_t>(1) << (totalShift - 1))) >> totalShift;
    return detail::SaturateToInt32(result);
  }
  return detail::RoundingShiftSaturate(static_cast<detail::Int128>(x) * reduced, totalShift);
}

inline int32_t MultiplyByQuantizedMultiplierSmallerThanOneExp(int32_t x, int32_t quantizedMultiplier, int leftShift) {
  return MultiplyByQuantizedMultiplier(x, quantizedMultiplier, leftShift);
}

inline int32_t MultiplyByQuantizedMultiplierGreaterThanOne(int32_t x, int32_t quantizedMultiplier, int leftShift) {
  return MultiplyByQuantizedMultiplier(x, quantizedMultiplier, leftShift);
}

// zeroPoint + rescaled, clamped to [low, high] with the sum taken in 64
// bits: a rescale saturates at an end of the int32 range (a tiny output
// scale), where adding the zero point in int32 would overflow.
inline int32_t AddZeroPointClamped(int32_t rescaled, int32_t zeroPoint, int32_t low, int32_t high) {
  const int64_t sum = int64_t{rescaled} + zeroPoint;
  return static_cast<int32_t>(sum < low ? low : (sum > high ? high : sum));
}

}  // namespace tflite
