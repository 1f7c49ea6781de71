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
