// output = (input1 - input2)^2 with broadcasting, for float32 and uint8.
#include <cstdint>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/SquaredDifference"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace squared_difference {

namespace {

// Checks both inputs, requires the output type to match input2's type and resizes the output. It
// stores in the node's RequiresBroadcastData whether the shapes need broadcasting; Eval reads that
// flag.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input2->type, "input2->type"));
  if (t.output->type == kTfLiteUInt8) {
    // The uint8 path quantizes each squared difference with this scale, so only a positive output
    // scale is accepted.
    TF_LITE_ENSURE(context, t.output->params.scale > 0.0f);
  }
  return ResizeBinaryOutput(context, t, &data->requires_broadcast);
}

// Dispatches on the output type, which Prepare has already tied to input2's type, so the two float
// or uint8 paths see matching tensors.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const RequiresBroadcastData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.output->type) {
    case kTfLiteFloat32:
      // The float path hands the whole walk to the shared float binary loop, broadcasting only
      // when Prepare recorded that it is needed.
      return EvalFloatBinary<5>(context, TF_LITE_SOURCE_FILE, "SquaredDifference", t, data->requires_broadcast,
                                unclamped(FloatBinaryOp::kSquaredDifference));
    case kTfLiteUInt8: {
      // The real difference squared in single precision, quantized into
      // the output (halves away from zero, saturating to 0..255).
      const TfLiteQuantizationParams q1 = t.input1->params;
      const TfLiteQuantizationParams q2 = t.input2->params;
      const TfLiteQuantizationParams qo = t.output->params;
      // The three parameter blocks are captured by value, so the per-element callback reads no
      // tensor fields. Example: a=14 with scale 0.5 and zero point 10 gives 2.0, and b=4 with
      // scale 0.25 and zero point 0 gives 1.0, so d=1.0.
      return EvalBinaryElements<5, uint8_t, uint8_t>(context, TF_LITE_SOURCE_FILE, "SquaredDifference", t,
                                                     data->requires_broadcast, [q1, q2, qo](uint8_t a, uint8_t b) {
                                                       // In 64 bits: a zero point near INT32_MIN overflows int.
                                                       const float d =
                                                           static_cast<float>(int64_t{a} - q1.zero_point) * q1.scale -
                                                           static_cast<float>(int64_t{b} - q2.zero_point) * q2.scale;
                                                       // Continuing the example: d*d=1.0, which with an
                                                       // output scale of 0.5 and zero point 0 quantizes to
                                                       // 2.
                                                       return QuantizeToUint8(d * d, qo.scale, qo.zero_point);
                                                     });
    }
    // Other types are refused only here, at execution, not in Prepare.
    default:
      TF_LITE_KERNEL_LOG(context, "SquaredDifference only supports FLOAT32 and UINT8 now, got %s.",
                         TfLiteTypeGetName(t.output->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace squared_difference
}  // namespace tflite::ops::custom

namespace tflite::ops::builtin {

// The static registration returns the same pointer on every call. InitRequiresBroadcast supplies
// the user_data that Prepare and Eval cast to RequiresBroadcastData.
TfLiteRegistration* Register_SQUARED_DIFFERENCE() {
  static TfLiteRegistration r = {InitRequiresBroadcast, FreeRequiresBroadcast, custom::squared_difference::Prepare,
                                 custom::squared_difference::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
