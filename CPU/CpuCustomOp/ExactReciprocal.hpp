// Division of bounded unsigned integers by a multiply and a shift that
// gives exactly the quotient of the division, so that vector lanes, which
// have no integer divide, can replace a per-element division bit for bit.
//
// With m = ceil(2^s / d) and e = m × d − 2^s (0 <= e < d), any n = q × d + r
// (0 <= r < d) gives n × m / 2^s = q + (r + n × e / 2^s) / d. When
// n × e < 2^s the bracket is below r + 1 <= d, so floor(n × m / 2^s) = q.
// Requiring largest × e < 2^s makes this hold for every n <= largest; the
// product n × m must also fit the 32-bit lanes that compute it.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

// Divisors up to this one, with numerators up to 255 × d + d / 2 (an
// average of bytes rounded half up), are the ones callers use the
// reciprocal for: the tests check those quotients exhaustively.
constexpr uint32_t kLargestExactDivisor = 1024;

struct ExactReciprocal {
  uint32_t multiplier;
  uint32_t shift;

  // floor(n / divisor) for every n up to the bound it was made for.
  uint32_t divide(uint32_t n) const { return static_cast<uint32_t>((uint64_t{n} * multiplier) >> shift); }
};

// The reciprocal of `divisor` (> 0) exact for every n <= largest with
// largest × multiplier below 2^32 (the smallest shift that works), or false
// when no such multiplier exists.
inline bool exactReciprocal(uint32_t divisor, uint32_t largest, ExactReciprocal* out) {
  if (divisor == 0) return false;
  // floor(2^s / d) = floor(2^63 / d) >> (63 - s): one division for every s.
  const uint64_t reciprocal63 = (uint64_t{1} << 63) / divisor;
  const bool powerOfTwo = (divisor & (divisor - 1)) == 0;
  for (uint32_t shift = 0; shift < 63; ++shift) {
    const uint64_t power = uint64_t{1} << shift;
    const bool divides = powerOfTwo && divisor <= power;
    const uint64_t multiplier = (reciprocal63 >> (63 - shift)) + (divides ? 0 : 1);
    // A larger shift only grows the multiplier: past 32 bits of product
    // nothing later fits either.
    if (multiplier * largest > UINT32_MAX) return false;
    const uint64_t excess = multiplier * divisor - power;  // < divisor
    if (excess * largest < power) {
      *out = {static_cast<uint32_t>(multiplier), shift};
      return true;
    }
  }
  return false;
}

}  // namespace tflite::ops::custom
