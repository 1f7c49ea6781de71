// Vector helpers of the hybrid kernels (float activations, int8 weights).
#pragma once

#include <cstdint>

namespace tflite::tensor_utils {

// Quantizes `size` floats to int8 on their own range widened to hold 0:
// scale = (max - min) / 255 and a zero point nudged into [-128, 127], then
// q = clamp(round(zero point + value / scale)). All-equal values (a range of
// zero) give zeros with scale 1 and zero point 0.
void AsymmetricQuantizeFloats(const float* values, int size, int8_t* quantizedValues, float* scalingFactor,
                              int32_t* offset);

}  // namespace tflite::tensor_utils
