// Conversion between element types: plain integers (int32, bool) into
// quantized 8- and 16-bit types, quantized values into other quantized
// types, int32, bool or float16, and float16 into quantized types. A
// tensor whose type, bit width and quantization do not change is copied.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "CPU/CpuCustomOp/QuantizationHelpers.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/CppMath.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Convert"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace convert {

struct OpData {
  float input_scale;
  float output_scale;
  int32_t input_zero_point;
  int32_t output_zero_point;
  // The remembered bit widths. They belong to the node: one Convert with a
  // bit-width input must not change how any other Convert, of this graph
  // or another, copies or clamps.
  int32_t currentInputBitwidth;
  int32_t currentOutputBitwidth;
};

namespace {

bool quantized(const TfLiteTensor* t) { return t->quantization.type != kTfLiteNoQuantization; }

// The value range of a quantized output, 4-bit when a bit-width output was
// seen.
template <typename T>
void rangeOf(bool fourBit, int32_t* low, int32_t* high) {
  if (fourBit) {
    *low = std::numeric_limits<T>::is_signed ? -8 : 0;
    *high = std::numeric_limits<T>::is_signed ? 7 : 15;
  } else {
    *low = std::numeric_limits<T>::min();
    *high = std::numeric_limits<T>::max();
  }
}

template <typename Out, typename Real>
void quantizeInto(TfLiteTensor* output, int64_t count, float scale, int32_t zeroPoint, bool fourBit, Real realAt) {
  int32_t low = 0;
  int32_t high = 0;
  rangeOf<Out>(fourBit, &low, &high);
  Out* out = GetTensorData<Out>(output);
  for (int64_t i = 0; i < count; ++i) {
    out[i] = static_cast<Out>(QuantizeValue(realAt(i) / static_cast<double>(scale), zeroPoint, low, high));
  }
}

TfLiteStatus unsupported(TfLiteContext* context, TfLiteType type) {
  TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                     TfLiteTypeGetName(type), "Convert");
  return kTfLiteError;
}

}  // namespace

// `realAt(i)` gives element i's value.
template <typename Real>
TfLiteStatus FromInteger(TfLiteContext* context, TfLiteTensor* output, TfLiteNode* node, int count, Real realAt) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const bool served = ForQuantizedType(output->type, [&](auto out) {
    quantizeInto<decltype(out)>(output, count, data->output_scale, data->output_zero_point, false, realAt);
  });
  return served ? kTfLiteOk : unsupported(context, output->type);
}

template <typename T>
TfLiteStatus FromQuantized(TfLiteContext* context, const T* input, TfLiteTensor* output, TfLiteNode* node,
                           int64_t count) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const auto realAt = [input, data](int64_t i) {
    return static_cast<double>(
        static_cast<float>((static_cast<double>(input[i]) - data->input_zero_point) * data->input_scale));
  };
  switch (output->type) {
    case kTfLiteInt32: {
      int32_t* out = GetTensorData<int32_t>(output);
      for (int64_t i = 0; i < count; ++i) out[i] = SaturatingCastToInt32(realAt(i));
      return kTfLiteOk;
    }
    case kTfLiteBool: {
      bool* out = GetTensorData<bool>(output);
      for (int64_t i = 0; i < count; ++i) out[i] = realAt(i) != 0.0;  // NaN gives true
      return kTfLiteOk;
    }
    case kTfLiteFloat16: {
      auto* out = reinterpret_cast<uint16_t*>(output->data.raw);
      for (int64_t i = 0; i < count; ++i) out[i] = FloatToHalf(static_cast<float>(realAt(i)));
      return kTfLiteOk;
    }
    default: {
      const bool fourBit = data->currentOutputBitwidth != 0;
      const bool served = ForQuantizedType(output->type, [&](auto out) {
        quantizeInto<decltype(out)>(output, count, data->output_scale, data->output_zero_point, fourBit, realAt);
      });
      return served ? kTfLiteOk : unsupported(context, output->type);
    }
  }
}

