// Element-wise equality with broadcasting into a bool tensor, for
// float32, int32, int64, bool and the quantized uint8 and int8, which
// compare by rescaled real value.
#include <cstdint>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/ComparisonOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Equal"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace equal {

namespace {

// N is the largest rank passed to EvalBinaryElements: 5 for the plain types and 4 for the
// quantized ones.
template <int N, typename T, typename Fn>
TfLiteStatus compare(TfLiteContext* context, const BinaryTensors& t, Fn equalFn) {
  return EvalBinaryElements<N, T, bool>(context, TF_LITE_SOURCE_FILE, "Equal", t, equalFn);
}

template <typename T>
bool equalStored(T x, T y) {
  return x == y;
}

template <typename T>
TfLiteStatus compareQuantized(TfLiteContext* context, const BinaryTensors& t) {
  // Equal records map equal codes, and only those, to equal real values.
  if (t.input1->params.scale == t.input2->params.scale && t.input1->params.zero_point == t.input2->params.zero_point) {
    return compare<4, T>(context, t, equalStored<T>);
  }
  QuantizedComparisonPair pair{};
  // Fails for scales that are not positive and finite; the log reports both scales.
  if (!MakeComparisonPair(t.input1, t.input2, &pair)) {
    TF_LITE_KERNEL_LOG(context, "%s Equal compares quantized scales that are positive and finite, got %g and %g.",
                       TF_LITE_SOURCE_FILE, static_cast<double>(t.input1->params.scale),
                       static_cast<double>(t.input2->params.scale));
    return kTfLiteError;
  }
  return compare<4, T>(context, t,
                       [&pair](T x, T y) { return pair.compare(x, y, [](auto p, auto q) { return p == q; }); });
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  // The output must be a bool tensor regardless of the input type.
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, kTfLiteBool, "kTfLiteBool"));
  return ResizeBinaryOutput(context, t, nullptr);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.input1->type) {
    case kTfLiteFloat32: return compare<5, float>(context, t, equalStored<float>);
    case kTfLiteInt32: return compare<5, int32_t>(context, t, equalStored<int32_t>);
    case kTfLiteInt64: return compare<5, int64_t>(context, t, equalStored<int64_t>);
    // Bool inputs go through the byte path, so bytes with different nonzero values compare as
    // unequal.
    case kTfLiteBool:
      // Compared as stored bytes.
      return compare<5, uint8_t>(context, t, equalStored<uint8_t>);
    case kTfLiteUInt8: return compareQuantized<uint8_t>(context, t);
    case kTfLiteInt8: return compareQuantized<int8_t>(context, t);
    default:
      TF_LITE_KERNEL_LOG(context, "Does not support type %d, requires bool|float|int|uint8|string",
                         static_cast<int>(t.input1->type));
      return kTfLiteError;
  }
}

}  // namespace equal

TfLiteRegistration* Register_EQUAL() {
  static TfLiteRegistration r = {nullptr, nullptr, equal::Prepare, equal::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
