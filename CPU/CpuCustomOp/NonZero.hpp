// The coordinates of the non-zero elements of a tensor as 32-bit integers,
// in a fixed-size output with room for every element: the slots after the
// last one listed repeat its coordinates.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct NonZeroParams {
  int32_t indicesLayout;  // 1: one row per dimension; otherwise one row per element
};

TfLiteRegistration* Register_NON_ZERO();

}  // namespace tflite::ops::custom
