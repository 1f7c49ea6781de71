// What the normalization kernels share: the checks of a uint8 operand's
// quantization record, the requantization of their float results, and the
// per-group statistics over a set of axes.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The largest rank the axis-set kernels (layer norm, moments) serve.
constexpr int kMaxNormalizationRank = 8;

// An affine record with at least one scale and one zero point. Failures
// report "<name>_params != nullptr" and the like under `sourceFile`.
TfLiteStatus ensureAffineParams(TfLiteContext* context, const char* sourceFile, const TfLiteTensor* tensor,
                                const char* name);

// out[i] = zeroPoint + (int)roundf(in[i] / scale), clamped to [0, 255].
void requantizeToUint8(const float* input, int64_t count, uint8_t* output, int32_t zeroPoint, float scale);

// Per-group sums of x and x*x: the group (slot) of an element is its
// row-major index over the axes whose `reduced` flag is 0. sum and sumSquares
// hold `slots` entries and are overwritten.
void sumsOverKeptAxes(const float* input, const int* dims, int rank, const uint8_t* reduced, float* sum,
                      float* sumSquares, int64_t slots);

// Turns the sums of groups of groupSize elements into mean and variance
// (mean of squares minus squared mean, in place). With clampVariance the
// variance is kept at 0 or above, so that rounding never makes a constant
// group's variance negative.
void momentsFromSums(float* sumToMean, float* sumSquaresToVariance, int64_t slots, float groupSize, bool clampVariance);

}  // namespace tflite::ops::custom
