// Region-proposal generation on the kernel interface: anchors laid over
// every feature-map cell, moved by predicted deltas, clipped to the image,
// filtered by size and thinned by hard suppression; the proposals of all
// batches go into fixed-capacity outputs, padded past the count.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The generate-proposals node's parameter block.
struct GenerateProposalsParams {
  float heightStride;
  float widthStride;
  int32_t preNmsTopN;   // boxes kept by score before the size filter; <= 0 keeps all
  int32_t postNmsTopN;  // proposals kept per batch; negative keeps all
  float iouThreshold;
  float minSize;
  bool useNchw;  // never set by the node; only NHWC data is served
  // Written by every invoke: the proposals written, never more than the
  // outputs hold.
  int32_t outputRowCount;
  bool bboxXformClip;  // caps dw and dh at ln(62.5)
};

TfLiteRegistration* Register_GENERATE_PROPOSALS();

}  // namespace tflite::ops::custom
