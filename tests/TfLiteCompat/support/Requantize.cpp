/*
 * Rescales 8-bit values into another quantization with the header's fixed-point formula, returning
 * the input unchanged when both quantizations agree.
 */
#include "TfLiteCompat/support/Requantize.hpp"

#include <algorithm>
#include <cmath>

#include "TfLiteCompat/QuantizationUtil.hpp"

namespace ume::test {

std::vector<uint8_t> requantizeU8(std::vector<uint8_t> values, Quantization in, Quantization out) {
  const bool differ =
      std::fabs(in.scale - out.scale) > 1e-6f * std::max(in.scale, out.scale) || in.zeroPoint != out.zeroPoint;
  if (!differ) return values;
  int32_t multiplier = 0;
  int shift = 0;
  tflite::QuantizeMultiplier(static_cast<double>(in.scale / out.scale), &multiplier, &shift);
  for (uint8_t& v : values) {
    // The 2^(30 - shift) term adds one half before the arithmetic shift, so the result is rounded
    // rather than truncated.
    const int64_t r = ((int64_t{1} << (30 - shift)) + (int64_t{v} - in.zeroPoint) * multiplier) >> (31 - shift);
    v = static_cast<uint8_t>(std::clamp<int64_t>(out.zeroPoint + r, 0, 255));
  }
  return values;
}

}  // namespace ume::test
