// Batch normalization with folded statistics: y = x * weight[c] + bias[c],
// c the position on the last axis. Float32, and uint8 in integer arithmetic
// with one quantized multiplier. No parameter block.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_BATCHNORM();

}  // namespace tflite::ops::custom
