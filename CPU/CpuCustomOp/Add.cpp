// output = input1 + input2 with broadcasting and a fused activation clamp,
// for float32, int32, int64 and the quantized uint8, int8 and int16.
#include <algorithm>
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

// The source name given to the check helpers and logs in this file.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Add"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace add {

// Filled by Prepare. Multipliers, offsets and left_shift come from prepareGeneral; on the
// power-of-two int16 path the input shifts instead hold log2 scale differences. The activation
// bounds are set for quantized outputs only.
struct OpData {
  int32_t input1_shift;
  int32_t input2_shift;
  int32_t output_activation_min;
  int32_t output_activation_max;
  int32_t input1_multiplier;
  int32_t input2_multiplier;
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t left_shift;
  int32_t input1_offset;
  int32_t input2_offset;
  int32_t output_offset;
  // Chooses Eval's int16 path, so Prepare and Eval agree on it.
  bool pot_scale_int16;
};

namespace {

bool allInt16(const BinaryTensors& t) {
  return t.input1->type == kTfLiteInt16 && t.input2->type == kTfLiteInt16 && t.output->type == kTfLiteInt16;
}

TfLiteStatus checkInt16ZeroPoints(TfLiteContext* context, const BinaryTensors& t) {
  TF_LITE_ENSURE_EQ(context, t.input1->params.zero_point, 0);
  TF_LITE_ENSURE_EQ(context, t.input2->params.zero_point, 0);
  TF_LITE_ENSURE_EQ(context, t.output->params.zero_point, 0);
  return kTfLiteOk;
}

// Every scale must be an exact power of two, and each shift is an input's log2 minus the output's.
// Example: scales 2^-10, 2^-12 and 2^-10 give shifts 0 and -2, so input2 is divided by 4.
TfLiteStatus preparePowerOfTwo(TfLiteContext* context, const BinaryTensors& t, OpData* data) {
  TF_LITE_ENSURE_STATUS(checkInt16ZeroPoints(context, t));
  int input1ScaleLog2 = 0;
  int input2ScaleLog2 = 0;
  int outputScaleLog2 = 0;
  const bool input1_scale_is_pot = CheckedLog2(t.input1->params.scale, &input1ScaleLog2);
  const bool input2_scale_is_pot = CheckedLog2(t.input2->params.scale, &input2ScaleLog2);
  const bool output_scale_is_pot = CheckedLog2(t.output->params.scale, &outputScaleLog2);
  TF_LITE_ENSURE(context, input1_scale_is_pot);
  TF_LITE_ENSURE(context, input2_scale_is_pot);
  TF_LITE_ENSURE(context, output_scale_is_pot);
  data->input1_shift = input1ScaleLog2 - outputScaleLog2;
  data->input2_shift = input2ScaleLog2 - outputScaleLog2;
  // At most one input differs from the output scale, so evalPowerOfTwo shifts only one input, and
  // neither input may be coarser than the output.
  TF_LITE_ENSURE(context, data->input1_shift == 0 || data->input2_shift == 0);
  TF_LITE_ENSURE(context, data->input1_shift <= 0);
  TF_LITE_ENSURE(context, data->input2_shift <= 0);
  return kTfLiteOk;
}

TfLiteStatus prepareGeneral(TfLiteContext* context, const BinaryTensors& t, bool generalScale, OpData* data) {
  ArithmeticParams p{};
  // The left shift is 15 for general-scale int16 and 20 for 8-bit outputs. On failure the three
  // scales are logged.
  if (!PrepareAddSubMultipliers(t.input1, t.input2, t.output, generalScale ? 15 : 20, &p)) {
    TF_LITE_KERNEL_LOG(context,
                       "%s Add cannot rescale scales %g and %g into output scale %g: every scale must be positive "
                       "and the output scale large enough.",
                       TF_LITE_SOURCE_FILE, static_cast<double>(t.input1->params.scale),
                       static_cast<double>(t.input2->params.scale), static_cast<double>(t.output->params.scale));
    return kTfLiteError;
  }
  data->input1_offset = p.input1_offset;
  data->input2_offset = p.input2_offset;
  data->output_offset = p.output_offset;
  data->left_shift = p.left_shift;
  data->input1_multiplier = p.input1_multiplier;
  data->input1_shift = p.input1_shift;
  data->input2_multiplier = p.input2_multiplier;
  data->input2_shift = p.input2_shift;
  data->output_multiplier = p.output_multiplier;
  data->output_shift = p.output_shift;
  return kTfLiteOk;
}

// Rebuilt on each Eval from the stored fields, including the clamp bounds for the quantized
// element formula.
ArithmeticParams quantizedParams(const OpData& d) {
  ArithmeticParams p{};
  p.left_shift = d.left_shift;
  p.input1_offset = d.input1_offset;
  p.input2_offset = d.input2_offset;
  p.output_offset = d.output_offset;
  p.input1_multiplier = d.input1_multiplier;
  p.input1_shift = d.input1_shift;
  p.input2_multiplier = d.input2_multiplier;
  p.input2_shift = d.input2_shift;
  p.output_multiplier = d.output_multiplier;
  p.output_shift = d.output_shift;
  p.quantized_activation_min = d.output_activation_min;
  p.quantized_activation_max = d.output_activation_max;
  return p;
}

// Integer and float sums without quantization, clamped to [low, high]; the
// floats on the selected variant's loop.
template <typename T>
TfLiteStatus evalUnquantized(TfLiteContext* context, const BinaryTensors& t, ActivationBounds<T> bounds) {
  const T low = bounds.low;
  const T high = bounds.high;
  // Floats take FloatLoops with the bounds passed in. The integer types take the lambda, which
  // wraps the sum in two's complement before the clamp, so INT32_MAX + 1 becomes INT32_MIN before
  // clamping.
  if constexpr (std::is_same_v<T, float>) {
    return EvalArithmeticLoops<float>(t, ArithmeticParams{}, UnquantizedWalks<T>(5),
                                      FloatLoops{{FloatBinaryOp::kAdd, low, high}});
  } else {
    return EvalArithmetic<T>(
        t, ArithmeticParams{}, UnquantizedWalks<T>(5),
        [low, high](const ArithmeticParams&, T a, T b) { return ClampToActivation(WrappingAdd(a, b), low, high); });
  }
}

template <typename T>
TfLiteStatus evalGeneralQuantized(TfLiteContext* context, const BinaryTensors& t, const OpData& data) {
  // QuantizedWalks keeps int16 off the five-fold walk, and the element formula receives the bounds
  // through p.
  return EvalArithmetic<T>(t, quantizedParams(data), QuantizedWalks<T>(), [](const ArithmeticParams& p, T a, T b) {
    return static_cast<T>(AddSubQuantizedElement<1>(p, a, b));
  });
}

// uint8 inputs of the output's shape: the sums through the selected
// variant's 8-bit loop, in parallel chunks (the same element formula as
// the walk, so the same bytes).
TfLiteStatus evalUint8SameShape(const BinaryTensors& t, const OpData& data) {
  // Reached only when InputsAgree, so all three buffers hold the same element count.
  RunUint8Elements(t, u8AddParamsOf(quantizedParams(data)), quantizedHotLoops().addU8);
  return kTfLiteOk;
}

// int16 inputs whose scales are powers of two: the input with the smaller
// scale is divided by 2^-shift (rounding half away from zero) and the sum
// saturates to 16 bits. Equal element counts only.
TfLiteStatus evalPowerOfTwo(TfLiteContext* context, const BinaryTensors& t, const OpData& data) {
  const int64_t count = NumElements(t.output);
  // This path indexes both inputs by i, so broadcasting is rejected here rather than in Prepare.
  if (NumElements(t.input1) != count || NumElements(t.input2) != count) {
    TF_LITE_KERNEL_LOG(context, "%s Add of int16 power-of-two scales does not broadcast.", TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  // If input1_shift is 0, input2 is the shifted input; its shift may also be 0, and then the loop
  // adds plainly.
  const bool shiftFirst = data.input1_shift != 0;
  const int shift = shiftFirst ? -data.input1_shift : -data.input2_shift;
  const int16_t* shifted = GetTensorData<int16_t>(shiftFirst ? t.input1 : t.input2);
  const int16_t* other = GetTensorData<int16_t>(shiftFirst ? t.input2 : t.input1);
  int16_t* out = GetTensorData<int16_t>(t.output);
  for (int64_t i = 0; i < count; ++i) {
    int32_t v = shifted[i];
    if (shift > 0) {
      const int32_t magnitude = v < 0 ? -v : v;
      // Rounds the magnitude half up, then restores the sign. Example: v = -6 and shift 2 give (6
      // + 2) >> 2 = 2, so -2 (from -1.5). A shift of 31 or more yields 0 instead of shifting a
      // 32-bit value that far.
      const int32_t rounded = shift >= 31 ? 0 : (magnitude + (1 << (shift - 1))) >> shift;
      v = v < 0 ? -rounded : rounded;
    }
    int32_t sum = v + other[i];
    // The sum is saturated to int16 first, then narrowed further by the activation bounds.
    sum = std::min<int32_t>(32767, std::max<int32_t>(-32768, sum));
    sum = std::min(data.output_activation_max, std::max(data.output_activation_min, sum));
    out[i] = static_cast<int16_t>(sum);
  }
  return kTfLiteOk;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  // builtin_data may be null; then the activation is 0 and the power-of-two flag is off.
  auto* params = static_cast<AddParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  // The output must have input2's type; the kernels below select by the output's type.
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input2->type, "input2->type"));

  bool generalScale = false;
  // int16 defaults to general scales and takes the power-of-two path only when the flag is set and
  // all three scales pass CheckedLog2.
  if (allInt16(t)) {
    TF_LITE_ENSURE_STATUS(checkInt16ZeroPoints(context, t));
    generalScale = true;
    if (params != nullptr && params->pot_scale_int16) {
      int ignored = 0;
      // The logarithms are discarded here; preparePowerOfTwo computes them again.
      generalScale = !(CheckedLog2(t.input1->params.scale, &ignored) && CheckedLog2(t.input2->params.scale, &ignored) &&
                       CheckedLog2(t.output->params.scale, &ignored));
    }
  }
  data->pot_scale_int16 = !generalScale;
  const TfLiteType outType = t.output->type;
  const bool eightBit = outType == kTfLiteUInt8 || outType == kTfLiteInt8;
  // 8-bit and general int16 outputs use multipliers, power-of-two int16 uses shifts, and float,
  // int32 and int64 only resize.
  if (generalScale || eightBit) {
    TF_LITE_ENSURE_STATUS(prepareGeneral(context, t, generalScale, data));
  } else if (outType == kTfLiteInt16) {
    TF_LITE_ENSURE_STATUS(preparePowerOfTwo(context, t, data));
  } else {
    // Unquantized outputs skip the quantized activation range; Eval derives their bounds from the
    // activation itself.
    return ResizeBinaryOutput(context, t, nullptr);
  }
  const auto activation = static_cast<TfLiteFusedActivation>(params != nullptr ? params->activation : 0);
  TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(context, activation, t.output, &data->output_activation_min,
                                                          &data->output_activation_max));
  return ResizeBinaryOutput(context, t, nullptr);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<AddParams*>(node->builtin_data);
  const auto* data = static_cast<const OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  const auto activation = static_cast<TfLiteFusedActivation>(params != nullptr ? params->activation : 0);
  switch (t.output->type) {
    case kTfLiteFloat32: return evalUnquantized(context, t, ActivationBounds<float>(activation));
    case kTfLiteInt32: return evalUnquantized(context, t, ActivationBounds<int32_t>(activation));
    case kTfLiteInt64: return evalUnquantized(context, t, ActivationBounds<int64_t>(activation));
    case kTfLiteUInt8:
      // uint8 with matching shapes runs the chunked 8-bit loop; any broadcast falls back to the
      // general walk.
      return InputsAgree(t) ? evalUint8SameShape(t, *data) : evalGeneralQuantized<uint8_t>(context, t, *data);
    case kTfLiteInt8: return evalGeneralQuantized<int8_t>(context, t, *data);
    case kTfLiteInt16:
      // The flag Prepare set decides between the shift-based and multiplier-based int16 paths.
      return data->pot_scale_int16 ? evalPowerOfTwo(context, t, *data)
                                   : evalGeneralQuantized<int16_t>(context, t, *data);
    default:
      TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                         TfLiteTypeGetName(t.output->type), "Add");
      return kTfLiteError;
  }
}

}  // namespace add

// One static table for every caller, in the order Init, Free, Prepare, Eval.
TfLiteRegistration* Register_ADD() {
  static TfLiteRegistration r = {add::Init, add::Free, add::Prepare, add::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
