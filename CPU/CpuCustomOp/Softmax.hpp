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

}  // namespace tflite::ops::custom
