// Comparison of quantized values by real value: each side is shifted left
// by 8 bits and rescaled by its own scale (a Q31 multiplier with a
// non-positive exponent), so that values of different quantizations can
// be compared as integers.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

namespace tflite {

struct QuantizedComparisonSide {
  int32_t offset;  // the negated zero point
  int32_t multiplier;
  int shift;

  int32_t scaled(int32_t value) const {
    constexpr int kLeftShift = 8;
    return MultiplyByQuantizedMultiplier((value + offset) * (1 << kLeftShift), multiplier, shift);
  }
};

// The largest zero point whose shifted difference with an 8-bit value
// fits int32: (255 + 2^22) x 2^8 stays below 2^31.
constexpr int32_t kMaxComparisonZeroPoint = 1 << 22;

// False when the scale is not strictly between 0 and 1, or the zero point
// is beyond kMaxComparisonZeroPoint either way (INT32_MIN cannot even be
// negated): the multiplier form has no value then and every comparison
// would be wrong. The op validation refuses both before a node is added
// (8-bit zero points lie within their data type); this stays as the
// kernel's own guard.
inline bool MakeComparisonSide(const TfLiteTensor* tensor, QuantizedComparisonSide* side) {
  const float scale = tensor->params.scale;
  const int32_t zeroPoint = tensor->params.zero_point;
  side->offset = 0;
  side->multiplier = 0;
  side->shift = 0;
  if (zeroPoint < -kMaxComparisonZeroPoint || zeroPoint > kMaxComparisonZeroPoint) return false;
  side->offset = -zeroPoint;
  if (!(scale > 0.0f && scale < 1.0f)) return false;
  QuantizeMultiplierSmallerThanOneExp(scale, &side->multiplier, &side->shift);
  return true;
}

}  // namespace tflite
