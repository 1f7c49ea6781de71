// Box transforms on the kernel interface: per-class deltas applied to
// regions of interest, either rotated boxes (centre, size, angle) with an
// optional image scale and angle bounds, or axis-aligned corner boxes;
// both clip to the image of each row's own batch.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The rotated box transform's parameter block.
struct BboxTransformParams {
  float weights[4];  // x, y, width and height divisors of the deltas
  bool applyScale;   // outputs in the scaled image's units
  bool angleBoundOn;
  int32_t angleBoundLo;
  int32_t angleBoundHi;
  float angleClipThreshold;  // boxes at most this far from upright are clipped as upright
};

// The axis-aligned box transform's parameter block.
struct AxisAlignedBboxTransformParams {
  float weights[4];
};

TfLiteRegistration* Register_BBOX_TRANSFORM();
TfLiteRegistration* Register_AXIS_ALIGNED_BBOX_TRANSFORM();

}  // namespace tflite::ops::custom
