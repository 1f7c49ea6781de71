// Region-of-interest kernels on the kernel interface: max pooling and
// bilinear averaging of NHWC feature-map regions into fixed tiles, crops
// resampled to a fixed size, key points refined from heat maps, and the
// batch permutation that reorders whole rows of the first axis.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// Region coordinates are divided by these ratios (image size over map size).
struct RoiPoolingParams {
  float heightRatio;
  float widthRatio;
};

struct RoiAlignParams {
  float heightRatio;
  float widthRatio;
  int32_t numSamplesY;  // > 0 fixed, otherwise adaptive (ceil of the bin size)
  int32_t numSamplesX;
  bool aligned;          // half-pixel offset; zero-size regions are kept
  bool allowInvalidRoi;  // zero-size regions give zero tiles
};

enum RoiCropResizeInterpolation : uint32_t { BILINEAR = 0, NEAREST_NEIGHBORS = 1 };

struct RoiCropResizeParams {
  uint32_t interpolationMode;
  float extrapolationValue;  // samples outside the image
};

TfLiteRegistration* Register_ROI_POOLING();
TfLiteRegistration* Register_ROI_ALIGN();
TfLiteRegistration* Register_ROI_CROP_RESIZE();
TfLiteRegistration* Register_HEATMAP_MAX_KEYPOINT();
TfLiteRegistration* Register_BATCHPERMUTATION();

}  // namespace tflite::ops::custom
