// output = input1 * input2 with broadcasting and a fused activation clamp,
// for float32, int32, int64, same-type uint8, int8 and int16, and int16
// inputs into an 8-bit output.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "CPU/CpuCustomOp/ArithmeticDispatch.hpp"
#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Mul"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace mul {

// Filled by Prepare only when the output type is uint8, int8 or int16. The float, int32 and int64
// paths never read it.
struct OpData {
  int32_t output_activation_min;
  int32_t output_activation_max;
  int32_t output_multiplier;
  int32_t output_shift;
};

namespace {

bool isQuantizedOutput(TfLiteType type) { return type == kTfLiteUInt8 || type == kTfLiteInt8 || type == kTfLiteInt16; }

// Integer and float products without quantization, clamped to [low, high];
// the floats on the selected variant's loop.
template <typename T>
TfLiteStatus evalUnquantized(TfLiteContext* context, const BinaryTensors& t, ActivationBounds<T> bounds) {
  const T low = bounds.low;
  const T high = bounds.high;
  if constexpr (std::is_same_v<T, float>) {
    // Float products take the selected variant's float loop, which multiplies and clamps to [low,
    // high] in one pass.
    return EvalArithmeticLoops<float>(t, ArithmeticParams{}, UnquantizedWalks<T>(6),
                                      FloatLoops{{FloatBinaryOp::kMultiply, low, high}});
  } else {
    return EvalArithmetic<T>(t, ArithmeticParams{}, UnquantizedWalks<T>(6),
                             [low, high](const ArithmeticParams&, T a, T b) {
                               // Each integer product is clamped to the activation bounds. For
                               // example, with bounds [0, 6], 3 * 4 gives 6 and -2 * 5 gives 0.
                               return ClampToActivation(WrappingMultiply(a, b), low, high);
                             });
  }
}

template <typename T>
TfLiteStatus evalSameTypeQuantized(TfLiteContext* context, const BinaryTensors& t, const ArithmeticParams& params) {
  return EvalArithmetic<T>(t, params, QuantizedWalks<T>(), [](const ArithmeticParams& p, T a, T b) {
    // MulQuantizedElement combines the two offset inputs and rescales with output_multiplier and
    // output_shift before clamping, using the fields set in evalQuantized.
    return static_cast<T>(MulQuantizedElement(p, a, b));
  });
}

// int16 inputs as Q0.15 values, the product divided by 2^8 (halves away
// from zero) into an 8-bit output. Equal element counts only.
template <typename T>
TfLiteStatus evalInt16To8Bit(TfLiteContext* context, const BinaryTensors& t, const OpData& data) {
  const int64_t count = NumElements(t.output);
  // There is no broadcasting here, so for example [2,3] times [1,3] is refused even though the
  // output has 6 elements.
  if (NumElements(t.input1) != count || NumElements(t.input2) != count) {
    TF_LITE_KERNEL_LOG(context, "%s Mul of int16 inputs into an 8-bit output does not broadcast.", TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  const int32_t outputOffset = t.output->params.zero_point;
  const int16_t* x = GetTensorData<int16_t>(t.input1);
  const int16_t* y = GetTensorData<int16_t>(t.input2);
  T* out = GetTensorData<T>(t.output);
  for (int64_t i = 0; i < count; ++i) {
    // The int16 values are treated as Q0.15. With 16384 (0.5) times 16384, the doubled high half
    // gives 8192 (0.25).
    const int16_t product = gemmlowp::SaturatingRoundingDoublingHighMul(x[i], y[i]);
    // Dividing by 2^8 with rounding scales Q0.15 down to an 8-bit range: 8192 becomes 32, and the
    // zero point is added afterwards.
    int32_t rescaled = gemmlowp::RoundingDivideByPOT(static_cast<int32_t>(product), 8);
    // The clamp bounds are shifted by the zero point, so the final value outputOffset + rescaled
    // lands inside [output_activation_min, output_activation_max].
    rescaled = std::min(data.output_activation_max - outputOffset, rescaled);
    rescaled = std::max(data.output_activation_min - outputOffset, rescaled);
    out[i] = static_cast<T>(outputOffset + rescaled);
  }
  return kTfLiteOk;
}

TfLiteStatus evalQuantized(TfLiteContext* context, const BinaryTensors& t, const OpData& data) {
  const TfLiteType in = t.input1->type;
  const TfLiteType out = t.output->type;
  if (in == t.input2->type && in == out) {
    ArithmeticParams op_params{};
    op_params.quantized_activation_min = data.output_activation_min;
    op_params.quantized_activation_max = data.output_activation_max;
    // Zero points are negated into offsets, so the input1 offset plus a stored value gives the
    // value relative to its zero point.
    op_params.input1_offset = -t.input1->params.zero_point;
    op_params.input2_offset = -t.input2->params.zero_point;
    op_params.output_offset = t.output->params.zero_point;
    op_params.output_multiplier = data.output_multiplier;
    op_params.output_shift = data.output_shift;
    if (out == kTfLiteUInt8) {
      // When InputsAgree(t) is false, the general broadcasting loop handles uint8. Otherwise the
      // variant's uint8 hot loop runs the same per-element formula.
      if (!InputsAgree(t)) return evalSameTypeQuantized<uint8_t>(context, t, op_params);
      // The same element formula on the selected variant's 8-bit loop.
      RunUint8Elements(t, u8MulParamsOf(op_params), quantizedHotLoops().mulU8);
      return kTfLiteOk;
    }
    if (out == kTfLiteInt8) return evalSameTypeQuantized<int8_t>(context, t, op_params);
    // The int16 same-type path requires every zero point to be 0, so all three offsets must be
    // zero.
    TF_LITE_ENSURE_EQ(context, op_params.input1_offset, 0.0);
    TF_LITE_ENSURE_EQ(context, op_params.input2_offset, 0.0);
    TF_LITE_ENSURE_EQ(context, op_params.output_offset, 0.0);
    return evalSameTypeQuantized<int16_t>(context, t, op_params);
  }
  // The int16-to-8-bit paths do not use output_multiplier or output_shift, only the activation
  // range and the output zero point.
  if (in == kTfLiteInt16 && t.input2->type == kTfLiteInt16 && out == kTfLiteUInt8) {
    return evalInt16To8Bit<uint8_t>(context, t, data);
  }
  if (in == kTfLiteInt16 && t.input2->type == kTfLiteInt16 && out == kTfLiteInt8) {
    return evalInt16To8Bit<int8_t>(context, t, data);
  }
  TF_LITE_KERNEL_LOG(context, "Unsupported combination of input and output types in Mul.");
  return kTfLiteError;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<MulParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  if (isQuantizedOutput(t.output->type)) {
    // Missing params act as activation 0.
    const auto activation = static_cast<TfLiteFusedActivation>(params != nullptr ? params->activation : 0);
    TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(context, activation, t.output, &data->output_activation_min,
                                                            &data->output_activation_max));
    // The real rescale factor is s1 * s2 / s_out. For example, 0.5 * 0.25 / 0.125 gives 1.0, and
    // QuantizeMultiplier splits this into a fixed-point multiplier and a shift.
    const double real = static_cast<double>(t.input1->params.scale * t.input2->params.scale / t.output->params.scale);
    int shift = 0;
    QuantizeMultiplier(real, &data->output_multiplier, &shift);
    data->output_shift = shift;
  }
  // Mul keeps no requires-broadcast flag, so nullptr is passed.
  return ResizeBinaryOutput(context, t, nullptr);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<MulParams*>(node->builtin_data);
  const auto* data = static_cast<const OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  const auto activation = static_cast<TfLiteFusedActivation>(params != nullptr ? params->activation : 0);
  switch (t.output->type) {
    case kTfLiteFloat32: return evalUnquantized(context, t, ActivationBounds<float>(activation));
    case kTfLiteInt32: return evalUnquantized(context, t, ActivationBounds<int32_t>(activation));
    case kTfLiteInt64: return evalUnquantized(context, t, ActivationBounds<int64_t>(activation));
    case kTfLiteUInt8:
    case kTfLiteInt8:
    // The quantized types depend on the OpData that Prepare computed for this output type.
    case kTfLiteInt16: return evalQuantized(context, t, *data);
    default:
      TF_LITE_KERNEL_LOG(context, "Mul only supports FLOAT32, INT32 and quantized UINT8, INT8 and INT16 now, got %d.",
                         static_cast<int>(t.output->type));
      return kTfLiteError;
  }
}

}  // namespace mul

TfLiteRegistration* Register_MUL() {
  // The fields are init, free, prepare and invoke; the static keeps the registration alive for the
  // returned pointer.
  static TfLiteRegistration r = {mul::Init, mul::Free, mul::Prepare, mul::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
