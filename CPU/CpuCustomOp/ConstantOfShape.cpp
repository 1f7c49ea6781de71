// A tensor of the shape input 0 lists, every element set to the one value
// of input 1 (already of the output's type). The output is a graph tensor:
// its shape was declared, and the listed shape must equal it on every
// execute.
#include <cstdint>
#include <cstring>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/ConstantOfShape"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace constant_of_shape {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* shape = nullptr;
  const TfLiteTensor* value = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &shape));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &value));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int length = NumDimensions(shape) > 0 ? SizeOfDimension(shape, 0) : 0;
  TF_LITE_ENSURE(context, shape->bytes >= sizeof(int32_t) * static_cast<size_t>(length));
  TF_LITE_ENSURE(context, shape->data.raw != nullptr || length == 0);
  // The output keeps the shape the graph declared, and the listed shape
  // must equal it. It is compared here rather than through a resize, which
  // would leave a refused shape on the output for the next execute to find.
  if (length != NumDimensions(output)) {
    TF_LITE_KERNEL_LOG(context, "%s Shape lists %d dimensions; the output has %d.", TF_LITE_SOURCE_FILE, length,
                       NumDimensions(output));
    return kTfLiteError;
  }
  uint32_t count = 1;
  for (int i = 0; i < length; ++i) {
    int32_t extent = 0;
    std::memcpy(&extent, shape->data.raw + sizeof(int32_t) * i, sizeof extent);
    if (extent < 0) {
      TF_LITE_KERNEL_LOG(context, "%s Shape value %d at index %d is negative.", TF_LITE_SOURCE_FILE, extent, i);
      return kTfLiteError;
    }
    if (extent != SizeOfDimension(output, i)) {
      TF_LITE_KERNEL_LOG(context, "%s Shape value %d at index %d differs from the output's dimension %d.",
                         TF_LITE_SOURCE_FILE, extent, i, SizeOfDimension(output, i));
      return kTfLiteError;
    }
    count *= static_cast<uint32_t>(extent);
  }
  if (count == 0) return kTfLiteOk;
  switch (output->type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt32: {
      TF_LITE_ENSURE(context, value->bytes >= sizeof(uint32_t) && output->bytes >= sizeof(uint32_t) * count);
      uint32_t word = 0;
      std::memcpy(&word, value->data.raw, sizeof word);
      for (uint32_t i = 0; i < count; ++i) std::memcpy(output->data.raw + sizeof(uint32_t) * i, &word, sizeof word);
      return kTfLiteOk;
    }
    case kTfLiteUInt8:
    case kTfLiteInt8:
      TF_LITE_ENSURE(context, value->bytes >= 1 && output->bytes >= count);
      std::memset(output->data.raw, value->data.raw[0], count);
      return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "output type %d is not supported, requires float|int8|uint8|uint32|int32 types.",
                         static_cast<int>(output->type));
      return kTfLiteError;
  }
}

}  // namespace constant_of_shape

TfLiteRegistration* Register_CONSTANT_OF_SHAPE() {
  static TfLiteRegistration r = {nullptr, nullptr, constant_of_shape::Prepare, constant_of_shape::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
