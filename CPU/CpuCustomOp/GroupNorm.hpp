// Group normalization of channels-last [N, W, C] or [N, H, W, C] float32
// tensors: the channels fall into `group` groups of consecutive channels,
// each normalized over its channels and spatial positions, then scaled and
// shifted per channel (optional gamma and beta, inputs 1 and 2).
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct GroupNormParams {
  float epsilon;
  int32_t group;  // at least 1 and a divisor of the channel count
};

TfLiteRegistration* Register_GROUPNORM();

}  // namespace tflite::ops::custom