template <typename T>
void FromHalf(int32_t outputZeroPoint, int64_t count, const uint16_t* input, T* output, double outputScale,
              bool fourBit) {
  int32_t low = 0;
  int32_t high = 0;
  rangeOf<T>(fourBit, &low, &high);
  for (int64_t i = 0; i < count; ++i) {
    output[i] = static_cast<T>(QuantizeValue(HalfToFloat(input[i]) / outputScale, outputZeroPoint, low, high));
  }
}

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  if (input->type == kTfLiteInt16 && output->type == kTfLiteInt16) {
    TF_LITE_ENSURE_EQ(context, input->params.zero_point, 0);
    TF_LITE_ENSURE_EQ(context, output->params.zero_point, 0);
  }
  // A quantized tensor's arrays are read, so they must be there.
  if (quantized(input)) {
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, input, kInputAffineTexts));
    data->input_zero_point = FirstZeroPoint(input);
    data->input_scale = FirstScale(input);
  }
  if (quantized(output)) {
    TF_LITE_ENSURE_STATUS(CheckAffineQuantization(context, TF_LITE_SOURCE_FILE, output, kOutputAffineTexts));
    data->output_zero_point = FirstZeroPoint(output);
    data->output_scale = FirstScale(output);
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  const auto* params = static_cast<const ConvertParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int64_t num_elements = NumElements(input);
  TF_LITE_ENSURE_EQ(context, num_elements, NumElements(output));
  if (params != nullptr && params->inputBitwidth != 0) data->currentInputBitwidth = params->inputBitwidth;
  if (params != nullptr && params->outputBitwidth != 0) data->currentOutputBitwidth = params->outputBitwidth;

  // Same type: a byte copy, unless both sides of an 8- or 16-bit type are
  // quantized differently, which needs a requantization like any other
  // quantized conversion.
  const bool requantize =
      quantized(input) && quantized(output) && ForQuantizedType(input->type, [](auto) {}) &&
      (data->input_scale != data->output_scale || data->input_zero_point != data->output_zero_point);
  if (input->type == output->type && data->currentInputBitwidth == data->currentOutputBitwidth && !requantize) {
    std::memcpy(output->data.raw, input->data.raw, input->bytes);
    return kTfLiteOk;
  }
  const int count = static_cast<int>(num_elements);
  switch (input->type) {
    case kTfLiteInt32: {
      const int32_t* values = GetTensorData<int32_t>(input);
      // The value passes through single precision first.
      return FromInteger(context, output, node, count,
                         [values](int64_t i) { return static_cast<double>(static_cast<float>(values[i])); });
    }
    case kTfLiteBool: {
      // Any non-zero byte is true: the bytes are read as bytes, since one
      // other than 0 or 1 loaded as a C++ bool is undefined.
      const uint8_t* bytes = GetTensorData<uint8_t>(input);
      return FromInteger(context, output, node, count, [bytes](int64_t i) { return bytes[i] != 0 ? 1.0 : 0.0; });
    }
    case kTfLiteInt8: return FromQuantized(context, GetTensorData<int8_t>(input), output, node, num_elements);
    case kTfLiteUInt8: return FromQuantized(context, GetTensorData<uint8_t>(input), output, node, num_elements);
    case kTfLiteInt16: return FromQuantized(context, GetTensorData<int16_t>(input), output, node, num_elements);
    case kTfLiteUInt16: return FromQuantized(context, GetTensorData<uint16_t>(input), output, node, num_elements);
    case kTfLiteFloat16: {
      const auto* in = reinterpret_cast<const uint16_t*>(input->data.raw);
      const bool fourBit = data->currentOutputBitwidth != 0;
      const bool served = ForQuantizedType(output->type, [&](auto out) {
        using Out = decltype(out);
        FromHalf<Out>(output->params.zero_point, num_elements, in, GetTensorData<Out>(output),
                      static_cast<double>(output->params.scale), fourBit);
      });
      if (!served) {
        TF_LITE_KERNEL_LOG(context, "Type %d not currently supported.", static_cast<int>(output->type));
        return kTfLiteError;
      }
      return kTfLiteOk;
    }
    default: return unsupported(context, input->type);
  }
}

}  // namespace convert

TfLiteRegistration* Register_CONVERT() {
  static TfLiteRegistration r = {convert::Init, convert::Free, convert::Prepare, convert::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
