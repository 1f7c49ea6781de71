/*
 * Applies a per-channel scale and optional offset along the last axis. Init and Free own a
 * per-node OpData. Prepare checks the three inputs (the offset may be absent), gives the output
 * the input's shape and, for uint8 only, folds the input, weight and output scales into a
 * fixed-point multiplier and shift stored in OpData. Eval reads that record, so on the uint8 path
 * Prepare must run before Eval. Float32 is computed directly. Uint8 uses a 64-bit integer product,
 * rounding shift, a float-rounded offset term and saturation to 0..255.
 */
#include "CPU/CpuCustomOp/BatchNorm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/batchnorm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace batchnorm {

// Fixed-point form of the uint8 rescale, written by Prepare only for uint8 inputs; it stays zero
// for float32.
struct OpData {
  int32_t shift = 0;
  int32_t multiplier = 0;
};

namespace {

// A per-channel operand: the input's type, 1-D, one value per channel; for
// uint8 with its own affine record (read at every evaluation).
TfLiteStatus checkChannelOperand(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* operand,
                                 const char* name) {
  TF_LITE_ENSURE_TYPES_EQ(context, operand->type, input->type);
  TF_LITE_ENSURE_EQ(context, NumDimensions(operand), 1);
  // The operand's single extent must equal the input's last (channel) extent, since Eval indexes
  // the operand by channel.
  TF_LITE_ENSURE_EQ(context, input->dims->data[input->dims->size - 1], operand->dims->data[operand->dims->size - 1]);
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, operand, name));
  }
  return kTfLiteOk;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* weight = GetInput(context, node, 1);
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, 2);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // The bias is left out of this check because it is optional and may be null.
  TF_LITE_ENSURE(context, input != nullptr && weight != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  if (NumDimensions(input) < 1 || NumDimensions(input) > 4) {
    TF_LITE_KERNEL_LOG(context, "%s BatchNorm input dims should be > 0 && <=4", TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_STATUS(checkChannelOperand(context, input, weight, "weight"));
  if (bias != nullptr) TF_LITE_ENSURE_STATUS(checkChannelOperand(context, input, bias, "bias"));
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, input, "input"));
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, output, "output"));
    // Only the weight and input scales enter the multiplier; the bias is dequantized separately in
    // Eval.
    const double input_product_scale = static_cast<double>(weight->params.scale * input->params.scale);
    TF_LITE_ENSURE(context, input_product_scale >= 0);
    const double realMultiplier = input_product_scale / static_cast<double>(output->params.scale);
    // A zero or infinite rescale has no fixed-point form.
    TF_LITE_ENSURE(context, std::isfinite(realMultiplier) && realMultiplier > 0);
    auto* data = static_cast<OpData*>(node->user_data);
    int shift = 0;
    // QuantizeMultiplier returns a Q31 multiplier and an exponent with realMultiplier ≈ multiplier
    // · 2^(shift − 31). For 0.25 that is multiplier 2^30 and shift −1, which Eval turns into a
    // right shift of 32.
    QuantizeMultiplier(realMultiplier, &data->multiplier, &shift);
    data->shift = shift;
  }
  // The output takes the input's shape unchanged.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

namespace {

// The positions before the channel axis and the channels.
struct Extents {
  // Both start at 1 so that a rank-1 tensor has inner 1 and an empty product stays neutral.
  int64_t inner = 1, channels = 1;
};

Extents extentsOf(const TfLiteTensor* output) {
  Extents e;
  const int rank = NumDimensions(output);
  e.channels = output->dims->data[rank - 1];
  // For shape [2, 3, 4] this gives channels 4 and inner 6, for 24 elements.
  for (int i = 0; i < rank - 1; ++i) e.inner *= output->dims->data[i];
  return e;
}

}  // namespace

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* weight = GetInput(context, node, 1);
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, 2);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const Extents e = extentsOf(output);
  // The channel is the last axis, so element i belongs to channel i % channels.
  const int64_t count = e.inner * e.channels;
  if (input->type == kTfLiteFloat32) {
    const float* x = GetTensorData<float>(input);
    const float* w = GetTensorData<float>(weight);
    const float* b = GetTensorData<float>(bias);
    float* y = GetTensorData<float>(output);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t c = i % e.channels;
      float value = w[c] * x[i];
      if (b != nullptr) value = b[c] + value;
      y[i] = value;
    }
    return kTfLiteOk;
  }
  // Prepare accepts any matching input and output type; types other than float32 and uint8 are
  // rejected only here.
  if (input->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Does not support type %d, requires float | uint8", static_cast<int>(input->type));
    return kTfLiteError;
  }
  const auto* data = static_cast<const OpData*>(node->user_data);
  const uint8_t* x = GetTensorData<uint8_t>(input);
  const uint8_t* w = GetTensorData<uint8_t>(weight);
  const uint8_t* b = GetTensorData<uint8_t>(bias);
  uint8_t* y = GetTensorData<uint8_t>(output);
  const int32_t inputZero = input->params.zero_point, weightZero = weight->params.zero_point;
  const int32_t outputZero = output->params.zero_point;
  const float outputScale = output->params.scale;
  // Converts the Q31 exponent into one right shift: 31 − (−1) = 32 for the 0.25 example.
  const int totalShift = 31 - data->shift;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t c = i % e.channels;
    // Product of the zero-point-centred input and weight, widened to 64 bits before multiplying.
    const int64_t acc = static_cast<int64_t>(x[i] - inputZero) * (w[c] - weightZero);
    // Adding half of the divisor before the arithmetic shift rounds to nearest, with ties going
    // toward positive infinity.
    int64_t value = (acc * data->multiplier + (int64_t{1} << (totalShift - 1))) >> totalShift;
    if (b != nullptr) {
      // The bias is dequantized with its own scale and zero point, then divided by the output
      // scale and rounded into output units.
      const float term =
          std::round((static_cast<float>(b[c] - bias->params.zero_point) * bias->params.scale) / outputScale);
      // Clamped to ±1e9 so the float-to-integer conversion stays within range.
      value += static_cast<int64_t>(std::min(std::max(term, -1e9f), 1e9f));
    }
    value += outputZero;
    // Saturates to the uint8 range after the output zero point is added.
    y[i] = static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(value, 0), 255));
  }
  return kTfLiteOk;
}

}  // namespace batchnorm

TfLiteRegistration* Register_BATCHNORM() {
  // Fields are positional: init, free, prepare, invoke.
  static TfLiteRegistration registration = {batchnorm::Init, batchnorm::Free, batchnorm::Prepare, batchnorm::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
