/*
 * Runs per-batch, per-class score filtering and greedy soft suppression over candidate boxes, then
 * writes the survivors into outputs of fixed size. Prepare checks shapes and types but never
 * resizes the outputs, so the output capacity is whatever was allocated for them. Eval copies the
 * scores and splits the candidates into batches using the optional split input. selectBatchBoxes
 * picks and decays each batch's survivors, which are then regrouped by class and score and copied
 * out as rows until the smallest output is full. Afterwards Eval writes per-batch and per-class
 * row counts, the kept candidate indices and the row total in the params block.
 */
#include "CPU/CpuCustomOp/BoxWithNmsLimit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/box_with_nms_limit"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace box_with_nms_limit {

namespace {

// Each box is four floats, and a candidate row of roi holds one box per class, so roi is [numRois,
// 4 x numClasses].
constexpr int kRoiDim = 4;
// Indices of the optional int32 outputs: rows written per batch, kept candidate indices within
// their batch, and rows written per class.
constexpr int kOutputBatchSplitOut = 4;
constexpr int kOutputKeeps = 5;
constexpr int kOutputKeepSize = 6;

// An optional operand, null when absent or beyond the node's list.
const TfLiteTensor* optionalInput(TfLiteContext* context, TfLiteNode* node, int index) {
  return index < NumInputs(node) ? GetOptionalInputTensor(context, node, index) : nullptr;
}
TfLiteTensor* optionalOutput(TfLiteContext* context, TfLiteNode* node, int index) {
  return index < NumOutputs(node) ? GetOutput(context, node, index) : nullptr;
}

// Validates the operands only; output shapes are taken as allocated, and Eval fills them up to
// their capacity.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) >= 3 && NumOutputs(node) >= 4);
  const TfLiteTensor* roi = nullptr;
  const TfLiteTensor* score = nullptr;
  const TfLiteTensor* batches = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &roi));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &score));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &batches));
  TfLiteTensor* outputs[4] = {};
  for (int i = 0; i < 4; ++i) TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, i, &outputs[i]));
  TF_LITE_ENSURE_EQ(context, NumDimensions(roi), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(score), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(batches), 1);
  if (const TfLiteTensor* batchSplitInTensor = optionalInput(context, node, 3)) {
    TF_LITE_ENSURE_TYPES_EQ(context, batchSplitInTensor->type, kTfLiteInt32);
    TF_LITE_ENSURE_EQ(context, NumDimensions(batchSplitInTensor), 1);
  }
  if (const TfLiteTensor* batchSplitOutTensor = optionalOutput(context, node, kOutputBatchSplitOut)) {
    TF_LITE_ENSURE_TYPES_EQ(context, batchSplitOutTensor->type, kTfLiteInt32);
  }
  if (const TfLiteTensor* keepsTensor = optionalOutput(context, node, kOutputKeeps)) {
    TF_LITE_ENSURE_TYPES_EQ(context, keepsTensor->type, kTfLiteInt32);
  }
  if (const TfLiteTensor* keepSizeTensor = optionalOutput(context, node, kOutputKeepSize)) {
    TF_LITE_ENSURE_TYPES_EQ(context, keepSizeTensor->type, kTfLiteInt32);
  }
  // Score is [numRois, numClasses]; for example, 10 candidates and 3 classes need roi [10, 12] and
  // batches [10].
  const int numRois = SizeOfDimension(score, 0);
  const int numClasses = SizeOfDimension(score, 1);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(roi, 0), numRois);
  // Widened to 64 bits so that 4 x numClasses cannot overflow int before the comparison.
  TF_LITE_ENSURE_EQ(context, int64_t{SizeOfDimension(roi, 1)}, int64_t{kRoiDim} * numClasses);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(batches, 0), numRois);
  TF_LITE_ENSURE(context, numClasses > 1);
  TF_LITE_ENSURE_TYPES_EQ(context, roi->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, score->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, batches->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputs[0]->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputs[1]->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputs[2]->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputs[3]->type, kTfLiteInt32);
  // Output rows are boxes of four values.
  TF_LITE_ENSURE(context, NumDimensions(outputs[0]) == 2 && SizeOfDimension(outputs[0], 1) == kRoiDim);
  return kTfLiteOk;
}

