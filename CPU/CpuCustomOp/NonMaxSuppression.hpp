// Non-maximum suppression on the kernel interface: for every batch and
// class up to maxBoxesSelected boxes by greedy hard suppression, reported
// as consecutive (batch, class, box) index rows with an optional count.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The non-maximum-suppression node's parameter block.
struct NmsParams {
  float iouThreshold;
  float scoreThreshold;
  // Rows output 0 holds (its first dimension); prepare lowers it to the
  // most rows the selections can fill.
  int32_t maxOutputRows;
  int32_t maxBoxesSelected;  // selections per batch and class
};

TfLiteRegistration* Register_NMS();

}  // namespace tflite::ops::custom
