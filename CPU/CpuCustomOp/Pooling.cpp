/*
 * Defines the average, max and L2 2-D pooling kernels for NHWC tensors, and their registrations.
 * prepare checks for one 4-D input whose type matches the output, stores the node's padding in the
 * PoolingOpData at user_data, sets up quantization for 8-bit averages and maxima, and resizes the
 * output to the pooled extents. Each eval reads that stored padding back, so it relies on prepare
 * having run for the node. Float inputs go batch by batch to the parallel float helpers. Uint8
 * goes to the parallel byte helpers, followed by RescaleOutput, and int8 and int16 go to the
 * integer pool ops.
 */
#include "CPU/CpuCustomOp/Pooling.hpp"

#include <cstdint>

#include "CPU/CpuCustomOp/ParallelHelpers.hpp"
#include "CPU/CpuCustomOp/PoolingHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/PoolingOps.hpp"
#include "common/CheckedArithmetic.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Pooling"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace pooling {

namespace {

// Only changes prepare's type rules: AverageOrMax sets up quantization for 8-bit types, while L2
// refuses them.
enum class PoolKind { AverageOrMax, L2 };

TfLiteStatus prepare(TfLiteContext* context, TfLiteNode* node, PoolKind kind) {
  auto* params = static_cast<PoolingParams*>(node->builtin_data);
  auto* data = static_cast<PoolingOpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetPoolingTensors(context, node, &input, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);

  const int batches = SizeOfDimension(input, 0);
  const int height = SizeOfDimension(input, 1);
  const int width = SizeOfDimension(input, 2);
  const int channels = SizeOfDimension(input, 3);
  // interiorColumns in the parallel helpers divides by the stride width, so a zero stride must not
  // get past here; negative strides are refused too.
  TF_LITE_ENSURE(context, params->stride_height > 0);
  TF_LITE_ENSURE(context, params->stride_width > 0);

  // Kept in the node's data because eval has no padding of its own: windowOf and integerPoolParams
  // read it from there.
  data->padding = params->computed.padding;
  const TfLitePaddingValues& padding = data->padding;
  // Rounding up adds stride - 1 to the numerator; the windows clip to the
  // input, so the extra row and column need nothing else.
  const bool roundUp = params->round_output_up;
  // The extents stay in 64 bits until the check below, and are only cast to int for the output
  // shape once it passes.
  const int64_t outWidth =
      OutputExtent(width, padding.width, padding.width_offset, params->stride_width, params->filter_width, roundUp);
  const int64_t outHeight = OutputExtent(height, padding.height, padding.height_offset, params->stride_height,
                                         params->filter_height, roundUp);
  TF_LITE_ENSURE(context, ume::fitsDimension(outWidth) && ume::fitsDimension(outHeight));

  // Reset on every prepare, so a node that never reaches PrepareQuantization (float, int16 or L2)
  // starts with it false.
  data->rescale = false;
  const bool eightBit = input->type == kTfLiteUInt8 || input->type == kTfLiteInt8;
  if (kind == PoolKind::L2) {
    // An 8-bit type never equals float32, so for L2 this check always fails on uint8 or int8 and
    // reports the mismatch; other types skip it.
    if (eightBit) TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  } else if (eightBit) {
    TF_LITE_ENSURE_STATUS(PrepareQuantization(context, input, output, data));
  }

  // ResizeTensor takes ownership of this array, so it is not freed here. Batches and channels
  // carry over from the input unchanged.
  TfLiteIntArray* outputSize = TfLiteIntArrayCreate(4);
  outputSize->data[0] = batches;
  outputSize->data[1] = static_cast<int>(outHeight);
  outputSize->data[2] = static_cast<int>(outWidth);
  outputSize->data[3] = channels;
  return context->ResizeTensor(context, output, outputSize);
}

// The geometry of one NHWC batch, as the parallel float helpers take it.
struct BatchGeometry {
  // Read from the input's first dimension; the output's batch dimension is only used to guard the
  // output stride's division.
  int32_t batches;
  int32_t height, width, channels;
  int32_t outHeight, outWidth;
  int64_t inputStride, outputStride;  // elements per batch
};

BatchGeometry batchGeometry(const TfLiteTensor* input, const TfLiteTensor* output) {
  BatchGeometry g{};
  g.batches = SizeOfDimension(input, 0);
  g.height = SizeOfDimension(input, 1);
  g.width = SizeOfDimension(input, 2);
  g.channels = SizeOfDimension(input, 3);
  g.outHeight = SizeOfDimension(output, 1);
  g.outWidth = SizeOfDimension(output, 2);
  // No batch, no work: the strides are never used then.
  if (g.batches > 0 && SizeOfDimension(output, 0) > 0) {
    // For example, a 2 x 4 x 4 x 8 input has 256 elements, giving an input stride of 128.
    g.inputStride = NumElements(input) / g.batches;
    g.outputStride = NumElements(output) / SizeOfDimension(output, 0);
  }
  return g;
}

// Runs a per-batch float helper over every batch.
template <typename BatchFn>
void forEachFloatBatch(const TfLiteTensor* input, TfLiteTensor* output, BatchFn poolBatch) {
  const BatchGeometry g = batchGeometry(input, output);
  // Both strides stay 0 when either tensor has no batch, and they are also 0 when every batch is
  // empty; nothing is pooled in either case.
  if (g.inputStride == 0 && g.outputStride == 0) return;
  const float* in = GetTensorData<float>(input);
  float* out = GetTensorData<float>(output);
  // The batch index is multiplied by a 64-bit stride, so the offset does not wrap in 32 bits.
  for (int32_t b = 0; b < g.batches; ++b) poolBatch(g, in + b * g.inputStride, out + b * g.outputStride);
}

// Where the windows of a node lie; count-pad applies to averages only.
PoolingWindowParams windowOf(const PoolingParams& params, const PoolingOpData& data, bool countPadForEdges) {
  // Copies the filter, stride and prepare-time padding into the helpers' layout, width before
  // height.
  PoolingWindowParams window{};
  window.filter = {params.filter_width, params.filter_height};
  window.stride = {params.stride_width, params.stride_height};
  window.padding = {data.padding.width, data.padding.height};
  window.countPadForEdges = countPadForEdges;
  window.paddingOffset = {data.padding.width_offset, data.padding.height_offset};
  return window;
}

// Input extent, then output extent (each width before height, as in windowOf), then depth.
PoolingShape shapeOf(const BatchGeometry& g) { return {{g.width, g.height}, {g.outWidth, g.outHeight}, g.channels}; }

// Fills the integer ops' parameter block from the node and the prepare-time padding; the padding
// values are cast to int16_t on the way.
PoolParams integerPoolParams(const PoolingParams& params, const PoolingOpData& data, int32_t activationMin,
                             int32_t activationMax) {
  PoolParams op{};
  op.stride_height = params.stride_height;
  op.stride_width = params.stride_width;
  op.filter_height = params.filter_height;
  op.filter_width = params.filter_width;
  op.padding_values.height = static_cast<int16_t>(data.padding.height);
  op.padding_values.width = static_cast<int16_t>(data.padding.width);
  op.padding_values.height_offset = static_cast<int16_t>(data.padding.height_offset);
  op.padding_values.width_offset = static_cast<int16_t>(data.padding.width_offset);
  op.quantized_activation_min = activationMin;
  op.quantized_activation_max = activationMax;
  return op;
}

TfLiteStatus unsupportedType(TfLiteContext* context, const TfLiteTensor* input) {
  // Names the type, where EvalL2's message prints its number instead.
  TF_LITE_KERNEL_LOG(context, "Type %s not currently supported.", TfLiteTypeGetName(input->type));
  return kTfLiteError;
}

}  // namespace

