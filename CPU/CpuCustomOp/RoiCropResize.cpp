// Crop and resize: each box (y1, x1, y2, x2, normalized so that 0 and 1
// are the first and last pixel) of one image of an NHWC batch is resampled
// to the crop size, bilinear or nearest; samples outside the image take
// the extrapolation value.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/roi_crop_resize"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace roi_crop_resize {

namespace {

// Bundles the node's parameter block with its tensors by fixed slot: input 0 is the NHWC image
// batch, 1 the boxes, 2 one batch index per box and 3 the crop size; output 0 receives the crops.
// Both Prepare and Eval build it. Only Prepare checks that the pointers are non-null.
struct OpContext {
  OpContext(TfLiteContext* context, TfLiteNode* node)
      : params(static_cast<const RoiCropResizeParams*>(node->builtin_data)),
        input(GetInput(context, node, 0)),
        roiData(GetInput(context, node, 1)),
        batchIndices(GetInput(context, node, 2)),
        resizeDims(GetInput(context, node, 3)),
        output(GetOutput(context, node, 0)) {}
  const RoiCropResizeParams* params;
  const TfLiteTensor* input;
  const TfLiteTensor* roiData;
  const TfLiteTensor* batchIndices;
  const TfLiteTensor* resizeDims;
  TfLiteTensor* output;
};

// The output is not resized here. Its declared shape must already match what the inputs imply. The
// crop-size tensor is read at this point, so its data must be available at prepare time.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 4);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  OpContext opContext(context, node);
  TF_LITE_ENSURE(context, opContext.input != nullptr && opContext.roiData != nullptr &&
                              opContext.batchIndices != nullptr && opContext.resizeDims != nullptr &&
                              opContext.output != nullptr);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.input), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.roiData), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.batchIndices), 1);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.resizeDims), 1);
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.output), 4);
  TF_LITE_ENSURE(context, opContext.params->interpolationMode == BILINEAR ||
                              opContext.params->interpolationMode == NEAREST_NEIGHBORS);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.roiData->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.batchIndices->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.output->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, opContext.roiData->dims->data[0], opContext.batchIndices->dims->data[0]);
  TF_LITE_ENSURE_EQ(context, opContext.roiData->dims->data[1], 4);
  TF_LITE_ENSURE_EQ(context, NumElements(opContext.resizeDims), 2);
  // The crop size is two 32-bit integers (the op config gives uint32).
  TF_LITE_ENSURE(context, detection::isInt32Wide(opContext.resizeDims));
  // Element 0 is the crop height and element 1 the crop width, as the checks on output dims 1 and
  // 2 below show.
  const int32_t* resizeDims = GetTensorData<int32_t>(opContext.resizeDims);
  TF_LITE_ENSURE(context, resizeDims != nullptr);
  // For example, 3 boxes, a 7 x 7 crop and 16 input channels need an output declared as [3, 7, 7,
  // 16].
  TF_LITE_ENSURE_EQ(context, opContext.output->dims->data[0], opContext.roiData->dims->data[0]);
  TF_LITE_ENSURE_EQ(context, opContext.output->dims->data[1], resizeDims[0]);
  TF_LITE_ENSURE_EQ(context, opContext.output->dims->data[2], resizeDims[1]);
  TF_LITE_ENSURE_EQ(context, opContext.output->dims->data[3], opContext.input->dims->data[3]);
  return kTfLiteOk;
}

// Sample position along one axis of a crop of `crop` samples.
float samplePosition(int index, int crop, float lo, float hi, float scale, int extent) {
  const float last = static_cast<float>(extent - 1);
  // With more than one sample, positions run evenly from lo * last. For example, extent 11 (last
  // 10), lo 0.2, hi 0.6 and crop 5 give scale (0.6 - 0.2) * 10 / 4 = 1 and positions 2, 3, 4, 5,
  // 6.
  if (crop > 1) return static_cast<float>(index) * scale + lo * last;
  // A crop of one sample takes the box's midpoint, computed in double: lo 0.2, hi 0.6 and last 10
  // give 0.5 * 0.8 * 10 = 4.
  return static_cast<float>(0.5 * static_cast<double>(lo + hi) * static_cast<double>(last));
}

// y and x must lie in [0, last row] and [0, last column]; the caller skips every other position.
// Pixel (row, column), channel c of one image sits at (row * width + column) * depth + c.
float sampleBilinear(const float* image, int imageWidth, int imageHeight, int depth, float y, float x, int c) {
  const int top = static_cast<int>(std::floor(y));
  // On the last row, top + 1 would leave the image. Clamping reuses the same row, and yLerp is
  // then 0, so that row adds nothing. For example, y = 2.25 gives top 2, bottom 3 and yLerp 0.25.
  const int bottom = std::min(top + 1, imageHeight - 1);
  const int left = static_cast<int>(std::floor(x));
  const int right = std::min(left + 1, imageWidth - 1);
  const float yLerp = y - static_cast<float>(top);
  const float xLerp = x - static_cast<float>(left);
  auto v = [&](int row, int column) { return image[(static_cast<size_t>(row) * imageWidth + column) * depth + c]; };
  // The four weights sum to 1. Floating-point addition is not associative, so reordering these
  // terms can change the low bits of the result.
  return ((v(bottom, left) * yLerp * (1 - xLerp) + v(top, left) * (1 - yLerp) * (1 - xLerp)) +
          v(top, right) * (1 - yLerp) * xLerp) +
         v(bottom, right) * yLerp * xLerp;
}

