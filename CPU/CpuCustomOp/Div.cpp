// output = input1 / input2 with broadcasting and a fused activation clamp,
// for float32, int32 and uint8. Integer divisors are checked for zero
// before anything is written.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Div"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace div {

// Filled by Prepare and read by Eval. The activation range, multiplier and shift are set only when
// the output is uint8.
struct OpData {
  bool requires_broadcast;
  int32_t output_activation_min;
  int32_t output_activation_max;
  int32_t output_multiplier;
  int32_t output_shift;
};

namespace {

template <typename T>
TfLiteStatus checkNoZeroDivisor(TfLiteContext* context, const TfLiteTensor* divisor) {
  const T* data = GetTensorData<T>(divisor);
  const size_t count = divisor->bytes / sizeof(T);
  for (size_t i = 0; i < count; ++i) TF_LITE_ENSURE(context, data[i] != 0);
  return kTfLiteOk;
}

// The fixed-point quotient of (a / b) rescaled into the output: b's
// reciprocal from its normalised mantissa, a normalised by its headroom.
int32_t quantizedQuotient(int32_t a, int32_t b, const OpData& data, int32_t outputOffset) {
  // Moves the sign onto the dividend so that the reciprocal is only ever taken of a positive
  // divisor.
  if (b < 0) {
    a = -a;
    b = -b;
  }
  if (b == 0) {
    // A divisor whose stored value equals its zero point is a real zero:
    // the quotient is as large as the output can hold, signed like the
    // dividend (0 / 0 gives the real value 0).
    if (a > 0) return data.output_activation_max;
    if (a < 0) return data.output_activation_min;
    return std::min(data.output_activation_max, std::max(data.output_activation_min, outputOffset));
  }
  // recipShift is floor(log2 b), and b shifted left by leadingZeros has its top bit set;
  // subtracting 2^31 leaves the mantissa minus one in Q0.31. For b = 6: leadingZeros = 29 and
  // recipShift = 2. Then 6 << 29 is 0.75 × 2^32, so the mantissa minus one is 0.5, and recip is
  // 1/1.5 ≈ 0.667, which is 4 × (1/6).
  const int leadingZeros = __builtin_clz(static_cast<uint32_t>(b));
  const int recipShift = 31 - leadingZeros;
  const int32_t mantissaMinusOne =
      static_cast<int32_t>((static_cast<uint32_t>(b) << leadingZeros) - (static_cast<uint32_t>(1) << 31));
  const int32_t recip =
      gemmlowp::one_over_one_plus_x_for_x_in_0_1(gemmlowp::FixedPoint<int32_t, 0>::FromRaw(mantissaMinusOne)).raw();
  // The dividend is shifted left by its redundant sign bits so that the product keeps the most
  // precision. For a = 3, headroom is 29.
  const int headroom = __builtin_clrsb(a);
  const int64_t normalised = static_cast<int64_t>(a) * (static_cast<int64_t>(1) << headroom);
  const int64_t unscaled = (normalised * recip + (static_cast<int64_t>(1) << 30)) >> 31;
  // unscaled equals (a / b) × 2^(headroom + recipShift), and output_multiplier carries
  // 2^(output_shift - 31). This single right shift by 31 + headroom + recipShift - output_shift
  // removes all of these scalings at once.
  const int shift = 31 + headroom + recipShift - data.output_shift;
  int64_t rescaled = 0;
  // A shift of 64 or more leaves rescaled at 0, because the quotient is too small to reach one
  // output step.
  if (shift < 64) {
    // |unscaled * multiplier| < 2^62, so the rounding term still fits.
    rescaled = (unscaled * data.output_multiplier + (static_cast<int64_t>(1) << (shift - 1))) >> shift;
  }
  // The output zero point is added, then the result is clamped to the activation range.
  const int64_t result = outputOffset + rescaled;
  return static_cast<int32_t>(
      std::min<int64_t>(data.output_activation_max, std::max<int64_t>(data.output_activation_min, result)));
}

TfLiteStatus evalQuantized(TfLiteContext* context, const BinaryTensors& t, const OpData& data) {
  // Only uint8 inputs and uint8 output are accepted together; mixed types are refused.
  if (t.input1->type != kTfLiteUInt8 || t.input2->type != kTfLiteUInt8 || t.output->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unsupported combination of input and output types in Div.");
    return kTfLiteError;
  }
  // The offsets are negated zero points, so x + input1Offset is the real value divided by that
  // input's scale.
  const int32_t input1Offset = -t.input1->params.zero_point;
  const int32_t input2Offset = -t.input2->params.zero_point;
  const int32_t outputOffset = t.output->params.zero_point;
  ArithmeticParams params{};
  // The broadcast decision is taken here from the shapes themselves, not from requires_broadcast.
  const bool broadcast = ProcessBroadcastShapes(GetTensorShape(t.input1), GetTensorShape(t.input2), &params);
  return EvalBinaryElementsAnyRank<5, uint8_t, uint8_t>(t, broadcast, [&](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(quantizedQuotient(x + input1Offset, y + input2Offset, data, outputOffset));
  });
}

}  // namespace