TfLiteStatus PrepareAvgMax(TfLiteContext* context, TfLiteNode* node) {
  return prepare(context, node, PoolKind::AverageOrMax);
}

TfLiteStatus PrepareL2(TfLiteContext* context, TfLiteNode* node) { return prepare(context, node, PoolKind::L2); }

TfLiteStatus EvalAvg(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const PoolingParams*>(node->builtin_data);
  const auto* data = static_cast<const PoolingOpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetPoolingTensors(context, node, &input, &output));
  int32_t activationMin = 0;
  int32_t activationMax = 0;
  switch (input->type) {
    case kTfLiteFloat32:
      forEachFloatBatch(input, output, [&](const BatchGeometry& g, const float* in, float* out) {
        // The window and shape are rebuilt for every batch, but they depend only on the node, so
        // every batch gets the same ones.
        averagePoolFloatParallel(windowOf(*params, *data, params->count_pad_for_edges), shapeOf(g), in, out);
      });
      return kTfLiteOk;
    case kTfLiteUInt8: {
      // The clamp range comes from the fused activation and the output's quantization, and is
      // shared by the pooling and the rescale.
      TF_LITE_ENSURE_STATUS(
          CalculateActivationRangeQuantized(context, params->activation, output, &activationMin, &activationMax));
      const BatchGeometry g = batchGeometry(input, output);
      averagePoolUint8(windowOf(*params, *data, params->count_pad_for_edges), shapeOf(g), g.batches,
                       GetTensorData<uint8_t>(input), GetTensorData<uint8_t>(output),
                       {activationMin, activationMax, data->input_zero_point});
      // Runs once over the whole output, after every batch is pooled, with the prepare-time data
      // and the same activation range.
      RescaleOutput(*data, GetTensorData<uint8_t>(output), NumElements(output), activationMin, activationMax);
      return kTfLiteOk;
    }
    case kTfLiteInt16: {
      TF_LITE_ENSURE_STATUS(
          CalculateActivationRangeQuantized(context, params->activation, output, &activationMin, &activationMax));
      const PoolParams op_params = integerPoolParams(*params, *data, activationMin, activationMax);
      // The check's text is the reported message: kept on one line.
      // clang-format off
      TF_LITE_ENSURE(context, reference_integer_ops::AveragePool(op_params, GetTensorShape(input), GetTensorData<int16_t>(input), GetTensorShape(output), GetTensorData<int16_t>(output)));
      // clang-format on
      return kTfLiteOk;
    }
    // Int8 goes through the optimized integer op and int16 through the reference one; each reports
    // failure through its return value, which the check turns into kTfLiteError. Only int8 is
    // rescaled afterwards.
    case kTfLiteInt8: {
      TF_LITE_ENSURE_STATUS(
          CalculateActivationRangeQuantized(context, params->activation, output, &activationMin, &activationMax));
      const PoolParams op_params = integerPoolParams(*params, *data, activationMin, activationMax);
      // clang-format off
      TF_LITE_ENSURE(context, optimized_integer_ops::AveragePool(op_params, GetTensorShape(input), GetTensorData<int8_t>(input), GetTensorShape(output), GetTensorData<int8_t>(output)));
      // clang-format on
      RescaleOutput(*data, GetTensorData<int8_t>(output), NumElements(output), activationMin, activationMax);
      return kTfLiteOk;
    }
    // Any other type, float16 included, is logged and fails.
    default: return unsupportedType(context, input);
  }
}

