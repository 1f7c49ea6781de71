/*
 * Turns per-cell anchor scores and box deltas into region proposals. Prepare only validates
 * counts, ranks, sizes and types and leaves the output shapes as declared. Eval calls
 * computeProposals, which shifts the anchors over the feature map once and then handles each batch
 * in turn: it decodes and clips the boxes, keeps the top preNmsTopN by score, drops small or
 * off-image boxes and applies greedy suppression. The survivors are appended in batch order into
 * one Proposals set. Eval then copies that set into the fixed-capacity outputs and stores the
 * number of rows that hold data in the params' outputRowCount.
 */
#include "CPU/CpuCustomOp/GenerateProposals.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/generate_proposals"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace generate_proposals {

namespace {

// Four inputs (scores, deltas, anchors, image sizes) and three outputs (scores, boxes, batch
// index), in the order Prepare checks them.
constexpr int kNumInputs = 4;
constexpr int kNumOutputs = 3;
// Values per box, in x1, y1, x2, y2 order: indices 0 and 2 move with widthStride and are clipped
// to the image width.
constexpr int kRoiDim = 4;
// Widest accepted size delta: ln(1000 / 16).
const float kBboxXformClip = std::log(62.5f);

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const GenerateProposalsParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), kNumInputs);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), kNumOutputs);
  const TfLiteTensor* score = nullptr;
  const TfLiteTensor* bboxDeltas = nullptr;
  const TfLiteTensor* anchors = nullptr;
  const TfLiteTensor* imageInfo = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &score));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &bboxDeltas));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &anchors));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 3, &imageInfo));
  TfLiteTensor* outputScore = nullptr;
  TfLiteTensor* outputRoi = nullptr;
  TfLiteTensor* outputBatchSplit = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &outputScore));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &outputRoi));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 2, &outputBatchSplit));
  TF_LITE_ENSURE_EQ(context, NumDimensions(score), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(bboxDeltas), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(anchors), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(imageInfo), 2);
  // The compute step reads NHWC data only.
  TF_LITE_ENSURE(context, !params->useNchw);
  // Scores are laid out [batch, height, width, anchors]. Deltas carry four values per anchor, so 9
  // anchors need a last dimension of 36; the comparison is done in 64 bits so the product cannot
  // overflow int.
  const int numBatches = SizeOfDimension(score, 0);
  const int height = SizeOfDimension(score, 1);
  const int width = SizeOfDimension(score, 2);
  const int numAnchors = SizeOfDimension(score, 3);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 0), numBatches);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 1), height);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(bboxDeltas, 2), width);
  TF_LITE_ENSURE_EQ(context, int64_t{SizeOfDimension(bboxDeltas, 3)}, int64_t{numAnchors} * kRoiDim);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(imageInfo, 0), numBatches);
  // Image info holds two values per batch, which computeProposals reads as height and then width.
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(imageInfo, 1), 2);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(anchors, 0), numAnchors);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(anchors, 1), kRoiDim);
  TF_LITE_ENSURE_TYPES_EQ(context, score->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, bboxDeltas->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, anchors->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, imageInfo->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputScore->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputRoi->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, outputBatchSplit->type, kTfLiteInt32);
  // Each output holds its capacity of rows: [capacity], [capacity, 4], [capacity].
  TF_LITE_ENSURE(context, NumDimensions(outputScore) == 1);
  TF_LITE_ENSURE(context, NumDimensions(outputRoi) == 2 && SizeOfDimension(outputRoi, 1) == kRoiDim);
  TF_LITE_ENSURE(context, NumDimensions(outputBatchSplit) == 1);
  return kTfLiteOk;
}

// Proposals of all batches in batch order. Entry k of scores and batches matches values 4k to 4k+3
// of rois.
struct Proposals {
  std::vector<float> scores;
  std::vector<float> rois;  // four per proposal
  std::vector<int32_t> batches;
};

