// Top-k along the last axis. Rows are ranked by value, largest first;
// equal values keep the lower index first, and NaN ranks above every
// number so that the order stays total.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/TopKKernel"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

struct TopKTensors {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* k = nullptr;
  TfLiteTensor* values = nullptr;
  TfLiteTensor* indices = nullptr;
};

TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, TopKTensors* t) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 2);
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t->input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &t->k));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &t->values));
  return GetOutputSafe(context, node, 1, &t->indices);
}

// k within [0, the last extent].
TfLiteStatus readK(TfLiteContext* context, const TopKTensors& t, int32_t* k) {
  TF_LITE_ENSURE_TYPES_EQ(context, t.k->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, NumElements(t.k), 1);
  TF_LITE_ENSURE(context, NumDimensions(t.input) >= 1);
  *k = GetTensorData<int32_t>(t.k)[0];
  // k of 0 is allowed and gives empty outputs; k equal to the last extent returns the whole row
  // sorted.
  const int32_t last = t.input->dims->data[NumDimensions(t.input) - 1];
  if (*k < 0 || *k > last) {
    TF_LITE_KERNEL_LOG(context, "TopK k %d is out of range [0, %d].", *k, last);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

// The strict ordering for partial_sort: larger values first, ties broken by the lower index. With
// NaN, a ranks above b only when a is NaN and b is not, or when both are NaN and a comes first, so
// two NaNs are ordered by index.
template <typename T>
bool ranksAbove(T a, int32_t ia, T b, int32_t ib) {
  if constexpr (std::is_floating_point_v<T>) {
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB) return nanA && (!nanB || ia < ib);
  }
  return a > b || (a == b && ia < ib);
}

template <typename T>
void topK(const TopKTensors& t, int32_t k) {
  const int rank = NumDimensions(t.input);
  const int32_t row = t.input->dims->data[rank - 1];
  // A zero-length last axis gives no rows, avoiding a division by zero.
  const int64_t rows = row == 0 ? 0 : NumElements(t.input) / row;
  const T* in = GetTensorData<T>(t.input);
  T* values = GetTensorData<T>(t.values);
  int32_t* indices = GetTensorData<int32_t>(t.indices);
  // Reused across rows and reset to 0..row-1 before each sort.
  std::vector<int32_t> order(static_cast<size_t>(row));
  for (int64_t r = 0; r < rows; ++r) {
    const T* line = in + r * row;
    for (int32_t i = 0; i < row; ++i) order[i] = i;
    // Sorts only the first k positions; the rest of order is left in no particular order.
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
                      [line](int32_t a, int32_t b) { return ranksAbove(line[a], a, line[b], b); });
    for (int32_t i = 0; i < k; ++i) {
      // The outputs are packed k per row, matching the shape Prepare gave them.
      values[r * k + i] = line[order[i]];
      indices[r * k + i] = order[i];
    }
  }
}

// Lists the same types as Eval's switch, so Prepare rejects what Eval cannot run.
bool served(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteInt64:
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteInt16: return true;
    default: return false;
  }
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TopKTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  if (!served(t.input->type)) {
    TF_LITE_KERNEL_LOG(context, "Type %s is currently not supported by TopK.", TfLiteTypeGetName(t.input->type));
    return kTfLiteError;
  }
  TF_LITE_ENSURE_TYPES_EQ(context, t.values->type, t.input->type);
  TF_LITE_ENSURE_TYPES_EQ(context, t.indices->type, kTfLiteInt32);
  // k sizes the outputs, so it must be known now.
  TF_LITE_ENSURE(context, IsConstantTensor(t.k));
  int32_t k = 0;
  TF_LITE_ENSURE_STATUS(readK(context, t, &k));
  TfLiteIntArray* valueDims = TfLiteIntArrayCopy(t.input->dims);
  valueDims->data[valueDims->size - 1] = k;
  // Copied before valueDims is handed to ResizeTensor, so both outputs get the same shape.
  TfLiteIntArray* indexDims = TfLiteIntArrayCopy(valueDims);
  if (context->ResizeTensor(context, t.values, valueDims) != kTfLiteOk) {
    // indexDims was never handed over, so it is freed here.
    TfLiteIntArrayFree(indexDims);
    return kTfLiteError;
  }
  return context->ResizeTensor(context, t.indices, indexDims);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  TopKTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  int32_t k = 0;
  // Read again because Eval takes nothing from Prepare; the k tensor is constant, so the value
  // matches.
  TF_LITE_ENSURE_STATUS(readK(context, t, &k));
  switch (t.input->type) {
    case kTfLiteFloat32: topK<float>(t, k); return kTfLiteOk;
    case kTfLiteInt32: topK<int32_t>(t, k); return kTfLiteOk;
    case kTfLiteInt64: topK<int64_t>(t, k); return kTfLiteOk;
    case kTfLiteUInt8: topK<uint8_t>(t, k); return kTfLiteOk;
    case kTfLiteInt8: topK<int8_t>(t, k); return kTfLiteOk;
    case kTfLiteInt16: topK<int16_t>(t, k); return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Type %s is currently not supported by TopK.", TfLiteTypeGetName(t.input->type));
      return kTfLiteError;
  }
}

}  // namespace

TfLiteRegistration* Register_TOPK_V2() {
  static TfLiteRegistration r = {nullptr, nullptr, Prepare, Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
