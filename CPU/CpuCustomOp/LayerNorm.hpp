// Layer normalization over a set of axes on the kernel interface. Input 0
// is the int32 axes list, input 1 the data (float32 or uint8, rank 1 to 8),
// inputs 2 and 3 the optional gamma and beta, shaped like the normalized
// axes in list order. Two records share init, free and prepare: the default
// one normalizes any axis set on the caller's thread; the parallel one runs
// a single normalized axis row by row on the worker threads.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct LayerNormParams {
  float epsilon;  // added to the variance before the square root
};

TfLiteRegistration* Register_LAYERNORM();
TfLiteRegistration* Register_LAYERNORM_PARALLEL();

}  // namespace tflite::ops::custom
