// output = input1 - input2 with broadcasting and a fused activation clamp,
// for float32, int32, int64 and the quantized uint8 and int8.
#include <cstdint>
#include <type_traits>

#include "CPU/CpuCustomOp/ArithmeticDispatch.hpp"
#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Sub"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace sub {

namespace {

// Allocated by Init and freed by Free. Prepare fills it and Eval only reads it.
struct OpData {
  bool requires_broadcast;
  // Only set for uint8 and int8 outputs; other types leave it at its initial values.
  ArithmeticParams quantized;  // uint8 / int8 outputs
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// Missing builtin data is treated as no fused activation.
TfLiteFusedActivation activationOf(const TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteSubParams*>(node->builtin_data);
  return params != nullptr ? params->activation : kTfLiteActNone;
}

// Checks the inputs and ties the output type to input2's type. For 8-bit outputs it precomputes
// the rescaling multipliers and the activation range in the output's quantized units. Then it
// resizes the output and records whether broadcasting is needed.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input2->type, "input2->type"));
  const TfLiteType type = t.output->type;
  if (type == kTfLiteUInt8 || type == kTfLiteInt8) {
    ArithmeticParams& p = data->quantized;
    // Resetting first keeps values from an earlier Prepare of this node from lingering.
    p = ArithmeticParams{};
    // Fails when the input scales cannot be rescaled into the output scale. The failure is
    // reported with all three scales.
    if (!PrepareAddSubMultipliers(t.input1, t.input2, t.output, 20, &p)) {
      TF_LITE_KERNEL_LOG(context, "%s Sub cannot rescale scales %g and %g into output scale %g.", TF_LITE_SOURCE_FILE,
                         static_cast<double>(t.input1->params.scale), static_cast<double>(t.input2->params.scale),
                         static_cast<double>(t.output->params.scale));
      return kTfLiteError;
    }
    TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(context, activationOf(node), t.output,
                                                            &p.quantized_activation_min, &p.quantized_activation_max));
  }
  return ResizeBinaryOutput(context, t, &data->requires_broadcast);
}

// Float subtraction runs on the shared float walk with the activation bounds. Integer types
// subtract element by element, then clamp.
template <typename T>
TfLiteStatus evalUnquantized(TfLiteContext* context, const BinaryTensors& t, bool broadcast,
                             TfLiteFusedActivation activation) {
  const ActivationBounds<T> bounds(activation);
  const T low = bounds.low;
  const T high = bounds.high;
  if constexpr (std::is_same_v<T, float>) {
    return EvalFloatBinaryAnyRank<5>(t, broadcast, {FloatBinaryOp::kSubtract, low, high});
  } else {
    // Integer differences wrap in two's complement.
    return EvalBinaryElementsAnyRank<5, T, T>(t, broadcast, [low, high](T a, T b) {
      using U = std::make_unsigned_t<T>;
      // Going through the unsigned type makes overflow wrap instead of being undefined. Example:
      // for int32, INT32_MIN minus 1 becomes INT32_MAX before the clamp.
      return ClampToActivation(static_cast<T>(static_cast<U>(a) - static_cast<U>(b)), low, high);
    });
  }
}

// The broadcast decision is taken from the tensors here, not from the flag Prepare stored.
template <typename T>
TfLiteStatus evalQuantized(TfLiteContext* context, const BinaryTensors& t, const ArithmeticParams& p) {
  const bool broadcast = !InputsAgree(t);
  if constexpr (std::is_same_v<T, uint8_t>) {
    // Same-shape uint8 inputs use the 8-bit hot loop; broadcast uint8 and all int8 cases fall
    // through to the generic walk.
    if (!broadcast) {
      // The same element formula on the selected variant's 8-bit loop.
      RunUint8Elements(t, u8AddParamsOf(p), quantizedHotLoops().subtractU8);
      return kTfLiteOk;
    }
  }
  return EvalBinaryElementsAnyRank<5, T, T>(
      t, broadcast, [&p](T a, T b) { return static_cast<T>(AddSubQuantizedElement<-1>(p, a, b)); });
}

// The float and integer paths read the activation directly from the node. The 8-bit paths rely on
// the range Prepare already folded into data->quantized.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.output->type) {
    case kTfLiteFloat32: return evalUnquantized<float>(context, t, data->requires_broadcast, activationOf(node));
    case kTfLiteInt32: return evalUnquantized<int32_t>(context, t, data->requires_broadcast, activationOf(node));
    case kTfLiteInt64: return evalUnquantized<int64_t>(context, t, data->requires_broadcast, activationOf(node));
    case kTfLiteUInt8: return evalQuantized<uint8_t>(context, t, data->quantized);
    case kTfLiteInt8: return evalQuantized<int8_t>(context, t, data->quantized);
    // Types outside the five are refused only at execution.
    default:
      TF_LITE_KERNEL_LOG(context, "output type %s is not supported.", TfLiteTypeGetName(t.output->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace sub
}  // namespace tflite::ops::custom

namespace tflite::ops::builtin {

// The static registration returns the same pointer each call. Init and Free manage the OpData that
// Prepare and Eval share.
TfLiteRegistration* Register_SUB() {
  static TfLiteRegistration r = {custom::sub::Init, custom::sub::Free, custom::sub::Prepare, custom::sub::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
