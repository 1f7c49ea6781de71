// Multi-class NMS on the kernel interface: per batch, up to maxNumBoxes
// boxes over all classes by greedy hard suppression within each class, on
// a bounded candidate pool refilled when it runs dry; per-box feature rows
// of extra inputs follow the selected boxes.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The multi-class NMS node's parameter block.
struct MulticlassNmsParams {
  float iouThreshold;
  float scoreThreshold;
  float softNmsSigma;   // not read by the kernel
  int32_t maxNumBoxes;  // dimension 1 of output 0
};

TfLiteRegistration* Register_MULTICLASS_NMS();

}  // namespace tflite::ops::custom
