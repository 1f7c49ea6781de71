// Parameter blocks of the 2-D and 3-D transposed convolutions: the
// TransposeConv2d and TransposeConv3d nodes fill them, the transposed
// convolution kernels read them.
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/Pooling3d.hpp"  // Padding3DValues, shared by the 3-D kernels
#include "TfLiteCompat/BuiltinOpData.h"

namespace tflite::ops::custom {

struct TransposeConvParams {
  TfLitePadding padding;  // not read: the explicit values below count
  int32_t stride_width;
  int32_t stride_height;
  int32_t pad_width;          // columns before the first
  int32_t pad_height;         // rows before the first
  int32_t pad_width_offset;   // columns after the last minus those before
  int32_t pad_height_offset;  // rows after the last minus those before
  uint32_t group;
  int32_t output_padding_height;
  int32_t output_padding_width;
  uint8_t filter_is_dynamic;  // the weights' data arrives with each execute
};

struct Conv3dTransposeParams {
  TfLitePadding padding;
  int32_t stride_width;
  int32_t stride_height;
  int32_t stride_depth;
  int32_t dilation_width_factor;
  int32_t dilation_height_factor;
  int32_t dilation_depth_factor;
  uint32_t group;  // at most 1
  int32_t output_padding_height;
  int32_t output_padding_width;
  int32_t output_padding_depth;
  uint8_t reserved;
  TfLiteFusedActivation activation;
  // Unlike Conv3dParams, the offsets hold the padding after the last
  // element itself, not its difference to the padding before.
  Padding3DValues padding_values;
};

}  // namespace tflite::ops::custom
