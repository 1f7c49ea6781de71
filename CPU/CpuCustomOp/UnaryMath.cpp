// The unary math family: one function per element of one input into an
// output of the same shape. float32 everywhere; ten members also take
// uint8 (dequantized, computed in float, quantized again); neg and sign
// take plain integers. One kernel template serves every member; a member
// is its function, its prepare kind and what it does with other types.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/UnaryMath"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace unary_math {

// Per-node quantization parameters: the first scale and zero point of the input and of the output.
// Prepare writes them when the input is uint8 and evalUint8 reads them on each Eval. Only members
// with kUint8 set get one, made by Init.
struct OpData {
  float input_scale;
  float output_scale;
  int32_t input_zero_point;
  int32_t output_zero_point;
};

namespace {

// Selects Prepare's type check. FloatOnly requires float32 input and output and at least one
// dimension. Retyping hands the output type to ConfirmOutputType. Strict and SameType both fall to
// the plain check that input and output types are equal.
enum class PrepareKind { Strict, Retyping, FloatOnly, SameType };

// The texts of the refusals of other types in Eval.
constexpr const char* kRequiresFloatOrUint8 = "Does not support type %d, requires float | uint8";

// Logs the format with the element type as its integer value and returns kTfLiteError, so each
// refusal below leaves one log line and an error status.
TfLiteStatus unsupported(TfLiteContext* context, const char* format, TfLiteType type) {
  TF_LITE_KERNEL_LOG(context, format, static_cast<int>(type));
  return kTfLiteError;
}

// The strict members that compute float32 and uint8 elements only; any
// other element type is refused.
struct StrictFloatOrUint8 {
  // Prepare, Eval and registration read kKind, kUint8, apply and evalOther from each member,
  // choosing branches at compile time through if constexpr.
  static constexpr PrepareKind kKind = PrepareKind::Strict;
  // Setting this makes Prepare read quantization parameters for uint8 input and Eval send uint8 to
  // evalUint8. It also makes registration supply Init and Free for the OpData.
  static constexpr bool kUint8 = true;
  // Reached only for element types other than float32 and uint8, which Prepare's type check does
  // not itself refuse.
  static TfLiteStatus evalOther(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor*) {
    return unsupported(context, kRequiresFloatOrUint8, input->type);
  }
};

// ---- members ------------------------------------------------------------

struct AtanOp : StrictFloatOrUint8 {
  static float apply(float x) { return std::atan(x); }
};
struct LogOp : StrictFloatOrUint8 {
  // Zero gives negative infinity and a negative input gives NaN, following std::log. The uint8
  // path quantizes whatever comes out.
  static float apply(float x) { return std::log(x); }
};
struct SinOp : StrictFloatOrUint8 {
  static float apply(float x) { return std::sin(x); }
};
struct CosOp : StrictFloatOrUint8 {
  static float apply(float x) { return std::cos(x); }
};
struct SqrtOp : StrictFloatOrUint8 {
  // A negative input gives NaN.
  static float apply(float x) { return std::sqrt(x); }
};
// Floor and ceiling refuse what they cannot compute like the others: an
// unsupported type must not pass as success with the output unwritten.
struct FloorOp : StrictFloatOrUint8 {
  static float apply(float x) { return std::floor(x); }
};
struct CeilOp : StrictFloatOrUint8 {
  static float apply(float x) { return std::ceil(x); }
};
// Halves to even.
struct RoundOp : StrictFloatOrUint8 {
  static float apply(float x) {
    // Infinities and NaN come back as they are; the steps below are meant for finite values.
    if (!std::isfinite(x)) return x;
    const float down = std::floor(x);
    const float fraction = x - down;
    // Worked: 2.3 has down 2 and fraction 0.3, giving 2. -2.7 has down -3 and fraction about 0.3,
    // giving -3.
    if (fraction < 0.5f) return down;
    // An exact half goes to the even neighbour: 2.5 stays 2 and 3.5 goes to 4. For -2.5, down is
    // -3, which is odd, so it goes to -2.
    if (fraction == 0.5f && SaturatingCastToInt32(down) % 2 == 0) return down;
    return down + 1.0f;
  }
};
struct ExpOp {
  // Retyping: Prepare checks the declared output type against the input type through
  // ConfirmOutputType, instead of the direct equality check.
  static constexpr PrepareKind kKind = PrepareKind::Retyping;
  static constexpr bool kUint8 = true;
  static float apply(float x) { return std::exp(x); }
  static TfLiteStatus evalOther(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor*) {
    return unsupported(context, "Type %d is currently not supported by Exp.", input->type);
  }
};

// Subtracting in the unsigned type of the same width wraps instead of overflowing the signed type.
// For int32, -2147483648 becomes 0u - 2147483648u, which is 2147483648u and converts back to
// -2147483648.
template <typename T>
void negateIntegers(const TfLiteTensor* input, TfLiteTensor* output) {
  using U = std::make_unsigned_t<T>;
  const T* in = GetTensorData<T>(input);
  T* out = GetTensorData<T>(output);
  // The output holds as many elements, since Prepare resized it to the input's shape.
  const int64_t count = NumElements(input);
  // Two's complement: the minimum stays the minimum.
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<T>(U{0} - static_cast<U>(in[i]));
}

struct NegOp {
  // Retyping like Exp. uint8 is negated in float between dequantization and quantization, while
  // int32 and int64 are negated directly in evalOther.
  static constexpr PrepareKind kKind = PrepareKind::Retyping;
  static constexpr bool kUint8 = true;
  static float apply(float x) { return -x; }  // flips the sign bit, NaN included
  static TfLiteStatus evalOther(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor* output) {
    // Any type other than int32 and int64 that reaches this point is refused with Neg's own text.
    if (input->type == kTfLiteInt32) {
      negateIntegers<int32_t>(input, output);
    } else if (input->type == kTfLiteInt64) {
      negateIntegers<int64_t>(input, output);
    } else {
      return unsupported(context, "Type %d is currently not supported by Neg.", input->type);
    }
    return kTfLiteOk;
  }
};

struct AsinOp {
  // FloatOnly: Prepare refuses any type but float32, so after a successful Prepare Eval never
  // falls through to evalOther. That is why evalOther returns an error without a log line.
  static constexpr PrepareKind kKind = PrepareKind::FloatOnly;
  // No uint8 path: registration gives this member no Init or Free, and Prepare touches no OpData.
  static constexpr bool kUint8 = false;
  static float apply(float x) { return std::asin(x); }
  static TfLiteStatus evalOther(TfLiteContext*, const TfLiteTensor*, TfLiteTensor*) { return kTfLiteError; }
  // Elements in order; one outside [-1, 1] ends the invocation.
  static bool accepts(float x) { return !(x > 1.0f || x < -1.0f); }
};

template <typename T>
void signOfIntegers(const TfLiteTensor* input, TfLiteTensor* output) {
  const T* in = GetTensorData<T>(input);
  T* out = GetTensorData<T>(output);
  const int64_t count = NumElements(input);
  // (in[i] > 0) - (in[i] < 0) gives 1, 0 or -1; for example -7 gives 0 - 1 = -1. For uint32 the
  // second test is never true, so the result is only 0 or 1.
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<T>((in[i] > 0) - (in[i] < 0));
}

struct SignOp {
  // SameType: input and output must share a type. float32 goes through apply and the five integer
  // types through signOfIntegers. Anything else, uint8 included, is logged by type name and
  // refused.
  static constexpr PrepareKind kKind = PrepareKind::SameType;
  static constexpr bool kUint8 = false;
  static float apply(float x) {
    if (x < 0.0f) return -1.0f;
    // Negative zero fails x < 0 and passes x == 0, so it returns positive zero.
    if (x == 0.0f) return 0.0f;
    return 1.0f;  // NaN too
  }
  static TfLiteStatus evalOther(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor* output) {
    switch (input->type) {
      case kTfLiteInt32: signOfIntegers<int32_t>(input, output); return kTfLiteOk;
      case kTfLiteInt64: signOfIntegers<int64_t>(input, output); return kTfLiteOk;
      case kTfLiteInt16: signOfIntegers<int16_t>(input, output); return kTfLiteOk;
      case kTfLiteInt8: signOfIntegers<int8_t>(input, output); return kTfLiteOk;
      case kTfLiteUInt32: signOfIntegers<uint32_t>(input, output); return kTfLiteOk;
      default:
        TF_LITE_KERNEL_LOG(context, "Does not support %s datatype for ElementWisesign op",
                           TfLiteTypeGetName(input->type));
        return kTfLiteError;
    }
  }
};

struct ReciprocalOp {
  // SameType with float32 only: integer types pass Prepare when the output matches, and are
  // refused in Eval.
  static constexpr PrepareKind kKind = PrepareKind::SameType;
  static constexpr bool kUint8 = false;
  // Zero gives an infinity with the sign of the zero: 1/0 is +inf and 1/-0 is -inf.
  static float apply(float x) { return 1.0f / x; }
  static TfLiteStatus evalOther(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor*) {
    return unsupported(context, "Does not support type %d, requires float", input->type);
  }
};

// Only Asin has a range check. Eval compiles the call to accepts for it alone, so other members
// need no such function.
template <typename Op>
constexpr bool hasRangeCheck() {
  return std::is_same_v<Op, AsinOp>;
}

// ---- the kernel ---------------------------------------------------------

template <typename Op>
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // These checks come before the uint8 block, which kUint8 false removes for FloatOnly members.
  if constexpr (Op::kKind == PrepareKind::FloatOnly) {
    TF_LITE_ENSURE(context, input->type == kTfLiteFloat32);
    TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
    TF_LITE_ENSURE(context, output->type == kTfLiteFloat32);
  } else if constexpr (Op::kKind == PrepareKind::Retyping) {
    // The declared output type may be confirmed, not changed.
    TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, output, input->type, "input->type"));
  } else {
    TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  }
  // Only uint8 input reads quantization parameters; float32 and integer inputs leave the OpData
  // untouched.
  if constexpr (Op::kUint8) {
    if (input->type == kTfLiteUInt8) {
      // The first text of each check differs by kind: Retyping members name the tensors through
      // op_context in their failure messages.
      const bool retyping = Op::kKind == PrepareKind::Retyping;
      const AffineCheckTexts inputTexts{retyping ? "op_context.input->quantization.type" : "input->quantization.type",
                                        "input_params != nullptr", "input_params->scale != nullptr",
                                        "input_params->scale->size > 0", "input_params->zero_point->size > 0"};
      const AffineCheckTexts outputTexts{
          retyping ? "op_context.output->quantization.type" : "output->quantization.type", "output_params != nullptr",
          "output_params->scale != nullptr", "output_params->scale->size > 0", "output_params->zero_point->size > 0"};
      // Both tensors must pass the affine quantization checks before any parameter is read from
      // them.
      TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, input, inputTexts));
      TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, output, outputTexts));
      // user_data is the OpData made by Init, which registration installs for every member with
      // kUint8.
      auto* data = static_cast<OpData*>(node->user_data);
      // Only the first scale and zero point are kept, so each tensor is treated as quantized per
      // tensor.
      data->input_scale = FirstScale(input);
      data->input_zero_point = FirstZeroPoint(input);
      data->output_scale = FirstScale(output);
      data->output_zero_point = FirstZeroPoint(output);
    }
  }
  // The output takes the input's shape from a fresh copy of its dimensions, and ResizeTensor takes
  // ownership of that copy.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

