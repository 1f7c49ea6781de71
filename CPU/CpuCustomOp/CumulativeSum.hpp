// Running sums along one axis of a float32, int32 or affine-quantized uint8
// tensor, forwards or backwards, including or excluding the current element.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct CumsumParams {
  int32_t axis;  // negative counts from the last dimension
  bool reverse;
  bool exclusive;
};

TfLiteRegistration* Register_CUMSUM();

}  // namespace tflite::ops::custom
