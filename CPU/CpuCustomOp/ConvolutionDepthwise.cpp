/*
 * Runs a 2-D depthwise convolution over NHWC tensors, where each output channel reads one input
 * channel picked through the depth multiplier. Prepare checks types, shapes, bias and window
 * limits, and resizes the output. For non-float inputs it stores requantization multipliers,
 * shifts and clamp bounds in the op data; for a float input with int8 weights it sets up three
 * temporaries. Eval dispatches on the input and filter types to one run function per path. Each
 * run function builds TfLite's depthwise parameter block with baseParams and hands it to a driver.
 * The hybrid path first quantizes each batch of float input to int8, with that batch's own scale
 * and zero point.
 */
#include "CPU/CpuCustomOp/ConvolutionDepthwise.hpp"

#include <cfloat>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionDepthwiseDrivers.hpp"
#include "CPU/CpuCustomOp/ConvolutionWindow.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/TensorUtils.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/depthwise_conv"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace depthwise_conv {

namespace {

// Positions in node->temporaries of the hybrid path's tensors: the int8 copy of the input, one
// scale per batch and one zero point per batch. Prepare and runHybrid both index by these.
constexpr int kInputQuantizedSlot = 0;
constexpr int kScalingFactorsSlot = 1;
constexpr int kInputOffsetsSlot = 2;

// Node state written by Prepare and read by the run functions.
struct OpData {
  TfLitePaddingValues padding{};
  // The per-tensor multiplier and shift are read only by the uint8 path. The per-channel vectors
  // below serve the uint8, int8, uint8-with-int8-filter and int16 paths.
  int32_t output_multiplier = 0;
  int32_t output_shift = 0;
  // Quantized clamp bounds derived from the fused activation.
  int32_t output_activation_min = 0;
  int32_t output_activation_max = 0;
  std::vector<int32_t> per_channel_output_multiplier;
  std::vector<int32_t> per_channel_output_shift;
  // Ids of the hybrid temporaries, −1 until added. They are kept across Prepare calls so that each
  // tensor is added only once.
  int32_t input_quantized_id = -1;
  int32_t scaling_factors_id = -1;
  int32_t input_offsets_id = -1;
};

// Resizes a temporary only when its shape differs.
TfLiteStatus shapeTemporary(TfLiteContext* context, TfLiteTensor* tensor, TfLiteType type,
                            std::initializer_list<int> dims) {
  tensor->type = type;
  tensor->allocation_type = kTfLiteArenaRw;
  // A tensor with no data yet counts as different, so a tensor that was never allocated is always
  // resized.
  bool same =
      tensor->dims != nullptr && tensor->dims->size == static_cast<int>(dims.size()) && tensor->data.raw != nullptr;
  int i = 0;
  // Compares dimension by dimension. Because of the &&, dims->data is no longer read once the rank
  // or an earlier dimension mismatches.
  for (int d : dims) {
    same = same && tensor->dims->data[i] == d;
    ++i;
  }
  if (same) return kTfLiteOk;
  // ResizeTensor takes ownership of the new array.
  TfLiteIntArray* size = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  i = 0;
  for (int d : dims) size->data[i++] = d;
  return context->ResizeTensor(context, tensor, size);
}

// Adds one tensor to the graph on the first call and stores its index in id; later calls keep that
// tensor.
TfLiteStatus addIfMissing(TfLiteContext* context, int32_t& id) {
  if (id != -1) return kTfLiteOk;
  int index = -1;
  TF_LITE_ENSURE_STATUS(context->AddTensors(context, 1, &index));
  id = index;
  return kTfLiteOk;
}

// TfLite's depthwise parameters from the block and the op data.
DepthwiseParams baseParams(const DepthwiseConvParams* params, const OpData* data) {
  DepthwiseParams op{};
  op.padding_type = PaddingType::kSame;  // the explicit values count
  // Narrowed to int16 as the block stores them. Prepare bounds strides and dilations to the int16
  // range before this runs.
  op.padding_values.width = static_cast<int16_t>(data->padding.width);
  op.padding_values.height = static_cast<int16_t>(data->padding.height);
  op.stride_width = static_cast<int16_t>(params->stride_width);
  op.stride_height = static_cast<int16_t>(params->stride_height);
  op.dilation_width_factor = static_cast<int16_t>(params->dilation_width_factor);
  op.dilation_height_factor = static_cast<int16_t>(params->dilation_height_factor);
  // Taken from the node here. The float and 8-bit paths replace it from the channel counts, while
  // the hybrid and int16 paths keep this value, which Prepare checked against those counts.
  op.depth_multiplier = static_cast<int16_t>(params->depth_multiplier);
  return op;
}

// The depth multiplier from the channel counts (float and 8-bit paths).
TfLiteStatus multiplierFromChannels(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* filter,
                                    DepthwiseParams& op) {
  // Axis 3 is the channel axis of both the NHWC input and the filter.
  const int num_input_channels = SizeOfDimension(input, 3);
  const int num_filter_channels = SizeOfDimension(filter, 3);
  TF_LITE_ENSURE(context, num_input_channels != 0);
  TF_LITE_ENSURE_EQ(context, num_filter_channels % num_input_channels, 0);
  // For example, 8 filter channels on 4 input channels give 2; 6 on 4 fails the check above.
  op.depth_multiplier = static_cast<int16_t>(num_filter_channels / num_input_channels);
  return kTfLiteOk;
}

// Turns the fused activation into float bounds for the float and hybrid paths.
void floatClamp(TfLiteFusedActivation activation, DepthwiseParams& op) {
  CalculateActivationRange(activation, &op.float_activation_min, &op.float_activation_max);
}

// An empty shape stands for a node without bias.
RuntimeShape biasShapeOf(const TfLiteTensor* bias) { return bias != nullptr ? GetTensorShape(bias) : RuntimeShape(); }

TfLiteStatus runFloat(TfLiteContext* context, const DepthwiseConvParams* params, const OpData* data,
                      const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                      TfLiteTensor* output) {
  DepthwiseParams op = baseParams(params, data);
  TF_LITE_ENSURE_STATUS(multiplierFromChannels(context, input, filter, op));
  floatClamp(params->activation, op);
  depthwiseConvParallel(op, GetTensorShape(input), GetTensorData<float>(input), GetTensorShape(filter),
                        GetTensorData<float>(filter), biasShapeOf(bias), GetTensorData<float>(bias),
                        GetTensorShape(output), GetTensorData<float>(output),
                        CpuBackendContext::GetFromContext(context));
  return kTfLiteOk;
}

TfLiteStatus runUint8(TfLiteContext* context, const DepthwiseConvParams* params, const OpData* data,
                      const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                      TfLiteTensor* output) {
  DepthwiseParams op = baseParams(params, data);
  TF_LITE_ENSURE_STATUS(multiplierFromChannels(context, input, filter, op));
  // Zero points enter as negated offsets. For example, input zero point 128 gives input_offset
  // −128, so a stored 130 contributes 2; the output zero point is added back on output.
  op.input_offset = -input->params.zero_point;
  op.weights_offset = -filter->params.zero_point;
  op.output_offset = output->params.zero_point;
  op.output_multiplier = data->output_multiplier;
  // The stored shift is handed over with its sign flipped.
  op.output_shift = -data->output_shift;
  op.quantized_activation_min = data->output_activation_min;
  op.quantized_activation_max = data->output_activation_max;
  // Each channel rescaled by its own multiplier: weights quantized per
  // tensor give every channel the one above.
  depthwiseConvParallelUint8(op, data->per_channel_output_multiplier.data(), data->per_channel_output_shift.data(),
                             GetTensorShape(input), GetTensorData<uint8_t>(input), GetTensorShape(filter),
                             GetTensorData<uint8_t>(filter), biasShapeOf(bias), GetTensorData<int32_t>(bias),
                             GetTensorShape(output), GetTensorData<uint8_t>(output),
                             CpuBackendContext::GetFromContext(context));
  return kTfLiteOk;
}

TfLiteStatus runInt8PerChannel(TfLiteContext* context, const DepthwiseConvParams* params, const OpData* data,
                               const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                               TfLiteTensor* output) {
  DepthwiseParams op = baseParams(params, data);
  TF_LITE_ENSURE_STATUS(multiplierFromChannels(context, input, filter, op));
  op.input_offset = -input->params.zero_point;
  // The filter zero point is not applied on this path; only the input and output zero points are.
  op.weights_offset = 0;
  op.output_offset = output->params.zero_point;
  op.quantized_activation_min = data->output_activation_min;
  op.quantized_activation_max = data->output_activation_max;
  depthwiseConvPerChannelParallel(op, data->per_channel_output_multiplier.data(), data->per_channel_output_shift.data(),
                                  GetTensorShape(input), GetTensorData<int8_t>(input), GetTensorShape(filter),
                                  GetTensorData<int8_t>(filter), biasShapeOf(bias), GetTensorData<int32_t>(bias),
                                  GetTensorShape(output), GetTensorData<int8_t>(output),
                                  CpuBackendContext::GetFromContext(context));
  return kTfLiteOk;
}

// uint8 data with int8 weights: the bytes as they are, each channel with
// its own multiplier and shift.
TfLiteStatus runUint8Int8Filter(TfLiteContext* context, const DepthwiseConvParams* params, const OpData* data,
                                const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                                TfLiteTensor* output) {
  DepthwiseParams op = baseParams(params, data);
  TF_LITE_ENSURE_STATUS(multiplierFromChannels(context, input, filter, op));
  op.input_offset = -input->params.zero_point;
  op.weights_offset = 0;
  op.output_offset = output->params.zero_point;
  op.quantized_activation_min = data->output_activation_min;
  op.quantized_activation_max = data->output_activation_max;
  // Unlike the other 8-bit drivers, this one is given no bias shape and no backend context.
  depthwiseConvUint8PerChannelParallel(
      op, data->per_channel_output_multiplier.data(), data->per_channel_output_shift.data(), GetTensorShape(input),
      GetTensorData<uint8_t>(input), GetTensorShape(filter), GetTensorData<int8_t>(filter),
      GetTensorData<int32_t>(bias), GetTensorShape(output), GetTensorData<uint8_t>(output));
  return kTfLiteOk;
}

TfLiteStatus runHybrid(TfLiteContext* context, TfLiteNode* node, const DepthwiseConvParams* params, const OpData* data,
                       const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                       TfLiteTensor* output) {
  DepthwiseParams op = baseParams(params, data);
  floatClamp(params->activation, op);
  // Each batch is quantized on its own, so the batch count sizes the scale and zero-point arrays
  // and must be nonzero for the division below.
  const int batch_size = SizeOfDimension(input, 0);
  TF_LITE_ENSURE(context, batch_size != 0);
  TfLiteTensor* quantized = nullptr;
  TfLiteTensor* scalingFactors = nullptr;
  TfLiteTensor* offsets = nullptr;
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, kInputQuantizedSlot, &quantized));
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, kScalingFactorsSlot, &scalingFactors));
  TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, kInputOffsetsSlot, &offsets));
  // Elements per batch. For example, input [2, 5, 5, 3] gives 75, so batch 1 starts at element 75
  // in both the float input and the int8 copy.
  const int64_t perBatch = NumElements(input) / batch_size;
  const float* in = GetTensorData<float>(input);
  int8_t* q = GetTensorData<int8_t>(quantized);
  float* factors = GetTensorData<float>(scalingFactors);
  int32_t* zeroPoints = GetTensorData<int32_t>(offsets);
  for (int b = 0; b < batch_size; ++b) {
    // Writes the int8 values for this batch plus one scaling factor and one zero point into slot
    // b. The driver receives all of them together with the filter scales.
    tensor_utils::AsymmetricQuantizeFloats(in + b * perBatch, static_cast<int>(perBatch), q + b * perBatch, &factors[b],
                                           &zeroPoints[b]);
  }
  TF_LITE_ENSURE(context, filter->quantization.type != kTfLiteNoQuantization);
  // affine->scale holds one scale per output channel, a count Prepare checked.
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(filter->quantization.params);
  depthwiseConvHybridParallel(op, factors, GetTensorShape(input), q, GetTensorShape(filter),
                              GetTensorData<int8_t>(filter), biasShapeOf(bias), GetTensorData<float>(bias),
                              GetTensorShape(output), GetTensorData<float>(output), affine->scale->data, zeroPoints,
                              CpuBackendContext::GetFromContext(context));
  return kTfLiteOk;
}

