// What RoI pooling and RoI align share: the checks of their tensors at
// prepare, and the region checks they run before each region (a batch index
// inside the map, non-negative corners in order and, for pooling, corners
// inside the map once scaled; a NaN corner fails them). Failed checks are
// reported under the kernel's own file name.
#pragma once

#include <cstdint>

#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/KernelUtil.hpp"

namespace tflite::ops::custom::roi {

#define UME_ROI_ENSURE(condition)                                             \
  do {                                                                        \
    if (!(condition)) {                                                       \
      ::tflite::internal::ReportNotTrue(context, file, __LINE__, #condition); \
      return kTfLiteError;                                                    \
    }                                                                         \
  } while (false)

#define UME_ROI_ENSURE_EQ(a, b)                                                      \
  do {                                                                               \
    if ((a) != (b)) {                                                                \
      ::tflite::internal::ReportNotEqual(context, file, __LINE__, #a, #b, (a), (b)); \
      return kTfLiteError;                                                           \
    }                                                                                \
  } while (false)

constexpr int kNumInputs = 3;
constexpr int kNumOutputs = 1;

// The feature map (NHWC), the regions (one row of four corners each), the
// batch index of each region, and the output tiles.
struct RegionTensors {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* roi = nullptr;
  const TfLiteTensor* batchSplit = nullptr;
  TfLiteTensor* output = nullptr;
};

// The parameter block is present and the node has its three inputs and one
// output.
inline TfLiteStatus fetchRegionTensors(TfLiteContext* context, const char* file, TfLiteNode* node, RegionTensors* t) {
  UME_ROI_ENSURE(node->builtin_data != nullptr);
  UME_ROI_ENSURE(NumInputs(node) == kNumInputs);
  UME_ROI_ENSURE(NumOutputs(node) == kNumOutputs);
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &t->input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &t->roi));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &t->batchSplit));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &t->output));
  return kTfLiteOk;
}

// A 4-D map, 2-D regions and a 4-D output.
inline TfLiteStatus checkRegionRanks(TfLiteContext* context, const char* file, const RegionTensors& t) {
  const TfLiteTensor* input = t.input;
  const TfLiteTensor* roi = t.roi;
  const TfLiteTensor* output = t.output;
  UME_ROI_ENSURE_EQ(NumDimensions(input), 4);
  UME_ROI_ENSURE_EQ(NumDimensions(roi), 2);
  UME_ROI_ENSURE_EQ(NumDimensions(output), 4);
  return kTfLiteOk;
}

// Four corners a region and one batch index a region.
inline TfLiteStatus checkRegionTable(TfLiteContext* context, const char* file, const RegionTensors& t) {
  const TfLiteTensor* roi = t.roi;
  const TfLiteTensor* batchSplit = t.batchSplit;
  const int numRois = SizeOfDimension(roi, 0);
  UME_ROI_ENSURE_EQ(SizeOfDimension(roi, 1), 4);
  UME_ROI_ENSURE_EQ(SizeOfDimension(batchSplit, 0), numRois);
  return kTfLiteOk;
}

// Tiles of at least one element, and positive ratios (a region's corners
// are divided by them).
template <typename Params>
TfLiteStatus checkTileAndRatios(TfLiteContext* context, const char* file, const RegionTensors& t,
                                const Params& params) {
  const int outputHeight = SizeOfDimension(t.output, 1);
  const int outputWidth = SizeOfDimension(t.output, 2);
  UME_ROI_ENSURE(outputHeight > 0);
  UME_ROI_ENSURE(outputWidth > 0);
  UME_ROI_ENSURE(params.heightRatio > 0);
  UME_ROI_ENSURE(params.widthRatio > 0);
  return kTfLiteOk;
}

#undef UME_ROI_ENSURE_EQ
#undef UME_ROI_ENSURE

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
