// Kernels that change a tensor's shape or arrangement without arithmetic:
// pad, constant of shape, shape, strided slice, transpose and split. The
// shape and layout nodes fill these parameter blocks and bind the records.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct PadParams {
  // 0 constant, 1 symmetric mirror (repeats the border element), 2 reflect
  // mirror (does not repeat it), any other value edge (repeats the border).
  int32_t scheme;
};

// The masks of a strided slice; bit k refers to entry k of begin, end and
// strides (the layout of TfLiteStridedSliceParams).
struct StridedSliceParams {
  int32_t begin_mask;
  int32_t end_mask;
  int32_t ellipsis_mask;
  int32_t new_axis_mask;
  int32_t shrink_axis_mask;
};

// The half-open range of input dimensions the shape kernel reports.
struct ShapeParams {
  int32_t start;
  int32_t end;
};

struct SplitVParams {
  int32_t num_splits;
};

TfLiteRegistration* Register_PAD();
TfLiteRegistration* Register_CONSTANT_OF_SHAPE();
TfLiteRegistration* Register_SHAPE();
TfLiteRegistration* Register_STRIDED_SLICE();
TfLiteRegistration* Register_TRANSPOSE();
TfLiteRegistration* Register_SPLIT_V();

}  // namespace tflite::ops::custom