template <typename Op>
TfLiteStatus evalUint8(const OpData& data, const TfLiteTensor* input, TfLiteTensor* output) {
  const int64_t count = NumElements(input);
  // The whole input is dequantized into one float buffer of count elements. Each value then goes
  // through apply and is quantized with the output's parameters. A count of zero writes nothing.
  std::vector<float> values(static_cast<size_t>(count));
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, values.data(), data.input_zero_point, data.input_scale);
  uint8_t* out = GetTensorData<uint8_t>(output);
  for (int64_t i = 0; i < count; ++i) {
    out[i] = QuantizeToUint8(Op::apply(values[static_cast<size_t>(i)]), data.output_scale, data.output_zero_point);
  }
  return kTfLiteOk;
}

template <typename Op>
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // float32 is handled the same way for every member and is checked first.
  if (input->type == kTfLiteFloat32) {
    const float* in = GetTensorData<float>(input);
    float* out = GetTensorData<float>(output);
    const int64_t count = NumElements(input);
    for (int64_t i = 0; i < count; ++i) {
      if constexpr (hasRangeCheck<Op>()) {
        // No log line is written, and the output keeps the elements computed before the refused
        // one. NaN passes accepts, since both of its comparisons are false.
        if (!Op::accepts(in[i])) return kTfLiteError;
      }
      out[i] = Op::apply(in[i]);
    }
    return kTfLiteOk;
  }
  if constexpr (Op::kUint8) {
    // Reached only for members with kUint8 set, whose Prepare filled the OpData for this uint8
    // input.
    if (input->type == kTfLiteUInt8) return evalUint8<Op>(*static_cast<const OpData*>(node->user_data), input, output);
  }
  // Every remaining type goes to the member's own handling or refusal.
  return Op::evalOther(context, input, output);
}

