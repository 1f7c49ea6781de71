/*
 * Applies per-class deltas to rotated regions of interest. Prepare checks that rois are [N, 5],
 * deltas [N, 5·C], image info [B, 3] and the optional batch indices [N], then sizes the box output
 * [N, 5·C] and the per-batch counts [B]. Eval hands float32 input to bboxTransformFloat32. That
 * function first validates the angle period and every batch scale. Then, for each row, it divides
 * by its batch's scale, applies each class's delta, wraps the angle, and clips near-upright boxes
 * in corner form before writing centre, size and angle. Rows whose second value is −1 are padding;
 * they are filled with −1 and not counted.
 */
#include "CPU/CpuCustomOp/BoxTransform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/bbox_transform"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace bbox_transform {

namespace {

// Row layout: centre x, centre y, width, height, angle.
constexpr int kRoiDim = 5;
// Widest accepted size delta: ln(1000 / 16).
const double kBboxXformClip = std::log(62.5);
// Converts the radian angle delta to degrees.
constexpr double kDegreesPerRadian = 180.0 / 3.1415927410125732;

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) == 3 || NumInputs(node) == 4);
  TF_LITE_ENSURE(context, NumOutputs(node) == 2);
  const TfLiteTensor* roi = nullptr;
  const TfLiteTensor* bboxDeltas = nullptr;
  const TfLiteTensor* imageInfo = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &roi));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &bboxDeltas));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &imageInfo));
  TfLiteTensor* outputBox = nullptr;
  TfLiteTensor* outputNum = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &outputBox));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &outputNum));
  TF_LITE_ENSURE_EQ(context, NumDimensions(roi), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(bboxDeltas), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(imageInfo), 2);
  const int numRois = SizeOfDimension(roi, 0);
  const int numClasses = SizeOfDimension(bboxDeltas, 1) / kRoiDim;
  const int numBatches = SizeOfDimension(imageInfo, 0);
  TF_LITE_ENSURE(context, numClasses > 0);
  TF_LITE_ENSURE(context, numBatches > 0);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(roi, 1), kRoiDim);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 0), numRois);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 1), kRoiDim * numClasses);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(imageInfo, 1), 3);
  TF_LITE_ENSURE_TYPES_EQ(context, roi->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, bboxDeltas->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, imageInfo->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputBox->type, kTfLiteFloat32);
  TF_LITE_ENSURE(context, detection::isInt32Wide(outputNum));
  if (NumInputs(node) == 4) {
    const TfLiteTensor* batch = nullptr;
    TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 3, &batch));
    TF_LITE_ENSURE_EQ(context, NumDimensions(batch), 1);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(batch, 0), numRois);
    TF_LITE_ENSURE_TYPES_EQ(context, batch->type, kTfLiteInt32);
  } else {
    // Without a batch input every row uses batch 0, so the image info must have exactly one row.
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(imageInfo, 0), 1);
  }
  const TfLiteStatus boxResized = detection::resizeOutput(context, outputBox, {numRois, numClasses * kRoiDim});
  const TfLiteStatus numResized = detection::resizeOutput(context, outputNum, {numBatches});
  // Both resizes are attempted even when the first one fails.
  return boxResized == kTfLiteOk && numResized == kTfLiteOk ? kTfLiteOk : kTfLiteError;
}

// New width or height from the delta t and the old length v.
float transformLength(float t, float v) {
  // Inside (−1, 1) the second-order series 1 + t + t²/2 stands in for exp(t): t = 0.5 gives
  // 1.625·v where exp would give about 1.649·v. Above the clip the factor is fixed at 62.5, the
  // exp of that clip; everything else uses exp.
  if (t > -1.0f && t < 1.0f) return (t * t * 0.5f + (t + 1.0f)) * v;
  if (static_cast<double>(t) > kBboxXformClip) return v * 62.5f;
  return std::exp(t) * v;
}

