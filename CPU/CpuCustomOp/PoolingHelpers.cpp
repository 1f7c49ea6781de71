/*
 * Gathers what the pooling kernels share: the op-data lifecycle, the tensor fetch and the
 * quantization handling. Init allocates a value-initialized PoolingOpData and Free deletes it.
 * PrepareQuantization, called from prepare, fills the zero points, rescale flag, multiplier and
 * shift. RescaleOutput, called after pooling, reads those fields to move each 8- or 16-bit value
 * from the input's quantization to the output's.
 */
#include "CPU/CpuCustomOp/PoolingHelpers.hpp"

#include <algorithm>
#include <cmath>

#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/PoolingHelpers"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom::pooling {

namespace {

// Scales equal within a relative 1e-6: rescaling by such a ratio changes no
// 8- or 16-bit value, and tiny scales (1e-7 and below) still compare.
bool scalesDiffer(float inputScale, float outputScale) {
  // Example: 0.5 against 0.5000004 differs by 4e-7, under 1e-6 x 0.5, so no rescale. Two zero
  // scales compare equal, since 0 > 0 is false.
  const float larger = std::max(std::fabs(inputScale), std::fabs(outputScale));
  return std::fabs(inputScale - outputScale) > 1e-6f * larger;
}

template <typename T>
void rescale(const PoolingOpData& data, T* values, int64_t count, int32_t activationMin, int32_t activationMax) {
  // The flag is the only guard; multiplier and shift are 0 when it is false.
  if (!data.rescale) return;
  for (int64_t i = 0; i < count; ++i) {
    // (x - in zero) * M rounded at 31 - shift bits, halves up; the 128-bit
    // product keeps extreme zero points from overflowing.
    const int64_t difference = static_cast<int64_t>(values[i]) - data.input_zero_point;
    const auto product = static_cast<::tflite::detail::Int128>(difference) * data.output_multiplier;
    const int64_t value = static_cast<int64_t>(data.output_zero_point) +
                          ::tflite::detail::RoundingShiftSaturate(product, 31 - data.output_shift);
    // Example: a scale ratio of 2 is held as multiplier 2^30 with shift 2, so a difference of 20
    // times 2^30, shifted right by 29 bits, gives 40 before the output zero point is added.
    values[i] = static_cast<T>(std::min<int64_t>(std::max<int64_t>(value, activationMin), activationMax));
  }
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new PoolingOpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<PoolingOpData*>(buffer); }

TfLiteStatus GetPoolingTensors(TfLiteContext* context, TfLiteNode* node, const TfLiteTensor** input,
                               TfLiteTensor** output) {
  // The output is fetched first; if that fails, the input pointer is left untouched.
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, output));
  return GetInputSafe(context, node, 0, input);
}

TfLiteStatus PrepareQuantization(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* output,
                                 PoolingOpData* data) {
  // Neither side quantized: both hold their values on one (absent) scale, as
  // the XNNPACK max pool takes them, so the window's bytes pass unrescaled.
  // Validation refuses such operands wherever the arithmetic needs a scale.
  if (input->quantization.type == kTfLiteNoQuantization && output->quantization.type == kTfLiteNoQuantization) {
    data->input_zero_point = 0;
    data->output_zero_point = 0;
    data->rescale = false;
    return kTfLiteOk;
  }
  // Past this point both sides must be affine; one quantized side with one unquantized side fails
  // here.
  TF_LITE_ENSURE_EQ(context, input->quantization.type, kTfLiteAffineQuantization);
  TF_LITE_ENSURE_EQ(context, output->quantization.type, kTfLiteAffineQuantization);
  const auto* input_params = static_cast<const TfLiteAffineQuantization*>(input->quantization.params);
  TF_LITE_ENSURE(context, input_params != nullptr);
  TF_LITE_ENSURE(context, input_params->scale != nullptr);
  TF_LITE_ENSURE(context, input_params->scale->size > 0);
  TF_LITE_ENSURE(context, input_params->zero_point != nullptr);
  TF_LITE_ENSURE(context, input_params->zero_point->size > 0);
  const auto* output_params = static_cast<const TfLiteAffineQuantization*>(output->quantization.params);
  TF_LITE_ENSURE(context, output_params != nullptr);
  TF_LITE_ENSURE(context, output_params->scale != nullptr);
  TF_LITE_ENSURE(context, output_params->scale->size > 0);
  TF_LITE_ENSURE(context, output_params->zero_point != nullptr);
  TF_LITE_ENSURE(context, output_params->zero_point->size > 0);

  // Only element 0 of each scale and zero-point array is read, so a per-channel record is used as
  // if per-tensor.
  data->input_zero_point = input_params->zero_point->data[0];
  data->output_zero_point = output_params->zero_point->data[0];
  const float inputScale = input_params->scale->data[0];
  const float outputScale = output_params->scale->data[0];
  // A zero-point difference alone also needs the pass, since the rescale subtracts one zero point
  // and adds the other.
  data->rescale = scalesDiffer(inputScale, outputScale) || data->input_zero_point != data->output_zero_point;
  // Cleared so that a prepare needing no rescale keeps no multiplier from an earlier one.
  data->output_multiplier = 0;
  data->output_shift = 0;
  if (data->rescale) {
    int shift = 0;
    // The ratio is taken in float and only then widened to double.
    QuantizeMultiplier(static_cast<double>(inputScale / outputScale), &data->output_multiplier, &shift);
    data->output_shift = shift;
  }
  return kTfLiteOk;
}

// Each overload forwards to the one file-local template.
void RescaleOutput(const PoolingOpData& data, uint8_t* values, int64_t count, int32_t activationMin,
                   int32_t activationMax) {
  rescale(data, values, count, activationMin, activationMax);
}

void RescaleOutput(const PoolingOpData& data, int8_t* values, int64_t count, int32_t activationMin,
                   int32_t activationMax) {
  rescale(data, values, count, activationMin, activationMax);
}

void RescaleOutput(const PoolingOpData& data, int16_t* values, int64_t count, int32_t activationMin,
                   int32_t activationMax) {
  rescale(data, values, count, activationMin, activationMax);
}

}  // namespace tflite::ops::custom::pooling
