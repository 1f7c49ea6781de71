// Softplus log(1 + e^(beta x)) / beta element by element for float32, with
// a threshold above which the input passes unchanged (a negative threshold
// sends every element through the formula).
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct SoftplusParams {
  float beta;
  float threshold;
};

TfLiteRegistration* Register_SOFTPLUS();
// Reads beta and threshold of ElementWiseNeuronParams.
TfLiteRegistration* Register_SOFTPLUS_NEURON();

}  // namespace tflite::ops::custom
