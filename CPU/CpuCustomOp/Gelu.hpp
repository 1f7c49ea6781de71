// Gaussian error linear unit in its exact erf form,
// y = x (1 + erf(x / sqrt(2))) / 2, for float32 and uint8 (through float).
// Reads no parameter.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_GELU();

}  // namespace tflite::ops::custom
