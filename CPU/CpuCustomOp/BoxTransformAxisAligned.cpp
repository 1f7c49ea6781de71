// The axis-aligned box transform: corner boxes with weighted deltas,
// clipped to the image of each row's batch.
#include <algorithm>
#include <cmath>

#include "CPU/CpuCustomOp/BoxTransform.hpp"
#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/axis_aligned_bbox_transform"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace axis_aligned_bbox_transform {

namespace {

// Inputs in order: rois [N, 4], deltas [N, 4·C], batch index per row [N], image info [B, 2]
// holding height and width.
constexpr int kNumInputs = 4;
constexpr int kNumOutputs = 2;
constexpr int kRoiDim = 4;

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  const TfLiteTensor* roi = nullptr;
  const TfLiteTensor* bboxDeltas = nullptr;
  const TfLiteTensor* batches = nullptr;
  const TfLiteTensor* imageInfo = nullptr;
  TfLiteTensor* outputRoi = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &roi));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &bboxDeltas));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &batches));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 3, &imageInfo));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &outputRoi));
  TF_LITE_ENSURE_EQ(context, NumInputs(node), kNumInputs);
  // The count output is optional: one output gives boxes only, two give boxes and per-batch
  // counts.
  TF_LITE_ENSURE(context, NumOutputs(node) <= kNumOutputs);
  TF_LITE_ENSURE_EQ(context, NumDimensions(roi), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(bboxDeltas), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(batches), 1);
  TF_LITE_ENSURE_EQ(context, NumDimensions(imageInfo), 2);
  const int numRois = SizeOfDimension(roi, 0);
  const int numClasses = SizeOfDimension(bboxDeltas, 1) / kRoiDim;
  const int numBatches = SizeOfDimension(imageInfo, 0);
  TF_LITE_ENSURE(context, numClasses > 0);
  TF_LITE_ENSURE(context, numBatches > 0);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(roi, 1), kRoiDim);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 0), numRois);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 1), kRoiDim * numClasses);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(batches, 0), numRois);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(imageInfo, 1), 2);
  TF_LITE_ENSURE_TYPES_EQ(context, roi->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, bboxDeltas->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, batches->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, imageInfo->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputRoi->type, kTfLiteFloat32);
  if (NumOutputs(node) == kNumOutputs) {
    // The per-batch counts are written as numBatches int32 values.
    TfLiteTensor* outputNum = nullptr;
    TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &outputNum));
    TF_LITE_ENSURE(context, detection::isInt32Wide(outputNum));
    // The counts are sized to the number of batch rows in the image info, not to the number of
    // rois.
    TF_LITE_ENSURE_OK(context, detection::resizeOutput(context, outputNum, {numBatches}));
  }
  return detection::resizeOutput(context, outputRoi, {numRois, numClasses * kRoiDim});
}

bool axisAlignedBboxTransformFloat32(TfLiteContext* context, TfLiteNode* node) {
  const auto& p = *static_cast<const AxisAlignedBboxTransformParams*>(node->builtin_data);
  const TfLiteTensor* roi = GetInput(context, node, 0);
  const TfLiteTensor* bboxDeltas = GetInput(context, node, 1);
  const TfLiteTensor* batches = GetInput(context, node, 2);
  const TfLiteTensor* imageInfo = GetInput(context, node, 3);
  TfLiteTensor* outputRoi = GetOutput(context, node, 0);
  TfLiteTensor* outputNum = NumOutputs(node) == kNumOutputs ? GetOutput(context, node, 1) : nullptr;
  const int numRois = SizeOfDimension(roi, 0);
  const int numClasses = SizeOfDimension(bboxDeltas, 1) / kRoiDim;
  const int numBatches = SizeOfDimension(imageInfo, 0);
  const float* roiData = GetTensorData<float>(roi);
  const float* deltaData = GetTensorData<float>(bboxDeltas);
  const int32_t* batchData = GetTensorData<int32_t>(batches);
  const float* info = GetTensorData<float>(imageInfo);
  float* out = GetTensorData<float>(outputRoi);
  // Null when the node has only the box output; every count update below is guarded on it.
  auto* counts = outputNum != nullptr ? reinterpret_cast<int32_t*>(outputNum->data.raw) : nullptr;
  if (counts != nullptr) std::fill(counts, counts + numBatches, 0);
  for (int i = 0; i < numRois; ++i) {
    const int32_t batchIndex = batchData[i];
    // Checked row by row, so a bad index stops the transform after earlier rows have already been
    // written.
    if (!(batchIndex >= 0 && batchIndex < numBatches)) {
      tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "batchIndex < numBatches");
      return false;
    }
    const float* roiBase = roiData + static_cast<size_t>(i) * kRoiDim;
    // The negated comparison also rejects NaN corners; inverted boxes stop the transform.
    if (!(roiBase[0] <= roiBase[2])) {
      tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "roiBase[0] <= roiBase[2]");
      return false;
    }
    if (!(roiBase[1] <= roiBase[3])) {
      tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "roiBase[1] <= roiBase[3]");
      return false;
    }
    const float imageHeight = info[2 * batchIndex];
    const float imageWidth = info[2 * batchIndex + 1];
    // The size is the plain corner difference, without the +1 pixel convention of the rotated
    // transform.
    const float w = roiBase[2] - roiBase[0];
    const float h = roiBase[3] - roiBase[1];
    const float centreX = (roiBase[0] + roiBase[2]) * 0.5f;
    const float centreY = (roiBase[1] + roiBase[3]) * 0.5f;
    for (int c = 0; c < numClasses; ++c) {
      const float* d = deltaData + (static_cast<size_t>(i) * numClasses + c) * kRoiDim;
      const float ctrX = (d[0] / p.weights[0]) * w + centreX;
      const float ctrY = (d[1] / p.weights[1]) * h + centreY;
      // The size delta goes through exp with no clip, unlike the rotated transform's
      // transformLength.
      const float halfW = std::exp(d[2] / p.weights[2]) * w * 0.5f;
      const float halfH = std::exp(d[3] / p.weights[3]) * h * 0.5f;
      float* o = out + (static_cast<size_t>(i) * numClasses + c) * kRoiDim;
      // Each corner is clamped to [0, width] or [0, height], with the image extent itself allowed
      // as a corner.
      o[0] = std::min(std::max(ctrX - halfW, 0.0f), imageWidth);
      o[1] = std::min(std::max(ctrY - halfH, 0.0f), imageHeight);
      o[2] = std::min(std::max(ctrX + halfW, 0.0f), imageWidth);
      o[3] = std::min(std::max(ctrY + halfH, 0.0f), imageHeight);
      // Counted once per class per row, so a batch with 2 rows and 3 classes counts 6.
      if (counts != nullptr) ++counts[batchIndex];
    }
  }
  return true;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* bboxDeltas = GetInput(context, node, 1);
  // Empty deltas return success without writing either output.
  if (bboxDeltas != nullptr && NumElements(bboxDeltas) == 0) return kTfLiteOk;
  const TfLiteTensor* roi = GetInput(context, node, 0);
  if (roi == nullptr || roi->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for Axis Aligned BBox Transform operation");
    return kTfLiteError;
  }
  // A false result means the reason was already reported.
  return axisAlignedBboxTransformFloat32(context, node) ? kTfLiteOk : kTfLiteError;
}

}  // namespace

}  // namespace axis_aligned_bbox_transform

TfLiteRegistration* Register_AXIS_ALIGNED_BBOX_TRANSFORM() {
  static TfLiteRegistration registration = {nullptr, nullptr, axis_aligned_bbox_transform::Prepare,
                                            axis_aligned_bbox_transform::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
