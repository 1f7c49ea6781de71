// Absolute value and reciprocal square root: float32, and quantized paths
// that work in fixed point (abs of int8, uint8 and int16; rsqrt of int8)
// or through float (rsqrt of uint8).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

// Passed as the source name to the check helpers and log messages below, and defined before
// CheckMacros.hpp is included.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/AbsRsqrt"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

namespace {

// Counts, tensors and equal types, shared by both kernels.
TfLiteStatus prepareUnary(TfLiteContext* context, TfLiteNode* node, const TfLiteTensor** input, TfLiteTensor** output) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, output));
  // Both kernels read and write through one element type, so the output buffer must hold the
  // input's type.
  TF_LITE_ENSURE_TYPES_EQ(context, (*input)->type, (*output)->type);
  return kTfLiteOk;
}

// The input is checked first, so an input failure is reported before the output is examined.
TfLiteStatus checkAffinePair(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* output) {
  TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, input, kInputAffineTexts));
  return CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, output, kOutputAffineTexts);
}

// Narrows x to int32 before the multiply and widens the result back, so callers add offsets in 64
// bits; callers pass differences of at most 65535 in magnitude, which fit.
int64_t rescale(int64_t x, int32_t multiplier, int shift) {
  return MultiplyByQuantizedMultiplier(static_cast<int32_t>(x), multiplier, shift);
}

}  // namespace

namespace abs {

// Set by Prepare only on the quantized path; float and unquantized int16 tensors keep the zeros
// from Init.
struct OpData {
  int32_t multiplier;
  int32_t shift;
  int32_t input_offset;
  int32_t output_offset;
  // False when the two scales are equal, and then multiplier and shift are left unset and unused.
  bool needs_rescale;
};

// Value-initialized so every field starts at zero; the pointer becomes node->user_data for Prepare
// and Eval, and Free deletes it.
void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* op_data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(prepareUnary(context, node, &input, &output));
  const TfLiteType type = input->type;
  if (type != kTfLiteFloat32 && type != kTfLiteInt8 && type != kTfLiteUInt8 && type != kTfLiteInt16) {
    TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                       TfLiteTypeGetName(type), "abs");
    return kTfLiteError;
  }
  // int8 and uint8 are always quantized, int16 only when it carries quantization, and float32
  // never. Eval repeats the same int16 test, so it reads OpData only where Prepare filled it.
  const bool quantized =
      type != kTfLiteFloat32 && !(type == kTfLiteInt16 && input->quantization.type == kTfLiteNoQuantization);
  if (quantized) {
    TF_LITE_ENSURE_STATUS(checkAffinePair(context, input, output));
    op_data->input_offset = FirstZeroPoint(input);
    op_data->output_offset = FirstZeroPoint(output);
    // int16 must be symmetric, so both zero points are required to be 0.
    if (type == kTfLiteInt16) {
      TF_LITE_ENSURE_EQ(context, op_data->input_offset, 0);
      TF_LITE_ENSURE_EQ(context, op_data->output_offset, 0);
    }
    const float inputScale = FirstScale(input);
    const float outputScale = FirstScale(output);
    // The scales are compared exactly: equal scales skip the multiply, and the output is then |x -
    // zi| + zo.
    op_data->needs_rescale = inputScale != outputScale;
    if (op_data->needs_rescale) {
      int shift = 0;
      // The multiplier represents inputScale / outputScale. Example: input 0.5 and output 0.25
      // give 2.0 = 0.5 * 2^2, so multiplier 2^30 and shift 2, and a difference of 3 maps to 6.
      QuantizeMultiplier(static_cast<double>(inputScale / outputScale), &op_data->multiplier, &shift);
      op_data->shift = shift;
    }
  }
  // The output takes a copy of the input's dims, and ResizeTensor takes ownership of that copy.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

