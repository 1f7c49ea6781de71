// Fully connected on the kernel interface: output = activation(input ·
// filterᵀ + bias), the filter [num_units, input_size], the input read as
// rows of input_size values. Float32 and uint8 operations are served; the
// other quantized, hybrid, sparse and shuffled forms are refused at prepare.
#pragma once

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The layout of TfLiteFullyConnectedParams.
struct FullyConnectedParams : TfLiteFullyConnectedParams {};

TfLiteRegistration* Register_FULLY_CONNECTED();

}  // namespace tflite::ops::custom
