// output = base ^ exponent with broadcasting, for float32, int32 and
// uint8 (dequantized, raised in float, quantized again). A single integral
// exponent of at least 1 is applied by repeated squaring.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"
#include "TfLiteCompat/CppMath.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Pow"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace pow {

// Filled by Prepare: requires_broadcast for every type, the scales and zero points only for uint8,
// from the first element of each tensor's quantization.
struct OpData {
  bool requires_broadcast;
  float input1_scale;
  float input2_scale;
  float output_scale;
  int32_t input1_zero_point;
  int32_t input2_zero_point;
  int32_t output_zero_point;
};

namespace {

// multiplyFloat clamps each product to plus or minus kLargest, so repeated squaring of a large
// base stops at the largest finite float instead of infinity.
constexpr float kLargest = std::numeric_limits<float>::max();

// Element counts come from the two inputs; the flat loop and integerPower both run over baseCount.
struct Operands {
  RuntimeShape baseShape, exponentShape, outputShape;
  int64_t baseCount = 0, exponentCount = 0;
};

Operands operandsOf(const TfLiteTensor* base, const TfLiteTensor* exponent, const TfLiteTensor* output) {
  return {GetTensorShape(base), GetTensorShape(exponent), GetTensorShape(output), NumElements(base),
          NumElements(exponent)};
}

float powFloat(float x, float y) { return std::pow(x, y); }

// Formed in double, then narrowed by the saturating cast.
int32_t powInt(int32_t x, int32_t y) {
  return SaturatingCastToInt32(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

float multiplyFloat(float a, float b) { return ClampToActivation(a * b, -kLargest, kLargest); }

int32_t multiplyInt(int32_t a, int32_t b) {
  // The unsigned multiply wraps modulo 2^32 without signed overflow, so the squaring path wraps
  // where powInt uses the saturating cast.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));  // wraps
}

// base^n for n >= 1 by repeated squaring, element-wise over count values.
template <typename T, typename Multiply>
void integerPower(const T* base, int64_t count, int32_t n, T* out, Multiply multiply) {
  // n must be at least 1, since 0 would recurse without reaching this case. out and base must be
  // distinct buffers, because base is read again after out is overwritten. Example n = 5: the call
  // for 2 calls for 1, which copies b; squaring gives b^2, then b^4 on return, and the odd 5
  // multiplies once more for b^5.
  if (n == 1) {
    std::memcpy(out, base, static_cast<size_t>(count) * sizeof(T));
    return;
  }
  integerPower(base, count, n / 2, out, multiply);
  for (int64_t i = 0; i < count; ++i) out[i] = multiply(out[i], out[i]);
  if (n % 2 == 1) {
    for (int64_t i = 0; i < count; ++i) out[i] = multiply(out[i], base[i]);
  }
}

// The three cases shared by every type: flat, a single integral exponent,
// the broadcast walk.
template <typename T>
TfLiteStatus raise(TfLiteContext* context, const Operands& o, const T* base, const T* exponent, T* out,
                   bool broadcast) {
  // Same shapes: element i of each input forms element i of the output.
  if (!broadcast) {
    for (int64_t i = 0; i < o.baseCount; ++i) {
      if constexpr (std::is_same_v<T, float>) {
        out[i] = powFloat(base[i], exponent[i]);
      } else {
        out[i] = powInt(base[i], exponent[i]);
      }
    }
    return kTfLiteOk;
  }
  // A single exponent element with broadcasting takes the squaring path only for an integral n of
  // 1 or more; any other exponent, such as 0, a negative or 2.5, falls through to the general
  // walk.
  if (o.exponentCount == 1) {
    if constexpr (std::is_same_v<T, float>) {
      const float e = exponent[0];
      const int32_t n = SaturatingCastToInt32(TfLiteRound(e));
      // The float must be within 1e-5 of its rounded value: 3.000001 runs as n = 3.
      if (std::fabs(e - static_cast<float>(n)) < 1e-5f && n >= 1) {
        integerPower(base, o.baseCount, n, out, multiplyFloat);
        return kTfLiteOk;
      }
    } else if (exponent[0] >= 1) {
      integerPower(base, o.baseCount, exponent[0], out, multiplyInt);
      return kTfLiteOk;
    }
  }
  // Each output element is the power of its two elements whichever walk
  // reaches it, so the five-dimensional walk serves every rank up to five
  // and rows of the last dimension serve the higher ones.
  if constexpr (std::is_same_v<T, float>) {
    BroadcastBinaryFunctionAnyRank<5>(o.baseShape, base, o.exponentShape, exponent, o.outputShape, out, powFloat);
  } else {
    BroadcastBinaryFunctionAnyRank<5>(o.baseShape, base, o.exponentShape, exponent, o.outputShape, out, powInt);
  }
  return kTfLiteOk;
}

// Both inputs are dequantized to float and raised with the float rules, the integral-exponent
// shortcut included; each output element is then quantized with the output's scale and zero point.
TfLiteStatus evalQuantized(TfLiteContext* context, const BinaryTensors& t, const OpData& d) {
  const Operands o = operandsOf(t.input1, t.input2, t.output);
  const int64_t outputCount = NumElements(t.output);
  std::vector<float> base(static_cast<size_t>(o.baseCount));
  std::vector<float> exponent(static_cast<size_t>(o.exponentCount));
  // Sized by the output's count, which in the broadcast case may exceed either input's.
  std::vector<float> result(static_cast<size_t>(outputCount));
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(t.input1), o.baseCount, base.data(), d.input1_zero_point,
                         d.input1_scale);
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(t.input2), o.exponentCount, exponent.data(), d.input2_zero_point,
                         d.input2_scale);
  TF_LITE_ENSURE_STATUS(raise<float>(context, o, base.data(), exponent.data(), result.data(), d.requires_broadcast));
  uint8_t* out = GetTensorData<uint8_t>(t.output);
  for (int64_t i = 0; i < outputCount; ++i) {
    out[i] = QuantizeToUint8(result[static_cast<size_t>(i)], d.output_scale, d.output_zero_point);
  }
  return kTfLiteOk;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(PrepareBinaryInputs(context, TF_LITE_SOURCE_FILE, node, &t));
  const TfLiteType type = t.input1->type;
  // Only float32, int32 and uint8 pass, and the output must then carry the same type, which is why
  // Eval can switch on the output type.
  if (type != kTfLiteFloat32 && type != kTfLiteInt32 && type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unsupported data type %s.", TfLiteTypeGetName(type));
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t.output, type, "input1->type"));
  // Decided once here; Eval reuses the flag without rechecking shapes.
  data->requires_broadcast = !HaveSameShapes(t.input1, t.input2);
  if (type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(
        context, TF_LITE_SOURCE_FILE, t.input1,
        {"input1->quantization.type", "input1_params != nullptr", "input1_params->scale != nullptr",
         "input1_params->scale->size > 0", "input1_params->zero_point->size > 0"}));
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(
        context, TF_LITE_SOURCE_FILE, t.output,
        {"output->quantization.type", "output_params != nullptr", "output_params->scale != nullptr",
         "output_params->scale->size > 0", "output_params->zero_point->size > 0"}));
    // The exponent is dequantized the same way, so its record must be
    // there too.
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(
        context, TF_LITE_SOURCE_FILE, t.input2,
        {"input2->quantization.type", "input2_params != nullptr", "input2_params->scale != nullptr",
         "input2_params->scale->size > 0", "input2_params->zero_point->size > 0"}));
    data->input1_scale = FirstScale(t.input1);
    data->input1_zero_point = FirstZeroPoint(t.input1);
    data->input2_scale = FirstScale(t.input2);
    data->input2_zero_point = FirstZeroPoint(t.input2);
    data->output_scale = FirstScale(t.output);
    data->output_zero_point = FirstZeroPoint(t.output);
  }
  return ResizeBinaryOutput(context, t, nullptr);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  BinaryTensors t;
  TF_LITE_ENSURE_STATUS(FetchBinary(context, node, &t));
  switch (t.output->type) {
    case kTfLiteFloat32:
      return raise<float>(context, operandsOf(t.input1, t.input2, t.output), GetTensorData<float>(t.input1),
                          GetTensorData<float>(t.input2), GetTensorData<float>(t.output), data->requires_broadcast);
    case kTfLiteInt32: {
      const int32_t* exponent = GetTensorData<int32_t>(t.input2);
      const int64_t count = NumElements(t.input2);
      // Every exponent element is checked before anything is computed, so an error leaves the
      // output unwritten.
      for (int64_t i = 0; i < count; ++i) {
        if (exponent[i] < 0) {
          TF_LITE_KERNEL_LOG(context, "POW does not support negative value for int32.");
          return kTfLiteError;
        }
      }
      return raise<int32_t>(context, operandsOf(t.input1, t.input2, t.output), GetTensorData<int32_t>(t.input1),
                            exponent, GetTensorData<int32_t>(t.output), data->requires_broadcast);
    }
    // uint8 goes through float buffers allocated at each invoke.
    case kTfLiteUInt8: return evalQuantized(context, t, *data);
    default:
      TF_LITE_KERNEL_LOG(context, "Unsupported data type: %d", static_cast<int>(t.output->type));
      return kTfLiteError;
  }
}

}  // namespace pow

TfLiteRegistration* Register_POW() {
  // One static record holding init, free, prepare and invoke.
  static TfLiteRegistration r = {pow::Init, pow::Free, pow::Prepare, pow::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
