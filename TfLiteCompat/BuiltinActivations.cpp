/*
 * Implements the tanh, hard-swish and log-softmax kernels behind three static registration
 * records. Each prepare runs PrepareUnary to check for one input and one output of the same type.
 * For uint8 it then stores per-node state in node->user_data: a byte lookup table for tanh, and
 * zero points with 16-bit fixed-point multipliers for hard swish. It then resizes the output to
 * the input's shape. Each eval reads that state element by element, so prepare must succeed before
 * eval runs. The InitData and FreeData templates allocate and delete the state, and log-softmax,
 * float32 only, keeps none.
 */
#include "TfLiteCompat/BuiltinActivations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LookupTable.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"
#include "common/QuantizedRescale.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/activations"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

// One output byte for every possible input byte, filled at prepare and indexed directly by the raw
// input value at eval.
struct LookupOpData {
  uint8_t table[256];
};

// Fixed-point state read by HardSwishUint8 and filled only by the uint8 branch of prepare; each
// exponent is the power of two QuantizeMultiplier splits off its multiplier, and the output
// exponent is kept at or below zero.
struct HardSwishOpData {
  int16_t input_zero_point;
  int16_t output_zero_point;
  int16_t reluish_multiplier_fixedpoint_int16;
  int reluish_multiplier_exponent;
  int16_t output_multiplier_fixedpoint_int16;
  int output_multiplier_exponent;
};

template <typename OpData>
void* InitData(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) {
  // Value-initialised, so a node whose prepare fills nothing (the float32 path) still holds zeroed
  // state.
  return new OpData{};
}

template <typename OpData>
void FreeData(TfLiteContext* /*context*/, void* buffer) {
  // Must receive the same OpData type the matching InitData allocated; the registrations pair them
  // by template argument.
  delete static_cast<OpData*>(buffer);
}

// Counts, equal types, the output shaped like the input.
TfLiteStatus PrepareUnary(TfLiteContext* context, TfLiteNode* node, const TfLiteTensor** input, TfLiteTensor** output) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, output));
  TF_LITE_ENSURE_TYPES_EQ(context, (*input)->type, (*output)->type);
  return kTfLiteOk;
}

// Logs the type name and the op, then returns kTfLiteError, so prepare and eval can return its
// result directly.
TfLiteStatus Unsupported(TfLiteContext* context, TfLiteType type, const char* op) {
  TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                     TfLiteTypeGetName(type), op);
  return kTfLiteError;
}

// ---- tanh ----

TfLiteStatus TanhPrepare(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(PrepareUnary(context, node, &input, &output));
  if (input->type == kTfLiteUInt8) {
    auto* data = static_cast<LookupOpData*>(node->user_data);
    // The table is rebuilt on each prepare from both tensors' scale and zero point, so eval never
    // reads quantization parameters.
    PopulateLookupTable<uint8_t>(
        input->params.scale, input->params.zero_point, output->params.scale, output->params.zero_point,
        [](float v) { return std::tanh(v); }, data->table);
  } else if (input->type != kTfLiteFloat32) {
    return Unsupported(context, input->type, "TANH");
  }
  // A copy of the dims is passed because ResizeTensor takes ownership of the array it receives.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus TanhEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int64_t count = NumElements(input);
  if (input->type == kTfLiteFloat32) {
    const float* in = GetTensorData<float>(input);
    float* out = GetTensorData<float>(output);
    for (int64_t i = 0; i < count; ++i) out[i] = std::tanh(in[i]);
    return kTfLiteOk;
  }
  if (input->type == kTfLiteUInt8) {
    const auto* data = static_cast<const LookupOpData*>(node->user_data);
    const uint8_t* in = GetTensorData<uint8_t>(input);
    uint8_t* out = GetTensorData<uint8_t>(output);
    // in[i] is 0..255, so every lookup stays inside the 256-entry table.
    for (int64_t i = 0; i < count; ++i) out[i] = data->table[in[i]];
    return kTfLiteOk;
  }
  // Prepare already refuses other types; this repeats the refusal at execute.
  return Unsupported(context, input->type, "TANH");
}

// ---- hard swish ----

// Rounds a Q31 multiplier to Q15, saturating at the top.
int16_t DownScaleInt32ToInt16Multiplier(int32_t multiplier) {
  // Adding 2^15 before the 16-bit shift rounds to nearest: the Q31 value 2^30 (one half) gives
  // (2^30 + 2^15) >> 16 = 16384, one half in Q15. Inputs at or above INT32_MAX - 2^15 would
  // overflow the addition, so they return 32767 directly.
  constexpr int32_t kRoundingOffset = 1 << 15;
  if (multiplier >= std::numeric_limits<int32_t>::max() - kRoundingOffset) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>((multiplier + kRoundingOffset) >> 16);
}

