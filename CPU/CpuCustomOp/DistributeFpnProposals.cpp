/*
 * Sorts each box row (batch, x1, y1, x2, y2) into a pyramid level from the square root of its
 * area, clamped to [roiMinLevel, roiMaxLevel]. Prepare checks the node's shapes and types and
 * sizes output 0 to one entry per input row; it does not size the level outputs. Eval works in
 * three steps. It appends the rows of levels 2 to 5 to per-level lists in input order. It copies
 * each list into its level output, up to that output's row count, and zero-fills the rest. It then
 * writes into output 0 one encoded place per assigned row.
 */
#include "CPU/CpuCustomOp/DistributeFpnProposals.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/DetectionHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/distributefpn"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace distributefpn {

namespace {

// Rows are (batch index, x1, y1, x2, y2).
constexpr int kRowWidth = 5;
// Levels 2, 3, 4 and 5 always go to outputs 1, 2, 3 and 4.
constexpr uint32_t kFirstLevel = 2;
constexpr int kLevelOutputs = 4;

// The level output of table level g (0..3), null when the node lacks it.
TfLiteTensor* levelOutput(TfLiteContext* context, TfLiteNode* node, int g) {
  // Level g lives at output g + 1. Prepare fixes the output count at roiMaxLevel - roiMinLevel +
  // 2, so min 2 and max 3 give three outputs: only g = 0 and g = 1 exist, and g = 2 and 3 return
  // null.
  return g + 1 < NumOutputs(node) ? GetOutput(context, node, g + 1) : nullptr;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const DistributefpnParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  // Computed in 64 bits so that extreme level values cannot overflow the subtraction. For levels 2
  // to 5 this gives 5: the restore index plus four level outputs.
  const int64_t numOutputs = int64_t{params->roiMaxLevel} - params->roiMinLevel + 2;
  TF_LITE_ENSURE_EQ(context, int64_t{NumOutputs(node)}, numOutputs);
  const TfLiteTensor* input = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32);
  TF_LITE_ENSURE(context, NumDimensions(input) == 2);
  // Rows are read five values apart.
  TF_LITE_ENSURE(context, SizeOfDimension(input, 1) == kRowWidth);
  TfLiteTensor* output0 = nullptr;
  TfLiteTensor* output1 = nullptr;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output0));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &output1));
  TF_LITE_ENSURE(context, output1->type == kTfLiteFloat32);
  // Eval writes int32_t values through the raw pointer of output 0, so its element width must
  // match.
  TF_LITE_ENSURE(context, detection::isInt32Wide(output0));
  TF_LITE_ENSURE_OK(context, detection::resizeOutput(context, output0, {SizeOfDimension(input, 0)}));
  for (int g = 0; g < kLevelOutputs; ++g) {
    TfLiteTensor* level = levelOutput(context, node, g);
    if (level == nullptr) continue;
    TF_LITE_ENSURE(context, level->type == kTfLiteFloat32);
    // Each level output is bounded by its own rows, five values each.
    TF_LITE_ENSURE(context, NumDimensions(level) == 2 && SizeOfDimension(level, 1) == kRowWidth);
  }
  return kTfLiteOk;
}

// The level of a row (batch, x1, y1, x2, y2); 0 for a zero area, which
// no level takes.
uint32_t levelOf(const DistributefpnParams& p, const float* row) {
  // The absolute value makes the result independent of corner order.
  const float area = std::fabs((row[4] - row[2]) * (row[3] - row[1]));
  if (area == 0.0f) return 0;
  const float scaled = std::sqrt(area) / static_cast<float>(p.roiCanonicalScale);
  // floor(log2(sqrt(area) / scale + 1e-6) + canonical level). With scale 224 and level 4, a 224 x
  // 224 box gives floor(0 + 4) = 4, and a 112 x 112 box gives floor(-1 + 4) = 3.
  const double level = std::floor(std::log2(static_cast<double>(scaled) + 1e-6) + p.roiCanonicalLevel);
  uint32_t result = 0;
  // Saturates very large levels. Zero, negative and NaN values all leave result at 0, and the
  // clamp below then lifts it to roiMinLevel.
  if (level >= 4294967295.0) {
    result = 4294967295u;
  } else if (level > 0) {
    result = static_cast<uint32_t>(level);
  }
  const auto minLevel = static_cast<uint32_t>(p.roiMinLevel);
  const auto maxLevel = static_cast<uint32_t>(p.roiMaxLevel);
  if (result < minLevel) result = minLevel;
  if (result > maxLevel) result = maxLevel;
  return result;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const DistributefpnParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  if (input == nullptr || input->type != kTfLiteFloat32) return kTfLiteError;
  const int numRois = SizeOfDimension(input, 0);
  const float* rows = GetTensorData<float>(input);
  std::vector<std::vector<float>> levels(kLevelOutputs);
  // Table place (level g, position p) of each assigned row, in input order.
  std::vector<int32_t> places;
  places.reserve(static_cast<size_t>(numRois));
  for (int r = 0; r < numRois; ++r) {
    const float* row = rows + static_cast<size_t>(r) * kRowWidth;
    const uint32_t level = levelOf(*params, row);
    // Rows whose level falls outside 2..5, including zero-area rows, are dropped and get no place.
    if (level < kFirstLevel || level >= kFirstLevel + kLevelOutputs) continue;
    const int g = static_cast<int>(level - kFirstLevel);
    std::vector<float>& list = levels[static_cast<size_t>(g)];
    const auto p = static_cast<int32_t>(list.size() / kRowWidth);
    // The place is encoded as g × numRois + p. With 10 rows, the third row assigned to level 3 (g
    // = 1, p = 2) encodes as 12.
    places.push_back(g * numRois + p);
    list.insert(list.end(), row, row + kRowWidth);
  }
  for (int g = 0; g < kLevelOutputs; ++g) {
    TfLiteTensor* output = levelOutput(context, node, g);
    // Outputs the node lacks, or that have no buffer, are skipped; their rows are lost.
    if (output == nullptr || output->data.raw == nullptr) continue;
    const size_t capacity = static_cast<size_t>(SizeOfDimension(output, 0)) * kRowWidth;
    const std::vector<float>& list = levels[static_cast<size_t>(g)];
    // Rows beyond the output's capacity are cut off; the remaining capacity is filled with zeros.
    const size_t copied = std::min(capacity, list.size());
    float* out = GetTensorData<float>(output);
    std::copy(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(copied), out);
    std::fill(out + copied, out + capacity, 0.0f);
  }
  TfLiteTensor* restore = GetOutput(context, node, 0);
  if (restore == nullptr) return kTfLiteError;
  auto* index = reinterpret_cast<int32_t*>(restore->data.raw);
  // Entry i holds the place of the i-th assigned row, not of input row i; entries past the number
  // of assigned rows are -1.
  for (int i = 0; i < numRois; ++i)
    index[i] = static_cast<size_t>(i) < places.size() ? places[static_cast<size_t>(i)] : -1;
  return kTfLiteOk;
}

}  // namespace

}  // namespace distributefpn

TfLiteRegistration* Register_DISTRIBUTEFPN() {
  // There is no init or free step, so the kernel keeps no per-node state between calls.
  static TfLiteRegistration registration = {nullptr, nullptr, distributefpn::Prepare, distributefpn::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
