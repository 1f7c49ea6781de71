// Clamp of one tensor to a [minimum, maximum] range given in float, for
// float32, int32 and uint8 (requantized onto the output's scale). Two
// records share the code: the ReluMinMax node's block and the element-wise
// neuron node's block.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct ReluMinMaxParams {
  float minValue;
  float maxValue;
};

TfLiteRegistration* Register_RELU_MIN_MAX();
// Reads minValue and maxValue of ElementWiseNeuronParams.
TfLiteRegistration* Register_RELU_MIN_MAX_NEURON();

}  // namespace tflite::ops::custom
