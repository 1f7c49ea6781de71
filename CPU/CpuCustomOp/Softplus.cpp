/*
 * Softplus for float32 under two registrations that share Prepare and the arithmetic in EvalFloat.
 * They differ only in the parameter block type that EvalWith reads beta and threshold from.
 * Prepare checks the input and output counts and equal types and gives the output the input's
 * shape; Eval refuses any type but float32.
 */
#include "CPU/CpuCustomOp/Softplus.hpp"

#include <cmath>

#include "CPU/CpuCustomOp/ElementWiseNeuron.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/softplus"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace softplus {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

void EvalFloat(const RuntimeShape& shape, const float* input, float* output, float beta, float threshold) {
  const int64_t count = shape.FlatSize();
  // The reciprocal is computed once per call and multiplied in for each element.
  const float inverseBeta = 1.0f / beta;
  for (int64_t i = 0; i < count; ++i) {
    const float x = input[i];
    // With threshold 20, x = 25 is copied unchanged and x = 5 goes through the formula.
    if (x > threshold && threshold >= 0.0f) {
      output[i] = x;
    } else {
      // The exponential is taken in double: for x * beta = 100 a float exp overflows, but the
      // double result is about 2.7e43 and the log returns about 100.
      output[i] = static_cast<float>(static_cast<double>(inverseBeta) *
                                     std::log(std::exp(static_cast<double>(x * beta)) + 1.0));
    }
  }
}

namespace {

// Params must provide beta and threshold members.
template <typename Params>
TfLiteStatus EvalWith(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const Params*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Only float32 is supported currently, got %s.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  EvalFloat(GetTensorShape(input), GetTensorData<float>(input), GetTensorData<float>(output), params->beta,
            params->threshold);
  return kTfLiteOk;
}

}  // namespace

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) { return EvalWith<SoftplusParams>(context, node); }

TfLiteStatus EvalNeuron(TfLiteContext* context, TfLiteNode* node) {
  return EvalWith<ElementWiseNeuronParams>(context, node);
}

}  // namespace softplus

TfLiteRegistration* Register_SOFTPLUS() {
  static TfLiteRegistration r = {nullptr, nullptr, softplus::Prepare, softplus::Eval};
  return &r;
}

TfLiteRegistration* Register_SOFTPLUS_NEURON() {
  static TfLiteRegistration r = {nullptr, nullptr, softplus::Prepare, softplus::EvalNeuron};
  return &r;
}

}  // namespace tflite::ops::custom