// Overlap of two (x1, y1, x2, y2) boxes; negative lengths count 0, NaN
// stays NaN.
float boxIou(const float* a, const float* b) {
  // Example: a = (0, 0, 2, 2) and b = (1, 1, 3, 3) give areas 4 and 4, an overlap of 1 x 1, and
  // IoU 1 / (4 + 4 - 1) ≈ 0.143. Two zero-area boxes give 0 / 0.
  const float areaA = (a[2] - a[0]) * (a[3] - a[1]);
  const float areaB = (b[2] - b[0]) * (b[3] - b[1]);
  float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  const float inter = h * w;
  return inter / (areaA + areaB - inter);
}

// The multiplier applied to a candidate's score, given its IoU with the box just selected.
struct Decay {
  int32_t kernel;
  float iouThreshold;
  float sigma;
  float operator()(float iou) const {
    switch (kernel) {
      // Hard decay: full suppression at or above the threshold, so iou 0.6 with threshold 0.5
      // gives 0.
      case 0: return iou < iouThreshold ? 1.0f : 0.0f;
      // Linear decay: iou 0.6 over threshold 0.5 keeps 0.4 of the score.
      case 1: return iou < iouThreshold ? 1.0f : 1.0f - iou;
      // Gaussian decay, reached only for kernel 2 because Eval rejects the others; iou 0.5 with
      // sigma 0.5 gives exp(-0.5) ≈ 0.61. The IoU threshold plays no part here.
      default: return std::exp(((iou * -1.0f) * iou) / sigma);
    }
  }
};

// Appends the batch's surviving score indices (relative to the batch),
// highest decayed score first; scores are decayed in place.
void selectBatchBoxes(float* scores, int numClasses, int n, const float* boxes, const BoxWithNmsLimitParams& p,
                      const Decay& decay, std::vector<int32_t>& result) {
  // The same limit caps each class's picks and, after the classes are merged, the whole batch.
  const int32_t limitPerClass = p.maxNumDetections;
  // Score index s = j x numClasses + c maps to box offset s x 4, which is candidate j's box for
  // class c in the roi row layout.
  auto box = [&](int32_t s) { return boxes + static_cast<size_t>(s) * kRoiDim; };
  for (int c = 0; c < numClasses; ++c) {
    // Each class works on its own tail of result beginning at start; earlier classes' picks below
    // it are left untouched.
    const size_t start = result.size();
    for (int j = 0; j < n; ++j) {
      const int32_t s = j * numClasses + c;
      // Strictly above the threshold; a score equal to it is not a candidate.
      if (scores[s] > p.scoreThreshold) result.push_back(s);
    }
    size_t front = start;
    size_t end = result.size();
    // A negative limit means no cap, so all of this class's candidates may be taken.
    const size_t limit = limitPerClass >= 0 ? static_cast<size_t>(limitPerClass) : end - start;
    size_t taken = 0;
    // [start, front) holds the picks in selection order, and [front, end) holds the live
    // candidates.
    while (front < end && taken < limit) {
      size_t best = front;
      for (size_t i = front + 1; i < end; ++i) {
        if (scores[result[i]] > scores[result[best]]) best = i;
      }
      // A linear scan finds the highest current score and moves it to front; decays from earlier
      // picks are already folded into the scores.
      std::swap(result[front], result[best]);
      for (size_t q = front + 1; q < end;) {
        float& s = scores[result[q]];
        // Each remaining candidate decays by its overlap with the new pick, and the decay
        // compounds across successive picks.
        s = decay(boxIou(box(result[front]), box(result[q]))) * s;
        if (s < p.nmsScoreThreshold) {
          // A dropped candidate is swapped past end, which scrambles the order of the live ones;
          // each pick rescans for the maximum, so order does not matter.
          std::swap(result[q], result[end - 1]);
          --end;
          continue;
        }
        ++q;
      }
      ++front;
      ++taken;
    }
    // Discards the dropped candidates and any that were left once the limit was reached.
    result.resize(front);
  }
  // Merges all classes by decayed score, so the batch-wide cut below keeps the best overall.
  detection::sortByScoreDescending(result, [&](int32_t s) { return scores[s]; });
  if (p.maxNumDetections >= 0 && result.size() > static_cast<size_t>(p.maxNumDetections)) {
    result.resize(static_cast<size_t>(p.maxNumDetections));
  }
}

