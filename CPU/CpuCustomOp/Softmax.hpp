// Softmax on the kernel interface: float32 over any axis, uint8 and int8
// over the last axis through a table of exponentials built at prepare.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The softmax node's parameter block.
struct SoftmaxParams {
  double beta;
  int32_t axis;  // in [0, rank); the node resolves a negative axis
};

TfLiteRegistration* Register_SOFTMAX();

namespace softmax {

// One float softmax row of `depth` contiguous elements, as the kernel
// computes each row along the last axis. A row holding a NaN or +inf, or
// only -inf, comes out NaN throughout.
void softmaxRow(const float* in, float* out, int depth, double beta);

}  // namespace softmax

}  // namespace tflite::ops::custom
