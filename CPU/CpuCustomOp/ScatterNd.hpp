// Scatter of slices addressed by index tuples: the output is a copy of the
// data in which the slice of every tuple (the last indices extent K names
// data axes 0..K-1) is replaced by, added to or multiplied with one slice
// of the updates. uint8 data is requantized into the output's parameters.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct ScatterNdParams {
  int32_t reduction;  // 0 replace, 1 add, 2 multiply
};

TfLiteRegistration* Register_SCATTER_ND();

}  // namespace tflite::ops::custom
