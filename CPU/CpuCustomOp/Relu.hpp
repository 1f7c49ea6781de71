// Rectified linear unit on the kernel interface for float32 and uint8; the
// uint8 path also carries values from the input's quantization into the
// output's. Reads no parameter block.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_RELU();

}  // namespace tflite::ops::custom