TfLiteStatus runInt16(TfLiteContext* /*context*/, const DepthwiseConvParams* params, const OpData* data,
                      const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                      TfLiteTensor* output) {
  // No offsets are set: Prepare requires zero input and output zero points for int16, and the bias
  // is int64.
  DepthwiseParams op = baseParams(params, data);
  op.quantized_activation_min = data->output_activation_min;
  op.quantized_activation_max = data->output_activation_max;
  depthwiseConvInt16(op, data->per_channel_output_multiplier.data(), data->per_channel_output_shift.data(),
                     GetTensorShape(input), GetTensorData<int16_t>(input), GetTensorShape(filter),
                     GetTensorData<int8_t>(filter), biasShapeOf(bias), GetTensorData<int64_t>(bias),
                     GetTensorShape(output), GetTensorData<int16_t>(output));
  return kTfLiteOk;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// Checks the node, stores padding, requantization data and hybrid temporaries, and sizes the
// output. The run functions rely on these checks and do not repeat them.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<DepthwiseConvParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  const bool has_bias = NumInputs(node) == 3;
  TF_LITE_ENSURE(context, has_bias || NumInputs(node) == 2);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(filter), 4);
  TF_LITE_ENSURE(context, params->dilation_height_factor > 0);
  TF_LITE_ENSURE(context, params->dilation_width_factor > 0);
  // The output extent divides by the strides.
  TF_LITE_ENSURE(context, params->stride_height > 0);
  TF_LITE_ENSURE(context, params->stride_width > 0);

  const TfLiteType data_type = input->type;
  TF_LITE_ENSURE(context, data_type == kTfLiteFloat32 || data_type == kTfLiteUInt8 || data_type == kTfLiteInt8 ||
                              data_type == kTfLiteInt16);
  // A float input with int8 weights is the hybrid path; every other pairing is checked below.
  const bool is_hybrid = data_type == kTfLiteFloat32 && filter->type == kTfLiteInt8;
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, data_type);
  if (!is_hybrid) {
    // A filter may differ from the data type only if it is int8, or if the input is int16, which
    // the next check then holds to an int8 filter.
    TF_LITE_ENSURE(context, filter->type == data_type || data_type == kTfLiteInt16 || filter->type == kTfLiteInt8);
  }
  if (data_type == kTfLiteInt16) {
    // The int16 path reads an int8 filter.
    TF_LITE_ENSURE_TYPES_EQ(context, filter->type, kTfLiteInt8);
    // int16 is symmetric: both zero points must be 0 because runInt16 sets no offsets.
    TF_LITE_ENSURE_EQ(context, input->params.zero_point, 0);
    TF_LITE_ENSURE_EQ(context, output->params.zero_point, 0);
  }
  // A fixed filter must have a leading dimension of 1; a dynamic filter skips this check.
  if (!params->filter_is_dynamic) TF_LITE_ENSURE_EQ(context, SizeOfDimension(filter, 0), 1);
  const TfLiteTensor* bias = nullptr;
  if (has_bias) {
    TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &bias));
    // 8-bit paths take an int32 bias with zero point 0, int16 takes an int64 bias, and float a
    // float bias; in every case there is one value per output channel.
    if (data_type == kTfLiteUInt8 || data_type == kTfLiteInt8) {
      TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteInt32);
      TF_LITE_ENSURE_EQ(context, bias->params.zero_point, 0);
    } else if (data_type == kTfLiteInt16) {
      TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteInt64);
      TF_LITE_ENSURE_EQ(context, bias->params.zero_point, 0);
    } else {
      TF_LITE_ENSURE_TYPES_EQ(context, bias->type, data_type);
    }
    TF_LITE_ENSURE_EQ(context, NumDimensions(bias), 1);
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(filter, 3), SizeOfDimension(bias, 0));
  }
  // Every output channel reads one input channel: the channel counts must
  // agree, whichever path takes its multiplier from where.
  const int channels_out = SizeOfDimension(filter, 3);
  const int num_input_channels = SizeOfDimension(input, 3);
  TF_LITE_ENSURE(context, num_input_channels != 0);
  TF_LITE_ENSURE_EQ(context, channels_out % num_input_channels, 0);
  // For example, 4 input channels with 8 filter channels require depth_multiplier 2.
  TF_LITE_ENSURE_EQ(context, channels_out / num_input_channels, params->depth_multiplier);

  // The parameter block holds the window in 16 bits, and its arithmetic
  // divides by strides and dilations.
  for (const int32_t step :
       {params->stride_width, params->stride_height, params->dilation_width_factor, params->dilation_height_factor}) {
    TF_LITE_ENSURE(context, step >= 1 && step <= std::numeric_limits<int16_t>::max());
  }
  const int width = SizeOfDimension(input, 2);
  const int height = SizeOfDimension(input, 1);
  const int filter_width = SizeOfDimension(filter, 2);
  const int filter_height = SizeOfDimension(filter, 1);
  const int batches = SizeOfDimension(input, 0);
  // Both extents must come out positive, otherwise Prepare fails.
  const int64_t out_width = convOutputSize({width, filter_width, params->stride_width, params->dilation_width_factor,
                                            params->pad_width, params->pad_width_offset});
  const int64_t out_height =
      convOutputSize({height, filter_height, params->stride_height, params->dilation_height_factor, params->pad_height,
                      params->pad_height_offset});
  TF_LITE_ENSURE(context, out_width > 0 && out_height > 0);
  // Kept for baseParams, which copies only the width and height values into the parameter block.
  data->padding = {params->pad_width, params->pad_height, params->pad_width_offset, params->pad_height_offset};

  if (data_type != kTfLiteFloat32) {
    // Non-float types get per-tensor and per-channel multipliers and shifts for channels_out
    // channels, plus quantized activation bounds. The float and hybrid paths use none of these.
    TF_LITE_ENSURE_STATUS(PrepareConvolutionRequantization(
        context, TF_LITE_SOURCE_FILE, __LINE__, {input, filter, "filter", bias, output}, params->activation,
        channels_out,
        {&data->output_multiplier, &data->output_shift, &data->output_activation_min, &data->output_activation_max,
         &data->per_channel_output_multiplier, &data->per_channel_output_shift}));
  }

  if (is_hybrid) {
    // Hybrid weights must carry affine scales along a valid axis, with one scale per output
    // channel.
    TF_LITE_ENSURE(context, filter->quantization.type != kTfLiteNoQuantization);
    const auto* affine_quantization = static_cast<const TfLiteAffineQuantization*>(filter->quantization.params);
    TF_LITE_ENSURE(context, affine_quantization);
    TF_LITE_ENSURE(context, affine_quantization->scale);
    TF_LITE_ENSURE(context, affine_quantization->quantized_dimension >= 0 &&
                                affine_quantization->quantized_dimension < filter->dims->size);
    TF_LITE_ENSURE_EQ(context, affine_quantization->scale->size,
                      filter->dims->data[affine_quantization->quantized_dimension]);
    // The scales are read per output channel.
    TF_LITE_ENSURE_EQ(context, affine_quantization->scale->size, channels_out);
    // The temporaries are added once and their ids reused, while the temporaries array is rebuilt
    // with three entries on each Prepare.
    TF_LITE_ENSURE_STATUS(addIfMissing(context, data->input_quantized_id));
    TF_LITE_ENSURE_STATUS(addIfMissing(context, data->scaling_factors_id));
    TF_LITE_ENSURE_STATUS(addIfMissing(context, data->input_offsets_id));
    TfLiteIntArrayFree(node->temporaries);
    node->temporaries = TfLiteIntArrayCreate(3);
    node->temporaries->data[kInputQuantizedSlot] = data->input_quantized_id;
    node->temporaries->data[kScalingFactorsSlot] = data->scaling_factors_id;
    node->temporaries->data[kInputOffsetsSlot] = data->input_offsets_id;
    TfLiteTensor* quantized = nullptr;
    TfLiteTensor* factors = nullptr;
    TfLiteTensor* offsets = nullptr;
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, kInputQuantizedSlot, &quantized));
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, kScalingFactorsSlot, &factors));
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, kInputOffsetsSlot, &offsets));
    // The int8 copy has the input's shape; the factors and offsets hold one value per batch,
    // matching runHybrid's loop.
    TF_LITE_ENSURE_STATUS(
        shapeTemporary(context, quantized, kTfLiteInt8, {batches, height, width, SizeOfDimension(input, 3)}));
    TF_LITE_ENSURE_STATUS(shapeTemporary(context, factors, kTfLiteFloat32, {batches}));
    TF_LITE_ENSURE_STATUS(shapeTemporary(context, offsets, kTfLiteInt32, {batches}));
  }

  // The drivers write exactly this shape, filter given or arriving: the
  // output must have it.
  TfLiteIntArray* outputSize = TfLiteIntArrayCreate(4);
  outputSize->data[0] = batches;
  outputSize->data[1] = static_cast<int>(out_height);
  outputSize->data[2] = static_cast<int>(out_width);
  outputSize->data[3] = channels_out;
  return context->ResizeTensor(context, output, outputSize);
}