// Output is written strictly in box, row, column, channel order through one advancing pointer.
// Each of the three per-sample branches must advance it by exactly depth.
TfLiteStatus runRoiCropResize(const OpContext& op) {
  const int imageHeight = SizeOfDimension(op.input, 1);
  const int imageWidth = SizeOfDimension(op.input, 2);
  const int depth = SizeOfDimension(op.input, 3);
  const int numBoxes = SizeOfDimension(op.roiData, 0);
  const int cropHeight = SizeOfDimension(op.output, 1);
  const int cropWidth = SizeOfDimension(op.output, 2);
  const float* in = GetTensorData<float>(op.input);
  const float* boxes = GetTensorData<float>(op.roiData);
  const int32_t* batchIndices = GetTensorData<int32_t>(op.batchIndices);
  float* out = GetTensorData<float>(op.output);
  const float lastRow = static_cast<float>(imageHeight - 1);
  const float lastColumn = static_cast<float>(imageWidth - 1);
  for (int i = 0; i < numBoxes; ++i) {
    const float* box = boxes + static_cast<size_t>(i) * 4;
    // Eval has already confirmed that every batch index lies in [0, batch).
    const float* image = in + static_cast<size_t>(batchIndices[i]) * imageHeight * imageWidth * depth;
    // Corner order is not checked: y2 < y1 gives a negative scale, and the crop comes out flipped.
    // A crop of one row leaves the scale at 0 because samplePosition then uses the midpoint.
    const float heightScale = cropHeight > 1 ? (box[2] - box[0]) * lastRow / static_cast<float>(cropHeight - 1) : 0;
    const float widthScale = cropWidth > 1 ? (box[3] - box[1]) * lastColumn / static_cast<float>(cropWidth - 1) : 0;
    for (int y = 0; y < cropHeight; ++y) {
      const float inY = samplePosition(y, cropHeight, box[0], box[2], heightScale, imageHeight);
      for (int x = 0; x < cropWidth; ++x) {
        const float inX = samplePosition(x, cropWidth, box[1], box[3], widthScale, imageWidth);
        // Written as "inside" so that a NaN position counts as outside.
        if (!(inY >= 0 && inY <= lastRow && inX >= 0 && inX <= lastColumn)) {
          // Every channel of an outside sample gets the same extrapolation value.
          std::fill(out, out + depth, op.params->extrapolationValue);
          out += depth;
          continue;
        }
        if (op.params->interpolationMode == NEAREST_NEIGHBORS) {
          // std::round sends halves away from zero, so 2.5 picks row 3.
          const int row = std::min(imageHeight - 1, static_cast<int>(std::round(inY)));
          const int column = std::min(imageWidth - 1, static_cast<int>(std::round(inX)));
          const float* pixel = image + (static_cast<size_t>(row) * imageWidth + column) * depth;
          // std::copy returns the end of what it wrote, which advances out by depth.
          out = std::copy(pixel, pixel + depth, out);
          continue;
        }
        for (int c = 0; c < depth; ++c) *out++ = sampleBilinear(image, imageWidth, imageHeight, depth, inY, inX, c);
      }
    }
  }
  return kTfLiteOk;
}

// Batch indices are checked before any output is written, so a bad index leaves the output
// untouched.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const OpContext opContext(context, node);
  const int batch = SizeOfDimension(opContext.input, 0);
  const int numBoxes = SizeOfDimension(opContext.batchIndices, 0);
  const int32_t* batchIndices = GetTensorData<int32_t>(opContext.batchIndices);
  for (int i = 0; i < numBoxes; ++i) {
    if (batchIndices[i] < 0 || batchIndices[i] >= batch) {
      TF_LITE_KERNEL_LOG(context, "Invalid batch index value at index %d", i);
      return kTfLiteError;
    }
  }
  if (opContext.input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for operation RoiCropResize");
    return kTfLiteError;
  }
  return runRoiCropResize(opContext);
}

}  // namespace

}  // namespace roi_crop_resize

// No init or free functions are registered, so the node keeps no per-node state. The static object
// keeps the returned pointer valid for the whole program.
TfLiteRegistration* Register_ROI_CROP_RESIZE() {
  static TfLiteRegistration registration = {nullptr, nullptr, roi_crop_resize::Prepare, roi_crop_resize::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
