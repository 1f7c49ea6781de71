/*
 * Gathers proposal rows from up to five levels into one [rows, 5] float output, keeping the
 * highest-scoring rows. Inputs 0–4 hold each level's [N, 5] rows, and inputs 5–9 hold their N
 * scores. Prepare checks that every present level has matching scores and sizes the output to the
 * smaller of postNmsTop and the total row count. Eval collects row pointers and scores in level
 * order, sorts an index list by score, and copies the leading rows whole, batch index included.
 */
#include "CPU/CpuCustomOp/CollectRpnProposals.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/collect_rpn_proposals"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace collect_rpn_proposals {

namespace {

// Level L's boxes are input L, and its scores are input kLevels + L.
constexpr int kLevels = 5;
// Proposal rows are (batch index, x1, y1, x2, y2).
constexpr int kRowWidth = 5;

// Boxes and scores of level L; null when the node lacks the operand.
const TfLiteTensor* levelBoxes(TfLiteContext* context, TfLiteNode* node, int level) {
  return level < NumInputs(node) ? GetOptionalInputTensor(context, node, level) : nullptr;
}
const TfLiteTensor* levelScores(TfLiteContext* context, TfLiteNode* node, int level) {
  return kLevels + level < NumInputs(node) ? GetOptionalInputTensor(context, node, kLevels + level) : nullptr;
}

// Summed in 64 bits across levels; absent levels add nothing.
int64_t totalRows(TfLiteContext* context, TfLiteNode* node) {
  int64_t total = 0;
  for (int level = 0; level < kLevels; ++level) {
    if (const TfLiteTensor* boxes = levelBoxes(context, node, level)) total += SizeOfDimension(boxes, 0);
  }
  return total;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const CollectRpnProposalsParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE(context, node->inputs->size >= 2);
  TF_LITE_ENSURE(context, node->inputs->size <= 10);
  const TfLiteTensor* input0 = nullptr;
  const TfLiteTensor* input5 = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input0));
  // Requires at least six inputs, so that level 0's boxes and scores both exist and can be
  // type-checked as float32.
  TF_LITE_ENSURE(context, NumInputs(node) > kLevels);
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kLevels, &input5));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input0->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, input5->type, kTfLiteFloat32);
  for (int level = 0; level < kLevels; ++level) {
    const TfLiteTensor* boxes = levelBoxes(context, node, level);
    const TfLiteTensor* scores = levelScores(context, node, level);
    if (boxes == nullptr) continue;  // an absent level contributes no rows
    // Rows are read and written five values apart.
    TF_LITE_ENSURE(context, scores != nullptr);
    TF_LITE_ENSURE_TYPES_EQ(context, boxes->type, input0->type);
    TF_LITE_ENSURE_TYPES_EQ(context, scores->type, input5->type);
    TF_LITE_ENSURE(context, NumDimensions(boxes) == 2 && SizeOfDimension(boxes, 1) == kRowWidth);
    TF_LITE_ENSURE(context, NumDimensions(scores) >= 1);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(boxes, 0), SizeOfDimension(scores, 0));
    // Scores may have any rank as long as they hold exactly one value per row, for example [N] or
    // [N, 1].
    TF_LITE_ENSURE_EQ(context, NumElements(scores), int64_t{SizeOfDimension(boxes, 0)});
  }
  // postNmsTop widens to int64 with no sign change, so the output never has more rows than exist;
  // for example, 1000 over levels of 300 and 200 rows gives 500.
  const int64_t rows = std::min<int64_t>(params->postNmsTop, totalRows(context, node));
  output->type = kTfLiteFloat32;
  return detection::resizeOutput(context, output, {static_cast<int>(rows), kRowWidth});
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const CollectRpnProposalsParams*>(node->builtin_data);
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (output == nullptr || output->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported data type: %d", output == nullptr ? 0 : static_cast<int>(output->type));
    return kTfLiteError;
  }
  // Rows are held as pointers into the inputs, and nothing is copied until the final output write.
  std::vector<const float*> rows;
  std::vector<float> scores;
  for (int level = 0; level < kLevels; ++level) {
    const TfLiteTensor* boxes = levelBoxes(context, node, level);
    if (boxes == nullptr) continue;
    const float* boxData = GetTensorData<float>(boxes);
    const float* scoreData = GetTensorData<float>(levelScores(context, node, level));
    for (int i = 0; i < SizeOfDimension(boxes, 0); ++i) {
      rows.push_back(boxData + static_cast<size_t>(i) * kRowWidth);
      scores.push_back(scoreData[i]);
    }
  }
  // Sorting indices rather than rows keeps each score paired with its row pointer.
  std::vector<int32_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  detection::sortByScoreDescending(order, [&](int32_t i) { return scores[static_cast<size_t>(i)]; });
  // Also bounded by the output's first dimension, so an output shorter than expected is never
  // overrun.
  const size_t k =
      std::min<size_t>({params->postNmsTop, order.size(), static_cast<size_t>(SizeOfDimension(output, 0))});
  float* out = GetTensorData<float>(output);
  for (size_t j = 0; j < k; ++j) {
    // All five values are copied, so the batch index column travels with its box.
    std::memcpy(out + j * kRowWidth, rows[static_cast<size_t>(order[j])], kRowWidth * sizeof(float));
  }
  return kTfLiteOk;
}

}  // namespace

}  // namespace collect_rpn_proposals

TfLiteRegistration* Register_COLLECT_RPN_PROPOSALS() {
  // Only Prepare and Eval are set, because the kernel keeps no per-node state.
  static TfLiteRegistration registration = {nullptr, nullptr, collect_rpn_proposals::Prepare,
                                            collect_rpn_proposals::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
