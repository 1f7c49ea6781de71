/*
 * Computes the float32 mean and variance of an input over a list of axes. Prepare normalises
 * negative axes, marks each reduced axis once in OpData::reduced, and checks that the graph's
 * output shapes match the reduced shape, with or without kept unit dimensions. Eval passes those
 * flags to sumsOverKeptAxes, which accumulates per-slot sums into the two outputs, and
 * momentsFromSums then turns the sums into moments in place. Eval depends on the flags Prepare
 * left, so Prepare must run first.
 */
#include "CPU/CpuCustomOp/Moments.hpp"

#include <algorithm>
#include <cstdint>

#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/moments"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace moments {

// Owned by the node through Init and Free. There is one flag per input axis, written by Prepare
// and read by Eval.
struct OpData {
  uint8_t reduced[kMaxNormalizationRank] = {};  // 1 once axis k is listed
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 2);
  const auto* params = static_cast<const MomentsParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* axis = GetInput(context, node, 1);
  const TfLiteTensor* mean = GetOutput(context, node, 0);
  const TfLiteTensor* variance = GetOutput(context, node, 1);
  TF_LITE_ENSURE(context, input != nullptr && axis != nullptr && mean != nullptr && variance != nullptr);
  TF_LITE_ENSURE_TYPES_EQ(context, axis->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, mean->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, variance->type, kTfLiteFloat32);
  const int inputNumDims = NumDimensions(input);
  // The axis flags and index counters cover kMaxNormalizationRank axes.
  TF_LITE_ENSURE(context, inputNumDims >= 1 && inputNumDims <= kMaxNormalizationRank);
  // The flags are cleared first so that a repeated Prepare with a different axis list does not
  // keep stale marks.
  std::fill(std::begin(data->reduced), std::end(data->reduced), 0);
  int outputNumDims = inputNumDims;
  const int* axes = GetTensorData<int>(axis);
  for (int64_t i = 0; i < NumElements(axis); ++i) {
    // Negative axes count from the end. On a rank-4 input, axis -1 becomes 3 and -4 becomes 0.
    const int actualAxis = axes[i] < 0 ? axes[i] + inputNumDims : axes[i];
    TF_LITE_ENSURE(context, actualAxis >= 0 && actualAxis < inputNumDims);
    // A repeated axis is marked only once. With {1, -3} on rank 4, outputNumDims drops by one, not
    // two.
    if (data->reduced[actualAxis]) continue;
    data->reduced[actualAxis] = 1;
    if (!params->keep_dims) --outputNumDims;
  }
  int outputDims[kMaxNormalizationRank];
  int j = 0;
  // For an input of shape [2,3,4] with axes {1}, this builds [2,1,4] when keep_dims is set and
  // [2,4] otherwise.
  for (int k = 0; k < inputNumDims; ++k) {
    if (!data->reduced[k]) {
      outputDims[j++] = input->dims->data[k];
    } else if (params->keep_dims) {
      outputDims[j++] = 1;
    }
  }
  const int meanNumDims = NumDimensions(mean);
  const int varianceNumDims = NumDimensions(variance);
  TF_LITE_ENSURE_EQ(context, meanNumDims, outputNumDims);
  TF_LITE_ENSURE_EQ(context, varianceNumDims, outputNumDims);
  // Only mean's extents are compared one by one. Variance is checked by rank here and by byte size
  // in Eval.
  for (int i = 0; i < outputNumDims; ++i) TF_LITE_ENSURE_EQ(context, mean->dims->data[i], outputDims[i]);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* mean = GetOutput(context, node, 0);
  TfLiteTensor* variance = GetOutput(context, node, 1);
  TF_LITE_ENSURE_EQ(context, variance->bytes, mean->bytes);
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for operation Moments");
    return kTfLiteError;
  }
  // Each element of mean is one output slot, with variance laid out the same way.
  const int64_t slots = NumElements(mean);
  float* meanData = GetTensorData<float>(mean);
  float* varianceData = GetTensorData<float>(variance);
  sumsOverKeptAxes(GetTensorData<float>(input), input->dims->data, NumDimensions(input), data->reduced, meanData,
                   varianceData, slots);
  // The per-slot element count is the input size over the slot count. For example, 24 input
  // elements reduced to 8 slots gives 3 elements per slot.
  momentsFromSums(meanData, varianceData, slots, static_cast<float>(NumElements(input)) / static_cast<float>(slots),
                  false);
  return kTfLiteOk;
}

}  // namespace moments

TfLiteRegistration* Register_MOMENTS() {
  static TfLiteRegistration registration = {moments::Init, moments::Free, moments::Prepare, moments::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
