// The region checks RoI pooling and RoI align run before each region:
// a batch index inside the map, non-negative corners in order and, for
// pooling, corners inside the map once scaled. A NaN corner fails them.
#pragma once

#include <cstdint>

#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom::roi {

// Map extents a region is scaled into; null when corners may lie beyond.
struct ScaledBounds {
  float widthScale;
  float heightScale;
  int inWidth;
  int inHeight;
};

inline bool regionPasses(TfLiteContext* context, const char* file, int32_t batchId, int numBatches,
                         const float* roiInfo, const ScaledBounds* bounds) {
  auto fail = [&](const char* text) {
    tflite::internal::ReportNotTrue(context, file, __LINE__, text);
    return false;
  };
  if (!(batchId >= 0)) return fail("batchId >= 0");
  if (!(batchId < numBatches)) return fail("batchId < numBatches");
  static const char* const kNonNegative[4] = {"roiInfo[0] >= 0", "roiInfo[1] >= 0", "roiInfo[2] >= 0",
                                              "roiInfo[3] >= 0"};
  for (int k = 0; k < 4; ++k) {
    if (!(roiInfo[k] >= 0.0f)) return fail(kNonNegative[k]);
  }
  if (bounds != nullptr) {
    if (!(roiInfo[0] * bounds->widthScale <= static_cast<float>(bounds->inWidth)))
      return fail("roiInfo[0] * widthScale <= inWidth");
    if (!(roiInfo[1] * bounds->heightScale <= static_cast<float>(bounds->inHeight)))
      return fail("roiInfo[1] * heightScale <= inHeight");
    if (!(roiInfo[2] * bounds->widthScale <= static_cast<float>(bounds->inWidth)))
      return fail("roiInfo[2] * widthScale <= inWidth");
    if (!(roiInfo[3] * bounds->heightScale <= static_cast<float>(bounds->inHeight)))
      return fail("roiInfo[3] * heightScale <= inHeight");
  }
  if (!(roiInfo[0] <= roiInfo[2])) return fail("roiInfo[0] <= roiInfo[2]");
  if (!(roiInfo[1] <= roiInfo[3])) return fail("roiInfo[1] <= roiInfo[3]");
  return true;
}

}  // namespace tflite::ops::custom::roi
