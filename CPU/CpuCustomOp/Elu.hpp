// Exponential linear unit: y = x for x >= 0, alpha (e^x - 1) below 0. The
// Elu node's record serves float32 and uint8 (through float); the neuron
// record serves float32 only.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct EluParams {
  float alpha;
};

TfLiteRegistration* Register_ELU();
// Reads alpha of ElementWiseNeuronParams.
TfLiteRegistration* Register_ELU_NEURON();

}  // namespace tflite::ops::custom
