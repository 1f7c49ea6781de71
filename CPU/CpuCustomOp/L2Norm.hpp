// L2 normalization: every element divided by the Euclidean norm of the
// elements that share its position on the other axes. Along one axis (the
// parameter; float32 and uint8) epsilon bounds the norm; over a set of axes
// (an int32 tensor as input 1; float32, 4-D) epsilon bounds the squared norm.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct L2normParams {
  int32_t axis;
  float epsilon;
};

TfLiteRegistration* Register_L2NORM();

}  // namespace tflite::ops::custom