bool computeProposals(TfLiteContext* context, const GenerateProposalsParams& p, const TfLiteTensor* score,
                      const TfLiteTensor* bboxDeltas, const TfLiteTensor* anchors, const TfLiteTensor* imageInfo,
                      Proposals& out) {
  const int numBatches = SizeOfDimension(score, 0);
  const int height = SizeOfDimension(score, 1);
  const int width = SizeOfDimension(score, 2);
  const int numAnchors = SizeOfDimension(score, 3);
  // Candidates per batch, one per cell and anchor: a 38 x 50 map with 9 anchors gives 17100.
  const size_t n = static_cast<size_t>(height) * width * numAnchors;
  const float* anchorData = GetTensorData<float>(anchors);
  // Shifted anchors do not depend on the batch, so they are built once. Anchor a at cell (h, w)
  // moves by w*widthStride in x and h*heightStride in y, in the same h, w, a order as the scores.
  std::vector<float> grid(n * kRoiDim);
  size_t i = 0;
  for (int h = 0; h < height; ++h) {
    const float dy = static_cast<float>(h) * p.heightStride;
    for (int w = 0; w < width; ++w) {
      const float dx = static_cast<float>(w) * p.widthStride;
      for (int a = 0; a < numAnchors; ++a, ++i) {
        const float* anchor = anchorData + static_cast<size_t>(a) * kRoiDim;
        float* box = &grid[i * kRoiDim];
        box[0] = anchor[0] + dx;
        box[1] = anchor[1] + dy;
        box[2] = anchor[2] + dx;
        box[3] = anchor[3] + dy;
      }
    }
  }
  // Every batch reuses the decoded boxes and the index list; each batch overwrites all n boxes and
  // refills the list.
  std::vector<float> boxes(n * kRoiDim);
  std::vector<int32_t> list;
  for (int b = 0; b < numBatches; ++b) {
    const float* scores = GetTensorData<float>(score) + static_cast<size_t>(b) * n;
    const float* deltas = GetTensorData<float>(bboxDeltas) + static_cast<size_t>(b) * n * kRoiDim;
    const float imageHeight = GetTensorData<float>(imageInfo)[2 * b];
    const float imageWidth = GetTensorData<float>(imageInfo)[2 * b + 1];
    for (size_t k = 0; k < n; ++k) {
      const float* roiBase = &grid[k * kRoiDim];
      // A shifted anchor with x1 > x2 or y1 > y2 (or NaN) fails the whole invoke, because its
      // width or height would be negative.
      if (!(roiBase[0] <= roiBase[2])) {
        tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "roiBase[0] <= roiBase[2]");
        return false;
      }
      if (!(roiBase[1] <= roiBase[3])) {
        tflite::internal::ReportNotTrue(context, TF_LITE_SOURCE_FILE, __LINE__, "roiBase[1] <= roiBase[3]");
        return false;
      }
      const float* d = deltas + k * kRoiDim;
      float dw = d[2];
      float dh = d[3];
      // Only the size deltas are capped, and only from above; the centre deltas are never clipped.
      if (p.bboxXformClip) {
        dw = std::min(dw, kBboxXformClip);
        dh = std::min(dh, kBboxXformClip);
      }
      const float bw = roiBase[2] - roiBase[0];
      const float bh = roiBase[3] - roiBase[1];
      // The centre moves by the centre deltas times the anchor's size, and the size is scaled by
      // exp of the size deltas. Anchor (0, 0, 16, 16) with deltas (0.5, 0, ln 2, 0) gives centre
      // (16, 8), half-width 16, half-height 8 and box (0, 0, 32, 16) before clipping.
      const float cx = bw * d[0] + (roiBase[0] + roiBase[2]) * 0.5f;
      const float cy = d[1] * bh + (roiBase[1] + roiBase[3]) * 0.5f;
      const float halfW = bw * std::exp(dw) * 0.5f;
      const float halfH = bh * std::exp(dh) * 0.5f;
      float* box = &boxes[k * kRoiDim];
      // Each corner is clamped into [0, imageWidth] or [0, imageHeight], so a box can shrink to
      // zero size at an image edge.
      box[0] = std::min(std::max(cx - halfW, 0.0f), imageWidth);
      box[1] = std::min(std::max(cy - halfH, 0.0f), imageHeight);
      box[2] = std::min(std::max(cx + halfW, 0.0f), imageWidth);
      box[3] = std::min(std::max(cy + halfH, 0.0f), imageHeight);
    }
    list.resize(n);
    for (size_t k = 0; k < n; ++k) list[k] = static_cast<int32_t>(k);
    // The sort runs only when trimming to preNmsTopN would actually drop boxes; otherwise the list
    // stays in index order.
    if (p.preNmsTopN > 0 && static_cast<size_t>(p.preNmsTopN) < n) {
      detection::sortByScoreDescending(list, [&](int32_t k) { return scores[k]; });
      list.resize(static_cast<size_t>(p.preNmsTopN));
    }
    // Removes boxes narrower or lower than minSize and boxes whose centre is not strictly inside
    // the image. NaN sizes fail the comparisons and are removed as well.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](int32_t k) {
                                const float* box = &boxes[static_cast<size_t>(k) * kRoiDim];
                                const float w = box[2] - box[0];
                                const float h = box[3] - box[1];
                                return !(w >= p.minSize && h >= p.minSize && box[0] + w * 0.5f < imageWidth &&
                                         box[1] + h * 0.5f < imageHeight);
                              }),
               list.end());
    // Suppression ranks by this batch's scores and compares boxes by the IoU of their decoded
    // corners, with postNmsTopN limiting the count. The indices left in list afterwards are the
    // ones appended below.
    detection::greedySuppress(
        list, p.postNmsTopN, p.iouThreshold, 1.0f, [&](int32_t k) { return scores[k]; },
        [&](int32_t a, int32_t c) {
          const float* boxA = &boxes[static_cast<size_t>(a) * kRoiDim];
          const float* boxC = &boxes[static_cast<size_t>(c) * kRoiDim];
          return detection::iou(boxA, detection::boxArea(boxA), boxC, detection::boxArea(boxC));
        });
    // Survivors are appended with their batch index, so proposals of later batches follow those of
    // earlier ones.
    for (int32_t k : list) {
      const float* box = &boxes[static_cast<size_t>(k) * kRoiDim];
      out.rois.insert(out.rois.end(), box, box + kRoiDim);
      out.scores.push_back(scores[k]);
      out.batches.push_back(b);
    }
  }
  return true;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<GenerateProposalsParams*>(node->builtin_data);
  const TfLiteTensor* score = GetInput(context, node, 0);
  // Eval rechecks only the score tensor's type and relies on Prepare for the rest.
  if (score == nullptr || score->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported tensor type for GENERATE PROPOSALS operation");
    return kTfLiteError;
  }
  TfLiteTensor* outputScore = GetOutput(context, node, 0);
  TfLiteTensor* outputRoi = GetOutput(context, node, 1);
  TfLiteTensor* outputBatchSplit = GetOutput(context, node, 2);
  Proposals proposals;
  // If an anchor check fails in computeProposals, it reports its own message, and this line turns
  // the failure into an error status.
  TF_LITE_ENSURE(context, computeProposals(context, *params, score, GetInput(context, node, 1),
                                           GetInput(context, node, 2), GetInput(context, node, 3), proposals));
  // Each output keeps the capacity it was declared with; rows past the
  // count are padding, proposals past the capacity are dropped.
  const size_t count = proposals.scores.size();
  const size_t capacityScore = static_cast<size_t>(SizeOfDimension(outputScore, 0));
  const size_t capacityRoi = static_cast<size_t>(SizeOfDimension(outputRoi, 0));
  const size_t capacityBatch = static_cast<size_t>(SizeOfDimension(outputBatchSplit, 0));
  float* scoresOut = GetTensorData<float>(outputScore);
  float* roisOut = GetTensorData<float>(outputRoi);
  int32_t* batchesOut = GetTensorData<int32_t>(outputBatchSplit);
  // Padding rows get the lowest float as their score, zero boxes and batch index 0.
  for (size_t r = 0; r < capacityScore; ++r) {
    scoresOut[r] = r < count ? proposals.scores[r] : std::numeric_limits<float>::lowest();
  }
  for (size_t r = 0; r < capacityRoi; ++r) {
    for (int c = 0; c < kRoiDim; ++c) roisOut[r * kRoiDim + c] = r < count ? proposals.rois[r * kRoiDim + c] : 0.0f;
  }
  for (size_t r = 0; r < capacityBatch; ++r) batchesOut[r] = r < count ? proposals.batches[r] : 0;
  // Each output is filled to its own capacity, so the reported count is the smallest of the
  // proposal count and the three capacities. For example, 120 proposals into outputs of 100 rows
  // report 100.
  const size_t written = std::min({count, capacityScore, capacityRoi, capacityBatch});
  params->outputRowCount = static_cast<int32_t>(written);
  return kTfLiteOk;
}

}  // namespace

}  // namespace generate_proposals

// There is no Init or Free: the kernel keeps no per-node state apart from the parameter block.
TfLiteRegistration* Register_GENERATE_PROPOSALS() {
  static TfLiteRegistration registration = {nullptr, nullptr, generate_proposals::Prepare, generate_proposals::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
