/*
 * Reads and checks the affine quantization of kernels' tensors at prepare, and derives their
 * requantization constants. ReadAffineQuantization keeps one scale and zero point per tensor.
 * PrepareConvolutionRequantization checks a convolution filter, then passes the per-channel arrays
 * and the rest of the work to PopulateConvolutionQuantizationParams. PrepareChannelRescale turns
 * per-channel weight scales into Q31 multipliers and shifts. Each reports the failed condition
 * with the caller's file and line and returns kTfLiteError.
 */
#include "CPU/CpuCustomOp/KernelQuantization.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "TfLiteCompat/CheckMacros.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

namespace tflite::ops::custom {

TfLiteStatus ReadAffineQuantization(TfLiteContext* context, const char* file, int line,
                                    std::initializer_list<QuantizedOperand> operands) {
  // Types are checked for every operand before any parameters, so a wrong type on a later operand
  // is reported ahead of missing parameters on an earlier one.
  for (const QuantizedOperand& operand : operands) {
    if (operand.tensor->quantization.type != kTfLiteAffineQuantization) {
      const std::string text = std::string(operand.name) + "->quantization.type";
      internal::ReportIntsNotEqual(context, file, line, text.c_str(), "kTfLiteAffineQuantization",
                                   operand.tensor->quantization.type, kTfLiteAffineQuantization);
      return kTfLiteError;
    }
  }
  for (const QuantizedOperand& operand : operands) {
    const auto* params = static_cast<const TfLiteAffineQuantization*>(operand.tensor->quantization.params);
    const char* failed = nullptr;
    // Only the first failing condition is reported, as the operand's name followed by the
    // condition; a null zero-point array and an empty one share one text.
    if (params == nullptr) {
      failed = "_params != nullptr";
    } else if (params->scale == nullptr) {
      failed = "_params->scale != nullptr";
    } else if (params->scale->size <= 0) {
      failed = "_params->scale->size > 0";
    } else if (params->zero_point == nullptr || params->zero_point->size <= 0) {
      failed = "_params->zero_point->size > 0";
    }
    if (failed != nullptr) {
      const std::string text = std::string(operand.name) + failed;
      internal::ReportNotTrue(context, file, line, text.c_str());
      return kTfLiteError;
    }
    // Only element 0 of each array is kept, so per-axis parameters with several scales pass here
    // and reduce to their first channel's values.
    operand.quantization->scale = params->scale->data[0];
    operand.quantization->zero_point = params->zero_point->data[0];
  }
  return kTfLiteOk;
}

TfLiteStatus PrepareConvolutionRequantization(TfLiteContext* context, const char* file, int line,
                                              const ConvolutionOperands& operands, TfLiteFusedActivation activation,
                                              int channelsOut, const ConvolutionRequantization& into) {
  const TfLiteTensor* filter = operands.filter;
  if (filter->quantization.type != kTfLiteAffineQuantization) {
    const std::string text = std::string(operands.filterName) + "->quantization.type";
    internal::ReportIntsNotEqual(context, file, line, text.c_str(), "kTfLiteAffineQuantization",
                                 filter->quantization.type, kTfLiteAffineQuantization);
    return kTfLiteError;
  }
  // The conditions as the kernels have always reported them.
  const auto* affine_quantization = static_cast<const TfLiteAffineQuantization*>(filter->quantization.params);
  const char* failed = nullptr;
  if (affine_quantization == nullptr) {
    failed = "affine_quantization";
  } else if (affine_quantization->scale == nullptr) {
    failed = "affine_quantization->scale";
  } else if (affine_quantization->scale->size != 1 && affine_quantization->scale->size != channelsOut) {
    failed = "(affine_quantization->scale->size == 1 || affine_quantization->scale->size == channels_out)";
  }
  if (failed != nullptr) {
    internal::ReportNotTrue(context, file, line, failed);
    return kTfLiteError;
  }
  // Both vectors are sized to channelsOut and zeroed before their data() pointers are handed on,
  // so the per-channel writes land in storage the vectors own. They are reached through the
  // pointers in `into`, which is why a const reference is enough.
  into.perChannelMultiplier->assign(static_cast<size_t>(channelsOut), 0);
  into.perChannelShift->assign(static_cast<size_t>(channelsOut), 0);
  return PopulateConvolutionQuantizationParams(context, operands.input, filter, operands.bias, operands.output,
                                               activation, into.multiplier, into.shift, into.activationMin,
                                               into.activationMax, into.perChannelMultiplier->data(),
                                               into.perChannelShift->data(), channelsOut);
}

TfLiteStatus PrepareChannelRescale(TfLiteContext* context, const char* file, int line, float inputScale,
                                   const TfLiteTensor* weights, float outputScale, int channelAxis, int channels,
                                   ChannelRescale& into) {
  // The reset comes first so that every early kTfLiteOk leaves the rescale empty, and the
  // product's single multiplier then applies.
  into = ChannelRescale{};
  if (weights->quantization.type != kTfLiteAffineQuantization) return kTfLiteOk;
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(weights->quantization.params);
  // Non-affine weights, missing parameters or at most one scale are not errors here; they simply
  // have no per-channel rescale.
  if (affine == nullptr || affine->scale == nullptr || affine->scale->size <= 1) return kTfLiteOk;
  const TfLiteIntArray* zeroPoints = affine->zero_point;
  // A missing zero-point array fails this test; an empty one passes, since all_of over no elements
  // is true.
  const bool oneZeroPoint = zeroPoints != nullptr && std::all_of(zeroPoints->data, zeroPoints->data + zeroPoints->size,
                                                                 [&](int z) { return z == zeroPoints->data[0]; });
  if (!oneZeroPoint) {
    internal::ReportNotTrue(context, file, line, "one zero point for every channel of the weights");
    return kTfLiteError;
  }
  const float* scales = affine->scale->data;
  const int count = affine->scale->size;
  // Several scales that are all equal, e.g. {0.02, 0.02, 0.02}, also leave the rescale empty.
  if (std::all_of(scales, scales + count, [&](float s) { return s == scales[0]; })) return kTfLiteOk;
  // Only scales that really differ must lie along the output-channel axis, one per channel.
  if (affine->quantized_dimension != channelAxis || count != channels) {
    internal::ReportNotTrue(context, file, line,
                            "affine_quantization->quantized_dimension == channel_axis && "
                            "affine_quantization->scale->size == channels");
    return kTfLiteError;
  }
  into.scales.assign(scales, scales + count);
  into.multipliers.resize(static_cast<size_t>(count));
  into.shifts.resize(static_cast<size_t>(count));
  for (size_t c = 0; c < into.scales.size(); ++c) {
    // Computed in double. For example, input scale 0.5, channel scale 0.02 and output scale 0.1
    // give 0.1. QuantizeMultiplier splits that as 0.8 × 2^-3 into multiplier round(0.8 × 2^31) =
    // 1717986918 and shift -3.
    const double real =
        static_cast<double>(inputScale) * static_cast<double>(into.scales[c]) / static_cast<double>(outputScale);
    QuantizeMultiplier(real, &into.multipliers[c], &into.shifts[c]);
  }
  return kTfLiteOk;
}

void requantizeToUint8(const float* values, int64_t count, uint8_t* out, const TensorQuantization& quantization) {
  for (int64_t i = 0; i < count; ++i) {
    // std::round rounds halves away from zero. With scale 0.5 and zero point 128, 1.3 becomes 2.6,
    // then 3, and is stored as 131; -100 becomes -200, giving -72, which is clamped to 0.
    const float steps = std::round(values[i] / quantization.scale);
    // Added in double precision, exact for every finite value; infinities
    // saturate and NaN gives the zero point.
    const double q = static_cast<double>(quantization.zero_point) + (std::isnan(steps) ? 0.0 : steps);
    // Clamping in double before the cast keeps the conversion within uint8's range.
    out[i] = static_cast<uint8_t>(std::clamp(q, 0.0, 255.0));
  }
}

}  // namespace tflite::ops::custom
