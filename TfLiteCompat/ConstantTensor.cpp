/*
 * Reads a constant int32 or int64 index tensor into a vector of int64 during prepare. One check
 * decides usability first: the tensor must be present with a shape, constant, of an int type,
 * backed by data unless it is empty, and large enough in bytes. Only then are the elements copied
 * out one by one. Any refusal logs a single message naming the file and the operand and returns
 * kTfLiteError, with values left untouched.
 */
#include "TfLiteCompat/ConstantTensor.hpp"

#include <cstring>

#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

namespace tflite {

TfLiteStatus ReadConstantIndices(TfLiteContext* context, const char* file, const TfLiteTensor* tensor, const char* what,
                                 std::vector<int64_t>* values) {
  const bool wide = tensor != nullptr && tensor->type == kTfLiteInt64;
  const bool usable = tensor != nullptr && tensor->dims != nullptr && IsConstantTensor(tensor) &&
                      (tensor->type == kTfLiteInt32 || wide) &&
                      (tensor->data.raw != nullptr || NumElements(tensor) == 0);
  // Count stays 0 when the tensor is unusable, so NumElements is never asked about a tensor
  // without dims.
  const int64_t count = usable ? NumElements(tensor) : 0;
  const size_t width = wide ? sizeof(int64_t) : sizeof(int32_t);
  // For example, three int64 elements need at least 24 bytes. A smaller buffer is refused before
  // anything is read.
  if (!usable || count < 0 || tensor->bytes < static_cast<size_t>(count) * width) {
    TF_LITE_KERNEL_LOG(context, "%s %s must be a constant int32 or int64 tensor.", file, what);
    return kTfLiteError;
  }
  values->resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    if (wide) {
      int64_t v = 0;
      // memcpy reads each element without assuming the buffer is aligned for int64 or int32.
      std::memcpy(&v, tensor->data.raw + i * 8, sizeof v);
      (*values)[static_cast<size_t>(i)] = v;
    } else {
      int32_t v = 0;
      std::memcpy(&v, tensor->data.raw + i * 4, sizeof v);
      (*values)[static_cast<size_t>(i)] = v;
    }
  }
  return kTfLiteOk;
}

}  // namespace tflite
