// Detection output on the kernel interface: decodes anchor-relative box
// encodings, filters by score and suppresses overlaps per class (regular
// mode, a bounded candidate pool) or per anchor over its best class (fast
// mode), for float32 and uint8 scores.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The detection-output node's parameter block.
struct DetectionOutputParams {
  float scaleYScalar;
  float scaleXScalar;
  float scaleHScalar;
  float scaleWScalar;
  int32_t maxNumDetections;        // per batch (regular) or before class expansion (fast)
  int32_t maxClassesPerDetection;  // fast mode: classes written per detection
  int32_t detectionsPerClass;      // regular mode: per-class cap, negative for none
  float scoreThresholdScalar;
  float ioUThresholdScalar;
  bool outputBackground;  // class indices as they are; clear: minus one
  uint32_t backgroundClassIdx;
  bool nmsType;        // set: regular mode; clear: fast mode
  bool shareLocation;  // one box encoding per anchor
  float nmsEta;
  bool useBgInNms;
};

TfLiteRegistration* Register_DETECTION_OUTPUT();

}  // namespace tflite::ops::custom
