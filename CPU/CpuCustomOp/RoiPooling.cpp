// RoI max pooling: each region of an NHWC map, scaled into map pixels and
// rounded to whole pixels, is split into outputHeight x outputWidth bins
// and each bin keeps its channel maxima (an empty bin gives 0).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "CPU/CpuCustomOp/RoiRegion.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

// This name is also passed to the roi helpers as the file under which their failed checks are
// reported.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/roi_pooling"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace roi_pooling {

namespace {

// The output is resized to [regions, tile height, tile width, map channels]. The tile height and
// width come from the output's own current dims, so they must already be set before prepare.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  roi::RegionTensors t;
  TF_LITE_ENSURE_STATUS(roi::fetchRegionTensors(context, TF_LITE_SOURCE_FILE, node, &t));
  // These are references into t: input, regions, batch index per region and output.
  const auto& [input, roi, batchSplit, output] = t;
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32);
  TF_LITE_ENSURE(context, roi->type == kTfLiteFloat32);
  TF_LITE_ENSURE(context, batchSplit->type == kTfLiteInt32);
  TF_LITE_ENSURE(context, output->type == input->type);
  TF_LITE_ENSURE_STATUS(roi::checkRegionRanks(context, TF_LITE_SOURCE_FILE, t));
  TF_LITE_ENSURE_STATUS(roi::checkRegionTable(context, TF_LITE_SOURCE_FILE, t));
  const auto& params = *static_cast<const RoiPoolingParams*>(node->builtin_data);
  TF_LITE_ENSURE_STATUS(roi::checkTileAndRatios(context, TF_LITE_SOURCE_FILE, t, params));
  return detection::resizeOutput(
      context, output,
      {SizeOfDimension(roi, 0), SizeOfDimension(output, 1), SizeOfDimension(output, 2), SizeOfDimension(input, 3)});
}

// Returns false at the first region that fails its checks. Tiles of earlier regions stay written.
bool runRoiPooling(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* roi,
                   const TfLiteTensor* batchSplit, TfLiteTensor* output, float heightRatio, float widthRatio) {
  const int numBatches = SizeOfDimension(input, 0);
  const int inHeight = SizeOfDimension(input, 1);
  const int inWidth = SizeOfDimension(input, 2);
  const int inDepth = SizeOfDimension(input, 3);
  const int numRois = SizeOfDimension(roi, 0);
  const int outputHeight = SizeOfDimension(output, 1);
  const int outputWidth = SizeOfDimension(output, 2);
  // Corners are divided by the ratios. For example, widthRatio 16 gives scale 0.0625, so corner x
  // = 100 becomes 6.25 and rounds to 6.
  const roi::ScaledBounds bounds{1.0f / widthRatio, 1.0f / heightRatio, inWidth, inHeight};
  const float* inData = GetTensorData<float>(input);
  const float* roiData = GetTensorData<float>(roi);
  const int32_t* batches = GetTensorData<int32_t>(batchSplit);
  float* out = GetTensorData<float>(output);
  for (int r = 0; r < numRois; ++r) {
    // Each row holds x1, y1, x2, y2, with x first, unlike the crop-resize box layout.
    const float* roiInfo = roiData + static_cast<size_t>(r) * 4;
    const int32_t b = batches[r];
    if (!roi::regionPasses(context, TF_LITE_SOURCE_FILE, b, numBatches, roiInfo, &bounds)) return false;
    // The checks keep every scaled corner inside [0, extent].
    const int x1 = static_cast<int>(std::round(roiInfo[0] * bounds.widthScale));
    const int y1 = static_cast<int>(std::round(roiInfo[1] * bounds.heightScale));
    const int x2 = static_cast<int>(std::round(roiInfo[2] * bounds.widthScale));
    const int y2 = static_cast<int>(std::round(roiInfo[3] * bounds.heightScale));
    // Corners are inclusive, hence the + 1. The max keeps at least one pixel when the corners
    // round to the same value.
    const int roiWidth = std::max(x2 - x1 + 1, 1);
    const int roiHeight = std::max(y2 - y1 + 1, 1);
    // For example, a region 7 pixels wide over 3 bins gives a step of 2.33. Bin 0 spans floor(x1)
    // to ceil(x1 + 2.33), which is 3 pixels. Neighbouring bins can share an edge pixel.
    const float wStep = static_cast<float>(roiWidth) / static_cast<float>(outputWidth);
    const float hStep = static_cast<float>(roiHeight) / static_cast<float>(outputHeight);
    const float* image = inData + static_cast<size_t>(b) * inHeight * inWidth * inDepth;
    for (int i = 0; i < outputHeight; ++i) {
      // A corner may scale to exactly the extent, so bin edges are clamped to the map. A bin whose
      // start meets its end reads nothing and yields 0.
      const int hStart = std::min(static_cast<int>(std::floor(static_cast<float>(y1) + i * hStep)), inHeight);
      const int hEnd = std::min(static_cast<int>(std::ceil(static_cast<float>(y1) + (i + 1) * hStep)), inHeight);
      for (int j = 0; j < outputWidth; ++j) {
        const int wStart = std::min(static_cast<int>(std::floor(static_cast<float>(x1) + j * wStep)), inWidth);
        const int wEnd = std::min(static_cast<int>(std::ceil(static_cast<float>(x1) + (j + 1) * wStep)), inWidth);
        for (int c = 0; c < inDepth; ++c) {
          float best = 0.0f;
          bool any = false;
          for (int h = hStart; h < hEnd; ++h) {
            for (int w = wStart; w < wEnd; ++w) {
              const float v = image[(static_cast<size_t>(h) * inWidth + w) * inDepth + c];
              // The first value is taken unconditionally, so a bin of all-negative values keeps
              // its true maximum rather than 0.
              if (!any || v > best) best = v;
              any = true;
            }
          }
          *out++ = best;
        }
      }
    }
  }
  return true;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  // The only check repeated from prepare is the element type. Region checks run inside
  // runRoiPooling.
  if (input->type != kTfLiteFloat32) return kTfLiteError;
  const auto& params = *static_cast<const RoiPoolingParams*>(node->builtin_data);
  return runRoiPooling(context, input, GetInput(context, node, 1), GetInput(context, node, 2),
                       GetOutput(context, node, 0), params.heightRatio, params.widthRatio)
             ? kTfLiteOk
             : kTfLiteError;
}

}  // namespace

}  // namespace roi_pooling

// Prepare and invoke are the only callbacks. The static object keeps the returned pointer valid.
TfLiteRegistration* Register_ROI_POOLING() {
  static TfLiteRegistration registration = {nullptr, nullptr, roi_pooling::Prepare, roi_pooling::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
