/*
 * Lists the row-major coordinates of every non-zero element of a tensor into an int32 output that
 * has room for rank × element-count values. Prepare does not resize the output; it only checks
 * that the output is large enough. Eval reads the layout from the node's parameters and chooses
 * the element type. The templated NonZero then walks the flat input once, turns each non-zero flat
 * index into coordinates by dividing by strides, and stores them either one row per element or one
 * row per dimension. If no element is non-zero, the coordinates stay at zero, so every slot is
 * filled with zeros.
 */
#include "CPU/CpuCustomOp/NonZero.hpp"

#include <cstdint>
#include <vector>

#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/non_zero"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace non_zero {

namespace {

template <typename T>
bool isNonZero(T v) {
  return v != T{};  // -0.0 equals 0.0; NaN differs from it
}

// Coordinates come from the row-major strides (products of the later
// extents); an input with an extent of 0 holds no element and writes
// nothing, so no extent is ever divided by.
template <typename T>
void NonZero(const RuntimeShape& shape, const T* input, int32_t* output, int32_t indicesLayout) {
  const int rank = shape.DimensionsCount();
  const int64_t count = shape.FlatSize();
  if (rank == 0 || count == 0) return;
  std::vector<int64_t> strides(rank, 1);
  // Each stride is the product of all later extents: a shape of [2, 3, 4] gives strides [12, 4,
  // 1].
  for (int k = rank - 2; k >= 0; --k) strides[k] = strides[k + 1] * shape.Dims(k + 1);
  std::vector<int32_t> coordinates(rank, 0);
  const bool dimensionMajor = indicesLayout == 1;
  const auto store = [&](int64_t slot) {
    for (int k = 0; k < rank; ++k) {
      // In dimension-major order, coordinate k of a slot lands in row k at k*count+slot. Otherwise
      // the coordinates of one element sit together at slot*rank+k.
      output[dimensionMajor ? k * count + slot : slot * rank + k] = coordinates[k];
    }
  };
  int64_t listed = 0;
  for (int64_t j = 0; j < count; ++j) {
    if (!isNonZero(input[j])) continue;
    int64_t remainder = j;
    for (int k = 0; k < rank; ++k) {
      // Peels off one coordinate per stride: flat index 17 with strides [12, 4, 1] gives 17/12=1
      // with 5 left, 5/4=1 with 1 left, then 1, so the coordinates are (1, 1, 1).
      coordinates[k] = static_cast<int32_t>(remainder / strides[k]);
      remainder -= coordinates[k] * strides[k];
    }
    store(listed++);
  }
  // The remaining slots reuse whatever the coordinate buffer last held, so every value that
  // Prepare counted gets written.
  for (; listed < count; ++listed) store(listed);
}

template <typename T>
void run(const TfLiteTensor* input, TfLiteTensor* output, int32_t layout) {
  NonZero(GetTensorShape(input), GetTensorData<T>(input), GetTensorData<int32_t>(output), layout);
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  // The output is never resized: it must hold rank × element-count 32-bit
  // values, every one of which is written.
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // The product is computed in 64 bits, so a large rank × element count cannot wrap before it is
  // compared with the buffer size.
  const uint64_t needed =
      static_cast<uint64_t>(NumDimensions(input)) * static_cast<uint64_t>(NumElements(input)) * sizeof(int32_t);
  if (output->bytes < needed) {
    TF_LITE_KERNEL_LOG(context, "Output of %zu bytes is too small for non_zero; %llu bytes are needed.", output->bytes,
                       static_cast<unsigned long long>(needed));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // Layout 1 selects dimension-major rows; any other value selects element-major rows.
  const int32_t layout = static_cast<const NonZeroParams*>(node->builtin_data)->indicesLayout;
  switch (input->type) {
    case kTfLiteFloat32: run<float>(input, output, layout); return kTfLiteOk;
    case kTfLiteInt32: run<int32_t>(input, output, layout); return kTfLiteOk;
    case kTfLiteUInt32: run<uint32_t>(input, output, layout); return kTfLiteOk;
    case kTfLiteInt64: run<int64_t>(input, output, layout); return kTfLiteOk;  // admitted by the support rows
    case kTfLiteInt8: run<int8_t>(input, output, layout); return kTfLiteOk;
    // A bool element counts as non-zero whenever its byte is non-zero.
    case kTfLiteBool: run<uint8_t>(input, output, layout); return kTfLiteOk;  // bool as its byte
    default:
      TF_LITE_KERNEL_LOG(context, "input type %d is not supported, requires float|int8|uint8|uint32|int32 types.",
                         input->type);
      return kTfLiteError;
  }
}

}  // namespace non_zero

TfLiteRegistration* Register_NON_ZERO() {
  static TfLiteRegistration r = {nullptr, nullptr, non_zero::Prepare, non_zero::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
