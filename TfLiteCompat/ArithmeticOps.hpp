// Per-element arithmetic of the quantized add, subtract and multiply
// kernels, with the fixed-point parameters they share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/CppMath.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite {

// Add (Sign 1) or subtract (Sign -1): both inputs are shifted left by
// left_shift, rescaled to a common scale, combined and rescaled into the
// output, each rescale rounding once:
//   out = output_offset + rescale(rescale(a1, M1, e1) +- rescale(a2, M2, e2), Mo, eo)
template <int Sign>
inline int32_t AddSubQuantizedElement(const ArithmeticParams& p, int32_t x1, int32_t x2) {
  const int32_t shifted1 = (x1 + p.input1_offset) * (1 << p.left_shift);
  const int32_t shifted2 = (x2 + p.input2_offset) * (1 << p.left_shift);
  const int32_t scaled1 = MultiplyByQuantizedMultiplier(shifted1, p.input1_multiplier, p.input1_shift);
  const int32_t scaled2 = MultiplyByQuantizedMultiplier(shifted2, p.input2_multiplier, p.input2_shift);
  const int32_t raw = Sign > 0 ? scaled1 + scaled2 : scaled1 - scaled2;
  return AddZeroPointClamped(MultiplyByQuantizedMultiplier(raw, p.output_multiplier, p.output_shift), p.output_offset,
                             p.quantized_activation_min, p.quantized_activation_max);
}

// out = output_offset + rescale((x1 + o1) * (x2 + o2), M, e), clamped.
inline int32_t MulQuantizedElement(const ArithmeticParams& p, int32_t x1, int32_t x2) {
  const int32_t product = (x1 + p.input1_offset) * (x2 + p.input2_offset);
  return AddZeroPointClamped(MultiplyByQuantizedMultiplier(product, p.output_multiplier, p.output_shift),
                             p.output_offset, p.quantized_activation_min, p.quantized_activation_max);
}

// Multipliers of the add / subtract general path for a left shift of 20
// (8-bit) or 15 (int16): each input is brought to twice the larger input
// scale, the sum back to the output scale. False when a real multiplier
// is not strictly between 0 and 1 (a scale that is not positive and
// finite, or an output scale too small), which the fixed-point form
// cannot express.
bool PrepareAddSubMultipliers(const TfLiteTensor* input1, const TfLiteTensor* input2, const TfLiteTensor* output,
                              int leftShift, ArithmeticParams* params);

}  // namespace tflite

namespace tflite {

// The clamp bounds of a fused activation for an unquantized type.
template <typename T>
struct ActivationBounds {
  explicit ActivationBounds(TfLiteFusedActivation activation) { CalculateActivationRange(activation, &low, &high); }
  T low{};
  T high{};
};

// A real value quantized into uint8: divided by the scale, rounded half
// away from zero, the zero point added, saturated to 0..255; NaN gives
// the zero point.
inline uint8_t QuantizeToUint8(float real, float scale, int32_t zeroPoint) {
  const float steps = TfLiteRound(real / scale);
  const double q = std::isnan(steps) ? zeroPoint : zeroPoint + static_cast<double>(steps);
  return static_cast<uint8_t>(q <= 0.0 ? 0.0 : (q >= 255.0 ? 255.0 : q));
}

// The fused-activation clamp of the float and integer paths: low replaces
// only values below it and high only values above it, so NaN passes.
template <typename T>
inline T ClampToActivation(T value, T low, T high) {
  if (value < low) value = low;
  if (high < value) value = high;
  return value;
}

}  // namespace tflite
