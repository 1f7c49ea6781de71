/*
 * Computes the logistic function element by element. Init allocates one OpData per node and Free
 * deletes it. Prepare must run before Eval: it checks for one input and one output of the same
 * type, fills the OpData byte table for uint8 or int8 from both tensors' scale and zero point,
 * refuses int16 and gives the output the input's shape. Eval computes float32 directly and maps
 * each 8-bit element through the table; any other type fails there.
 */
#include "CPU/CpuCustomOp/Sigmoid.hpp"

#include <cmath>
#include <cstring>

#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LookupTable.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/sigmoid"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace sigmoid {

namespace {

struct OpData {
  uint8_t table[256];  // indexed by the raw input byte
};

// Saturates instead of failing: for x = -100, exp(100) overflows to inf and the result is 0; for x
// = 100 the denominator is just above 1 and the result rounds to 1.
float logistic(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  // The table is built once per prepare from the quantization, so evaluating an 8-bit element
  // costs one table load.
  if (input->type == kTfLiteUInt8) {
    PopulateLookupTable<uint8_t>(input->params.scale, input->params.zero_point, output->params.scale,
                                 output->params.zero_point, logistic, data->table);
  } else if (input->type == kTfLiteInt8) {
    PopulateLookupTable<int8_t>(input->params.scale, input->params.zero_point, output->params.scale,
                                output->params.zero_point, logistic, data->table);
  } else if (input->type == kTfLiteInt16) {
    TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                       TfLiteTypeGetName(input->type), "sigmoid");
    return kTfLiteError;
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

}  // namespace

void EvalUsingLookupTable(const void* opData, const TfLiteTensor* input, TfLiteTensor* output) {
  const auto* data = static_cast<const OpData*>(opData);
  // Both 8-bit types are read as raw bytes, so an int8 value of -1 is byte 255 and selects entry
  // 255; the table is indexed the same way.
  const auto* in = reinterpret_cast<const uint8_t*>(input->data.raw);
  auto* out = reinterpret_cast<uint8_t*>(output->data.raw);
  // The count comes from the input; Prepare gave the output the same shape.
  const int64_t count = NumElements(input);
  for (int64_t i = 0; i < count; ++i) out[i] = data->table[in[i]];
}

namespace {

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  switch (input->type) {
    case kTfLiteFloat32: {
      const float* in = GetTensorData<float>(input);
      float* out = GetTensorData<float>(output);
      const int64_t count = NumElements(input);
      for (int64_t i = 0; i < count; ++i) out[i] = logistic(in[i]);
      return kTfLiteOk;
    }
    case kTfLiteUInt8:
    case kTfLiteInt8: EvalUsingLookupTable(node->user_data, input, output); return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Only float32, uint8, int16 and int8 are supported currently, got %s.",
                         TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace sigmoid

TfLiteRegistration* Register_SIGMOID() {
  static TfLiteRegistration r = {sigmoid::Init, sigmoid::Free, sigmoid::Prepare, sigmoid::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
