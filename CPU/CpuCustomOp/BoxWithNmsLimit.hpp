// Box-with-NMS-limit on the kernel interface: per batch and class, boxes
// above a score threshold go through greedy suppression with a hard,
// linear or Gaussian score decay; the survivors, limited and sorted by
// class and score, fill fixed-capacity outputs padded past the count.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The box-with-NMS-limit node's parameter block.
struct BoxWithNmsLimitParams {
  float scoreThreshold;      // a candidate enters suppression only above it
  int32_t maxNumDetections;  // per class and per batch; negative for no limit
  int32_t softNmsKernel;     // 0 hard, 1 linear, 2 Gaussian
  float iouThreshold;
  float sigma;
  float nmsScoreThreshold;  // decayed candidates below it are dropped
  // Written by every invoke: the rows written, never more than the
  // outputs hold.
  int32_t outputRowCount;
};

TfLiteRegistration* Register_BOX_WITH_NMS_LIMIT();

}  // namespace tflite::ops::custom
