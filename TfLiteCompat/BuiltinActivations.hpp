// Builtin activation kernels the node layer binds directly: tanh and hard
// swish for float32 and uint8, log-softmax over the last dimension for
// float32. Each keeps the builtin operator's semantics for those types.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::builtin {

// uint8 through a 256-entry table built from the input's and output's
// quantization.
TfLiteRegistration* Register_TANH();
// uint8 in 16-bit fixed point: x * relu6(x + 3) / 6 with the output
// rescaled once.
TfLiteRegistration* Register_HARD_SWISH();
// x - max - log(sum(exp(x - max))) along the last dimension.
TfLiteRegistration* Register_LOG_SOFTMAX();

}  // namespace tflite::ops::builtin
