#include "TfLiteCompat/TensorUtils.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TfLiteCompat/CppMath.hpp"

namespace tflite::tensor_utils {

void AsymmetricQuantizeFloats(const float* values, int size, int8_t* quantizedValues, float* scalingFactor,
                              int32_t* offset) {
  constexpr int32_t kMin = -128;
  constexpr int32_t kMax = 127;
  constexpr double kMinDouble = kMin;
  constexpr double kMaxDouble = kMax;
  if (size <= 0) {
    *scalingFactor = 1.0f;
    *offset = 0;
    return;
  }
  const auto range = std::minmax_element(values, values + size);
  const double rmin = std::fmin(0.0, *range.first);
  const double rmax = std::fmax(0.0, *range.second);
  if (rmin == rmax) {
    std::memset(quantizedValues, 0, static_cast<size_t>(size));
    *scalingFactor = 1.0f;
    *offset = 0;
    return;
  }
  const double scale = (rmax - rmin) / (kMaxDouble - kMinDouble);
  // The zero point from whichever end loses less precision.
  const double fromMin = kMinDouble - rmin / scale;
  const double fromMax = kMaxDouble - rmax / scale;
  const double fromMinError = std::abs(kMinDouble) + std::abs(rmin / scale);
  const double fromMaxError = std::abs(kMaxDouble) + std::abs(rmax / scale);
  const double zeroPoint = fromMinError < fromMaxError ? fromMin : fromMax;
  int32_t nudged = 0;
  if (zeroPoint <= kMinDouble) {
    nudged = kMin;
  } else if (zeroPoint >= kMaxDouble) {
    nudged = kMax;
  } else {
    nudged = static_cast<int32_t>(std::round(zeroPoint));
  }
  *scalingFactor = static_cast<float>(scale);
  *offset = nudged;
  const float inverse = static_cast<float>(1.0 / scale);
  for (int i = 0; i < size; ++i) {
    const int32_t q = SaturatingCastToInt32(TfLiteRound(static_cast<float>(nudged) + values[i] * inverse));
    quantizedValues[i] = static_cast<int8_t>(std::min(kMax, std::max(kMin, q)));
  }
}

}  // namespace tflite::tensor_utils
