// Local response normalization of 4-D NHWC tensors, float32 and uint8:
// across channels (region 0) or within each channel over a square spatial
// window (region 1).
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct LocalResponseNormParams {
  int32_t radius;
  float bias;
  float alpha;
  float beta;
  uint32_t region;  // 0 across channels, 1 within a channel
};

// Rows of C channels: out[c] = x[c] / (alpha * w + bias)^beta, w the sum of
// squares of channels c - S/2 .. c + S/2 that exist. Window sums are
// differences of the row's running sums, kept in `scratch` (at least
// C + S + 1 floats, reused for every row). `unused` is not read.
void localResponseNormAcrossChannels(const float* input, int64_t rows, int64_t channels, float* output,
                                     int32_t windowSize, float* scratch, int32_t unused, float bias, float alpha,
                                     float beta);

TfLiteRegistration* Register_LOCAL_RESPONSE_NORM();

}  // namespace tflite::ops::custom
