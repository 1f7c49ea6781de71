/*
 * Runs non-maximum suppression over several classes, batch by batch. Prepare checks the box, score
 * and feature shapes and sizes outputs 0 to 3 to maxNumBoxes rows per batch. Per batch,
 * runMultiClassNms offers every (score, class, box) at or above the score threshold to a bounded
 * CandidatePool and takes candidates in the order pool.next() yields them. It drops any candidate
 * whose IoU with a box already kept for the same class exceeds the threshold, and writes each kept
 * box, score and class to row j * maxNumBoxes + n. When the pool empties, it rescans and refills.
 * Inputs from 2 onward are per-box feature tensors copied into outputs from 4 onward in kept
 * order, and output 3 gets each batch's count.
 */
#include "CPU/CpuCustomOp/MultiClassNms.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/multiclass_nms"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace multiclass_nms {

namespace {

constexpr int kRoiDim = 4;
// Feature input i pairs with output i + 2: input 2 with output 4, input 3 with output 5, and so
// on.
constexpr int kFirstFeatureInput = 2;
constexpr int kFirstFeatureOutput = 4;
// The candidate pool keeps this many candidates per wanted box.
constexpr int64_t kPoolPerBox = 5;

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const MulticlassNmsParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) >= 2 && NumOutputs(node) >= 4);
  // The inputs and outputs beyond the fixed ones must pair up. For example, 5 inputs require 7
  // outputs.
  TF_LITE_ENSURE(context, (NumInputs(node) - 2) == (NumOutputs(node) - 4));
  const TfLiteTensor* inputBoxes = nullptr;
  const TfLiteTensor* inputScore = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &inputBoxes));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &inputScore));
  TF_LITE_ENSURE_EQ(context, NumDimensions(inputBoxes), 3);
  TF_LITE_ENSURE_EQ(context, NumDimensions(inputScore), 3);
  // Boxes are read as float32.
  TF_LITE_ENSURE_TYPES_EQ(context, inputBoxes->type, kTfLiteFloat32);
  // Selecting nothing per batch leaves nothing to do: at least one box.
  TF_LITE_ENSURE(context, params->maxNumBoxes > 0);
  const int numBatches = SizeOfDimension(inputBoxes, 0);
  const int numBoxes = SizeOfDimension(inputBoxes, 1);
  const int maxNumBoxes = params->maxNumBoxes;
  TF_LITE_ENSURE(context, SizeOfDimension(inputBoxes, 2) == kRoiDim);
  TF_LITE_ENSURE(context, SizeOfDimension(inputScore, 0) == numBatches);
  TF_LITE_ENSURE(context, SizeOfDimension(inputScore, 1) == numBoxes);
  for (int i = kFirstFeatureInput; i < NumInputs(node); ++i) {
    const TfLiteTensor* inFeature = nullptr;
    TfLiteTensor* outFeature = nullptr;
    TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, i, &inFeature));
    TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, i + 2, &outFeature));
    // A feature input is shaped [batches, boxes, ...] and its output is [batches, maxNumBoxes,
    // ...], with the same trailing extents.
    TF_LITE_ENSURE(context, NumDimensions(inFeature) >= 2);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(inFeature, 0), numBatches);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(inFeature, 1), numBoxes);
    TF_LITE_ENSURE_TYPES_EQ(context, inFeature->type, outFeature->type);
    TF_LITE_ENSURE(context, NumDimensions(outFeature) >= 2);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(outFeature, 0), numBatches);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(outFeature, 1), maxNumBoxes);
    // Rows are copied as 4-byte elements with the same row layout.
    size_t elementBytes = 0;
    TF_LITE_ENSURE_OK(context, GetSizeOfType(context, inFeature->type, &elementBytes));
    // This 4-byte size is the one runMultiClassNms relies on when it computes rowBytes as
    // elementsPerRow * 4.
    TF_LITE_ENSURE(context, elementBytes == 4);
    TF_LITE_ENSURE_EQ(context, NumDimensions(inFeature), NumDimensions(outFeature));
    for (int d = 2; d < NumDimensions(inFeature); ++d) {
      TF_LITE_ENSURE_EQ(context, SizeOfDimension(inFeature, d), SizeOfDimension(outFeature, d));
    }
  }
  TfLiteTensor* outputs[4] = {};
  for (int i = 0; i < 4; ++i) TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, i, &outputs[i]));
  outputs[0]->type = inputBoxes->type;
  // All four resizes are attempted before their statuses are combined, so one failure does not
  // skip the rest.
  const TfLiteStatus r0 = detection::resizeOutput(context, outputs[0], {numBatches, maxNumBoxes, kRoiDim});
  outputs[1]->type = inputScore->type;
  const TfLiteStatus r1 = detection::resizeOutput(context, outputs[1], {numBatches, maxNumBoxes});
  // Outputs 2 and 3 must have a 4-byte element type before they are retyped to int32 and written
  // as int32_t.
  TF_LITE_ENSURE(context, detection::isInt32Wide(outputs[2]) && detection::isInt32Wide(outputs[3]));
  outputs[2]->type = kTfLiteInt32;
  outputs[3]->type = kTfLiteInt32;
  const TfLiteStatus r2 = detection::resizeOutput(context, outputs[2], {numBatches, maxNumBoxes});
  const TfLiteStatus r3 = detection::resizeOutput(context, outputs[3], {numBatches});
  return r0 == kTfLiteOk && r1 == kTfLiteOk && r2 == kTfLiteOk && r3 == kTfLiteOk ? kTfLiteOk : kTfLiteError;
}

