// Vector helpers of the hybrid kernels (float activations, int8 weights).
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"

namespace tflite::tensor_utils {

// Quantizes `size` floats to int8 on their own range widened to hold 0:
// scale = (max - min) / 255 and a zero point nudged into [-128, 127], then
// q = clamp(round(zero point + value / scale)). All-equal values (a range of
// zero) give zeros with scale 1 and zero point 0.
void AsymmetricQuantizeFloats(const float* values, int size, int8_t* quantizedValues, float* scalingFactor,
                              int32_t* offset);

// Quantizes `size` floats to int8 symmetrically around 0: scale =
// max(|min|, |max|) / 127 over the values' own range, q = clamp(round(value
// / scale), -127, 127). All-zero values give zeros with scale 1.
void SymmetricQuantizeFloats(const float* values, int size, int8_t* quantizedValues, float* scalingFactor);

// One row of `size` values per batch, each quantized on its own: with
// `asymmetric` by AsymmetricQuantizeFloats (offsets[b] its zero point),
// else by SymmetricQuantizeFloats (offsets unused, may be null).
void BatchQuantizeFloats(const float* values, int batches, int size, int8_t* quantizedValues, float* scalingFactors,
                         int32_t* offsets, bool asymmetric);

bool IsZeroVector(const float* values, int64_t size);

// result[i] = activation(vector[i]) for the fused activations of the hybrid
// kernels (none, relu, relu -1..1, relu6, tanh, sign bit, sigmoid); any other
// code leaves the values as they are. vector and result may be the same.
void ApplyActivationToVector(const float* vector, int64_t size, TfLiteFusedActivation activation, float* result);

}  // namespace tflite::tensor_utils
