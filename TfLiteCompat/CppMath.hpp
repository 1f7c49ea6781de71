// Rounding and conversions shared by the quantization helpers and kernels.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tflite {

// Nearest integer, halves away from zero.
template <typename T>
inline T TfLiteRound(const T x) {
  return std::round(x);
}

// Float to int32 truncating toward zero; NaN gives 0 and values beyond the
// int32 range saturate (a plain cast would be undefined there).
template <typename T>
inline int32_t SaturatingCastToInt32(const T x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<T>(2147483648.0)) return std::numeric_limits<int32_t>::max();
  if (x <= static_cast<T>(-2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

}  // namespace tflite
