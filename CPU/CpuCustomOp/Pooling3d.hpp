// 3-D average and max pooling of NDHWC tensors (float32, uint8, int16,
// int8) on the kernel interface, on the calling thread. The 3-D pooling
// nodes fill a Pooling3dParams block and bind one of the two records.
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct Padding3DValues {
  int16_t width;
  int16_t height;
  int16_t depth;
  // Padding after the last element minus the padding before the first.
  int16_t width_offset;
  int16_t height_offset;
  int16_t depth_offset;
};

struct Pooling3dParams {
  TfLiteFusedActivation activation;
  TfLitePadding padding_type;
  Padding3DValues padding_values;
  int stride_depth;
  int stride_height;
  int stride_width;
  int filter_depth;
  int filter_height;
  int filter_width;
  // Written by the kernel at every invoke.
  int32_t quantized_activation_min;
  int32_t quantized_activation_max;
  float float_activation_min;
  float float_activation_max;
  // Set by the average node; the 3-D kernels divide by the input elements
  // inside the window whatever it says.
  bool count_pad_for_edges;
};

TfLiteRegistration* Register_POOLING3D_AVG();
TfLiteRegistration* Register_POOLING3D_MAX();

}  // namespace tflite::ops::custom