// Dispatches on the input type, then on the filter type. An unmatched filter breaks out of the
// switch to the error below, which names both types.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<DepthwiseConvParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  const TfLiteTensor* bias = NumInputs(node) == 3 ? GetInput(context, node, 2) : nullptr;
  switch (input->type) {
    case kTfLiteFloat32:
      if (filter->type == kTfLiteFloat32) return runFloat(context, params, data, input, filter, bias, output);
      if (filter->type == kTfLiteInt8) return runHybrid(context, node, params, data, input, filter, bias, output);
      break;
    case kTfLiteUInt8:
      if (filter->type == kTfLiteUInt8) return runUint8(context, params, data, input, filter, bias, output);
      if (filter->type == kTfLiteInt8) return runUint8Int8Filter(context, params, data, input, filter, bias, output);
      break;
    // int8 and int16 inputs dispatch on the input type alone because Prepare already requires an
    // int8 filter for both.
    case kTfLiteInt8: return runInt8PerChannel(context, params, data, input, filter, bias, output);
    case kTfLiteInt16: return runInt16(context, params, data, input, filter, bias, output);
    default:
      // Logs the numeric type code for any input type the switch does not handle.
      TF_LITE_KERNEL_LOG(context, "Type %d not currently supported.", static_cast<int>(input->type));
      return kTfLiteError;
  }
  TF_LITE_KERNEL_LOG(context, "Type %s with filter type %s not currently supported.", TfLiteTypeGetName(input->type),
                     TfLiteTypeGetName(filter->type));
  return kTfLiteError;
}

}  // namespace depthwise_conv

// One static record shared by all callers, holding init, free, prepare and invoke in TfLite's
// order.
TfLiteRegistration* Register_DEPTHWISE_CONV() {
  static TfLiteRegistration record = {depthwise_conv::Init, depthwise_conv::Free, depthwise_conv::Prepare,
                                      depthwise_conv::Eval};
  return &record;
}

}  // namespace tflite::ops::custom
