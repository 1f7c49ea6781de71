/*
 * Implements gather_elements. The output takes the indices' shape, and each output element copies
 * the data element at the same coordinates except on the axis, where the index value chosen for
 * that position is used instead. Prepare checks the node's arity, the types and the rank, then
 * resizes the output. Eval runs those checks again, normalizes the axis, bounds-checks every index
 * value and dispatches on the data type to the templated four-deep walk.
 */
#include "CPU/CpuCustomOp/GatherElements.hpp"

#include <cstdint>

#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/gather_elements"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace gather_elements {

namespace {

// The walk's four nested loops set this limit; checkSupported refuses any rank above it.
constexpr int kMaxRank = 4;

// The axis counted from the front; outside [0, rank) it is refused, since
// the walk would otherwise gather nothing and leave the output unwritten.
TfLiteStatus normalizedAxis(TfLiteContext* context, const TfLiteTensor* data, const GatherElementsParams* params,
                            int* axis) {
  const int rank = NumDimensions(data);
  int value = params->axis;
  // With rank 3, axis -1 becomes 2, while -4 becomes -1 and is refused below.
  if (value < 0) value += rank;
  if (value < 0 || value >= rank) {
    TF_LITE_KERNEL_LOG(context, "Axis %d is out of range [-%d, %d) of gather_elements.", params->axis, rank, rank);
    return kTfLiteError;
  }
  *axis = value;
  return kTfLiteOk;
}

// The data types and ranks the walk serves; index values are read as
// 32-bit words.
TfLiteStatus checkSupported(TfLiteContext* context, const TfLiteTensor* data, const TfLiteTensor* indices) {
  if (data->type != kTfLiteFloat32 && data->type != kTfLiteInt32 && data->type != kTfLiteInt64) {
    TF_LITE_KERNEL_LOG(context, "Type '%s' is not supported by gather_elements.", TfLiteTypeGetName(data->type));
    return kTfLiteError;
  }
  const int rank = NumDimensions(data);
  if (rank < 2 || rank > kMaxRank) return kTfLiteError;
  TF_LITE_ENSURE(context, indices->type == kTfLiteInt32);
  return kTfLiteOk;
}

// Every index must address an element of the data: the same rank, extents
// no larger than the data's off the axis, values within the axis.
TfLiteStatus checkIndices(TfLiteContext* context, const TfLiteTensor* data, const TfLiteTensor* indices, int axis) {
  TF_LITE_ENSURE_EQ(context, NumDimensions(indices), NumDimensions(data));
  for (int d = 0; d < NumDimensions(data); ++d) {
    // Off the axis an index coordinate is also a data coordinate, so it must fit. Along the axis
    // the indices' extent may differ, because the value replaces that coordinate.
    if (d != axis) TF_LITE_ENSURE(context, indices->dims->data[d] <= data->dims->data[d]);
  }
  const int32_t extent = data->dims->data[axis];
  const int32_t* values = GetTensorData<int32_t>(indices);
  const int64_t count = NumElements(indices);
  // All values are checked before any gathering, so the walk's reads stay inside the data.
  for (int64_t p = 0; p < count; ++p) {
    if (values[p] < 0 || values[p] >= extent) {
      TF_LITE_KERNEL_LOG(context, "Index %d at position %lld is out of range [0, %d) of gather_elements.", values[p],
                         static_cast<long long>(p), extent);
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

template <typename T>
void GatherElements(int axis, const TfLiteTensor* data, const TfLiteTensor* indices, TfLiteTensor* output) {
  const int rank = NumDimensions(data);
  // Extended to four dimensions with leading extents of 1.
  int64_t idx[kMaxRank] = {1, 1, 1, 1};
  int64_t dat[kMaxRank] = {1, 1, 1, 1};
  // For rank 2, shift is 2 and axis 1 maps to slot 3, the innermost loop.
  const int shift = kMaxRank - rank;
  for (int d = 0; d < rank; ++d) {
    idx[d + shift] = indices->dims->data[d];
    dat[d + shift] = data->dims->data[d];
  }
  const int a = axis + shift;
  const T* in = GetTensorData<T>(data);
  const int32_t* where = GetTensorData<int32_t>(indices);
  T* out = GetTensorData<T>(output);
  int64_t p = 0;
  int64_t c[kMaxRank];
  for (c[0] = 0; c[0] < idx[0]; ++c[0]) {
    for (c[1] = 0; c[1] < idx[1]; ++c[1]) {
      for (c[2] = 0; c[2] < idx[2]; ++c[2]) {
        // p counts in row-major order over the indices' extents. This matches the flat layout of
        // both the indices and the output, since the output has the indices' dims.
        for (c[3] = 0; c[3] < idx[3]; ++c[3], ++p) {
          int64_t s[kMaxRank] = {c[0], c[1], c[2], c[3]};
          // Example: data 2x3 [[1,2,3],[4,5,6]], axis 1, indices [[2,0]]. p=0 reads s=(0,0,0,2),
          // which gives 3. p=1 reads s=(0,0,0,0), which gives 1. The output is [[3,1]].
          s[a] = where[p];
          // The flat offset uses the data's extents, not the indices'.
          out[p] = in[((s[0] * dat[1] + s[1]) * dat[2] + s[2]) * dat[3] + s[3]];
        }
      }
    }
  }
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* indices = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && indices != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  // What Eval refuses whatever the values are is refused here already.
  TF_LITE_ENSURE_STATUS(checkSupported(context, input, indices));
  // The copy of the indices' dims is handed to ResizeTensor, which keeps it as the output's shape.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(indices->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* indices = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && indices != nullptr && output != nullptr);
  const auto* params = static_cast<const GatherElementsParams*>(node->builtin_data);
  TF_LITE_ENSURE_STATUS(checkSupported(context, input, indices));
  int axis = 0;
  TF_LITE_ENSURE_STATUS(normalizedAxis(context, input, params, &axis));
  // Index values are checked on every Eval, so a tensor holding a bad value fails with a log
  // instead of being read out of bounds.
  TF_LITE_ENSURE_STATUS(checkIndices(context, input, indices, axis));
  switch (input->type) {
    case kTfLiteFloat32: GatherElements<float>(axis, input, indices, output); break;
    case kTfLiteInt32: GatherElements<int32_t>(axis, input, indices, output); break;
    // Only int64 reaches the default, since checkSupported admits just three data types.
    default: GatherElements<int64_t>(axis, input, indices, output); break;
  }
  return kTfLiteOk;
}

}  // namespace gather_elements

TfLiteRegistration* Register_GATHER_ELEMENTS() {
  // Only prepare and invoke are set; init and free are null, so the node keeps no per-node data.
  static TfLiteRegistration r = {nullptr, nullptr, gather_elements::Prepare, gather_elements::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
