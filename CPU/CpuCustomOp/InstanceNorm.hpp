// Instance normalization of channels-last [N, W, C] or [N, H, W, C]
// tensors: per batch item and channel, statistics over the spatial
// positions. Input 1 is gamma, input 2 the optional beta (1 or C values).
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct InstanceNormParams {
  float epsilon;
  bool normalize_variance;  // false: y = x - mean, gamma and beta unused
};

TfLiteRegistration* Register_INSTANCENORM();

}  // namespace tflite::ops::custom
