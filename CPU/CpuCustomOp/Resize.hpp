// Resizing of channels-last tensors on the kernel interface: the general
// resize (nearest, linear and cubic, rank 4 and 5), bilinear resize and
// nearest-neighbour resize with the align-corners and half-pixel flags.
// Each kernel takes the data and an int32 size tensor holding the output's
// spatial extents; uint8 values are resized as plain numbers.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct ResizeParams {
  bool exclude_outside;          // carried, never applied
  uint32_t transformation_mode;  // 0 half pixel, 1 half pixel (0 for one output), 2 align corners, 3 asymmetric
  uint32_t interpolation_mode;   // 0 nearest, 1 linear, 2 cubic
  uint32_t nearest_mode;         // 0 halves down, 1 halves up, 2 floor, 3 ceil
  bool reserved_flag;
  int32_t reserved_value;
  float cubic_coeff;
};

// The layout of the bilinear and the nearest-neighbour blocks.
struct ResizeBilinearParams {
  bool align_corners;
  bool half_pixel_centers;
  bool reserved_flag;
  int32_t reserved_value;
};
using ResizeNearestNeighborParams = ResizeBilinearParams;

TfLiteRegistration* Register_RESIZE();
TfLiteRegistration* Register_RESIZE_BILINEAR();
TfLiteRegistration* Register_RESIZE_NEAREST_NEIGHBOR();

}  // namespace tflite::ops::custom
