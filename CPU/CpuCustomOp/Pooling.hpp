// 2-D average, max and L2 pooling of NHWC tensors on the kernel interface.
// The pooling nodes fill a PoolingParams block and bind one of the three
// records.
#pragma once

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The layout of TfLitePoolParams followed by the average's divisor choice
// and the rounding of the output size.
struct PoolingParams : TfLitePoolParams {
  // Average only: divide by the window clipped to the padded input instead
  // of by the input elements inside it.
  bool count_pad_for_edges;
  // Round the output size up: the last window may overhang the far padding,
  // and the cells beyond it count nowhere.
  bool round_output_up;
};

TfLiteRegistration* Register_POOLING_AVG();
TfLiteRegistration* Register_POOLING_MAX();
TfLiteRegistration* Register_POOLING_L2();

}  // namespace tflite::ops::custom
