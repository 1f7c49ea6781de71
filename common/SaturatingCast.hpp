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
