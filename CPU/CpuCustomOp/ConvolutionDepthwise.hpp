// Depthwise 2-D convolution of NHWC tensors on the kernel interface: float,
// uint8 (with a uint8 or a per-channel int8 filter), int8 per-channel,
// hybrid (float activations, int8 filter) and int16. The DepthWiseConv2d
// node fills a DepthwiseConvParams block; the filter comes as
// [1, height, width, out channels].
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The layout of TfLiteDepthwiseConvParams followed by the explicit padding.
struct DepthwiseConvParams : TfLiteDepthwiseConvParams {
  int32_t pad_width;          // columns before the first
  int32_t pad_height;         // rows before the first
  int32_t pad_width_offset;   // columns after the last minus those before
  int32_t pad_height_offset;  // rows after the last minus those before
  uint8_t filter_is_dynamic;  // the filter's data arrives with each execute
};

TfLiteRegistration* Register_DEPTHWISE_CONV();

}  // namespace tflite::ops::custom
