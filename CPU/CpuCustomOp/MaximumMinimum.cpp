// Element-wise maximum and minimum with broadcasting. uint8 operands are
// first rescaled into the output's quantization, so inputs quantized
// differently compare by real value; other types compare as stored.
#include <algorithm>
#include <cstdint>
#include <string>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

// Passed as the source name to the type and quantization checks in Prepare.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/MaximumMinimum"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace maximum_minimum {

// Fixed-point factors that map each input's uint8 values onto the output's scale, plus the three
// zero points. Prepare fills them only for a uint8 output; otherwise they keep the zeros from
// Init's value-initialization and are never read.
struct OpData {
  int32_t input1_multiplier;
  int32_t input1_shift;
  int32_t input2_multiplier;
  int32_t input2_shift;
  int32_t input1_zero_point;
  int32_t input2_zero_point;
  int32_t output_zero_point;
};

namespace {

// kFloat picks the operation for the float walk, and apply serves every integer type. On a tie it
// returns y, which for integers is the same value.
struct MaximumOp {
  static constexpr FloatBinaryOp kFloat = FloatBinaryOp::kMaximum;
  template <typename T>
  static T apply(T x, T y) {
    return x > y ? x : y;
  }
};

// Same as MaximumOp with the comparison reversed; float32 never reaches apply.
struct MinimumOp {
  static constexpr FloatBinaryOp kFloat = FloatBinaryOp::kMinimum;
  template <typename T>
  static T apply(T x, T y) {
    return x < y ? x : y;
  }
};

// Picks the texts that the affine quantization checks report for the named tensor; the three sets
// are built once, on the first call.
AffineCheckTexts textsFor(const char* tensor) {
  static const AffineCheckTexts kInput1{"op_context.input1->quantization.type", "input1_params != nullptr",
                                        "input1_params->scale != nullptr", "input1_params->scale->size > 0",
                                        "input1_params->zero_point->size > 0"};
  static const AffineCheckTexts kInput2{"op_context.input2->quantization.type", "input2_params != nullptr",
                                        "input2_params->scale != nullptr", "input2_params->scale->size > 0",
                                        "input2_params->zero_point->size > 0"};
  static const AffineCheckTexts kOutput{"op_context.output->quantization.type", "output_params != nullptr",
                                        "output_params->scale != nullptr", "output_params->scale->size > 0",
                                        "output_params->zero_point->size > 0"};
  // Any name other than "input1" or "input2" gets the output's texts.
  const std::string name(tensor);
  return name == "input1" ? kInput1 : (name == "input2" ? kInput2 : kOutput);
}

template <typename Op>
TfLiteStatus evalInt8(TfLiteContext* context, const BinaryTensors& t) {
  ArithmeticParams params{};
  const bool broadcast = ProcessBroadcastShapes(GetTensorShape(t.input1), GetTensorShape(t.input2), &params);
  // Equal shapes and generic broadcasts go through the any-rank element walk. The other broadcast
  // categories use the five-fold loop, with one kernel for two runs of elements and one for a
  // single value against a run.
  if (!broadcast || params.broadcast_category == BroadcastableOpCategory::kGenericBroadcast) {
    return EvalBinaryElementsAnyRank<5, int8_t, int8_t>(t, Op::template apply<int8_t>);
  }
  BinaryBroadcastFiveFold(
      params, GetTensorData<int8_t>(t.input1), GetTensorData<int8_t>(t.input2), GetTensorData<int8_t>(t.output),
      [](int n, const ArithmeticParams&, const int8_t* a, const int8_t* b, int8_t* o) {
        for (int i = 0; i < n; ++i) o[i] = Op::apply(a[i], b[i]);
      },
      [](int n, const ArithmeticParams&, int8_t a, const int8_t* b, int8_t* o) {
        for (int i = 0; i < n; ++i) o[i] = Op::apply(a, b[i]);
      });
  return kTfLiteOk;
}

// Subtracts the input's zero point, scales by the fixed-point ratio of scales, adds the output
// zero point and clamps to 0..255. For example, with input scale 0.5, output scale 0.25 and both
// zero points 128, the value 130 becomes 2, then 4, then 132.
uint8_t rescale(uint8_t v, int32_t zeroPoint, int32_t multiplier, int32_t shift, int32_t outputZeroPoint) {
  return static_cast<uint8_t>(
      AddZeroPointClamped(MultiplyByQuantizedMultiplier(v - zeroPoint, multiplier, shift), outputZeroPoint, 0, 255));
}

template <typename Op>
TfLiteStatus evalUint8(TfLiteContext* context, const BinaryTensors& t, const OpData& d) {
  // Every uint8 case takes the element walk, because each element is rescaled before the
  // comparison. Both values are clamped first, so two inputs beyond the output range compare equal
  // at 0 or 255.
  return EvalBinaryElementsAnyRank<5, uint8_t, uint8_t>(t, [&d](uint8_t x, uint8_t y) {
    const uint8_t a = rescale(x, d.input1_zero_point, d.input1_multiplier, d.input1_shift, d.output_zero_point);
    const uint8_t b = rescale(y, d.input2_zero_point, d.input2_multiplier, d.input2_shift, d.output_zero_point);
    return Op::apply(a, b);
  });
}

template <typename Op>
TfLiteStatus evalOp(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  // An empty input leaves the output unwritten and still succeeds.
  if (NumElements(t.input1) == 0 || NumElements(t.input2) == 0) return kTfLiteOk;
  switch (t.output->type) {
    // Float32 takes the float walk with no activation clamp; the integer types compare stored
    // values.
    case kTfLiteFloat32: return EvalFloatBinaryAnyRank<5>(t, unclamped(Op::kFloat));
    case kTfLiteInt32: return EvalBinaryElementsAnyRank<5, int32_t, int32_t>(t, Op::template apply<int32_t>);
    case kTfLiteInt64: return EvalBinaryElementsAnyRank<5, int64_t, int64_t>(t, Op::template apply<int64_t>);
    case kTfLiteInt16: return EvalBinaryElementsAnyRank<5, int16_t, int16_t>(t, Op::template apply<int16_t>);
    case kTfLiteInt8: return evalInt8<Op>(context, t);
    case kTfLiteUInt8: return evalUint8<Op>(context, t, *data);
    default:
      TF_LITE_KERNEL_LOG(context, "Type %d is currently not supported by Maximum.", static_cast<int>(t.output->type));
      return kTfLiteError;
  }
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t, "op_context.input1->type",
                                            "op_context.input2->type"));
  TF_LITE_ENSURE_STATUS(
      ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, t.input1->type, "op_context.input1->type"));
  // Only uint8 is rescaled, so only it needs quantization parameters; int8 and the wider types
  // compare stored values.
  if (t.output->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, t.input1, textsFor("input1")));
    // Input 1 and the output are read the same way, so they are checked
    // the same way.
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, t.input2, textsFor("input2")));
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, t.output, textsFor("output")));
    // Only the first zero point and the first scale of each tensor are read.
    data->input1_zero_point = FirstZeroPoint(t.input1);
    data->input2_zero_point = FirstZeroPoint(t.input2);
    data->output_zero_point = FirstZeroPoint(t.output);
    const float outputScale = FirstScale(t.output);
    int shift = 0;
    // The ratio is formed in float before widening to double. shift is reused, so each result is
    // stored before the next call overwrites it.
    QuantizeMultiplier(static_cast<double>(FirstScale(t.input1) / outputScale), &data->input1_multiplier, &shift);
    data->input1_shift = shift;
    QuantizeMultiplier(static_cast<double>(FirstScale(t.input2) / outputScale), &data->input2_multiplier, &shift);
    data->input2_shift = shift;
  }
  return ResizeBinaryOutput(context, t, nullptr);
}

TfLiteStatus EvalMaximum(TfLiteContext* context, TfLiteNode* node) { return evalOp<MaximumOp>(context, node); }

TfLiteStatus EvalMinimum(TfLiteContext* context, TfLiteNode* node) { return evalOp<MinimumOp>(context, node); }

}  // namespace maximum_minimum

// Both registrations share Init, Free and Prepare and differ only in the eval function; each is a
// function-local static, so every call returns the same pointer.
TfLiteRegistration* Register_MAXIMUM() {
  static TfLiteRegistration r = {maximum_minimum::Init, maximum_minimum::Free, maximum_minimum::Prepare,
                                 maximum_minimum::EvalMaximum};
  return &r;
}

TfLiteRegistration* Register_MINIMUM() {
  static TfLiteRegistration r = {maximum_minimum::Init, maximum_minimum::Free, maximum_minimum::Prepare,
                                 maximum_minimum::EvalMinimum};
  return &r;
}

}  // namespace tflite::ops::custom
