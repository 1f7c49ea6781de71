/*
 * Turns a real factor into a Q31 multiplier and exponent through std::frexp, after which only the
 * rounding carry and the exponent range need fixing. The two range-named wrappers test their own
 * bounds and then defer to QuantizeMultiplier, and CheckedLog2 rounds a float logarithm and checks
 * how close it came.
 */
#include "TfLiteCompat/QuantizationUtil.hpp"

#include <cmath>
#include <limits>

#include "TfLiteCompat/CppMath.hpp"

namespace tflite {

void QuantizeMultiplier(double doubleMultiplier, int32_t* quantizedMultiplier, int* shift) {
  if (!(doubleMultiplier > 0.0) || !std::isfinite(doubleMultiplier)) {
    *quantizedMultiplier = 0;
    *shift = 0;
    return;
  }
  int exponent = 0;
  const double fraction = std::frexp(doubleMultiplier, &exponent);  // [0.5, 1)
  // Example: 0.75 gives fraction 0.75 and exponent 0, so fixed is 1610612736 and 1610612736 * 2^(0
  // - 31) is 0.75 again.
  auto fixed = static_cast<int64_t>(TfLiteRound(fraction * static_cast<double>(1LL << 31)));
  // 2^31 does not fit int32_t; halving it to 2^30 and raising the exponent keeps the same value.
  if (fixed == (1LL << 31)) {  // rounding reached 1.0
    fixed /= 2;
    ++exponent;
  }
  if (exponent < -31) {
    exponent = 0;
    fixed = 0;
  }
  if (exponent > 30) {
    exponent = 30;
    fixed = std::numeric_limits<int32_t>::max();
  }
  *quantizedMultiplier = static_cast<int32_t>(fixed);
  *shift = exponent;
}

void QuantizeMultiplierSmallerThanOneExp(double doubleMultiplier, int32_t* quantizedMultiplier, int* leftShift) {
  if (!(doubleMultiplier > 0.0 && doubleMultiplier < 1.0)) {
    *quantizedMultiplier = 0;
    *leftShift = 0;
    return;
  }
  QuantizeMultiplier(doubleMultiplier, quantizedMultiplier, leftShift);
}

void QuantizeMultiplierGreaterThanOne(double doubleMultiplier, int32_t* quantizedMultiplier, int* leftShift) {
  if (!(doubleMultiplier > 1.0) || !std::isfinite(doubleMultiplier)) {
    *quantizedMultiplier = 0;
    *leftShift = 0;
    return;
  }
  QuantizeMultiplier(doubleMultiplier, quantizedMultiplier, leftShift);
}

bool CheckedLog2(const float x, int* log2Result) {
  if (!(x > 0.0f) || !std::isfinite(x)) {
    *log2Result = 0;
    return false;
  }
  // The base-2 logarithm is taken as ln(x) / ln(2).
  const float log2 = std::log(x) * (1.0f / std::log(2.0f));
  const float rounded = TfLiteRound(log2);
  *log2Result = static_cast<int>(rounded);
  return std::abs(log2 - rounded) < 1e-3f;
}

}  // namespace tflite
