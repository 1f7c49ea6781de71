// A small kernel written on the kernel interface alone, used as a fixture:
// output = input * input + input, computed through one scratch temporary.
// One float input, one float output of the same shape.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

TfLiteRegistration* Register_SAMPLE();

}  // namespace tflite::ops::custom
