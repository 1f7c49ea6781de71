// The parameter block of the element-wise neuron node, which the neuron
// variants of several activation kernels read.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

struct ElementWiseNeuronParams {
  uint32_t operation;  // 0 ELU ... 8 TANH
  float alpha;
  float beta;
  float minValue;
  float maxValue;
  float threshold;
};

}  // namespace tflite::ops::custom