// Returns a value-initialized OpData with all fields zero, whatever the buffer holds; Free deletes
// it.
void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// One static registration per member, built on the first call and returned by every later one.
template <typename Op>
TfLiteRegistration* registration() {
  if constexpr (Op::kUint8) {
    // Fields in order are init, free, prepare and invoke. Members without kUint8 carry null for
    // the first two, so no OpData is made for them.
    static TfLiteRegistration r = {Init, Free, Prepare<Op>, Eval<Op>};
    return &r;
  } else {
    static TfLiteRegistration r = {nullptr, nullptr, Prepare<Op>, Eval<Op>};
    return &r;
  }
}

}  // namespace

}  // namespace unary_math

// Each Register_ function returns the same pointer on every call.
TfLiteRegistration* Register_ATAN() { return unary_math::registration<unary_math::AtanOp>(); }
TfLiteRegistration* Register_LOG() { return unary_math::registration<unary_math::LogOp>(); }
TfLiteRegistration* Register_ELEMENTWISE_SIN() { return unary_math::registration<unary_math::SinOp>(); }
TfLiteRegistration* Register_ELEMENTWISE_COS() { return unary_math::registration<unary_math::CosOp>(); }
TfLiteRegistration* Register_SQUAREROOT() { return unary_math::registration<unary_math::SqrtOp>(); }
TfLiteRegistration* Register_EXP() { return unary_math::registration<unary_math::ExpOp>(); }
TfLiteRegistration* Register_FLOOR() { return unary_math::registration<unary_math::FloorOp>(); }
TfLiteRegistration* Register_CEIL() { return unary_math::registration<unary_math::CeilOp>(); }
TfLiteRegistration* Register_ROUND() { return unary_math::registration<unary_math::RoundOp>(); }
TfLiteRegistration* Register_NEG() { return unary_math::registration<unary_math::NegOp>(); }
TfLiteRegistration* Register_ASIN() { return unary_math::registration<unary_math::AsinOp>(); }
TfLiteRegistration* Register_SIGN() { return unary_math::registration<unary_math::SignOp>(); }
TfLiteRegistration* Register_RECIPROCAL() { return unary_math::registration<unary_math::ReciprocalOp>(); }

}  // namespace tflite::ops::custom
