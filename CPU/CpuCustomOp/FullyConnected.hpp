// Fully connected on the kernel interface: output = activation(input ·
// filterᵀ + bias), the filter [num_units, input_size], the input read as
// rows of input_size values. Besides the float32 and uint8 products the
// node layer uses, the kernel computes int8 and int16 products, float input
// against 8-bit weights (hybrid), sparse weights (float, and 1 x 16 blocks
// of the hybrid product) and shuffled uint8 weights into int16.
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The layout of TfLiteFullyConnectedParams followed by what the node knows
// about its filter.
struct FullyConnectedParams : TfLiteFullyConnectedParams {
  // The filter's data may change from one invoke to the next: nothing
  // derived from it is kept. Otherwise a filter in a kTfLiteMmapRo tensor
  // is read once, at prepare (or at the first invoke when it has no data yet).
  uint8_t filter_is_dynamic;
};

TfLiteRegistration* Register_FULLY_CONNECTED();

}  // namespace tflite::ops::custom
