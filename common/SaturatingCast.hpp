// Float-to-unsigned conversion without undefined behaviour: NaN and values
// at or below 0 give 0, values of 2^32 or more give UINT32_MAX.
#pragma once

#include <cmath>
#include <cstdint>

namespace ume {

inline uint32_t saturatingToUnsigned32(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

}  // namespace ume

namespace ume {

// Float-to-int32 conversion, truncating toward zero: NaN gives 0, values
// outside the int32 range give its nearest end.
inline int32_t saturatingToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= -2147483648.0) return INT32_MIN;
  if (t >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(t);
}

}  // namespace ume

namespace ume {

// a + b saturated to the int32 range: where an int32 accumulator meets its
// bias, a bias near an end of the range must not wrap the sum to the other.
inline int32_t saturatingAdd(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

}  // namespace ume
