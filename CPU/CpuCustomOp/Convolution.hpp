// 2-D convolution of NHWC tensors on the kernel interface. The Conv2d node
// fills a ConvParams block and binds the float record (the kernel's own
// packing and blocked product) or, for a uint8 input, the UINT8 record.
#pragma once

#include <cstdint>

#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The layout of TfLiteConvParams followed by the explicit padding, the
// group count and what the node knows about its tensors.
struct ConvParams : TfLiteConvParams {
  int32_t pad_width;          // columns before the first
  int32_t pad_height;         // rows before the first
  int32_t pad_width_offset;   // columns after the last minus those before
  int32_t pad_height_offset;  // rows after the last minus those before
  uint32_t group;
  uint8_t filter_is_dynamic;  // the filter's data arrives with each execute
  uint8_t bias_is_dynamic;
  // The input is uint8: the filter comes as [out, height, width, in / group]
  // instead of [height, width, in / group, out].
  uint8_t uint8_input;
};

TfLiteRegistration* Register_CONV();
TfLiteRegistration* Register_CONV_UINT8();

}  // namespace tflite::ops::custom