// Capacity in rows of an output: its first dimension, bounded by its
// element count for the row outputs of one value.
size_t rowCapacity(const TfLiteTensor* t) {
  return NumDimensions(t) == 0 ? 1 : static_cast<size_t>(SizeOfDimension(t, 0));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<BoxWithNmsLimitParams*>(node->builtin_data);
  const TfLiteTensor* roi = GetInput(context, node, 0);
  const TfLiteTensor* score = GetInput(context, node, 1);
  const TfLiteTensor* batches = GetInput(context, node, 2);
  if (score == nullptr || score->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for Box with NMS Limit operation");
    return kTfLiteError;
  }
  // Rejecting every other kernel value means Decay's default branch only ever sees 2.
  if (params->softNmsKernel < 0 || params->softNmsKernel > 2) {
    TF_LITE_KERNEL_LOG(context, "Unsupported soft NMS kernel: %d.", params->softNmsKernel);
    return kTfLiteError;
  }
  const int numRois = SizeOfDimension(score, 0);
  const int numClasses = SizeOfDimension(score, 1);
  // Without a batch split all candidates form one batch.
  std::vector<int32_t> batchSplitIn;
  // Each split entry counts consecutive candidates; for example, splits {3, 2} over 5 candidates
  // form batches of rows 0–2 and 3–4.
  if (const TfLiteTensor* splitTensor = optionalInput(context, node, 3)) {
    const int32_t* split = GetTensorData<int32_t>(splitTensor);
    batchSplitIn.assign(split, split + NumElements(splitTensor));
  } else {
    batchSplitIn.push_back(numRois);
  }
  // Summed in 64 bits so that large entries cannot wrap before the comparison.
  int64_t splitSum = 0;
  for (int32_t n : batchSplitIn) {
    TF_LITE_ENSURE(context, n >= 0);
    splitSum += n;
  }
  // The splits must cover the candidates exactly.
  TF_LITE_ENSURE_EQ(context, splitSum, int64_t{numRois});

  // Suppression decays scores in place, so it works on this copy and the input tensor keeps its
  // values.
  std::vector<float> scores(GetTensorData<float>(score), GetTensorData<float>(score) + NumElements(score));
  const float* roiData = GetTensorData<float>(roi);
  const Decay decay{params->softNmsKernel, params->iouThreshold, params->sigma};
  std::vector<std::vector<int32_t>> selected(batchSplitIn.size());
  size_t first = 0;  // first candidate of the batch
  for (size_t b = 0; b < batchSplitIn.size(); ++b) {
    const int n = batchSplitIn[b];
    // first counts candidates, so this batch's roi slice starts first x 4 x numClasses floats in
    // and its score slice first x numClasses floats in.
    const float* boxes = roiData + first * kRoiDim * numClasses;
    for (int i = 0; i < n; ++i) {
      const float* r = boxes + static_cast<size_t>(i) * kRoiDim;
      TF_LITE_ENSURE(context, r[0] <= r[2]);
      TF_LITE_ENSURE(context, r[1] <= r[3]);
    }
    std::vector<int32_t>& result = selected[b];
    selectBatchBoxes(scores.data() + first * numClasses, numClasses, n, boxes, *params, decay, result);
    const float* batchScores = scores.data() + first * numClasses;
    // Decayed scores may be NaN: a stable sort stays within the range.
    std::stable_sort(result.begin(), result.end(), [&](int32_t a, int32_t c) {
      const int32_t classA = a % numClasses;
      const int32_t classC = c % numClasses;
      if (classA != classC) return classA < classC;
      return batchScores[a] > batchScores[c];
    });
    first += static_cast<size_t>(n);
  }

  // Outputs: rows up to the smallest row capacity, then padding; counts
  // of the rows actually written.
  TfLiteTensor* outputRoi = GetOutput(context, node, 0);
  TfLiteTensor* outputScore = GetOutput(context, node, 1);
  TfLiteTensor* outputClass = GetOutput(context, node, 2);
  TfLiteTensor* outputBatchSplit = GetOutput(context, node, 3);
  TfLiteTensor* batchSplitOut = optionalOutput(context, node, kOutputBatchSplitOut);
  TfLiteTensor* keeps = optionalOutput(context, node, kOutputKeeps);
  TfLiteTensor* keepSize = optionalOutput(context, node, kOutputKeepSize);
  // Rows stop at the smallest capacity so that every written row fits all four main outputs; for
  // example, roi [8, 4] with a 5-element score output caps the rows at 5.
  const size_t capacity =
      std::min({rowCapacity(outputRoi), static_cast<size_t>(NumElements(outputScore)),
                static_cast<size_t>(NumElements(outputClass)), static_cast<size_t>(NumElements(outputBatchSplit))});
  float* roiOut = GetTensorData<float>(outputRoi);
  float* scoreOut = GetTensorData<float>(outputScore);
  int32_t* classOut = GetTensorData<int32_t>(outputClass);
  int32_t* batchOut = GetTensorData<int32_t>(outputBatchSplit);
  std::vector<int32_t> rowsPerBatch(batchSplitIn.size(), 0);
  std::vector<int32_t> rowsPerClass(static_cast<size_t>(numClasses), 0);
  std::vector<int32_t> keepIndices;
  size_t k = 0;
  first = 0;
  for (size_t b = 0; b < selected.size(); ++b) {
    const float* batchScores = scores.data() + first * numClasses;
    const float* boxes = roiData + first * kRoiDim * numClasses;
    // Once capacity is reached, every later batch breaks immediately, so its rowsPerBatch entry
    // stays 0.
    for (int32_t s : selected[b]) {
      if (k == capacity) break;
      scoreOut[k] = batchScores[s];
      std::copy(boxes + static_cast<size_t>(s) * kRoiDim, boxes + static_cast<size_t>(s + 1) * kRoiDim,
                roiOut + k * kRoiDim);
      // s % numClasses recovers the class, and s / numClasses recovers the candidate row within
      // the batch.
      classOut[k] = s % numClasses;
      // Every row takes the batches value of its batch's first candidate.
      batchOut[k] = GetTensorData<int32_t>(batches)[first];
      ++rowsPerBatch[b];
      ++rowsPerClass[static_cast<size_t>(s % numClasses)];
      keepIndices.push_back(s / numClasses);
      ++k;
    }
    first += static_cast<size_t>(batchSplitIn[b]);
  }
  // Unwritten rows are padded with zero boxes and scores, and with -1 for class and batch.
  std::fill(roiOut + k * kRoiDim, roiOut + static_cast<size_t>(NumElements(outputRoi)), 0.0f);
  std::fill(scoreOut + k, scoreOut + NumElements(outputScore), 0.0f);
  std::fill(classOut + k, classOut + NumElements(outputClass), -1);
  std::fill(batchOut + k, batchOut + NumElements(outputBatchSplit), -1);
  // Copies as many values as fit into an optional output and pads the rest; values beyond its size
  // are dropped.
  auto copyPadded = [](TfLiteTensor* t, const std::vector<int32_t>& values, int32_t pad) {
    int32_t* out = GetTensorData<int32_t>(t);
    const size_t size = static_cast<size_t>(NumElements(t));
    const size_t copied = std::min(size, values.size());
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(copied), out);
    std::fill(out + copied, out + size, pad);
  };
  if (batchSplitOut != nullptr) copyPadded(batchSplitOut, rowsPerBatch, 0);
  if (keeps != nullptr) copyPadded(keeps, keepIndices, -1);
  if (keepSize != nullptr) copyPadded(keepSize, rowsPerClass, 0);
  // Tells the caller how many leading rows hold results; the rows after them are padding.
  params->outputRowCount = static_cast<int32_t>(k);
  return kTfLiteOk;
}

}  // namespace

}  // namespace box_with_nms_limit

TfLiteRegistration* Register_BOX_WITH_NMS_LIMIT() {
  // No init or free callbacks are set, because the kernel keeps no per-node state.
  static TfLiteRegistration registration = {nullptr, nullptr, box_with_nms_limit::Prepare, box_with_nms_limit::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
