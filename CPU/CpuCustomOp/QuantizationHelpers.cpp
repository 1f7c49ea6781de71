/*
 * Implements the shared conversion helpers: half/float conversion on raw bits through memcpy,
 * ldexp and frexp, the check of per-axis scales and zero points against a shape, and rounding a
 * scaled value into a clamped integer range. GetPerAxisParams is meant to follow a true
 * HasPerAxisParams, which is what guarantees the scale array exists.
 */
#include "CPU/CpuCustomOp/QuantizationHelpers.hpp"

#include <cmath>
#include <cstring>

#include "TfLiteCompat/CppMath.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/QuantizationHelpers"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  float magnitude = 0.0f;
  if (exponent == 0) {
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);  // zero or subnormal
  } else if (exponent == 0x1F) {
    magnitude = mantissa == 0 ? INFINITY : NAN;
  } else {
    // Normal halves are (1024 + mantissa) × 2^(exponent − 25), that is (1 + mantissa/1024) ×
    // 2^(exponent − 15); 0x3C00 has exponent 15 and mantissa 0, giving 1024 × 2^-10 = 1.0.
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  uint32_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  bits |= sign;
  float result = 0.0f;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

uint16_t FloatToHalf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  if (std::isnan(value)) return static_cast<uint16_t>(sign | 0x7E00u);
  const float magnitude = std::fabs(value);
  // 65520 lies halfway between the largest half, 65504, and 65536; ties to even round it up, so it
  // and anything larger become infinity.
  if (magnitude >= 65520.0f) return static_cast<uint16_t>(sign | 0x7C00u);
  if (magnitude < std::ldexp(1.0f, -14)) {
    // Subnormal halves are multiples of 2^-24; nearbyint rounds ties to even.
    const auto steps = static_cast<uint32_t>(std::nearbyint(std::ldexp(magnitude, 24)));
    return static_cast<uint16_t>(sign | steps);  // 1024 steps carry into the smallest normal
  }
  int exponent = 0;
  const float fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
  auto mantissa = static_cast<uint32_t>(std::nearbyint(std::ldexp(fraction, 11)));  // 1024..2048
  // Example: 1.0 is 0.5 × 2^1, so mantissa is 1024 and biased 15, giving 0x3C00; a mantissa
  // rounded up to 2048 moves into the next binade.
  int biased = exponent - 1 + 15;
  if (mantissa == 2048) {
    mantissa = 1024;
    ++biased;
  }
  if (biased >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(biased) << 10) | (mantissa & 0x3FFu));
}

bool HasPerAxisParams(const TfLiteTensor* tensor) {
  if (tensor->quantization.type != kTfLiteAffineQuantization) return false;
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(tensor->quantization.params);
  return affine != nullptr && affine->scale != nullptr && affine->scale->size > 1;
}

TfLiteStatus GetPerAxisParams(TfLiteContext* context, const char* op, const TfLiteTensor* quantized,
                              const TfLiteTensor* shaped, PerAxisParams* params) {
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(quantized->quantization.params);
  const int axis = affine->quantized_dimension;
  const int rank = NumDimensions(shaped);
  if (axis < 0 || axis >= rank) {
    TF_LITE_KERNEL_LOG(context, "%s %s quantized dimension %d is not below the rank %d.", TF_LITE_SOURCE_FILE, op, axis,
                       rank);
    return kTfLiteError;
  }
  const int extent = SizeOfDimension(shaped, axis);
  const int zeroPoints = affine->zero_point == nullptr ? 0 : affine->zero_point->size;
  if (affine->scale->size < extent || zeroPoints < extent) {
    TF_LITE_KERNEL_LOG(context, "%s %s has %d scales and %d zero points for %d indices of dimension %d.",
                       TF_LITE_SOURCE_FILE, op, affine->scale->size, zeroPoints, extent, axis);
    return kTfLiteError;
  }
  params->scales = affine->scale->data;
  params->zeroPoints = affine->zero_point->data;
  // A zero extent here, or a zero product of later extents for inner below, is replaced by 1 so
  // ChannelOf never divides by zero; such a tensor has no elements.
  params->channels = extent > 0 ? extent : 1;
  params->inner = 1;
  // Example: shape [2, 3, 4] quantized on axis 1 gives channels 3 and inner 4, so flat offset 17
  // lies in channel (17 / 4) % 3 = 1.
  for (int d = axis + 1; d < rank; ++d) params->inner *= SizeOfDimension(shaped, d);
  if (params->inner == 0) params->inner = 1;
  return kTfLiteOk;
}

int32_t QuantizeValue(double scaled, int32_t zeroPoint, int32_t low, int32_t high) {
  // The sum is formed in 64 bits, so no zero point overflows it; scaled 2.5, zero point 10 and
  // range [0, 255] round to 3 and return 13.
  const int64_t value = static_cast<int64_t>(SaturatingCastToInt32(std::round(scaled))) + zeroPoint;
  if (value <= low) return low;
  if (value >= high) return high;
  return static_cast<int32_t>(value);
}

}  // namespace tflite::ops::custom
