// Image kernels on the kernel interface: colour-space conversion of
// four-channel pixels and NV12/NV21 frames to RGB, 1-D correlation of two
// feature maps, glimpse extraction, projective warps and grid sampling.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The three conversions read different fields: ArgbToRgb inputOrder and
// reverseOutput, the frame kernels outputOrder and the output size.
struct ColorSpaceConversionParams {
  uint32_t inputOrder = 0;     // 0 alpha first (A R G B), otherwise alpha last (R G B A)
  bool reverseOutput = false;  // B G R instead of R G B
  uint32_t outputOrder = 0;    // 0 R G B, otherwise B G R
  uint32_t outputHeight = 0;
  uint32_t outputWidth = 0;
};

struct Correlation1dParams {
  uint32_t displacement;  // offsets searched on each side: depth 2 * displacement + 1
  int32_t shift;          // centre of the searched offsets
};

enum GlimpseNoise : int32_t { kGlimpseUniform = 0, kGlimpseGaussianRange = 1, kGlimpseZeros = 2 };

struct ExtractGlimpseParams {
  int32_t size[2];  // glimpse height, width
  bool centered;    // offsets relative to the image centre
  bool normalized;  // offsets scaled by the image size
  int32_t noise;    // GlimpseNoise: fill of the window outside the image
};

enum ProjectionInterpolation : uint32_t { PROJECTION_BILINEAR = 0, PROJECTION_NEAREST_NEIGHBORS = 1 };

struct ImageProjectionTransformParams {
  uint32_t interpolationMode;
};

struct GridsampleParams {
  bool alignCorners;     // -1 and 1 are the corner pixels' centres, not their outer edges
  uint32_t paddingMode;  // 0 zeros, 1 border, 2 reflection
  uint32_t mode;         // 0 bilinear (trilinear in 3-D), 1 nearest
};

TfLiteRegistration* Register_COLOR_SPACE_CONVERSION_ARGB_TO_RGB();
TfLiteRegistration* Register_COLOR_SPACE_CONVERSION_NV12_TO_RGB();
TfLiteRegistration* Register_COLOR_SPACE_CONVERSION_NV21_TO_RGB();
TfLiteRegistration* Register_CORRELATION_1D();
TfLiteRegistration* Register_EXTRACT_GLIMPSE();
TfLiteRegistration* Register_IMAGE_PROJECTION_TRANSFORM();
TfLiteRegistration* Register_GRIDSAMPLE();

}  // namespace tflite::ops::custom
