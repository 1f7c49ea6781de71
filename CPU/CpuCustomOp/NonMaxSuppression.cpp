/*
 * Per-class non-maximum suppression that writes one (batch, class, box) index row per kept box
 * into output 0. Prepare checks shapes and stores in params->maxOutputRows the smaller of output
 * 0's declared rows and the most rows the selections could fill. Eval reads that value as its
 * capacity, so Prepare must run first. For each batch and class, boxes at or above the score
 * threshold with nonzero area go into a heap ordered by score. They are popped highest first,
 * skipped when their IoU with a box already kept for that class exceeds the threshold, and kept
 * until maxBoxesSelected or the capacity is reached. The optional output 1 receives the total
 * number of rows written.
 */
#include "CPU/CpuCustomOp/NonMaxSuppression.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/nms"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace nms {

namespace {

constexpr int kRoiDim = 4;
constexpr int kIndexRow = 3;  // (batch, class, box)

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<NmsParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TfLiteTensor* outputCount = nullptr;
  // Output 1 is optional; when present, it is sized to one element and receives the row count.
  if (NumOutputs(node) == 2) TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &outputCount));
  TF_LITE_ENSURE(context, NumInputs(node) == 2);
  TF_LITE_ENSURE(context, NumOutputs(node) <= 2);
  const TfLiteTensor* inputBoxes = nullptr;
  const TfLiteTensor* inputScore = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &inputBoxes));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &inputScore));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(inputBoxes), 3);
  TF_LITE_ENSURE_EQ(context, NumDimensions(inputScore), 3);
  // Boxes are read as float32.
  TF_LITE_ENSURE_TYPES_EQ(context, inputBoxes->type, kTfLiteFloat32);
  const uint64_t numBatches = static_cast<uint32_t>(SizeOfDimension(inputBoxes, 0));
  const uint64_t numBoxes = static_cast<uint32_t>(SizeOfDimension(inputBoxes, 1));
  // Scores are laid out [batch, class, box], so dimension 1 gives the class count and dimension 2
  // must equal the box count.
  const uint64_t numClasses = static_cast<uint32_t>(SizeOfDimension(inputScore, 1));
  // A negative maxBoxesSelected counts as 0 here.
  const uint64_t g = static_cast<uint32_t>(std::max(params->maxBoxesSelected, 0));
  TF_LITE_ENSURE(context, SizeOfDimension(inputBoxes, 2) == kRoiDim);
  TF_LITE_ENSURE(context, static_cast<uint64_t>(SizeOfDimension(inputScore, 0)) == numBatches);
  TF_LITE_ENSURE(context, static_cast<uint64_t>(SizeOfDimension(inputScore, 2)) == numBoxes);
  // Output 0 keeps the rows it was declared with; the rows the
  // selections can fill never exceed them.
  TF_LITE_ENSURE(context, NumDimensions(output) == 2 && SizeOfDimension(output, 1) == kIndexRow);
  TF_LITE_ENSURE(context, detection::isInt32Wide(output));
  const uint64_t capacity = static_cast<uint32_t>(SizeOfDimension(output, 0));
  // For example, 2 classes, maxBoxesSelected 5, 3 boxes and 4 batches give 2 * 3 * 4 = 24 fillable
  // rows. With 100 declared rows, maxOutputRows becomes 24.
  const uint64_t fillable = numClasses * std::min(g, numBoxes) * numBatches;
  params->maxOutputRows = static_cast<int32_t>(std::min(capacity, fillable));
  if (outputCount != nullptr) {
    TF_LITE_ENSURE(context, detection::isInt32Wide(outputCount));
    TF_LITE_ENSURE_OK(context, detection::resizeOutput(context, outputCount, {1}));
  }
  return kTfLiteOk;
}

