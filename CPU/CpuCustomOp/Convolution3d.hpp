// 3-D convolution of NDHWC tensors on the kernel interface: float32 as a
// packed product, uint8 through float (dequantize, convolve, requantize).
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/Pooling3d.hpp"  // Padding3DValues, shared by the 3-D kernels
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct Conv3dParams {
  TfLitePadding padding;  // not read: the explicit values below count
  int32_t stride_width;
  int32_t stride_height;
  int32_t stride_depth;
  int32_t dilation_width_factor;
  int32_t dilation_height_factor;
  int32_t dilation_depth_factor;
  uint32_t group;  // at most 1
  TfLiteFusedActivation activation;
  // Offsets are padding after minus padding before.
  Padding3DValues padding_values;
};

TfLiteRegistration* Register_CONV3D();

}  // namespace tflite::ops::custom