bool bboxTransformFloat32(TfLiteContext* context, TfLiteNode* node) {
  const auto& p = *static_cast<const BboxTransformParams*>(node->builtin_data);
  const TfLiteTensor* roi = GetInput(context, node, 0);
  const TfLiteTensor* bboxDeltas = GetInput(context, node, 1);
  const TfLiteTensor* imageInfo = GetInput(context, node, 2);
  const TfLiteTensor* batch = NumInputs(node) == 4 ? GetInput(context, node, 3) : nullptr;
  TfLiteTensor* outputBox = GetOutput(context, node, 0);
  TfLiteTensor* outputNum = GetOutput(context, node, 1);
  const int numRois = SizeOfDimension(roi, 0);
  const int numClasses = SizeOfDimension(bboxDeltas, 1) / kRoiDim;
  const int batches = SizeOfDimension(imageInfo, 0);
  const float* roiData = GetTensorData<float>(roi);
  const float* deltaData = GetTensorData<float>(bboxDeltas);
  const float* info = GetTensorData<float>(imageInfo);
  const int32_t* batchData = batch != nullptr ? GetTensorData<int32_t>(batch) : nullptr;
  float* out = GetTensorData<float>(outputBox);
  auto* counts = reinterpret_cast<int32_t*>(outputNum->data.raw);
  // The counts are written as raw int32 words; Prepare required the count tensor to be int32-wide.
  std::fill(counts, counts + batches, 0);
  int64_t period = 0;
  if (p.angleBoundOn) {
    // Computed in 64 bits so that extreme bounds cannot overflow; bounds −90..90 give a period of
    // 180.
    period = int64_t{p.angleBoundHi} - p.angleBoundLo;
    if (!(period > 0 && period % 180 == 0)) {
      tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "period > 0 && period % 180 == 0");
      return false;
    }
  }
  // Every scale is checked before any box is written, because each scale is a divisor below.
  for (int b = 0; b < batches; ++b) {
    const float scaleBefore = info[3 * b + 2];
    if (!(scaleBefore > 0)) {
      tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "scaleBefore > 0");
      return false;
    }
  }
  for (int i = 0; i < numRois; ++i) {
    // Each row uses the scale and image of its own batch.
    const int32_t b = batchData != nullptr ? batchData[i] : 0;
    if (!(b >= 0 && b < batches)) {
      tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "batchData[i] < batches");
      return false;
    }
    const float* row = roiData + static_cast<size_t>(i) * kRoiDim;
    float* outRow = out + static_cast<size_t>(i) * numClasses * kRoiDim;
    // Padding is recognised from the raw value, before any scaling.
    if (row[1] == -1.0f) {  // a padding row
      std::fill(outRow, outRow + static_cast<size_t>(numClasses) * kRoiDim, -1.0f);
      continue;
    }
    const float scaleBefore = info[3 * b + 2];
    ++counts[b];
    // Without applyScale the outputs stay in the unscaled image's units; with it they are
    // multiplied back by the batch's scale.
    const float scaleAfter = p.applyScale ? scaleBefore : 1.0f;
    const float imageHeight = info[3 * b] / scaleBefore;
    const float imageWidth = info[3 * b + 1] / scaleBefore;
    const float v[kRoiDim] = {row[0] / scaleBefore, row[1] / scaleBefore, row[2] / scaleBefore, row[3] / scaleBefore,
                              row[4]};
    for (int c = 0; c < numClasses; ++c) {
      const float* d = deltaData + (static_cast<size_t>(i) * numClasses + c) * kRoiDim;
      // The x and y deltas move the centre in units of the box's width and height.
      float ctrX = v[2] * (d[0] / p.weights[0]) + v[0];
      float ctrY = v[3] * (d[1] / p.weights[1]) + v[1];
      float w = transformLength(d[2] / p.weights[2], v[2]);
      float h = transformLength(d[3] / p.weights[3], v[3]);
      // An upright row stays upright: its angle is written unchanged.
      float angle = v[4];
      if (v[4] != 0.0f) {
        angle = static_cast<float>(static_cast<double>(v[4]) + static_cast<double>(d[4]) * kDegreesPerRadian);
        // The wrap adds or subtracts one period only once: with bounds −90..90 an angle of 100
        // becomes −80, but an angle of 300 stays out of range.
        if (p.angleBoundOn) {
          if (angle < static_cast<float>(p.angleBoundLo)) {
            angle += static_cast<float>(period);
          } else if (angle > static_cast<float>(p.angleBoundHi)) {
            angle -= static_cast<float>(period);
          }
        }
      }
      // Upright and near-upright boxes are clipped as corners using the inclusive-pixel convention
      // (half of w − 1 on each side), then converted back.
      if (v[4] == 0.0f || std::fabs(angle) <= p.angleClipThreshold) {
        float x1 = ctrX - (w - 1.0f) * 0.5f;
        float x2 = ctrX + (w - 1.0f) * 0.5f;
        float y1 = ctrY - (h - 1.0f) * 0.5f;
        float y2 = ctrY + (h - 1.0f) * 0.5f;
        x1 = std::max(std::min(x1, imageWidth - 1.0f), 0.0f);
        x2 = std::max(std::min(x2, imageWidth - 1.0f), 0.0f);
        y1 = std::max(std::min(y1, imageHeight - 1.0f), 0.0f);
        y2 = std::max(std::min(y2, imageHeight - 1.0f), 0.0f);
        ctrX = (x1 + x2) * 0.5f * scaleAfter;
        ctrY = (y1 + y2) * 0.5f * scaleAfter;
        w = x2 - x1 + 1.0f;
        h = y2 - y1 + 1.0f;
      } else {
        ctrX *= scaleAfter;
        ctrY *= scaleAfter;
      }
      float* o = outRow + static_cast<size_t>(c) * kRoiDim;
      o[0] = ctrX;
      o[1] = ctrY;
      // The size is rescaled here for both branches.
      o[2] = w * scaleAfter;
      o[3] = h * scaleAfter;
      o[4] = angle;
    }
  }
  return true;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* roi = GetInput(context, node, 0);
  if (roi == nullptr || roi->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for BBox Transform operation");
    return kTfLiteError;
  }
  // A false result means the reason was already reported; it maps to an error status.
  return bboxTransformFloat32(context, node) ? kTfLiteOk : kTfLiteError;
}

}  // namespace

}  // namespace bbox_transform

TfLiteRegistration* Register_BBOX_TRANSFORM() {
  static TfLiteRegistration registration = {nullptr, nullptr, bbox_transform::Prepare, bbox_transform::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
