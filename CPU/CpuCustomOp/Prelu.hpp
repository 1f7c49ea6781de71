// Parametric ReLU: y = x where x is positive, alpha * x elsewhere, with
// alpha broadcast against the input (float32 and uint8). Reads no parameter
// block.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_PRELU();

}  // namespace tflite::ops::custom
