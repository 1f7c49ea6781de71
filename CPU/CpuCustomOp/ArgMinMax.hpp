// The index of the largest (ArgMax) or smallest (ArgMin) element along one
// axis; ties keep the lowest index. Input 1 is the one-element axis tensor.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct ArgMinMaxParams {
  int32_t outputType;  // kTfLiteInt32 or kTfLiteInt64
  bool keepDims;       // keep the reduced dimension as 1
  // Input 0 holds uint32 values: the kernel interface has no uint32 type and
  // passes them as int32, which would order values from 2^31 up as negative.
  bool unsignedInput;
};

TfLiteRegistration* Register_ARG_MAX();
TfLiteRegistration* Register_ARG_MIN();

}  // namespace tflite::ops::custom
