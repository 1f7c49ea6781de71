// Channel shuffle: one axis split into num_groups groups whose channels
// then alternate (the G x K channel matrix transposed).
#include <cstring>

#include "CPU/CpuCustomOp/AxisRange.hpp"
#include "CPU/CpuCustomOp/Rearrange.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/channel_shuffle"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace channel_shuffle {

namespace {

constexpr int kNumInputs = 1;
constexpr int kNumOutputs = 1;

// Accepts an axis in [-rank, rank) and counts negative values from the end, so -1 on a 4-D input
// becomes 3; any other value fails.
TfLiteStatus normaliseAxis(TfLiteContext* context, const TfLiteTensor* input, int32_t* axis) {
  const int numberOfDimensions = NumDimensions(input);
  TF_LITE_ENSURE(context, -numberOfDimensions <= *axis && *axis < numberOfDimensions);
  if (*axis < 0) *axis += numberOfDimensions;
  return kTfLiteOk;
}

// Rejects non-positive group counts and axes whose size does not split evenly, then gives the
// output the input's shape and type.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ChannelShuffleParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) >= 1 && NumOutputs(node) >= 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  int32_t axis = params->axis;
  TF_LITE_ENSURE_STATUS(normaliseAxis(context, input, &axis));
  const auto numGroups = static_cast<int32_t>(params->num_groups);
  TF_LITE_ENSURE(context, numGroups > 0);
  // Example: 6 channels split into 2 groups of 3, while 6 channels into 4 groups fails here.
  TF_LITE_ENSURE(context, SizeOfDimension(input, axis) % numGroups == 0);
  TF_LITE_ENSURE(context, NumInputs(node) == kNumInputs);
  TF_LITE_ENSURE(context, NumOutputs(node) == kNumOutputs);
  const TfLiteType inputType = input->type;
  TF_LITE_ENSURE_MSG(context, inputType == TfLiteType::kTfLiteFloat32 || inputType == TfLiteType::kTfLiteUInt8,
                     "inputType == TfLiteType::kTfLiteFloat32 ||inputType == TfLiteType::kTfLiteUInt8");
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, output, input->type, "input->type"));
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

// Output channel k x G + l takes input channel l x K + k, for every outer
// and inner index.
template <typename T>
TfLiteStatus shuffle(TfLiteContext* context, const TfLiteTensor* input, int32_t numGroups, int32_t axis, T* output) {
  // outer and inner count the index combinations before and after the axis, as the loops use them,
  // so each outer slice is channels x inner contiguous elements.
  int32_t outer = 0;
  int32_t inner = 0;
  TF_LITE_ENSURE_STATUS(checkedFlatSizeInAxisRange(context, input->dims, 0, static_cast<uint64_t>(axis), &outer));
  TF_LITE_ENSURE_STATUS(checkedFlatSizeInAxisRange(context, input->dims, static_cast<uint64_t>(axis) + 1,
                                                   static_cast<uint64_t>(NumDimensions(input)), &inner));
  const int32_t channels = SizeOfDimension(input, axis);
  const int32_t perGroup = channels / numGroups;
  const T* in = GetTensorData<T>(input);
  for (int32_t o = 0; o < outer; ++o) {
    const T* block = in + static_cast<int64_t>(o) * channels * inner;
    T* out = output + static_cast<int64_t>(o) * channels * inner;
    // The output is written sequentially; with 6 channels in 2 groups, the channel order becomes
    // 0, 3, 1, 4, 2, 5.
    for (int32_t k = 0; k < perGroup; ++k) {
      for (int32_t l = 0; l < numGroups; ++l) {
        // Each channel's inner run is contiguous, so a single copy moves it whole.
        std::memcpy(out, block + (static_cast<int64_t>(l) * perGroup + k) * inner,
                    static_cast<size_t>(inner) * sizeof(T));
        out += inner;
      }
    }
  }
  return kTfLiteOk;
}

TfLiteStatus ChannelShuffle(TfLiteContext* context, const TfLiteTensor* input, int32_t numGroups, int32_t axis,
                            float* output) {
  return shuffle(context, input, numGroups, axis, output);
}

// Relies on Prepare having checked the group count; only the axis is normalised again here.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ChannelShuffleParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  int32_t axis = params->axis;
  TF_LITE_ENSURE_STATUS(normaliseAxis(context, input, &axis));
  const auto numGroups = static_cast<int32_t>(params->num_groups);
  switch (input->type) {
    case kTfLiteFloat32: return ChannelShuffle(context, input, numGroups, axis, GetTensorData<float>(output));
    // uint8 calls the template directly, while float goes through ChannelShuffle, which forwards
    // to the same template.
    case kTfLiteUInt8: return shuffle(context, input, numGroups, axis, GetTensorData<uint8_t>(output));
    default:
      TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for operation Channel Shuffle");
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace channel_shuffle

TfLiteRegistration* Register_CHANNEL_SHUFFLE() {
  static TfLiteRegistration r = {nullptr, nullptr, channel_shuffle::Prepare, channel_shuffle::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
