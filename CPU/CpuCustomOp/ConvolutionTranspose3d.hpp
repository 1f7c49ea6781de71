// 3-D transposed convolution of float32 NDHWC tensors on the kernel
// interface. The TransposeConv3d node fills a Conv3dTransposeParams block
// and binds Register_CONV3D_TRANSPOSE with the kernel inputs: 0 the output
// shape (int32, 5 values), 1 the filter [KD, KH, KW, in, out], 2 the input,
// 3 the bias (optional).
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/Pooling3d.hpp"
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct Conv3dTransposeParams {
  // kTfLitePaddingSame when any pad amount is non-zero; not read.
  TfLitePadding padding;
  int32_t stride_width;
  int32_t stride_height;
  int32_t stride_depth;
  int32_t dilation_width_factor;
  int32_t dilation_height_factor;
  int32_t dilation_depth_factor;
  // At most 1; not read.
  uint32_t group;
  int32_t output_padding_height;
  int32_t output_padding_width;
  int32_t output_padding_depth;
  // Set by the node when the filter is not a STATIC tensor: it is
  // transposed again before every invoke.
  bool dynamic_filter;
  TfLiteFusedActivation activation;
  // width, height, depth: the pads before; the three offsets: the pads
  // after (the amounts themselves, not differences).
  Padding3DValues padding_values;
};

TfLiteRegistration* Register_CONV3D_TRANSPOSE();

}  // namespace tflite::ops::custom
