/*
 * Applies the exponential linear unit element by element, through two registrations that share
 * Prepare. The ELU record owns an OpData through Init and Free; its Eval computes float32
 * directly. For uint8 it dequantizes into a float buffer, applies the function and requantizes.
 * Prepare must run first: it reads both quantizations, sizes that buffer and gives the output the
 * input's shape. The neuron record has no Init, so user_data stays null, Prepare refuses uint8,
 * and EvalNeuron reads alpha from ElementWiseNeuronParams and handles float32 only.
 */
#include "CPU/CpuCustomOp/Elu.hpp"

#include <cmath>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/ElementWiseNeuron.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/elu"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace elu {

namespace {

// Per-node state of the ELU record; Prepare fills it only for uint8.
struct OpData {
  TensorQuantization input;
  TensorQuantization output;
  std::vector<float> values;  // the uint8 path's float buffer, sized at prepare
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// NaN and non-negative inputs pass through unchanged. With alpha 1, x = -1 gives e^-1 - 1 ≈
// -0.632.
float elu(float x, float alpha) { return x >= 0.0f || std::isnan(x) ? x : (std::exp(x) - 1.0f) * alpha; }

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  // Input and output must share one type, so uint8 goes in and uint8 comes out.
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  if (input->type == kTfLiteUInt8) {
    // The neuron record has no op data to keep the quantization in, and its
    // invoke serves float32 only: uint8 is refused here, not written
    // through a null pointer.
    auto* data = static_cast<OpData*>(node->user_data);
    TF_LITE_ENSURE(context, data != nullptr);
    TF_LITE_ENSURE_STATUS(ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                                 {{input, "input", &data->input}, {output, "output", &data->output}}));
    // The buffer holds one float per input element and is reused at every evaluation.
    data->values.resize(static_cast<size_t>(NumElements(input)));
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

void EvalFloat(const RuntimeShape& shape, const float* input, float* output, float alpha) {
  const int64_t count = shape.FlatSize();
  for (int64_t i = 0; i < count; ++i) output[i] = elu(input[i], alpha);
}

namespace {

TfLiteStatus evalUint8(OpData& data, const TfLiteTensor* input, TfLiteTensor* output, float alpha) {
  const int64_t count = NumElements(input);
  // Returns an error, rather than overrunning the buffer, when the input holds more elements than
  // Prepare sized for.
  if (static_cast<int64_t>(data.values.size()) < count) return kTfLiteError;  // prepare sized it
  float* values = data.values.data();
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, values, data.input.zero_point, data.input.scale);
  for (int64_t i = 0; i < count; ++i) values[i] = elu(values[i], alpha);
  requantizeToUint8(values, count, GetTensorData<uint8_t>(output), data.output);
  return kTfLiteOk;
}

TfLiteStatus unsupported(TfLiteContext* context, TfLiteType type) {
  TF_LITE_KERNEL_LOG(context, "Only float32 is supported currently, got %s.", TfLiteTypeGetName(type));
  return kTfLiteError;
}

}  // namespace

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  // Alpha is read from EluParams here, while EvalNeuron reads it from the neuron block.
  const float alpha = static_cast<const EluParams*>(node->builtin_data)->alpha;
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (input->type == kTfLiteFloat32) {
    EvalFloat(GetTensorShape(input), GetTensorData<float>(input), GetTensorData<float>(output), alpha);
    return kTfLiteOk;
  }
  if (input->type == kTfLiteUInt8) {
    return evalUint8(*static_cast<OpData*>(node->user_data), input, output, alpha);
  }
  return unsupported(context, input->type);
}

TfLiteStatus EvalNeuron(TfLiteContext* context, TfLiteNode* node) {
  const float alpha = static_cast<const ElementWiseNeuronParams*>(node->builtin_data)->alpha;
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Any type but float32 is refused with a log message.
  if (input->type != kTfLiteFloat32) return unsupported(context, input->type);
  EvalFloat(GetTensorShape(input), GetTensorData<float>(input), GetTensorData<float>(output), alpha);
  return kTfLiteOk;
}

}  // namespace elu

TfLiteRegistration* Register_ELU() {
  static TfLiteRegistration r = {elu::Init, elu::Free, elu::Prepare, elu::Eval};
  return &r;
}

TfLiteRegistration* Register_ELU_NEURON() {
  // Without Init, user_data is null, which is why Prepare refuses uint8 for this record.
  static TfLiteRegistration r = {nullptr, nullptr, elu::Prepare, elu::EvalNeuron};
  return &r;
}

}  // namespace tflite::ops::custom
