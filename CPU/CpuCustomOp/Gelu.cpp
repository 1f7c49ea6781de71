/*
 * Applies GELU to every element. Float32 tensors go straight through parallelActivationFloat.
 * Uint8 tensors are dequantized into a float buffer, activated into a second float buffer, then
 * requantized into the output. Prepare reads the affine quantization of the input and output and
 * sizes both buffers. The buffers live in the per-node OpData that Init allocates and Free
 * deletes, so Eval relies on Prepare having run for the current input size.
 */
#include "CPU/CpuCustomOp/Gelu.hpp"

#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/gelu"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace gelu {

namespace {

// Per-node state. The two quantizations are read only for uint8 input, and both float buffers then
// hold one value per input element.
struct OpData {
  TensorQuantization input;
  TensorQuantization output;
  std::vector<float> dequantized;  // the uint8 path's buffers, sized at prepare
  std::vector<float> activated;
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  // Only the uint8 path needs quantization and buffers; for float32 they stay empty.
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                                 {{input, "input", &data->input}, {output, "output", &data->output}}));
    const auto count = static_cast<size_t>(NumElements(input));
    data->dequantized.resize(count);
    data->activated.resize(count);
  }
  // The output takes the input's shape for every accepted type.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Both paths share one activation descriptor, and its mode is what selects GELU.
  ParallelActivationParams activation{};
  activation.mode = kParallelActivationGelu;
  activation.minValue = 1.0f;
  activation.maxValue = 1.0f;
  if (input->type == kTfLiteFloat32) {
    parallelActivationFloat(GetTensorData<float>(input), GetTensorData<float>(output),
                            static_cast<int32_t>(NumElements(output)), &activation);
    return kTfLiteOk;
  }
  if (input->type == kTfLiteUInt8) {
    const int64_t count = NumElements(input);
    if (static_cast<int64_t>(data->dequantized.size()) < count) return kTfLiteError;  // prepare sized them
    dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, data->dequantized.data(), data->input.zero_point,
                           data->input.scale);
    // The activation reads the dequantized buffer and writes the second buffer. requantizeToUint8
    // then maps that result into the output using the output's quantization.
    parallelActivationFloat(data->dequantized.data(), data->activated.data(), static_cast<int32_t>(count), &activation);
    requantizeToUint8(data->activated.data(), count, GetTensorData<uint8_t>(output), data->output);
    return kTfLiteOk;
  }
  // Every type other than float32 and uint8 ends here with an error.
  TF_LITE_KERNEL_LOG(context, "Only float32 is supported currently, got %s.", TfLiteTypeGetName(input->type));
  return kTfLiteError;
}

}  // namespace

}  // namespace gelu

// Every node shares this one static registration, while Init gives each node its own OpData.
TfLiteRegistration* Register_GELU() {
  static TfLiteRegistration r = {gelu::Init, gelu::Free, gelu::Prepare, gelu::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