TfLiteStatus runNms(TfLiteContext* context, TfLiteNode* node) {
  const auto& p = *static_cast<const NmsParams*>(node->builtin_data);
  const TfLiteTensor* inputBoxes = GetInput(context, node, 0);
  const TfLiteTensor* inputScore = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TfLiteTensor* outputCount = NumOutputs(node) == 2 ? GetOutput(context, node, 1) : nullptr;
  // Rows past the written count stay zero.
  std::memset(output->data.raw, 0, output->bytes);
  if (outputCount != nullptr) std::memset(outputCount->data.raw, 0, outputCount->bytes);
  const int numBatches = SizeOfDimension(inputBoxes, 0);
  const int numBoxes = SizeOfDimension(inputBoxes, 1);
  const int numClasses = SizeOfDimension(inputScore, 1);
  const size_t capacity = static_cast<size_t>(std::max(p.maxOutputRows, 0));
  auto* rows = reinterpret_cast<int32_t*>(output->data.raw);
  size_t written = 0;
  std::vector<float> areas(static_cast<size_t>(numBoxes));
  std::vector<int32_t> candidates;
  std::vector<int32_t> selected;
  // Batches and classes stop being visited once the capacity is filled.
  for (int b = 0; b < numBatches && written < capacity; ++b) {
    const float* boxes = GetTensorData<float>(inputBoxes) + static_cast<size_t>(b) * numBoxes * kRoiDim;
    for (int k = 0; k < numBoxes; ++k) areas[static_cast<size_t>(k)] = detection::boxArea(boxes + k * kRoiDim);
    for (int c = 0; c < numClasses && written < capacity; ++c) {
      // This class's scores for batch b start at (b * numClasses + c) * numBoxes.
      const float* scores = GetTensorData<float>(inputScore) + (static_cast<size_t>(b) * numClasses + c) * numBoxes;
      candidates.clear();
      for (int k = 0; k < numBoxes; ++k) {
        if (scores[k] < p.scoreThreshold || areas[static_cast<size_t>(k)] == 0.0f) continue;
        candidates.push_back(k);
      }
      // A heap, popped only as far as the selections go: a class that
      // keeps a few of many boxes never sorts them all.
      const auto lowerScore = [&](int32_t a, int32_t d) { return scores[a] < scores[d]; };
      std::make_heap(candidates.begin(), candidates.end(), lowerScore);
      selected.clear();
      // Each pop_heap moves the highest remaining score to end - 1 and shrinks the heap by one.
      for (auto end = candidates.end(); end != candidates.begin(); --end) {
        // A maxBoxesSelected of 0 or less selects nothing for every class.
        if (static_cast<int64_t>(selected.size()) >= p.maxBoxesSelected || written == capacity) break;
        std::pop_heap(candidates.begin(), end, lowerScore);
        const int32_t k = *(end - 1);
        const float* box = boxes + static_cast<size_t>(k) * kRoiDim;
        bool suppressed = false;
        for (int32_t other : selected) {
          if (detection::iou(boxes + static_cast<size_t>(other) * kRoiDim, areas[static_cast<size_t>(other)], box,
                             areas[static_cast<size_t>(k)]) > p.iouThreshold) {
            suppressed = true;
            break;
          }
        }
        if (suppressed) continue;
        selected.push_back(k);
        // Rows are written contiguously across batches and classes, three int32 values each.
        int32_t* row = rows + written * kIndexRow;
        row[0] = b;
        row[1] = c;
        row[2] = k;
        ++written;
      }
    }
  }
  // The count is the number of valid rows in output 0.
  if (outputCount != nullptr) *reinterpret_cast<int32_t*>(outputCount->data.raw) = static_cast<int32_t>(written);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* inputScore = GetInput(context, node, 1);
  if (inputScore == nullptr || inputScore->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for NMS operation");
    return kTfLiteError;
  }
  return runNms(context, node);
}

}  // namespace

}  // namespace nms

TfLiteRegistration* Register_NMS() {
  static TfLiteRegistration registration = {nullptr, nullptr, nms::Prepare, nms::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
