// 2-D transposed convolution of NHWC tensors (float32, uint8, int8, int16)
// on the kernel interface. The TransposeConv2d node fills a
// TransposeConvParams block and binds Register_TRANSPOSE_CONV with the
// kernel inputs: 0 the output shape (int32, 4 values), 1 the weights, 2 the
// input, 3 the bias (optional).
//
// Weights: [out, KH, KW, in] for group 1; for a larger group the
// operation's own [KH, KW, in, out / group] (float32, or a uint8 input
// with uint8 or int8 weights).
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct TransposeConvParams {
  // kTfLitePaddingSame when any pad amount is non-zero; not read.
  TfLitePadding padding;
  int32_t stride_width;
  int32_t stride_height;
  // width = left pad, height = top pad, the offsets end minus begin.
  TfLitePaddingValues padding_values;
  uint32_t group;
  int32_t output_padding_height;
  int32_t output_padding_width;
  // Set by the node when the weights are not a STATIC tensor: they are
  // transposed again before every invoke.
  bool dynamic_weights;
};

TfLiteRegistration* Register_TRANSPOSE_CONV();

}  // namespace tflite::ops::custom
