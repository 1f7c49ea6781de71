// Mean and variance of a float32 tensor (rank 1 to 8) over a list of int32
// axes (input 1): output 0 the mean, output 1 the variance, both of the
// reduced shape the graph gives (checked, never resized).
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct MomentsParams {
  bool keep_dims;
};

TfLiteRegistration* Register_MOMENTS();

}  // namespace tflite::ops::custom
