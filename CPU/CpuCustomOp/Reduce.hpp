// Reductions over a list of axes on the kernel interface: mean, maximum,
// minimum, product and sum. Input 0 is the data, input 1 the int32 axes;
// negative axes count from the end and repeats reduce once.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The reduction nodes' (and the moments node's) parameter block.
struct ReduceParams {
  bool keep_dims;  // keep every reduced dimension as a dimension of size 1
};

TfLiteRegistration* Register_REDUCE_MEAN();
TfLiteRegistration* Register_REDUCE_SUM();
TfLiteRegistration* Register_REDUCE_PROD();
TfLiteRegistration* Register_REDUCE_MAX();
TfLiteRegistration* Register_REDUCE_MIN();

}  // namespace tflite::ops::custom
