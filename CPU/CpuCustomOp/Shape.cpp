// Writes dimensions start .. end - 1 of the input into a rank-1 vector of
// 32-bit integers. The input's data are never read.
#include <cstdint>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Shape"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace shape {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const auto* params = static_cast<const ShapeParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // The range indexes the input's dimension list.
  TF_LITE_ENSURE(context, params->start >= 0);
  TF_LITE_ENSURE(context, params->end >= params->start);
  TF_LITE_ENSURE(context, params->end <= NumDimensions(input));
  // The output is a graph tensor of 32-bit words: its type and allocation
  // stay, and the resize checks the length against the declared one.
  TF_LITE_ENSURE(context, output->type == kTfLiteUInt32 || output->type == kTfLiteInt32);
  TfLiteIntArray* dims = TfLiteIntArrayCreate(1);
  dims->data[0] = params->end - params->start;
  return context->ResizeTensor(context, output, dims);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const ShapeParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  auto* values = GetTensorData<uint32_t>(output);
  for (int32_t i = 0; params->start + i < params->end; ++i) {
    values[i] = static_cast<uint32_t>(SizeOfDimension(input, params->start + i));
  }
  return kTfLiteOk;
}

}  // namespace shape

TfLiteRegistration* Register_SHAPE() {
  static TfLiteRegistration r = {nullptr, nullptr, shape::Prepare, shape::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
