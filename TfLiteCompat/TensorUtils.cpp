/*
 * Quantizes float rows to int8, with one scale and, in the asymmetric form, one zero point per
 * row, and applies fused activations to float vectors. BatchQuantizeFloats walks the rows and
 * hands each to one of the two single-row quantizers; all of these functions write only through
 * the caller's output pointers and share no state.
 */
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
  // An empty input leaves quantizedValues untouched and reports scale 1 and zero point 0.
  if (size <= 0) {
    *scalingFactor = 1.0f;
    *offset = 0;
    return;
  }
  const auto range = std::minmax_element(values, values + size);
  // Widening the range to include 0 keeps real 0 exactly representable.
  const double rmin = std::fmin(0.0, *range.first);
  const double rmax = std::fmax(0.0, *range.second);
  if (rmin == rmax) {
    std::memset(quantizedValues, 0, static_cast<size_t>(size));
    *scalingFactor = 1.0f;
    *offset = 0;
    return;
  }
  // Example: values [-1, 3] give scale 4/255 and candidate zero points of -64.25 at both ends; the
  // lower error picks fromMin, rounded to -64, and then -1 maps to -128 and 3 to 127.
  const double scale = (rmax - rmin) / (kMaxDouble - kMinDouble);
  // The zero point from whichever end loses less precision.
  const double fromMin = kMinDouble - rmin / scale;
  const double fromMax = kMaxDouble - rmax / scale;
  const double fromMinError = std::abs(kMinDouble) + std::abs(rmin / scale);
  const double fromMaxError = std::abs(kMaxDouble) + std::abs(rmax / scale);
  const double zeroPoint = fromMinError < fromMaxError ? fromMin : fromMax;
  int32_t nudged = 0;
  // The zero point is clamped before rounding, so it always lies inside the int8 range.
  if (zeroPoint <= kMinDouble) {
    nudged = kMin;
  } else if (zeroPoint >= kMaxDouble) {
    nudged = kMax;
  } else {
    // NaN when an infinite element made the scale infinite.
    nudged = SaturatingCastToInt32(std::round(zeroPoint));
  }
  *scalingFactor = static_cast<float>(scale);
  *offset = nudged;
  const float inverse = static_cast<float>(1.0 / scale);
  for (int i = 0; i < size; ++i) {
    // The clamp below catches sums that round just past the range.
    const int32_t q = SaturatingCastToInt32(TfLiteRound(static_cast<float>(nudged) + values[i] * inverse));
    quantizedValues[i] = static_cast<int8_t>(std::min(kMax, std::max(kMin, q)));
  }
}

void SymmetricQuantizeFloats(const float* values, int size, int8_t* quantizedValues, float* scalingFactor) {
  constexpr int32_t kScale = 127;
  if (size <= 0) {
    *scalingFactor = 1.0f;
    return;
  }
  const auto range = std::minmax_element(values, values + size);
  // Example: values [-2, 0.5] give magnitude 2, scale 2/127 and inverse 63.5, so -2 maps to -127
  // and 0.5 to round(31.75) = 32.
  const float magnitude = std::max(std::abs(*range.first), std::abs(*range.second));
  if (magnitude == 0.0f) {
    std::memset(quantizedValues, 0, static_cast<size_t>(size));
    *scalingFactor = 1.0f;
    return;
  }
  *scalingFactor = magnitude / kScale;
  const float inverse = kScale / magnitude;
  for (int i = 0; i < size; ++i) {
    const int32_t q = SaturatingCastToInt32(TfLiteRound(values[i] * inverse));
    // Clamped to [-127, 127], so -128 is never produced and the range stays symmetric.
    quantizedValues[i] = static_cast<int8_t>(std::min(kScale, std::max(-kScale, q)));
  }
}

void BatchQuantizeFloats(const float* values, int batches, int size, int8_t* quantizedValues, float* scalingFactors,
                         int32_t* offsets, bool asymmetric) {
  for (int b = 0; b < batches; ++b) {
    // The row start is computed in 64 bits so b * size cannot wrap int.
    const int64_t at = static_cast<int64_t>(b) * size;
    if (asymmetric) {
      AsymmetricQuantizeFloats(values + at, size, quantizedValues + at, &scalingFactors[b], &offsets[b]);
    } else {
      SymmetricQuantizeFloats(values + at, size, quantizedValues + at, &scalingFactors[b]);
    }
  }
}

bool IsZeroVector(const float* values, int64_t size) {
  for (int64_t i = 0; i < size; ++i) {
    // -0.0 compares equal to 0 and counts as zero; NaN does not.
    if (values[i] != 0.0f) return false;
  }
  return true;
}

void ApplyActivationToVector(const float* vector, int64_t size, TfLiteFusedActivation activation, float* result) {
  auto apply = [&](auto fn) {
    for (int64_t i = 0; i < size; ++i) result[i] = fn(vector[i]);
  };
  switch (activation) {
    case kTfLiteActRelu: apply([](float x) { return std::max(0.0f, x); }); return;
    case kTfLiteActReluN1To1: apply([](float x) { return std::min(1.0f, std::max(-1.0f, x)); }); return;
    case kTfLiteActRelu6: apply([](float x) { return std::min(6.0f, std::max(0.0f, x)); }); return;
    case kTfLiteActTanh: apply([](float x) { return std::tanh(x); }); return;
    case kTfLiteActSignBit: apply([](float x) { return std::signbit(x) ? 1.0f : 0.0f; }); return;
    case kTfLiteActSigmoid: apply([](float x) { return 1.0f / (1.0f + std::exp(-x)); }); return;
    default:
      // kTfLiteActNone lands here too; memmove is used because the buffers may overlap, and the
      // copy is skipped when they are the same buffer.
      if (result != vector) std::memmove(result, vector, static_cast<size_t>(size) * sizeof(float));
      return;
  }
}

}  // namespace tflite::tensor_utils
