/*
 * Normalizes each group of consecutive channels over those channels and all spatial positions of
 * one batch item. Prepare checks the optional gamma and beta vectors against the channel count,
 * requires the group count to divide the channels and gives the output the input's shape. Eval
 * accepts only float32 and hands the tensors to EvalFloat. EvalFloat makes two passes per group:
 * one sums the values and their squares, the other writes the normalized, scaled and shifted
 * values.
 */
#include "CPU/CpuCustomOp/GroupNorm.hpp"

#include <cmath>
#include <vector>

#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/groupNorm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace groupNorm {

namespace {

// A per-channel vector must match the input's type and be 1-D, with one value per channel.
TfLiteStatus checkChannelVector(TfLiteContext* context, const TfLiteTensor* vector, const TfLiteTensor* input,
                                int channels) {
  TF_LITE_ENSURE_TYPES_EQ(context, vector->type, input->type);
  TF_LITE_ENSURE_EQ(context, NumDimensions(vector), 1);
  TF_LITE_ENSURE(context, NumElements(vector) == channels);
  return kTfLiteOk;
}

void EvalFloat(const TfLiteTensor* input, const float* x, const TfLiteTensor* gammaTensor,
               const TfLiteTensor* betaTensor, float* y, const GroupNormParams& params) {
  const int rank = NumDimensions(input);
  const int64_t batches = input->dims->data[0];
  const int64_t channels = input->dims->data[rank - 1];
  const int64_t width = input->dims->data[rank - 2];
  // A 3-D input [N, W, C] is treated as having height 1, so both ranks share one loop.
  const int64_t height = rank == 4 ? input->dims->data[1] : 1;
  const int64_t spatial = height * width;
  // Channels per group, an exact division after Prepare's check. For example, 12 channels in 3
  // groups give channels 0-3, 4-7 and 8-11.
  const int64_t perGroup = channels / params.group;
  // An absent gamma or beta becomes all ones or all zeros, which leaves the normalized values
  // unscaled or unshifted.
  std::vector<float> gamma(static_cast<size_t>(channels), 1.0f), beta(static_cast<size_t>(channels), 0.0f);
  if (gammaTensor != nullptr)
    gamma.assign(GetTensorData<float>(gammaTensor), GetTensorData<float>(gammaTensor) + channels);
  if (betaTensor != nullptr) beta.assign(GetTensorData<float>(betaTensor), GetTensorData<float>(betaTensor) + channels);
  for (int64_t n = 0; n < batches; ++n) {
    // Start of batch item n; element (p, c) sits at base + p*channels + c.
    const int64_t base = n * spatial * channels;
    for (int64_t g = 0; g < params.group; ++g) {
      const int64_t first = g * perGroup;
      float sum = 0, sumSquares = 0;
      for (int64_t p = 0; p < spatial; ++p) {
        for (int64_t c = first; c < first + perGroup; ++c) {
          const float v = x[base + p * channels + c];
          sum += v;
          sumSquares += v * v;
        }
      }
      // The two sums go in under their final names, and afterwards they are used as the group's
      // mean and variance over perGroup*spatial values.
      float mean = sum, variance = sumSquares;
      momentsFromSums(&mean, &variance, 1, static_cast<float>(perGroup * spatial), true);
      // epsilon keeps the divisor above zero when every value in a group is the same.
      const float sd = std::sqrt(variance + params.epsilon);
      for (int64_t p = 0; p < spatial; ++p) {
        for (int64_t c = first; c < first + perGroup; ++c) {
          const int64_t i = base + p * channels + c;
          y[i] = ((x[i] - mean) * gamma[static_cast<size_t>(c)]) / sd + beta[static_cast<size_t>(c)];
        }
      }
    }
  }
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  // One required input, plus up to two optional ones: gamma at index 1 and beta at index 2.
  TF_LITE_ENSURE(context, (NumInputs(node) > 0) && (NumInputs(node) < 4));
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const auto* params = static_cast<const GroupNormParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* gamma = GetOptionalInputTensor(context, node, 1);
  const TfLiteTensor* beta = GetOptionalInputTensor(context, node, 2);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  TF_LITE_ENSURE(context, (NumDimensions(input) == 3) || (NumDimensions(input) == 4));
  const int channels = input->dims->data[NumDimensions(input) - 1];
  if (gamma != nullptr) TF_LITE_ENSURE_STATUS(checkChannelVector(context, gamma, input, channels));
  if (beta != nullptr) TF_LITE_ENSURE_STATUS(checkChannelVector(context, beta, input, channels));
  // Every group needs at least one channel, and all the same number.
  TF_LITE_ENSURE(context, params->group > 0 && channels % params->group == 0);
  TF_LITE_ENSURE(context, (NumDimensions(output) == 3) || (NumDimensions(output) == 4));
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  // Prepare accepts any pair of matching input and output types, but only float32 gets past this
  // point.
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Type %d not currently supported.", static_cast<int>(input->type));
    return kTfLiteError;
  }
  const TfLiteTensor* gamma = GetOptionalInputTensor(context, node, 1);
  const TfLiteTensor* beta = GetOptionalInputTensor(context, node, 2);
  EvalFloat(input, GetTensorData<float>(input), gamma, beta, GetTensorData<float>(GetOutput(context, node, 0)),
            *static_cast<const GroupNormParams*>(node->builtin_data));
  return kTfLiteOk;
}

}  // namespace groupNorm

TfLiteRegistration* Register_GROUPNORM() {
  static TfLiteRegistration registration = {nullptr, nullptr, groupNorm::Prepare, groupNorm::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
