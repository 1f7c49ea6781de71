// Hard sigmoid max(0, min(1, alpha x + beta)) element by element for
// float32, with alpha and beta of the element-wise neuron block.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_HARD_SIGMOID();

}  // namespace tflite::ops::custom