// The high 16 bits of 2ab without rounding, saturating the one overflow.
int16_t SaturatingDoublingHighMul(int16_t a, int16_t b) {
  // -32768 times -32768 is the one product whose quotient, 2^30 / 2^15 = 32768, does not fit in
  // int16.
  if (a == b && a == std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::max();
  const int32_t product = static_cast<int32_t>(a) * static_cast<int32_t>(b);
  // Division truncates toward zero for negative products, unlike a right shift; 16384 * 16384 =
  // 2^28 gives 8192, a quarter in Q15.
  return static_cast<int16_t>(product / (1 << 15));
}

TfLiteStatus HardSwishPrepare(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(PrepareUnary(context, node, &input, &output));
  if (input->type == kTfLiteUInt8) {
    auto* params = static_cast<HardSwishOpData*>(node->user_data);
    // The 16-bit arithmetic holds the zero points.
    TF_LITE_ENSURE(context, input->params.zero_point >= 0 && input->params.zero_point <= 255);
    TF_LITE_ENSURE(context, output->params.zero_point >= 0 && output->params.zero_point <= 255);
    params->input_zero_point = static_cast<int16_t>(input->params.zero_point);
    params->output_zero_point = static_cast<int16_t>(output->params.zero_point);
    const ume::HardSwishMultipliers multipliers = ume::hardSwishMultipliers(input->params.scale, output->params.scale);
    TF_LITE_ENSURE(context, multipliers.representable());

    int32_t output_multiplier_fixedpoint_int32 = 0;
    // QuantizeMultiplier splits the real multiplier into a Q31 mantissa and a power-of-two
    // exponent; only the mantissa is narrowed to Q15, and the exponent is kept as is.
    QuantizeMultiplier(multipliers.output, &output_multiplier_fixedpoint_int32, &params->output_multiplier_exponent);
    params->output_multiplier_fixedpoint_int16 = DownScaleInt32ToInt16Multiplier(output_multiplier_fixedpoint_int32);
    // HardSwishUint8 applies this exponent only as a rounding right shift by its negation, so a
    // positive exponent could not be applied.
    TF_LITE_ENSURE(context, params->output_multiplier_exponent <= 0);

    int32_t reluish_multiplier_fixedpoint_int32 = 0;
    QuantizeMultiplier(multipliers.reluish, &reluish_multiplier_fixedpoint_int32, &params->reluish_multiplier_exponent);
    // This exponent may have either sign; HardSwishUint8 shifts left when it is positive and right
    // when it is negative.
    params->reluish_multiplier_fixedpoint_int16 = DownScaleInt32ToInt16Multiplier(reluish_multiplier_fixedpoint_int32);
  } else if (input->type != kTfLiteFloat32) {
    return Unsupported(context, input->type, "HARD_SWISH");
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

// A 16-bit value times 2^shift, saturated; any shift in [0, 31].
int16_t SaturatingShiftLeft16(int16_t value, int shift) {
  // Widened to int64, where even 32767 times 2^31 fits, then clamped: 20000 shifted by 1 gives
  // 40000, which saturates to 32767.
  const int64_t shifted = static_cast<int64_t>(value) * (static_cast<int64_t>(1) << shift);
  return static_cast<int16_t>(
      std::clamp<int64_t>(shifted, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// value / 2^exponent rounded to nearest, ties away from zero, for any
// exponent in [0, 31] (the 16-bit form of the rounding is defined only up
// to 15; on the same value both agree).
int16_t RoundingDivideByPOT16(int16_t value, int exponent) {
  // Widening to int32 keeps exponents 16 to 31 defined; the rounded quotient's magnitude never
  // exceeds the input's, so narrowing back fits.
  return static_cast<int16_t>(gemmlowp::RoundingDivideByPOT(static_cast<int32_t>(value), exponent));
}

uint8_t HardSwishUint8(const HardSwishOpData& params, uint8_t x) {
  // Both zero points are checked to 0..255 at prepare, so the difference lies in -255..255.
  const int16_t input_value = static_cast<int16_t>(x - params.input_zero_point);
  // Significant bits into the high bits of the 16-bit fixed-point values.
  const int16_t input_value_on_hires_input_scale = static_cast<int16_t>(input_value * (1 << 7));
  // Scales by the Q15 output mantissa only; the output exponent is applied at the end, after the
  // product with the reluish factor.
  const int16_t input_value_on_preshift_output_scale = gemmlowp::SaturatingRoundingDoublingHighMul(
      input_value_on_hires_input_scale, params.output_multiplier_fixedpoint_int16);
  // The "relu-ish" factor: x rescaled from [-3, 3] to [-1, 1], saturating,
  // with the left shift split so that only its last bit can saturate.
  int16_t reluish_value = input_value_on_hires_input_scale;
  if (params.reluish_multiplier_exponent > 0) {
    reluish_value = SaturatingShiftLeft16(reluish_value, params.reluish_multiplier_exponent - 1);
  }
  reluish_value =
      gemmlowp::SaturatingRoundingDoublingHighMul(reluish_value, params.reluish_multiplier_fixedpoint_int16);
  if (params.reluish_multiplier_exponent > 0) reluish_value = SaturatingShiftLeft16(reluish_value, 1);
  if (params.reluish_multiplier_exponent < 0) {
    reluish_value = RoundingDivideByPOT16(reluish_value, -params.reluish_multiplier_exponent);
  }
  // [-1, 1] to [0, 1].
  reluish_value = static_cast<int16_t>((reluish_value + (1 << 15)) >> 1);
  // Without rounding here, which cancels the bias of the rounded products.
  const int16_t preshift_output_value = SaturatingDoublingHighMul(reluish_value, input_value_on_preshift_output_scale);
  // Prepare checked that the exponent is at most zero, so this is a rounding right shift by
  // -exponent bits.
  int32_t output_value = RoundingDivideByPOT16(preshift_output_value, -params.output_multiplier_exponent);
  output_value += params.output_zero_point;
  // Adding the output zero point can leave 0..255, so the sum is clamped before narrowing.
  return static_cast<uint8_t>(std::clamp(output_value, 0, 255));
}

TfLiteStatus HardSwishEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int64_t count = NumElements(input);
  if (input->type == kTfLiteFloat32) {
    const float* in = GetTensorData<float>(input);
    float* out = GetTensorData<float>(output);
    for (int64_t i = 0; i < count; ++i) {
      const float x = in[i];
      // x * relu6(x + 3) / 6: x = -4 gives 0, x = 1 gives 4/6, and x = 4 gives 4 because the
      // factor caps at 6.
      out[i] = x * std::min(6.0f, std::max(0.0f, x + 3.0f)) / 6.0f;
    }
    return kTfLiteOk;
  }
  if (input->type == kTfLiteUInt8) {
    // Filled by HardSwishPrepare for uint8 inputs.
    const auto& params = *static_cast<const HardSwishOpData*>(node->user_data);
    const uint8_t* in = GetTensorData<uint8_t>(input);
    uint8_t* out = GetTensorData<uint8_t>(output);
    for (int64_t i = 0; i < count; ++i) out[i] = HardSwishUint8(params, in[i]);
    return kTfLiteOk;
  }
  return Unsupported(context, input->type, "HARD_SWISH");
}

// ---- log-softmax ----

TfLiteStatus LogSoftmaxPrepare(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(PrepareUnary(context, node, &input, &output));
  if (input->type != kTfLiteFloat32) return Unsupported(context, input->type, "LOG_SOFTMAX");
  // Eval reads the last dimension as the softmax depth, so a scalar is refused.
  TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus LogSoftmaxEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (input->type != kTfLiteFloat32) return Unsupported(context, input->type, "LOG_SOFTMAX");
  const int depth = SizeOfDimension(input, NumDimensions(input) - 1);
  // A zero depth means no elements, and returning here keeps the next line from dividing by zero.
  if (depth == 0) return kTfLiteOk;
  // Shape [2, 3, 4] gives depth 4 and 6 rows; the loop advances both pointers by depth per row.
  const int64_t rows = NumElements(input) / depth;
  const float* in = GetTensorData<float>(input);
  float* out = GetTensorData<float>(output);
  for (int64_t r = 0; r < rows; ++r, in += depth, out += depth) {
    float maximum = std::numeric_limits<float>::lowest();
    for (int j = 0; j < depth; ++j) maximum = std::max(maximum, in[j]);
    float sum = 0.0f;
    // Subtracting the row maximum keeps every exp argument at or below zero for finite input, so
    // exp cannot overflow and the sum is at least 1 (the maximum contributes exp(0)).
    for (int j = 0; j < depth; ++j) sum += std::exp(in[j] - maximum);
    const float logSum = std::log(sum);
    // Row [1, 2, 3]: maximum 3, sum e^-2 + e^-1 + 1 ≈ 1.503, log ≈ 0.408, output ≈ [-2.408,
    // -1.408, -0.408].
    for (int j = 0; j < depth; ++j) out[j] = in[j] - maximum - logSum;
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteRegistration* Register_TANH() {
  // Static, so every call returns the same record; the fields are init, free, prepare and invoke
  // in that order.
  static TfLiteRegistration r = {InitData<LookupOpData>, FreeData<LookupOpData>, TanhPrepare, TanhEval};
  return &r;
}

TfLiteRegistration* Register_HARD_SWISH() {
  static TfLiteRegistration r = {InitData<HardSwishOpData>, FreeData<HardSwishOpData>, HardSwishPrepare, HardSwishEval};
  return &r;
}

TfLiteRegistration* Register_LOG_SOFTMAX() {
  // No per-node state, so init and free are null and user_data is unused.
  static TfLiteRegistration r = {nullptr, nullptr, LogSoftmaxPrepare, LogSoftmaxEval};
  return &r;
}

}  // namespace tflite::ops::builtin
