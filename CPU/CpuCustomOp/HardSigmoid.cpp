/*
 * Registers a float32 hard-sigmoid kernel. Prepare accepts one input and one output of the same
 * type and resizes the output to the input's shape. Eval then writes min(1, max(0, alpha x +
 * beta)) for each element, taking alpha and beta from the node's ElementWiseNeuronParams, so
 * Prepare has to run first.
 */
#include "CPU/CpuCustomOp/HardSigmoid.hpp"

#include "CPU/CpuCustomOp/ElementWiseNeuron.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/hard_sigmoid"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace hard_sigmoid {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  // ResizeTensor takes ownership of the shape array, so it gets a fresh copy rather than the
  // input's own dims.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ElementWiseNeuronParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Prepare accepts any matching type; only here is anything other than float32 refused.
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Only float32 is supported currently, got %s", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  const float* in = GetTensorData<float>(input);
  float* out = GetTensorData<float>(output);
  const int64_t count = NumElements(input);
  for (int64_t i = 0; i < count; ++i) {
    // For example, with alpha 0.2 and beta 0.5, x = 3 gives t = 1.1 and an output of 1, and x = -5
    // gives t = -0.5 and an output of 0.
    const float t = in[i] * params->alpha + params->beta;
    const float m = t < 1.0f ? t : 1.0f;  // NaN gives 1
    out[i] = m < 0.0f ? 0.0f : m;
  }
  return kTfLiteOk;
}

}  // namespace hard_sigmoid

TfLiteRegistration* Register_HARD_SIGMOID() {
  // The fields are init, free, prepare and invoke; with no init there is no per-node user data.
  static TfLiteRegistration r = {nullptr, nullptr, hard_sigmoid::Prepare, hard_sigmoid::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
