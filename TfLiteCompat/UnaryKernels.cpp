/*
 * Three elementwise builtin kernels, logical NOT, reciprocal square root and type cast, each
 * registered as a Prepare/Eval pair. Prepare checks for one input and one output, fixes the output
 * type for NOT and rsqrt, and resizes the output to a copy of the input's dims. Eval then walks
 * NumElements(input) elements in flat order and writes one output element per input element, so it
 * depends on Prepare having sized the output. The cast's Eval picks its source and destination
 * element types at run time through two nested forType dispatches, and it fails when either type
 * is outside the served set.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/CppMath.hpp"

// Passed as the file name to CheckCounts and ConfirmOutputType below.
#define TF_LITE_SOURCE_FILE "TfLiteCompat/UnaryKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

// One input, one output of the given type (or the input's when `type` is
// kTfLiteNoType), same dims.
TfLiteStatus prepareUnary(TfLiteContext* context, TfLiteNode* node, TfLiteType type, const char* typeText) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // With kTfLiteNoType the output must match the input. rsqrt passes it only after it has
  // restricted its input to float32, so its output must be float32 as well.
  const TfLiteType expected = type == kTfLiteNoType ? input->type : type;
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, output, expected, typeText));
  // The output takes the input's shape, which is why each Eval can index both tensors with the
  // same flat index.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

namespace logical_not {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  // A null input skips this check and falls through to prepareUnary, where GetInputSafe reports
  // the failure. A wrong type is caught here so that the message names the operation.
  if (input != nullptr && input->type != kTfLiteBool) {
    TF_LITE_KERNEL_LOG(context, "Logical NOT only supports bool type, got %s.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  return prepareUnary(context, node, kTfLiteBool, "kTfLiteBool");
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // The input is read as bytes, not bool, for the same reason as in castAll: a stored byte other
  // than 0 or 1 must not be loaded as a C++ bool.
  const auto* in = GetTensorData<uint8_t>(input);
  bool* out = GetTensorData<bool>(output);
  const int64_t count = NumElements(input);
  for (int64_t i = 0; i < count; ++i) out[i] = in[i] == 0;  // any non-zero byte is true
  return kTfLiteOk;
}

}  // namespace logical_not

namespace rsqrt {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  if (input != nullptr && input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Current data type %s is not supported.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  return prepareUnary(context, node, kTfLiteNoType, "input->type");
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const float* in = GetTensorData<float>(input);
  float* out = GetTensorData<float>(output);
  const int64_t count = NumElements(input);
  // IEEE float semantics apply: 4.0 gives 0.5, 0.0 gives +inf and a negative input gives NaN.
  for (int64_t i = 0; i < count; ++i) out[i] = 1.0f / std::sqrt(in[i]);
  return kTfLiteOk;
}

}  // namespace rsqrt

namespace cast {

// A value of one type as another: floats into integers truncate toward
// zero and saturate (NaN gives 0) instead of leaving the result undefined;
// into bool, any non-zero value is true; integers narrow modulo 2^n.
template <typename To, typename From>
To castValue(From v) {
  // The value is compared with From{}, so 0.5f gives true, -0.0f gives false because it compares
  // equal to zero, and NaN gives true.
  if constexpr (std::is_same_v<To, bool>) {
    return v != From{};
  } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
    if (std::isnan(v)) return 0;
    // The bounds use <= and >=. For int32_t, the max becomes 2147483648.0f as a float, so a value
    // equal to it saturates instead of overflowing the cast. For example, 300.7f into uint8_t
    // gives 255, -1.5f gives 0 and 3.9f gives 3.
    if (v <= static_cast<From>(std::numeric_limits<To>::lowest())) return std::numeric_limits<To>::lowest();
    if (v >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
  } else {
    // Integer into integer. For example, int32_t 300 into uint8_t gives 44, and int8_t -1 into
    // uint16_t gives 65535.
    return static_cast<To>(v);
  }
}

// The template order is From, To, the reverse of castValue's. The loop writes NumElements(input)
// outputs and relies on Prepare's resize for room.
template <typename From, typename To>
void castAll(const TfLiteTensor* input, TfLiteTensor* output) {
  To* out = GetTensorData<To>(output);
  const int64_t count = NumElements(input);
  if constexpr (std::is_same_v<From, bool>) {
    // A bool element is a byte the application wrote: any non-zero byte is
    // true, and loading one other than 0 or 1 as a C++ bool is undefined.
    const uint8_t* in = GetTensorData<uint8_t>(input);
    // A byte of 2 becomes true, and then 1 or 1.0f in a numeric output.
    for (int64_t i = 0; i < count; ++i) out[i] = castValue<To>(in[i] != 0);
  } else {
    const From* in = GetTensorData<From>(input);
    for (int64_t i = 0; i < count; ++i) out[i] = castValue<To>(in[i]);
  }
}

// Runs fn(T{}) for the element types served; false for any other.
template <typename Fn>
bool forType(TfLiteType type, Fn fn) {
  // The argument is a default-constructed value that only carries its type; callers recover it
  // with decltype. An unlisted type returns false without calling fn.
  switch (type) {
    case kTfLiteFloat32: fn(float{}); return true;
    case kTfLiteInt32: fn(int32_t{}); return true;
    case kTfLiteUInt32: fn(uint32_t{}); return true;
    case kTfLiteInt64: fn(int64_t{}); return true;
    case kTfLiteUInt8: fn(uint8_t{}); return true;
    case kTfLiteInt8: fn(int8_t{}); return true;
    case kTfLiteInt16: fn(int16_t{}); return true;
    case kTfLiteUInt16: fn(uint16_t{}); return true;
    case kTfLiteBool: fn(bool{}); return true;
    default: return false;
  }
}

// No type check happens here, so an unsupported pair of types is refused only at Eval.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // The output keeps its own type: that is what the cast is to.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // This stays false when the input type is not served, because the inner dispatch never runs.
  // When the output type is not served, castAll is never reached and the output is left untouched.
  bool outputServed = false;
  // The nesting instantiates castAll for every pair of the 9 served types, 81 in all.
  const bool inputServed = forType(input->type, [&](auto from) {
    outputServed = forType(output->type, [&](auto to) { castAll<decltype(from), decltype(to)>(input, output); });
  });
  if (!inputServed || !outputServed) {
    TF_LITE_KERNEL_LOG(context, "Type %s is not supported by cast to %s.", TfLiteTypeGetName(input->type),
                       TfLiteTypeGetName(output->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace cast

}  // namespace

TfLiteRegistration* Register_LOGICAL_NOT() {
  // No init or free is set, since these kernels keep no per-node state. The static record hands
  // out the same pointer on every call.
  static TfLiteRegistration r = {nullptr, nullptr, logical_not::Prepare, logical_not::Eval};
  return &r;
}

TfLiteRegistration* Register_RSQRT() {
  static TfLiteRegistration r = {nullptr, nullptr, rsqrt::Prepare, rsqrt::Eval};
  return &r;
}

TfLiteRegistration* Register_CAST() {
  static TfLiteRegistration r = {nullptr, nullptr, cast::Prepare, cast::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