TfLiteStatus runMultiClassNms(TfLiteContext* context, TfLiteNode* node) {
  const auto& p = *static_cast<const MulticlassNmsParams*>(node->builtin_data);
  const TfLiteTensor* inputBoxes = GetInput(context, node, 0);
  const TfLiteTensor* inputScore = GetInput(context, node, 1);
  const int numBatches = SizeOfDimension(inputBoxes, 0);
  const int numBoxes = SizeOfDimension(inputBoxes, 1);
  const int numClasses = SizeOfDimension(inputScore, 2);
  const int maxNumBoxes = p.maxNumBoxes;
  for (int o = 0; o < NumOutputs(node); ++o) {
    TfLiteTensor* output = GetOutput(context, node, o);
    // Zeroing first leaves the rows past each batch's count, and their feature rows, reading as
    // zeros.
    if (output != nullptr && output->data.raw != nullptr) std::memset(output->data.raw, 0, output->bytes);
  }
  float* boxesOut = GetTensorData<float>(GetOutput(context, node, 0));
  float* scoresOut = GetTensorData<float>(GetOutput(context, node, 1));
  auto* classesOut = reinterpret_cast<int32_t*>(GetOutput(context, node, 2)->data.raw);
  auto* countsOut = reinterpret_cast<int32_t*>(GetOutput(context, node, 3)->data.raw);
  std::vector<float> areas(static_cast<size_t>(numBoxes));
  std::vector<detection::Candidate> selected;
  std::vector<std::vector<int32_t>> selectedByClass(static_cast<size_t>(numClasses));
  detection::CandidatePool pool;
  for (int j = 0; j < numBatches; ++j) {
    const float* boxes = GetTensorData<float>(inputBoxes) + static_cast<size_t>(j) * numBoxes * kRoiDim;
    const float* scores = GetTensorData<float>(inputScore) + static_cast<size_t>(j) * numBoxes * numClasses;
    for (int k = 0; k < numBoxes; ++k) areas[static_cast<size_t>(k)] = detection::boxArea(boxes + k * kRoiDim);
    // Pool capacity is kPoolPerBox * maxNumBoxes. For example, maxNumBoxes 10 holds at most 50
    // candidates per fill.
    pool.reset(static_cast<size_t>(kPoolPerBox * maxNumBoxes), static_cast<size_t>(numBoxes),
               static_cast<size_t>(numClasses));
    // Each call rescans every box and class of the batch and offers them to the pool again. Its
    // result tells the loop below whether to keep drawing.
    auto scanAndDrain = [&]() {
      for (int k = 0; k < numBoxes; ++k) {
        // Zero-area boxes are never offered, so they can never be selected.
        if (areas[static_cast<size_t>(k)] == 0.0f) continue;
        for (int c = 0; c < numClasses; ++c) {
          const float s = scores[static_cast<size_t>(k) * numClasses + c];
          if (s < p.scoreThreshold) continue;  // NaN scores qualify
          pool.offer(s, c, k);
        }
      }
      return pool.drain();
    };
    selected.clear();
    for (auto& list : selectedByClass) list.clear();
    bool more = scanAndDrain();
    // The loop stops at maxNumBoxes kept boxes, or when a refill reports nothing more.
    while (more && static_cast<int>(selected.size()) < maxNumBoxes) {
      if (!pool.hasNext()) {
        more = scanAndDrain();
        continue;
      }
      const detection::Candidate c = pool.next();
      const float* box = boxes + static_cast<size_t>(c.box) * kRoiDim;
      bool suppressed = false;
      // Suppression only compares boxes of the same class, so overlapping boxes of different
      // classes can both be kept.
      for (int32_t other : selectedByClass[static_cast<size_t>(c.cls)]) {
        const float overlap = detection::iou(boxes + static_cast<size_t>(other) * kRoiDim,
                                             areas[static_cast<size_t>(other)], box, areas[static_cast<size_t>(c.box)]);
        // The comparison is strict, so an IoU exactly equal to iouThreshold still keeps the
        // candidate.
        if (overlap > p.iouThreshold) {
          suppressed = true;
          break;
        }
      }
      if (suppressed) continue;
      // For example, batch j = 1 with maxNumBoxes 10 and 3 boxes already kept writes to row 13.
      const size_t r = static_cast<size_t>(j) * maxNumBoxes + selected.size();
      std::memcpy(boxesOut + r * kRoiDim, box, kRoiDim * sizeof(float));
      scoresOut[r] = c.score;
      classesOut[r] = c.cls;
      selected.push_back(c);
      selectedByClass[static_cast<size_t>(c.cls)].push_back(c.box);
    }
    for (int o = kFirstFeatureOutput; o < NumOutputs(node); ++o) {
      // Output o reads feature input o - 2.
      const TfLiteTensor* inFeature = GetInput(context, node, o - 2);
      TfLiteTensor* outFeature = GetOutput(context, node, o);
      size_t elementsPerRow = 1;
      for (int d = 2; d < NumDimensions(outFeature); ++d)
        elementsPerRow *= static_cast<size_t>(SizeOfDimension(outFeature, d));
      const size_t rowBytes = elementsPerRow * 4;
      for (size_t r = 0; r < selected.size(); ++r) {
        // The source row is the kept box's row within batch j, and the target is the same slot as
        // its box, score and class.
        const size_t from = static_cast<size_t>(j) * numBoxes + static_cast<size_t>(selected[r].box);
        const size_t to = static_cast<size_t>(j) * maxNumBoxes + r;
        std::memcpy(outFeature->data.raw + to * rowBytes, inFeature->data.raw_const + from * rowBytes, rowBytes);
      }
    }
    // Only the first countsOut[j] rows of this batch hold selections.
    countsOut[j] = static_cast<int32_t>(selected.size());
  }
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* inputScore = GetInput(context, node, 1);
  if (inputScore == nullptr || inputScore->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for MultiClass NMS operation");
    return kTfLiteError;
  }
  return runMultiClassNms(context, node);
}

}  // namespace

}  // namespace multiclass_nms

TfLiteRegistration* Register_MULTICLASS_NMS() {
  // There are no init or free callbacks, since all settings live in builtin_data.
  static TfLiteRegistration registration = {nullptr, nullptr, multiclass_nms::Prepare, multiclass_nms::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
