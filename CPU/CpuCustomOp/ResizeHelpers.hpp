// What the resize kernels share: the output shape from the size tensor,
// the sampling taps along one axis and the element combines of the linear
// routines.
#pragma once

#include <cmath>
#include <cstdint>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/RuntimeShape.hpp"

namespace tflite::ops::custom {

// The data input, the size input and the output of a resize kernel.
struct ResizeTensors {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* size = nullptr;
  TfLiteTensor* output = nullptr;
};

// Prepare's first steps: the parameter block is present, two inputs and
// one output, and the three tensors.
TfLiteStatus FetchResizeTensors(TfLiteContext* context, const char* file, const TfLiteNode* node,
                                ResizeTensors* tensors);

// The size tensor is rank 1 ("NumDimensions(size)") and int32
// ("size->type").
TfLiteStatus CheckSizeTensor(TfLiteContext* context, const char* file, const TfLiteTensor* size);

// Prepare's last steps: the declared output type must be the input's; a
// constant size tensor fixes the output shape now, any other leaves the
// output dynamic for Eval to size.
TfLiteStatus SizeResizeOutput(TfLiteContext* context, const char* file, const ResizeTensors& tensors, int spatialAxes);

// Eval's first step: a dynamic output is sized to the current size values.
TfLiteStatus SizeDynamicOutput(TfLiteContext* context, const char* file, const ResizeTensors& tensors, int spatialAxes);

// Runs fn(float{}) or fn(uint8_t{}) by the output's type; any other type is
// reported with `typeMessage` (a "%d" format) and refused.
template <typename Fn>
TfLiteStatus DispatchFloatOrUint8(TfLiteContext* context, TfLiteType type, const char* typeMessage, Fn fn) {
  if (type == kTfLiteFloat32) return fn(float{});
  if (type == kTfLiteUInt8) return fn(uint8_t{});
  if (context != nullptr && context->ReportError != nullptr) context->ReportError(context, typeMessage, type);
  return kTfLiteError;
}

// Checks the size tensor (at least `spatialAxes` values, each > 0, reported
// as "size_data[i] > 0") and resizes the output to
// [input batch, size..., input channels].
TfLiteStatus ResizeOutputToSize(TfLiteContext* context, const char* file, const TfLiteTensor* input,
                                const TfLiteTensor* size, TfLiteTensor* output, int spatialAxes);

// The two input samples of linear interpolation along one axis and the
// fraction between them. The lower index is clamped into the input at both
// ends, so a coordinate past the last sample reads the last sample.
struct LinearTap {
  int32_t lower;
  int32_t upper;
  float fraction;
};

inline LinearTap linearTap(float coordinate, int32_t inLength) {
  LinearTap tap{};
  const float lower = std::floor(coordinate);
  const float last = static_cast<float>(inLength - 1);
  tap.lower = static_cast<int32_t>(std::fmin(std::fmax(lower, 0.0f), last));
  tap.upper = static_cast<int32_t>(std::fmin(std::ceil(coordinate), last));
  if (tap.upper < 0) tap.upper = 0;
  tap.fraction = coordinate - static_cast<float>(tap.lower);
  return tap;
}

// Linear combines: products added left to right, each rounded before it is
// added; uint8 sums are truncated toward zero (negative sums give 0).
inline float combineLinear(const float* values, const float* weights, int count) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float product = values[i] * weights[i];
    sum += product;
  }
  return sum;
}

inline uint8_t truncateToUint8(float sum) {
  if (!(sum > 0.0f)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(sum) & 0xFFu);
}

template <typename T>
inline T combineSamples(const float* values, const float* weights, int count) {
  const float sum = combineLinear(values, weights, count);
  if constexpr (sizeof(T) == 1) {
    return truncateToUint8(sum);
  } else {
    return sum;
  }
}

// The bilinear body both linear 4-D routines run for one output pixel.
struct BilinearPixel {
  LinearTap y;
  LinearTap x;
};

template <typename T>
void blendPixel(const T* input, int32_t inWidth, int32_t channels, const BilinearPixel& p, T* output) {
  const float dy = p.y.fraction;
  const float dx = p.x.fraction;
  const float weights[4] = {(1.0f - dy) * (1.0f - dx), (1.0f - dy) * dx, dy * (1.0f - dx), dy * dx};
  const T* r00 = input + (static_cast<int64_t>(p.y.lower) * inWidth + p.x.lower) * channels;
  const T* r01 = input + (static_cast<int64_t>(p.y.lower) * inWidth + p.x.upper) * channels;
  const T* r10 = input + (static_cast<int64_t>(p.y.upper) * inWidth + p.x.lower) * channels;
  const T* r11 = input + (static_cast<int64_t>(p.y.upper) * inWidth + p.x.upper) * channels;
  for (int32_t c = 0; c < channels; ++c) {
    const float values[4] = {static_cast<float>(r00[c]), static_cast<float>(r01[c]), static_cast<float>(r10[c]),
                             static_cast<float>(r11[c])};
    output[c] = combineSamples<T>(values, weights, 4);
  }
}

}  // namespace tflite::ops::custom