template <typename T>
void absQuantized(const OpData& d, const TfLiteTensor* input, TfLiteTensor* output) {
  const T* in = GetTensorData<T>(input);
  T* out = GetTensorData<T>(output);
  const int64_t count = NumElements(input);
  for (int64_t i = 0; i < count; ++i) {
    // Subtracting the zero point in 64 bits avoids narrow overflow. Example: int8 input -100 with
    // offset 20 gives |-120| = 120.
    const int64_t v = std::llabs(static_cast<int64_t>(in[i]) - d.input_offset);
    // The output zero point is added after any rescale; continuing the example with no rescale and
    // output offset -10, the value is 110.
    const int64_t value = d.needs_rescale ? d.output_offset + rescale(v, d.multiplier, d.shift) : v + d.output_offset;
    // Saturates to T's range. Example: int8 input -128 with both offsets 0 gives 128, stored as
    // 127.
    out[i] = static_cast<T>(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* d = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int64_t count = NumElements(input);
  switch (input->type) {
    case kTfLiteFloat32: {
      const float* in = GetTensorData<float>(input);
      float* out = GetTensorData<float>(output);
      // NaN and -0.0 fail the comparison, so they are copied unchanged.
      for (int64_t i = 0; i < count; ++i) out[i] = in[i] < 0 ? -in[i] : in[i];
      return kTfLiteOk;
    }
    case kTfLiteInt8: absQuantized<int8_t>(*d, input, output); return kTfLiteOk;
    case kTfLiteUInt8: absQuantized<uint8_t>(*d, input, output); return kTfLiteOk;
    case kTfLiteInt16:
      if (input->quantization.type != kTfLiteNoQuantization) {
        absQuantized<int16_t>(*d, input, output);
      } else {
        const int16_t* in = GetTensorData<int16_t>(input);
        int16_t* out = GetTensorData<int16_t>(output);
        // |-32768| does not fit: stored back as -32768.
        for (int64_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::abs(static_cast<int32_t>(in[i])));
      }
      return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Current data type %s is not supported.", TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
}

}  // namespace abs

namespace rsqrt {

// Scales and offsets serve both 8-bit paths; multiplier and shift are set for int8 only.
struct OpData {
  int32_t multiplier;
  int32_t shift;
  float input_scale;
  float output_scale;
  int32_t input_offset;
  int32_t output_offset;
};

// A Q31 multiplier M and exponent e with M * 2^(e - 31) close to
// 1 / sqrt(input), by Newton-Raphson in fixed point; inputs of 1 or less
// give the largest multiplier and exponent 0.
void GetInvSqrtQuantizedMultiplierExp(int32_t input, int reverseShift, int32_t* outputInvSqrt, int* outputShift) {
  if (input <= 1) {
    *outputInvSqrt = std::numeric_limits<int32_t>::max();
    *outputShift = 0;
    return;
  }
  *outputShift = 11;
  while (input >= (1 << 29)) {
    input /= 4;
    ++*outputShift;
  }
  // input is greater than 1 here, so __builtin_clz gets a nonzero argument; the subtraction
  // reserves the sign bit.
  const unsigned maxLeftShiftBits = static_cast<unsigned>(__builtin_clz(static_cast<uint32_t>(input))) - 1;
  // Shifting by whole bit pairs scales the square root by an exact power of two, one step per
  // pair. One pair is held back, so the top bit lands at bit 27 or 28, and fixedInput lies in
  // [0.25, 1).
  const unsigned leftShiftBitPairs = maxLeftShiftBits / 2 - 1;
  *outputShift -= static_cast<int>(leftShiftBitPairs);
  input <<= 2 * leftShiftBitPairs;
  using F3 = gemmlowp::FixedPoint<int32_t, 3>;
  using F0 = gemmlowp::FixedPoint<int32_t, 0>;
  // Read as Q3.28 after the halving by >> 1. Example: input 2 has 13 pairs, so exponent 11 - 13 =
  // -2, input becomes 2^27, and fixedInput is 0.25.
  const F3 fixedInput = F3::FromRaw(input >> 1);
  const F3 halfInput = gemmlowp::SaturatingRoundingMultiplyByPOT<-1>(fixedInput);
  const F3 halfThree = F3::FromRaw((1 << 28) + (1 << 27));  // 1.5
  F3 x = F3::One();
  // Five Newton steps x = x * (1.5 - fixedInput/2 * x^2), starting from 1, converge to
  // 1/sqrt(fixedInput), which lies in (1, 2]; for 0.25 this is 2.
  for (int i = 0; i < 5; ++i) {
    const F3 x3 = gemmlowp::Rescale<3>(x * x * x);
    x = gemmlowp::Rescale<3>(halfThree * x - halfInput * x3);
  }
  // Undoes the halving by >> 1: 1/sqrt(v/2) * sqrt(2)/2 = 1/sqrt(v). For input 2 this gives about
  // 1.414.
  const F0 halfSqrt2 = F0::FromRaw(1518500250);  // sqrt(2) / 2
  x = x * halfSqrt2;
  *outputInvSqrt = x.raw();
  // A negative exponent is folded into the multiplier as a left shift. For input 2, the raw value
  // of about 1.414 * 2^28 becomes about 1.414 * 2^30 with exponent 0, and 1.414 * 2^30 * 2^-31 is
  // about 0.707, which is 1/sqrt(2).
  if (*outputShift < 0) {
    *outputInvSqrt = static_cast<int32_t>(static_cast<uint32_t>(*outputInvSqrt) << -*outputShift);
    *outputShift = 0;
  }
  *outputShift *= reverseShift;
}

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* d = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(prepareUnary(context, node, &input, &output));
  // Float needs no OpData; only the two 8-bit types read it in Eval.
  if (input->type == kTfLiteUInt8 || input->type == kTfLiteInt8) {
    TF_LITE_ENSURE_STATUS(checkAffinePair(context, input, output));
    d->input_offset = FirstZeroPoint(input);
    d->output_offset = FirstZeroPoint(output);
    d->input_scale = FirstScale(input);
    d->output_scale = FirstScale(output);
    if (input->type == kTfLiteInt8) {
      // 1/sqrt(si * v) / so equals 1/sqrt(v) * 1/(sqrt(si) * so). Example: si 0.25 and so 0.01
      // give 200.
      const double real = 1.0 / static_cast<double>(std::sqrt(d->input_scale) * d->output_scale);
      int shift = 0;
      QuantizeMultiplier(real, &d->multiplier, &shift);
      d->shift = shift;
    }
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* d = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const int64_t count = NumElements(input);
  switch (input->type) {
    case kTfLiteFloat32: {
      const float* in = GetTensorData<float>(input);
      float* out = GetTensorData<float>(output);
      // By std::sqrt, 0 yields +inf and negative inputs yield NaN.
      for (int64_t i = 0; i < count; ++i) out[i] = 1.0f / std::sqrt(in[i]);
      return kTfLiteOk;
    }
    case kTfLiteUInt8: {
      // uint8 goes through float: a buffer of count floats is allocated on each call.
      std::vector<float> values(static_cast<size_t>(count));
      dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, values.data(), d->input_offset, d->input_scale);
      uint8_t* out = GetTensorData<uint8_t>(output);
      for (int64_t i = 0; i < count; ++i) {
        out[i] = QuantizeToUint8(1.0f / std::sqrt(values[static_cast<size_t>(i)]), d->output_scale, d->output_offset);
      }
      return kTfLiteOk;
    }
    case kTfLiteInt8: {
      const int8_t* in = GetTensorData<int8_t>(input);
      int8_t* out = GetTensorData<int8_t>(output);
      for (int64_t i = 0; i < count; ++i) {
        // A value below the zero point is a negative real input, and evaluation stops there;
        // earlier elements are already written.
        if (in[i] < d->input_offset) {
          TF_LITE_KERNEL_LOG(context, "%s RSqrt is only defined for positive values", "CPU/CpuCustomOp/rsqrt");
          return kTfLiteError;
        }
        const int32_t v = in[i] - d->input_offset;
        // A zero real input stores 127, the int8 maximum, whatever the output zero point.
        if (v == 0) {
          out[i] = 127;
          continue;
        }
        int32_t m = 0;
        int e = 0;
        // A reverseShift of -1 negates the exponent for the rescale below.
        GetInvSqrtQuantizedMultiplierExp(v, -1, &m, &e);
        // Gives 1/sqrt(v) as an integer scaled by 2^20. For v = 2, m is about 1.414 * 2^30 and e
        // is 0, which gives about 0.707 * 2^20.
        const int64_t data = rescale(1, m, e + 20);
        // The shift of -20 removes the 2^20 while applying 1/(sqrt(si) * so). With the values
        // above (real 200) the result is about 141 plus the offset, clamped to 127 when the offset
        // is 0.
        const int64_t value = d->output_offset + rescale(data, d->multiplier, d->shift - 20);
        out[i] = static_cast<int8_t>(std::clamp<int64_t>(value, -128, 127));
      }
      return kTfLiteOk;
    }
    default:
      TF_LITE_KERNEL_LOG(context, "Does not support type %d, requires float | uint8 | int8",
                         static_cast<int>(input->type));
      return kTfLiteError;
  }
}

}  // namespace rsqrt

// Built once on first call; every caller gets the same static table in the order Init, Free,
// Prepare, Eval.
TfLiteRegistration* Register_ABS() {
  static TfLiteRegistration r = {abs::Init, abs::Free, abs::Prepare, abs::Eval};
  return &r;
}

TfLiteRegistration* Register_RSQRT() {
  static TfLiteRegistration r = {rsqrt::Init, rsqrt::Free, rsqrt::Prepare, rsqrt::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
