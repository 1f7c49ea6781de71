// float32 into an 8- or 16-bit affine-quantized tensor, with one scale and
// zero point for the tensor or one per index of the output's quantized
// dimension. Without given parameters the kernel derives them from the
// input's range at every invocation and writes them into its block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "CPU/CpuCustomOp/QuantizationHelpers.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Quantize"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace quantize {

namespace {

// One scale and zero point for every element; each value is divided by the scale and rounded into
// T's full range by QuantizeValue.
template <typename T>
void perTensor(const float* input, int64_t count, float scale, int32_t zeroPoint, T* output) {
  for (int64_t i = 0; i < count; ++i) {
    output[i] = static_cast<T>(
        QuantizeValue(input[i] / scale, zeroPoint, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
}

TfLiteStatus outputTypeUnsupported(TfLiteContext* context, TfLiteType type) {
  TF_LITE_KERNEL_LOG(context, "Output type %d is not currently supported.", static_cast<int>(type));
  return kTfLiteError;
}

// Scale and zero point from the input's range, stretched to include 0.
TfLiteStatus deriveParameters(TfLiteContext* context, const float* input, int64_t count, TfLiteType outputType,
                              float* scale, int32_t* zeroPoint) {
  // Both 8-bit types span 255 steps, so the scale below depends only on the range; qmin and qmax
  // only place the zero point.
  double qmin = 0;
  double qmax = 0;
  if (outputType == kTfLiteInt8) {
    qmin = -128;
    qmax = 127;
  } else if (outputType == kTfLiteUInt8) {
    qmin = 0;
    qmax = 255;
  } else {
    // int16 and uint16 outputs have no derived range and fail here unless fixed parameters are
    // given.
    return outputTypeUnsupported(context, outputType);
  }
  // NaN and infinite elements say nothing a finite scale could cover and are
  // left out; an input without other elements has the range [0, 0].
  float minimum = 0.0f;
  float maximum = 0.0f;
  for (int64_t i = 0; i < count; ++i) {
    if (!std::isfinite(input[i])) continue;
    minimum = std::min(minimum, input[i]);
    maximum = std::max(maximum, input[i]);
  }
  const double rmin = std::min(static_cast<double>(minimum), 0.0);
  const double rmax = std::max(static_cast<double>(maximum), 0.0);
  // The range always contains 0, so it is empty only when every finite element is 0; scale and
  // zero point are then both 0.
  if (rmin == rmax) {
    *scale = 0.0f;
    *zeroPoint = 0;
    return kTfLiteOk;
  }
  const double s = (rmax - rmin) / 255.0;
  const double zeroFromMin = qmin - rmin / s;
  const double zeroFromMax = qmax - rmax / s;
  const double errorMin = std::fabs(qmin) + std::fabs(rmin / s);
  const double errorMax = std::fabs(qmax) + std::fabs(rmax / s);
  // Each candidate is weighed by how far its end sits from zero in both spaces and the smaller
  // wins; uint8 range [−1, 3] gives s = 4/255, both candidates 63.75, and a zero point of 64.
  const double candidate = errorMin < errorMax ? zeroFromMin : zeroFromMax;
  // Clamping keeps the zero point representable in the output type.
  if (candidate < qmin) {
    *zeroPoint = static_cast<int32_t>(qmin);
  } else if (candidate > qmax) {
    *zeroPoint = static_cast<int32_t>(qmax);
  } else {
    *zeroPoint = static_cast<int32_t>(std::round(candidate));
  }
  *scale = static_cast<float>(s);
  return kTfLiteOk;
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 1));
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  struct {
    const TfLiteTensor* input;
    TfLiteTensor* output;
  } op_context{input, output};
  TF_LITE_ENSURE_EQ(context, NumElements(op_context.input), NumElements(op_context.output));
  TF_LITE_ENSURE(context, op_context.output->type == kTfLiteUInt8 || op_context.output->type == kTfLiteInt8 ||
                              op_context.output->type == kTfLiteInt16 || op_context.output->type == kTfLiteUInt16);
  // The output takes the input's shape; ResizeTensor takes ownership of the array it is given, so
  // a copy of input->dims is passed.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<QuantizeParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int64_t count = NumElements(input);
  float scale = 0.0f;
  int32_t zeroPoint = 0;
  // Fixed parameters hold the offset as the negated zero point.
  if (params != nullptr && params->fixedParams) {
    // The offset is the application's: INT32_MIN has no negation in int32.
    zeroPoint =
        params->offset == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -params->offset;
    scale = params->scale;
  } else {
    if (input->type != kTfLiteFloat32) {
      TF_LITE_KERNEL_LOG(context, "Input type %d is not currently supported.", static_cast<int>(input->type));
      return kTfLiteError;
    }
    TF_LITE_ENSURE_STATUS(
        deriveParameters(context, GetTensorData<float>(input), count, output->type, &scale, &zeroPoint));
    // Derived parameters are written back into the block as offset and scale, so they follow each
    // invocation's input range.
    if (params != nullptr) {
      params->offset = -zeroPoint;
      params->scale = scale;
    }
  }
  // The fixed-parameter branch skips the earlier type check, so both paths meet this one.
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Input type %d is not currently supported.", static_cast<int>(input->type));
    return kTfLiteError;
  }
  const float* in = GetTensorData<float>(input);
  // Per-axis records on the output take precedence over the single scale and zero point chosen
  // above; the output's axis is laid over the input's dims, which Prepare copied to the output.
  if (HasPerAxisParams(output)) {
    PerAxisParams axis;
    TF_LITE_ENSURE_STATUS(GetPerAxisParams(context, "Quantize", output, input, &axis));
    const bool served = ForQuantizedType(output->type, [&](auto type) {
      using T = decltype(type);
      T* out = GetTensorData<T>(output);
      for (int64_t i = 0; i < count; ++i) {
        const int64_t c = ChannelOf(axis, i);
        out[i] = static_cast<T>(QuantizeValue(in[i] / axis.scales[c], axis.zeroPoints[c], std::numeric_limits<T>::min(),
                                              std::numeric_limits<T>::max()));
      }
    });
    // ForQuantizedType returns false for any other type, which is reported as unsupported.
    return served ? kTfLiteOk : outputTypeUnsupported(context, output->type);
  }
  if (output->type == kTfLiteUInt8) {
    // The same element formula on the selected variant's loop.
    quantizedHotLoops().quantizeU8(count, in, scale, zeroPoint, GetTensorData<uint8_t>(output));
    return kTfLiteOk;
  }
  // Prepare limited the output to the four types ForQuantizedType serves, so the lambda runs for
  // any output it accepted.
  ForQuantizedType(output->type, [&](auto type) {
    using T = decltype(type);
    perTensor(in, count, scale, zeroPoint, GetTensorData<T>(output));
  });
  return kTfLiteOk;
}

}  // namespace quantize

TfLiteRegistration* Register_QUANTIZE() {
  // No Init or Free: the kernel keeps no state of its own, and its parameters come from
  // builtin_data.
  static TfLiteRegistration r = {nullptr, nullptr, quantize::Prepare, quantize::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
