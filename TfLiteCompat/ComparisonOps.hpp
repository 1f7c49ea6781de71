// Comparison of quantized values by real value. With scales below 1 each
// side is shifted left by 8 bits and rescaled by its own scale (a Q31
// multiplier with a non-positive exponent), so that values of different
// quantizations can be compared as integers; other scales compare the real
// values in double.
#pragma once

#include <cstdint>
#include <limits>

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

// Both inputs of a quantized comparison. Scales strictly between 0 and 1
// take the fixed-point sides above; any other pair of positive finite
// scales compares the real values themselves: a float scale times an
// offset value below 2^23 is exact in double, so only the ratio of the two
// scales decides, and equal records compare their codes.
struct QuantizedComparisonPair {
  QuantizedComparisonSide a;
  QuantizedComparisonSide b;
  bool realValues;
  double scaleA;
  double scaleB;

  template <typename Fn>
  bool compare(int32_t x, int32_t y, Fn fn) const {
    if (realValues) {
      return fn(scaleA * static_cast<double>(int64_t{x} + a.offset),
                scaleB * static_cast<double>(int64_t{y} + b.offset));
    }
    return fn(a.scaled(x), b.scaled(y));
  }
};

// False when a zero point is beyond kMaxComparisonZeroPoint either way
// (INT32_MIN cannot even be negated) or a scale is not positive and finite:
// no comparison of real values is defined then. The op validation refuses
// both before a node is added (8-bit zero points lie within their data
// type); this stays as the kernel's own guard.
inline bool MakeComparisonPair(const TfLiteTensor* input1, const TfLiteTensor* input2, QuantizedComparisonPair* pair) {
  *pair = QuantizedComparisonPair{{0, 0, 0}, {0, 0, 0}, false, 0.0, 0.0};
  const float scale1 = input1->params.scale;
  const float scale2 = input2->params.scale;
  const int32_t zeroPoint1 = input1->params.zero_point;
  const int32_t zeroPoint2 = input2->params.zero_point;
  for (int32_t zeroPoint : {zeroPoint1, zeroPoint2}) {
    if (zeroPoint < -kMaxComparisonZeroPoint || zeroPoint > kMaxComparisonZeroPoint) return false;
  }
  pair->a.offset = -zeroPoint1;
  pair->b.offset = -zeroPoint2;
  const auto belowOne = [](float scale) { return scale > 0.0f && scale < 1.0f; };
  if (belowOne(scale1) && belowOne(scale2)) {
    QuantizeMultiplierSmallerThanOneExp(scale1, &pair->a.multiplier, &pair->a.shift);
    QuantizeMultiplierSmallerThanOneExp(scale2, &pair->b.multiplier, &pair->b.shift);
    return true;
  }
  const auto usable = [](float scale) { return scale > 0.0f && scale <= std::numeric_limits<float>::max(); };
  if (!usable(scale1) || !usable(scale2)) return false;
  pair->realValues = true;
  pair->scaleA = scale1;
  pair->scaleB = scale2;
  return true;
}

}  // namespace tflite
