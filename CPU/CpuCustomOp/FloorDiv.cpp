// output = floor(input1 / input2) with broadcasting, for float32, int32
// and uint8 (plain unsigned values: scales and zero points play no part).
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/CppMath.hpp"

// This name is also passed as the file argument to the binary helpers' reports below.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/FloorDiv"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace floor_div {

namespace {

// These are the only types Prepare and Eval accept.
bool supported(TfLiteType type) { return type == kTfLiteFloat32 || type == kTfLiteInt32 || type == kTfLiteUInt8; }

TfLiteStatus unsupported(TfLiteContext* context, TfLiteType type) {
  TF_LITE_KERNEL_LOG(context, "Type '%s' is not supported by floor_div.", TfLiteTypeGetName(type));
  return kTfLiteError;
}

// Divides in double and floors, so -7 / 2 = -3.5 becomes -4. For int32 the result saturates:
// INT32_MIN / -1 = 2^31 becomes INT32_MAX.
template <typename T>
T floorDivide(T x, T y) {
  const double q = std::floor(static_cast<double>(x) / static_cast<double>(y));
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(q);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return SaturatingCastToInt32(q);
  } else {
    return static_cast<T>(q);  // the floored quotient of two uint8 lies in 0..255
  }
}

// Every divisor is scanned before anything is written, so a zero anywhere fails the call with the
// output untouched. For floats, both 0.0 and -0.0 compare equal to 0.
template <typename T>
TfLiteStatus evalTyped(TfLiteContext* context, const BinaryTensors& t, bool broadcast) {
  const T* y = GetTensorData<T>(t.input2);
  const int64_t divisors = NumElements(t.input2);
  for (int64_t i = 0; i < divisors; ++i) {
    if (y[i] == 0) {
      TF_LITE_KERNEL_LOG(context, "Division by 0");
      return kTfLiteError;
    }
  }
  // The rank limit here is 4; a broadcast over more dimensions is reported under the name
  // FloorDiv.
  return EvalBinaryElements<4, T, T>(context, TF_LITE_SOURCE_FILE, "FloorDiv", t, broadcast, floorDivide<T>);
}

}  // namespace

// Records in user_data whether the inputs need a broadcast; Eval reads that flag back instead of
// comparing shapes again.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  if (!supported(t.input1->type)) return unsupported(context, t.input1->type);
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input1->type, "input1->type"));
  return ResizeBinaryOutput(context, t, &data->requires_broadcast);
}

// Dispatches on input1's type; Prepare has already confirmed the output has the same type.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.input1->type) {
    case kTfLiteFloat32: return evalTyped<float>(context, t, data->requires_broadcast);
    case kTfLiteInt32: return evalTyped<int32_t>(context, t, data->requires_broadcast);
    case kTfLiteUInt8: return evalTyped<uint8_t>(context, t, data->requires_broadcast);
    default: return unsupported(context, t.input1->type);
  }
}

}  // namespace floor_div

TfLiteRegistration* Register_FLOOR_DIV() {
  // The broadcast flag's storage comes from InitRequiresBroadcast and is released by
  // FreeRequiresBroadcast.
  static TfLiteRegistration r = {InitRequiresBroadcast, FreeRequiresBroadcast, floor_div::Prepare, floor_div::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
