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

// False when the scale is not strictly between 0 and 1: the multiplier
// form has no value then and every comparison would be wrong.
inline bool MakeComparisonSide(const TfLiteTensor* tensor, QuantizedComparisonSide* side) {
  const float scale = tensor->params.scale;
  side->offset = -tensor->params.zero_point;
  side->multiplier = 0;
  side->shift = 0;
  if (!(scale > 0.0f && scale < 1.0f)) return false;
  QuantizeMultiplierSmallerThanOneExp(scale, &side->multiplier, &side->shift);
  return true;
}

}  // namespace tflite
