// Remainders of truncated division with broadcasting, signed like the
// dividend: `mod` for int16 and int32, `fmod` for float32.
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Mod"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace {

// The same steps for both kernels; types are tested at evaluation.
TfLiteStatus prepareRemainder(TfLiteContext* context, TfLiteNode* node) {
  // user_data is the RequiresBroadcastData created by InitRequiresBroadcast in both registrations;
  // Prepare fills its flag and each Eval reads it back.
  auto* data = static_cast<RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  // The output must have input1's type, because each Eval picks its kernel from the output type
  // alone. Prepare itself accepts any type, so unsupported types are only refused at evaluation.
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input1->type, "input1->type"));
  // Resizes the output to the broadcast shape and stores in requires_broadcast whether the input
  // shapes differ.
  return ResizeBinaryOutput(context, t, &data->requires_broadcast);
}

template <typename T>
TfLiteStatus evalIntegerMod(TfLiteContext* context, const BinaryTensors& t, bool broadcast) {
  // An integer remainder by zero has no value: refused before anything is
  // written.
  const T* divisor = GetTensorData<T>(t.input2);
  // Every divisor element is checked, not only those reached after broadcasting. For example,
  // divisors {3, 0} fail at element 1 and leave the output untouched.
  const int64_t divisors = NumElements(t.input2);
  for (int64_t i = 0; i < divisors; ++i) {
    if (divisor[i] == 0) {
      TF_LITE_KERNEL_LOG(context, "%s Mod by zero at divisor element %lld.", TF_LITE_SOURCE_FILE,
                         static_cast<long long>(i));
      return kTfLiteError;
    }
  }
  // The lambda runs on each element pair, which EvalBinaryElements supplies with broadcasting when
  // the flag is set.
  return EvalBinaryElements<5, T, T>(context, TF_LITE_SOURCE_FILE, "Mod", t, broadcast, [](T a, T b) {
    // Widened, so that the most negative value modulo -1 gives 0.
    return static_cast<T>(static_cast<int64_t>(a) % static_cast<int64_t>(b));
  });
}

}  // namespace

namespace mod {

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.output->type) {
    case kTfLiteInt16: return evalIntegerMod<int16_t>(context, t, data->requires_broadcast);
    case kTfLiteInt32: return evalIntegerMod<int32_t>(context, t, data->requires_broadcast);
    // int8, int64 and float inputs get past prepareRemainder but are refused here.
    default: TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for Mod"); return kTfLiteError;
  }
}

}  // namespace mod

namespace fmod {

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  if (t.output->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "FMod only supports FLOAT32 for now, got %d", static_cast<int>(t.output->type));
    return kTfLiteError;
  }
  return EvalBinaryElements<5, float, float>(context, TF_LITE_SOURCE_FILE, "Mod", t, data->requires_broadcast,
                                             [](float a, float b) { return std::fmod(a, b); });
}

}  // namespace fmod

TfLiteRegistration* Register_MOD() {
  // The fields are init, free, prepare and invoke, in that order. The function-local static keeps
  // the returned pointer valid for the program's lifetime.
  static TfLiteRegistration r = {InitRequiresBroadcast, FreeRequiresBroadcast, prepareRemainder, mod::Eval};
  return &r;
}

TfLiteRegistration* Register_FMOD() {
  static TfLiteRegistration r = {InitRequiresBroadcast, FreeRequiresBroadcast, prepareRemainder, fmod::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
