// Logistic function 1 / (1 + e^-x) element by element: float32, and the
// 8-bit types through a 256-entry table built at prepare from the tensors'
// quantization. Reads no parameter block.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_SIGMOID();

}  // namespace tflite::ops::custom