TfLiteStatus EvalMax(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const PoolingParams*>(node->builtin_data);
  const auto* data = static_cast<const PoolingOpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetPoolingTensors(context, node, &input, &output));
  int32_t activationMin = 0;
  int32_t activationMax = 0;
  // The float path returns before any activation range is computed; the float max helper takes
  // none.
  if (input->type == kTfLiteFloat32) {
    forEachFloatBatch(input, output, [&](const BatchGeometry& g, const float* in, float* out) {
      maxPoolFloatParallel(windowOf(*params, *data, false), shapeOf(g), in, out);
    });
    return kTfLiteOk;
  }
  // Only these three integer types reach the activation range computation; anything else fails
  // before it.
  if (input->type != kTfLiteUInt8 && input->type != kTfLiteInt16 && input->type != kTfLiteInt8) {
    return unsupportedType(context, input);
  }
  TF_LITE_ENSURE_STATUS(
      CalculateActivationRangeQuantized(context, params->activation, output, &activationMin, &activationMax));
  if (input->type == kTfLiteUInt8) {
    const BatchGeometry g = batchGeometry(input, output);
    // Count-pad is always off here, since padded cells play no part in a maximum.
    maxPoolUint8Parallel(windowOf(*params, *data, false), shapeOf(g), g.batches, GetTensorData<uint8_t>(input),
                         GetTensorData<uint8_t>(output), activationMin, activationMax);
    RescaleOutput(*data, GetTensorData<uint8_t>(output), NumElements(output), activationMin, activationMax);
    return kTfLiteOk;
  }
  const PoolParams op_params = integerPoolParams(*params, *data, activationMin, activationMax);
  const RuntimeShape inputShape = GetTensorShape(input);
  const RuntimeShape outputShape = GetTensorShape(output);
  // Int8 is rescaled after the reference pool; int16 is not rescaled.
  if (input->type == kTfLiteInt8) {
    reference_integer_ops::MaxPool(op_params, inputShape, GetTensorData<int8_t>(input), outputShape,
                                   GetTensorData<int8_t>(output));
    RescaleOutput(*data, GetTensorData<int8_t>(output), NumElements(output), activationMin, activationMax);
  } else {
    reference_integer_ops::MaxPool(op_params, inputShape, GetTensorData<int16_t>(input), outputShape,
                                   GetTensorData<int16_t>(output));
  }
  return kTfLiteOk;
}

TfLiteStatus EvalL2(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const PoolingParams*>(node->builtin_data);
  const auto* data = static_cast<const PoolingOpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetPoolingTensors(context, node, &input, &output));
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Type %d not currently supported.", static_cast<int>(input->type));
    return kTfLiteError;
  }
  // L2 also always passes count-pad as false, so its divisor comes from the window's cells alone.
  forEachFloatBatch(input, output, [&](const BatchGeometry& g, const float* in, float* out) {
    l2PoolFloatParallel(windowOf(*params, *data, false), shapeOf(g), in, out);
  });
  return kTfLiteOk;
}

}  // namespace pooling

TfLiteRegistration* Register_POOLING_AVG() {
  // A function-local static, built on first call, so every caller receives the same address; the
  // fields are init, free, prepare and invoke. Average and max share PrepareAvgMax.
  static TfLiteRegistration registration = {pooling::Init, pooling::Free, pooling::PrepareAvgMax, pooling::EvalAvg};
  return &registration;
}

TfLiteRegistration* Register_POOLING_MAX() {
  static TfLiteRegistration registration = {pooling::Init, pooling::Free, pooling::PrepareAvgMax, pooling::EvalMax};
  return &registration;
}

TfLiteRegistration* Register_POOLING_L2() {
  // L2 gets its own prepare, which refuses 8-bit inputs.
  static TfLiteRegistration registration = {pooling::Init, pooling::Free, pooling::PrepareL2, pooling::EvalL2};
  return &registration;
}

}  // namespace tflite::ops::custom