// Each node owns one OpData, released by Free.
void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<DivParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input2->type, "input2->type"));
  data->requires_broadcast = !HaveSameShapes(t.input1, t.input2);
  if (t.output->type == kTfLiteUInt8) {
    // A null parameter block means activation 0, which clamps nothing.
    const auto activation = static_cast<TfLiteFusedActivation>(params != nullptr ? params->activation : 0);
    TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(context, activation, t.output, &data->output_activation_min,
                                                            &data->output_activation_max));
    // Real output = (s1 × a) / (s2 × b) / s_out, so the multiplier is s1 / (s2 × s_out). For
    // example, s1 = 0.5, s2 = 0.25 and s_out = 0.1 give 20, which QuantizeMultiplier splits into a
    // Q31 mantissa of 0.625 and a shift of 5.
    const double real = static_cast<double>(t.input1->params.scale / (t.input2->params.scale * t.output->params.scale));
    int shift = 0;
    QuantizeMultiplier(real, &data->output_multiplier, &shift);
    data->output_shift = shift;
  }
  return ResizeBinaryOutput(context, t, nullptr);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<DivParams*>(node->builtin_data);
  const auto* data = static_cast<const OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  const auto activation = static_cast<TfLiteFusedActivation>(params != nullptr ? params->activation : 0);
  switch (t.output->type) {
    // Float division is not checked for zero divisors.
    case kTfLiteFloat32: {
      const ActivationBounds<float> bounds(activation);
      return EvalFloatBinaryAnyRank<5>(t, data->requires_broadcast, {FloatBinaryOp::kDivide, bounds.low, bounds.high});
    }
    case kTfLiteInt32: {
      // Every divisor is checked before any element is written, so a zero divisor fails the whole
      // call.
      TF_LITE_ENSURE_STATUS(checkNoZeroDivisor<int32_t>(context, t.input2));
      const ActivationBounds<int32_t> bounds(activation);
      return EvalBinaryElementsAnyRank<5, int32_t, int32_t>(
          t, data->requires_broadcast, [bounds](int32_t x, int32_t y) {
            // The most negative value divided by -1 has no int32 quotient; it
            // is defined as itself (the two's-complement wrap).
            const int32_t q = (y == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x / y;
            return ClampToActivation(q, bounds.low, bounds.high);
          });
    }
    // The zero check scans the stored divisor bytes; a real zero (a code equal to the zero point)
    // is handled inside quantizedQuotient.
    case kTfLiteUInt8:
      TF_LITE_ENSURE_STATUS(checkNoZeroDivisor<uint8_t>(context, t.input2));
      return evalQuantized(context, t, *data);
    default:
      TF_LITE_KERNEL_LOG(context, "Div only supports FLOAT32, INT32 and quantized UINT8 now, got %d.",
                         static_cast<int>(t.output->type));
      return kTfLiteError;
  }
}

}  // namespace div

TfLiteRegistration* Register_DIV() {
  static TfLiteRegistration r = {div::Init, div::Free, div::Prepare, div::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
