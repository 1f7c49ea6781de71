// One-hot encoding: output[..., d, ...] = on when indices[...] == d, else
// off; an index outside [0, depth) gives a row of off values.
#include <cstdint>
#include <cstring>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/OneHotKernel"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

// Tensors of one ONE_HOT node in input order: indices, depth, on value and off value, then the
// single output. fetch fills them, and both Prepare and Eval call it because no state is kept
// between the two.
struct OneHotTensors {
  const TfLiteTensor* indices = nullptr;
  const TfLiteTensor* depth = nullptr;
  const TfLiteTensor* onValue = nullptr;
  const TfLiteTensor* offValue = nullptr;
  TfLiteTensor* output = nullptr;
};

TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, OneHotTensors* t) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 4);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t->indices));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &t->depth));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &t->onValue));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 3, &t->offValue));
  return GetOutputSafe(context, node, 0, &t->output);
}

// The output axis counted from the front (-1 is the last of rank + 1).
TfLiteStatus resolveAxis(TfLiteContext* context, const OneHotTensors& t, const TfLiteOneHotParams* params, int* axis) {
  // Only -1 is turned into an index; any other negative axis, or one past the output rank, fails
  // the check below. With indices of rank 2, outputRank is 3 and -1 becomes 2.
  const int outputRank = NumDimensions(t.indices) + 1;
  *axis = params->axis == -1 ? outputRank - 1 : params->axis;
  TF_LITE_ENSURE(context, *axis >= 0 && *axis < outputRank);
  return kTfLiteOk;
}

// Depth must be a one-element int32 tensor holding a non-negative value; a depth of 0 gives an
// output axis of length zero, so nothing is written.
TfLiteStatus readDepth(TfLiteContext* context, const OneHotTensors& t, int32_t* depth) {
  TF_LITE_ENSURE_TYPES_EQ(context, t.depth->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, NumElements(t.depth), 1);
  *depth = GetTensorData<int32_t>(t.depth)[0];
  TF_LITE_ENSURE(context, *depth >= 0);
  return kTfLiteOk;
}

// Views indices as a prefix-by-suffix matrix split at the axis and writes the output in row-major
// order over prefix, depth, suffix. For indices [2,3] and axis 1, prefix is 2 and suffix is 3, and
// output element (p, d, s) reads indices[p*3 + s]. On and off are copied as raw bytes of
// elementBytes, so one loop serves every output type; an index of -1, or one at least depth, never
// equals any d and so yields off.
template <typename Index>
void oneHot(const OneHotTensors& t, int axis, int32_t depth, size_t elementBytes) {
  const Index* indices = GetTensorData<Index>(t.indices);
  int64_t prefix = 1, suffix = 1;
  for (int d = 0; d < axis; ++d) prefix *= t.indices->dims->data[d];
  for (int d = axis; d < NumDimensions(t.indices); ++d) suffix *= t.indices->dims->data[d];
  const auto* on = GetTensorData<uint8_t>(t.onValue);
  const auto* off = GetTensorData<uint8_t>(t.offValue);
  auto* out = GetTensorData<uint8_t>(t.output);
  // Output coordinates (p, d, s): prefix before the axis, the depth, the
  // suffix after it.
  for (int64_t p = 0; p < prefix; ++p) {
    for (int64_t d = 0; d < depth; ++d) {
      for (int64_t s = 0; s < suffix; ++s) {
        const bool hot = static_cast<int64_t>(indices[p * suffix + s]) == d;
        std::memcpy(out, hot ? on : off, elementBytes);
        out += elementBytes;
      }
    }
  }
}

// All checks run before the output is sized: indices must be int32 or int64, the output type must
// be in the listed set, and on and off must be single values of that type.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  OneHotTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  TF_LITE_ENSURE(context, t.indices->type == kTfLiteInt32 || t.indices->type == kTfLiteInt64);
  switch (t.output->type) {
    case kTfLiteFloat32:
    case kTfLiteInt16:
    case kTfLiteInt32:
    case kTfLiteInt64:
    case kTfLiteInt8:
    case kTfLiteUInt8:
    case kTfLiteBool: break;
    default:
      TF_LITE_KERNEL_LOG(context, "Unknown output data type: %s", TfLiteTypeGetName(t.output->type));
      return kTfLiteError;
  }
  TF_LITE_ENSURE_TYPES_EQ(context, t.onValue->type, t.output->type);
  TF_LITE_ENSURE_TYPES_EQ(context, t.offValue->type, t.output->type);
  TF_LITE_ENSURE_EQ(context, NumElements(t.onValue), 1);
  TF_LITE_ENSURE_EQ(context, NumElements(t.offValue), 1);
  int axis = 0;
  TF_LITE_ENSURE_STATUS(resolveAxis(context, t, static_cast<const TfLiteOneHotParams*>(node->builtin_data), &axis));
  // The depth sizes the output, so it must be known now.
  TF_LITE_ENSURE(context, IsConstantTensor(t.depth));
  int32_t depth = 0;
  TF_LITE_ENSURE_STATUS(readDepth(context, t, &depth));
  const int outputRank = NumDimensions(t.indices) + 1;
  TfLiteIntArray* dims = TfLiteIntArrayCreate(outputRank);
  // Inserts depth at the axis and copies the indices dims around it; indices [2,3] with axis 0 and
  // depth 4 give output [4,2,3].
  for (int d = 0, j = 0; d < outputRank; ++d) dims->data[d] = d == axis ? depth : t.indices->dims->data[j++];
  return context->ResizeTensor(context, t.output, dims);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  OneHotTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  int axis = 0;
  TF_LITE_ENSURE_STATUS(resolveAxis(context, t, static_cast<const TfLiteOneHotParams*>(node->builtin_data), &axis));
  int32_t depth = 0;
  TF_LITE_ENSURE_STATUS(readDepth(context, t, &depth));
  size_t elementBytes = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, t.output->type, &elementBytes));
  // Prepare allowed only int32 and int64 indices, so anything that is not int64 is read as int32.
  if (t.indices->type == kTfLiteInt64) {
    oneHot<int64_t>(t, axis, depth, elementBytes);
  } else {
    oneHot<int32_t>(t, axis, depth, elementBytes);
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteRegistration* Register_ONE_HOT() {
  static TfLiteRegistration r = {nullptr, nullptr, Prepare, Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
