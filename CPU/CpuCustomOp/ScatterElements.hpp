// Scatter of single elements: the output is a copy of the data, and every
// update is applied to the output element at the update's own coordinates
// with the one along `axis` replaced by its index value (replace, add or
// multiply). Data, updates and output share one type and rank (at most 4).
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/RuntimeShape.hpp"

namespace tflite::ops::custom {

struct ScatterElementsParams {
  int32_t axis;       // 0 .. rank - 1
  int32_t reduction;  // 0 replace, 1 add, 2 multiply
};

TfLiteRegistration* Register_SCATTER_ELEMENTS();

namespace scatter_elements {

// The computation for element type T (int8, uint8, int32, float32, int64)
// and index type Index (int32, uint32). An axis outside the rank prints
// "Wrong axis provided\n" and a reduction code outside 0..2 "Wrong
// reduction provided\n" on standard output, once per update, and that
// update is dropped; so is an index value outside the axis. The kernel's
// prepare and invoke refuse all three before they get here.
template <typename T, typename Index>
void ScatterElements(const RuntimeShape& indicesShape, const Index* indices, const T* updates,
                     const RuntimeShape& outputShape, const T* data, T* output, int axis, int reduction);

}  // namespace scatter_elements

}  // namespace tflite::ops::custom
