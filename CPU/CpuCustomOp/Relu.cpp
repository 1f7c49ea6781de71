/*
 * Applies a rectified linear unit to one float32 or uint8 tensor. Init allocates a zeroed OpData,
 * which Free deletes. Prepare checks for one input and one output of the same type, stores the
 * uint8 requantization factors in OpData and gives the output the input's shape. Eval passes the
 * flat element buffers to the parallel activation helpers.
 */
#include "CPU/CpuCustomOp/Relu.hpp"

#include <algorithm>

#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/relu"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace relu {

namespace {

// Requantization state; Prepare fills it only for uint8, so for float32 it stays zero from Init.
struct OpData {
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t input_zero_point;
  int32_t output_zero_point;
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  if (input->type == kTfLiteUInt8) {
    TensorQuantization in;
    TensorQuantization out;
    TF_LITE_ENSURE_STATUS(ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                                 {{input, "input", &in}, {output, "output", &out}}));
    int shift = 0;
    // The input-to-output scale ratio becomes a fixed-point multiplier and a power-of-two shift;
    // for example, scales 0.1 and 0.05 give a ratio of 2, so one input step becomes two output
    // steps.
    QuantizeMultiplier(static_cast<double>(in.scale / out.scale), &data->output_multiplier, &shift);
    data->output_shift = shift;
    data->input_zero_point = in.zero_point;
    data->output_zero_point = out.zero_point;
  }
  // The output gets its own copy of the input's shape, and the resize status is Prepare's result.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // The element count is read from the output, which Prepare sized to match the input.
  const auto count = static_cast<int32_t>(NumElements(output));
  // Float32 uses relu mode; the uint8 case below switches this same block to clamp mode.
  ParallelActivationParams activation{};
  activation.mode = kParallelActivationRelu;
  activation.minValue = 1.0f;
  activation.maxValue = 1.0f;
  switch (input->type) {
    case kTfLiteFloat32:
      parallelActivationFloat(GetTensorData<float>(input), GetTensorData<float>(output), count, &activation);
      return kTfLiteOk;
    case kTfLiteUInt8:
      // Real 0 is the output's zero point: values below it are negative and
      // must clamp there, not only at the byte range.
      activation.mode = kParallelActivationClamp;
      activation.quantizedMin = static_cast<uint8_t>(std::clamp(data->output_zero_point, 0, 255));
      // The top of the byte range is the only upper bound, because relu has no maximum.
      activation.quantizedMax = 255;
      parallelActivationUint8(GetTensorData<uint8_t>(input), GetTensorData<uint8_t>(output), data->input_zero_point,
                              data->output_zero_point, data->output_multiplier, data->output_shift, count, &activation);
      return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Only float32 is supported currently, got %s.", TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace relu

TfLiteRegistration* Register_RELU() {
  // One static record is shared by every node, with Init, Free, Prepare and Eval in the
  // registration's first four slots.
  static TfLiteRegistration r = {relu::Init, relu::Free, relu::Prepare, relu::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
