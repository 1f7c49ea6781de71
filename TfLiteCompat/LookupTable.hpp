// The 256-entry table of an 8-bit element-wise function: every input byte
// dequantized, transformed in float, requantized onto the output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tflite {

// table[byte of v] = clamp(int(round(f(inScale * (v - inZero)) / outScale) +
// outZero)) for every value v of T (uint8 or int8); the rounding is half
// away from zero, the zero point added in single precision.
template <typename T, typename Transform>
void PopulateLookupTable(float inScale, int32_t inZero, float outScale, int32_t outZero, Transform transform,
                         uint8_t table[256]) {
  static_assert(sizeof(T) == 1, "a lookup table serves 8-bit types");
  const float inverseScale = 1.0f / outScale;
  const int32_t lowest = std::numeric_limits<T>::min();
  const int32_t highest = std::numeric_limits<T>::max();
  for (int32_t v = lowest; v <= highest; ++v) {
    const float dequantized = inScale * static_cast<float>(v - inZero);
    const float rescaled = std::round(transform(dequantized) * inverseScale);
    const float shifted = rescaled + static_cast<float>(outZero);
    // Out-of-range and NaN values clamp instead of converting undefinedly.
    int32_t quantized = 0;
    if (shifted >= static_cast<float>(highest)) {
      quantized = highest;
    } else if (shifted <= static_cast<float>(lowest)) {
      quantized = lowest;
    } else if (!std::isnan(shifted)) {
      quantized = static_cast<int32_t>(shifted);
    }
    table[static_cast<uint8_t>(static_cast<T>(v))] =
        static_cast<uint8_t>(static_cast<T>(std::clamp(quantized, lowest, highest)));
  }
}

}  // namespace tflite
