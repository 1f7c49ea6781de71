/*
 * Implements the transposed convolution kernel. Init allocates per-node OpData and Free deletes
 * it. Prepare checks operand types and shapes, adds a col2im buffer and a transposed-weights
 * tensor (plus an integer scratch for non-float inputs) as node temporaries, sizes what constant
 * shapes allow, and computes the requantization parameters into OpData. Eval then sizes whatever
 * Prepare left dynamic, re-transposes weights that can change, and dispatches on the input and
 * weight types to one of the evaluators. Eval depends on the indices, padding slot and multipliers
 * that Prepare leaves in OpData, so Prepare must run first.
 */
#include "CPU/CpuCustomOp/ConvolutionTranspose.hpp"

#include <vector>

#include "CPU/CpuCustomOp/ConvolutionTransposeOps.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/ConvolutionTranspose"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace transpose_conv {

namespace {

// Input slots: a 1-D int32 output shape, the weights, the data, and an optional bias in slot 3.
constexpr int kOutputShapeTensor = 0;
constexpr int kWeightsTensor = 1;
constexpr int kDataInputTensor = 2;
constexpr int kBiasTensor = 3;
constexpr int kOutputTensor = 0;

// Group-1 weights [out, KH, KW, in] become [in, KH, KW, out]: the right-hand
// side of the row-major product that fills col2im.
constexpr int32_t kWeightsPermutation[4] = {3, 1, 2, 0};

}  // namespace

// Per-node state shared by Prepare and Eval: context tensor ids for the temporaries, their
// positions in node->temporaries, and the requantization results.
struct OpData {
  // Context tensor ids stay kTfLiteOptionalTensor until the first Prepare adds the tensor, so a
  // repeated Prepare reuses the same tensors.
  int32_t col2im_id = kTfLiteOptionalTensor;
  int32_t transposed_weights_id = kTfLiteOptionalTensor;
  int32_t scratch_tensor_id = kTfLiteOptionalTensor;
  // Positions within node->temporaries, matching the order in which Prepare writes the ids.
  int32_t col2im_index = 0;
  int32_t transposed_weights_index = 1;
  int32_t scratch_tensor_index = 2;
  // Copied from the params on each Eval before convParams reads it.
  TfLitePaddingValues padding{};
  int32_t output_multiplier = 0;
  // Stored with the sign PrepareConvolutionRequantization gives it; quantizedParams negates it for
  // the evaluators.
  int output_shift = 0;
  std::vector<int32_t> per_channel_output_multiplier;
  std::vector<int32_t> per_channel_output_shift;
  int32_t output_activation_min = 0;
  int32_t output_activation_max = 0;
  bool has_col2im = false;
  bool weights_are_transposed = false;
};

// The serialized buffer is not read; options arrive through builtin_data. Returns a fresh OpData
// that Free deletes.
void* Init(TfLiteContext* context, const char* buffer, size_t length) {
  (void)context;
  (void)buffer;
  (void)length;
  return new OpData;
}

void Free(TfLiteContext* context, void* buffer) {
  (void)context;
  delete static_cast<OpData*>(buffer);
}

// Copies the shape tensor's int32 values into new dims. For example, a shape tensor holding [1, 8,
// 8, 16] gives the output dims [1, 8, 8, 16]. A non-int32 shape is rejected before any value is
// read.
TfLiteStatus ResizeTensor(TfLiteContext* context, const TfLiteTensor* shapeTensor, TfLiteTensor* tensor) {
  if (shapeTensor->type != kTfLiteInt32) {
    TF_LITE_KERNEL_LOG(context, "Output shape is %s, not int32.", TfLiteTypeGetName(shapeTensor->type));
    return kTfLiteError;
  }
  const int count = static_cast<int>(NumElements(shapeTensor));
  TfLiteIntArray* shape = TfLiteIntArrayCreate(count);
  for (int i = 0; i < count; ++i) shape->data[i] = GetTensorData<int32_t>(shapeTensor)[i];
  return context->ResizeTensor(context, tensor, shape);
}

// col2im is 2-D: input height × width rows by weights dims 0 × 1 × 2 columns. For example, input
// [1, 4, 4, 8] and weights [16, 3, 3, 8] give [16, 144]. It holds float for a float input and
// int32 accumulators otherwise, and is marked dynamic so Eval may resize it again.
TfLiteStatus ResizeCol2ImTensor(TfLiteContext* context, const TfLiteTensor* outputShape, const TfLiteTensor* weights,
                                const TfLiteTensor* input, TfLiteTensor* col2im) {
  if (outputShape->type != kTfLiteInt32) {
    TF_LITE_KERNEL_LOG(context, "col2im shape is %s, not int32.", TfLiteTypeGetName(outputShape->type));
    return kTfLiteError;
  }
  TF_LITE_ENSURE_EQ(context, NumElements(outputShape), 4);
  TfLiteIntArray* dims = TfLiteIntArrayCreate(2);
  dims->data[0] = SizeOfDimension(input, 1) * SizeOfDimension(input, 2);
  dims->data[1] = SizeOfDimension(weights, 0) * SizeOfDimension(weights, 1) * SizeOfDimension(weights, 2);
  col2im->type = input->type == kTfLiteFloat32 ? kTfLiteFloat32 : kTfLiteInt32;
  SetTensorToDynamic(col2im);
  return context->ResizeTensor(context, col2im, dims);
}

// Builds the dims through kWeightsPermutation, so [16, 3, 3, 8] becomes [8, 3, 3, 16], then moves
// the elements with a byte-wise transpose.
TfLiteStatus ResizeAndTransposeWeights(TfLiteContext* context, const TfLiteTensor* weights,
                                       TfLiteTensor* transposedWeights) {
  TfLiteIntArray* dims = TfLiteIntArrayCreate(4);
  const RuntimeShape inputShape = GetTensorShape(weights);
  for (int i = 0; i < 4; ++i) dims->data[i] = inputShape.Dims(kWeightsPermutation[i]);
  transposedWeights->type = weights->type;
  SetTensorToDynamic(transposedWeights);
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, transposedWeights, dims));

  // The element size tells the transpose how many bytes make up one element. Any other weight type
  // returns an error after the resize, without transposing.
  int elementSize = 0;
  switch (weights->type) {
    case kTfLiteFloat32: elementSize = 4; break;
    case kTfLiteUInt8:
    case kTfLiteInt8: elementSize = 1; break;
    default:
      TF_LITE_KERNEL_LOG(context, "Only float32, uint8, int8, int16 is supported currently, got %s.",
                         TfLiteTypeGetName(weights->type));
      return kTfLiteError;
  }
  TransposeParams params{};
  params.perm_count = 4;
  for (int i = 0; i < 4; ++i) params.perm[i] = kWeightsPermutation[i];
  optimized_ops::Transpose(params, inputShape, weights->data.raw_const, GetTensorShape(transposedWeights),
                           transposedWeights->data.raw, elementSize);
  return kTfLiteOk;
}

namespace {

// A bias exists only when the node has four inputs; otherwise the evaluators receive a null bias
// pointer.
const TfLiteTensor* biasOf(TfLiteContext* context, const TfLiteNode* node) {
  return NumInputs(node) == 4 ? GetOptionalInputTensor(context, node, kBiasTensor) : nullptr;
}

// The node's operands. Fetched again after AddTensors, which may move the
// context's tensor array.
struct Operands {
  const TfLiteTensor* output_shape = nullptr;
  const TfLiteTensor* weights = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* bias = nullptr;
  TfLiteTensor* output = nullptr;
};

// Fetches the operands in order and returns at the first failure, leaving the remaining fields as
// they were.
TfLiteStatus FetchOperands(TfLiteContext* context, const TfLiteNode* node, Operands* o) {
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kOutputShapeTensor, &o->output_shape));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsTensor, &o->weights));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kDataInputTensor, &o->input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &o->output));
  o->bias = biasOf(context, node);
  return kTfLiteOk;
}

// Ties the output to the input and the weights: the same batches, the
// weights' channels, extents that are not negative. Each loop of the
// evaluators is bounded by these extents, so with them no shape reaches
// past a buffer. Runs as soon as the output has its shape.
TfLiteStatus CheckOutputGeometry(TfLiteContext* context, const TransposeConvParams* params, const TfLiteTensor* input,
                                 const TfLiteTensor* weights, const TfLiteTensor* output) {
  TF_LITE_ENSURE_EQ(context, NumDimensions(output), 4);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(output, 0), SizeOfDimension(input, 0));
  TF_LITE_ENSURE(context, SizeOfDimension(output, 1) >= 0 && SizeOfDimension(output, 2) >= 0);
  // Group-1 weights are [out, KH, KW, in]. Grouped weights match their dim 2 to the input channels
  // and dim 3 × group to the output channels. For example, dim 3 of 8 with group 2 needs 16 output
  // channels; the product is formed in int64.
  if (params->group == 1) {
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(weights, 0), SizeOfDimension(output, 3));
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(weights, 3), SizeOfDimension(input, 3));
  } else {
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(weights, 2), SizeOfDimension(input, 3));
    TF_LITE_ENSURE_EQ(context, static_cast<int64_t>(SizeOfDimension(weights, 3)) * params->group,
                      SizeOfDimension(output, 3));
  }
  return kTfLiteOk;
}

// Only float32, and uint8 or int8 weights on a uint8 input, have a grouped
// form; the other types would run the group-1 product on grouped weights.
TfLiteStatus CheckGroupSupported(TfLiteContext* context, const TransposeConvParams* params, const TfLiteTensor* input,
                                 const TfLiteTensor* weights) {
  const bool grouped = input->type == kTfLiteFloat32 ||
                       (input->type == kTfLiteUInt8 && (weights->type == kTfLiteUInt8 || weights->type == kTfLiteInt8));
  // Group 1 passes for every type pair.
  if (params->group > 1 && !grouped) {
    TF_LITE_KERNEL_LOG(context, "Group %u is not supported for %s input with %s weights.", params->group,
                       TfLiteTypeGetName(input->type), TfLiteTypeGetName(weights->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

// The output channels that requantization serves.
int OutputChannels(const TransposeConvParams* params, const TfLiteTensor* weights) {
  return params->group == 1 ? SizeOfDimension(weights, 0)
                            : static_cast<int>(SizeOfDimension(weights, 3) * static_cast<int64_t>(params->group));
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TransposeConvParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const bool has_bias = NumInputs(node) == 4;
  // The bias input is optional, so three or four inputs are accepted.
  TF_LITE_ENSURE(context, has_bias || NumInputs(node) == 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);

  Operands operands;
  TF_LITE_ENSURE_STATUS(FetchOperands(context, node, &operands));
  const TfLiteTensor* output_shape = operands.output_shape;
  const TfLiteTensor* weights = operands.weights;
  const TfLiteTensor* input = operands.input;
  const TfLiteTensor* bias = operands.bias;
  TfLiteTensor* output = operands.output;

  TF_LITE_ENSURE_EQ(context, NumDimensions(output_shape), 1);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(weights), 4);

  // Group 0 is rejected here, before it is used as a divisor in the channel checks that follow.
  if (params->group == 0) {
    TF_LITE_KERNEL_LOG(context, "Incorrect group value %d. Group value should be greater than 0.",
                       static_cast<int>(params->group));
    return kTfLiteError;
  }
  // Channels must split evenly into groups. For example, 12 input channels allow group 3 but not
  // group 5.
  TF_LITE_ENSURE(context, SizeOfDimension(input, 3) % params->group == 0);
  TF_LITE_ENSURE(context, SizeOfDimension(output, 3) % params->group == 0);

  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8 || input->type == kTfLiteInt8 ||
                              input->type == kTfLiteInt16);
  // Output padding must stay below the stride, so stride 2 allows output padding of 0 or 1 only.
  TF_LITE_ENSURE(context, params->output_padding_height < params->stride_height);
  TF_LITE_ENSURE(context, params->output_padding_width < params->stride_width);

  // Bias type follows the input: int32 for uint8 and int8, with zero point 0 for int8; int64 or
  // int32 with zero point 0 for int16; otherwise the input's own type. There is one bias value per
  // output channel.
  if (bias != nullptr) {
    if (input->type == kTfLiteUInt8 || input->type == kTfLiteInt8) {
      TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteInt32);
      if (input->type == kTfLiteInt8) TF_LITE_ENSURE_EQ(context, bias->params.zero_point, 0);
    } else if (input->type == kTfLiteInt16) {
      TF_LITE_ENSURE(context, (bias->type == kTfLiteInt64) || (bias->type == kTfLiteInt32));
      TF_LITE_ENSURE_EQ(context, bias->params.zero_point, 0);
    } else {
      TF_LITE_ENSURE_TYPES_EQ(context, bias->type, input->type);
    }
    TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(output, 3));
  }

  // An int16 input requires int8 weights and symmetric input and output.
  if (input->type == kTfLiteInt16) {
    TF_LITE_ENSURE_EQ(context, weights->type, kTfLiteInt8);
    TF_LITE_ENSURE_EQ(context, input->params.zero_point, 0);
    TF_LITE_ENSURE_EQ(context, output->params.zero_point, 0);
  } else if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE(context, weights->type == kTfLiteInt8 || weights->type == kTfLiteUInt8);
  } else {
    // The evaluators read the weights as the input's type.
    TF_LITE_ENSURE_TYPES_EQ(context, weights->type, input->type);
  }
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  TF_LITE_ENSURE_STATUS(CheckGroupSupported(context, params, input, weights));

  // Only integer inputs need the third temporary, which serves as the accumulator scratch.
  const bool quantized = input->type != kTfLiteFloat32;
  int* ids[3] = {&data->col2im_id, &data->transposed_weights_id, &data->scratch_tensor_id};
  const int temporaryCount = quantized ? 3 : 2;
  // AddTensors runs only for ids not yet assigned, so a repeated Prepare does not grow the
  // context's tensor list.
  for (int i = 0; i < temporaryCount; ++i) {
    if (*ids[i] == kTfLiteOptionalTensor) TF_LITE_ENSURE_OK(context, context->AddTensors(context, 1, ids[i]));
  }
  data->col2im_index = 0;
  data->transposed_weights_index = 1;
  data->scratch_tensor_index = 2;
  data->has_col2im = true;
  data->weights_are_transposed = true;
  // node->temporaries is rebuilt with exactly temporaryCount ids, in the order given by the index
  // fields.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(temporaryCount);
  for (int i = 0; i < temporaryCount; ++i) node->temporaries->data[i] = *ids[i];
  TF_LITE_ENSURE_STATUS(FetchOperands(context, node, &operands));
  output_shape = operands.output_shape;
  weights = operands.weights;
  input = operands.input;
  bias = operands.bias;
  output = operands.output;

  TfLiteTensor* col2im = nullptr;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, data->col2im_index, &col2im));
  // With a constant shape, the output and col2im are sized and checked now. Otherwise both are
  // left dynamic for Eval to size on every invoke.
  const bool constantShape = IsConstantTensor(output_shape);
  if (constantShape) {
    TF_LITE_ENSURE_STATUS(ResizeTensor(context, output_shape, output));
    TF_LITE_ENSURE_STATUS(CheckOutputGeometry(context, params, input, weights, output));
    TF_LITE_ENSURE_STATUS(ResizeCol2ImTensor(context, output_shape, weights, input, col2im));
  } else {
    SetTensorToDynamic(output);
    SetTensorToDynamic(col2im);
  }

  TfLiteTensor* transposed_weights = nullptr;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, data->transposed_weights_index, &transposed_weights));
  // Constant weights are transposed once here. Weights that are non-constant or flagged dynamic
  // are transposed again in each Eval.
  if (!IsConstantTensor(weights) || params->dynamic_weights) {
    SetTensorToDynamic(transposed_weights);
  } else {
    TF_LITE_ENSURE_STATUS(ResizeAndTransposeWeights(context, weights, transposed_weights));
  }

  // Float needs no scratch and no requantization.
  if (!quantized) return kTfLiteOk;

  TfLiteTensor* scratch = nullptr;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, data->scratch_tensor_index, &scratch));
  // Int64 scratch is used only for an int16 input with an int64 bias, which is the Eval path that
  // reads int64 scratch. Scratch takes the output's shape.
  scratch->type =
      (input->type == kTfLiteInt16 && bias != nullptr && bias->type == kTfLiteInt64) ? kTfLiteInt64 : kTfLiteInt32;
  SetTensorToDynamic(scratch);
  if (constantShape) TF_LITE_ENSURE_STATUS(ResizeTensor(context, output_shape, scratch));

  // Fills the multipliers, shifts and activation bounds for OutputChannels channels, with no fused
  // activation.
  return PrepareConvolutionRequantization(
      context, TF_LITE_SOURCE_FILE, __LINE__, {input, weights, "weights", bias, output}, kTfLiteActNone,
      OutputChannels(params, weights),
      {&data->output_multiplier, &data->output_shift, &data->output_activation_min, &data->output_activation_max,
       &data->per_channel_output_multiplier, &data->per_channel_output_shift});
}

namespace {

// The padding type is always kSame. The padding amounts and strides are narrowed to int16.
ConvParams convParams(const TransposeConvParams* params, const OpData* data) {
  ConvParams op{};
  op.padding_type = PaddingType::kSame;
  op.padding_values.width = static_cast<int16_t>(data->padding.width);
  op.padding_values.height = static_cast<int16_t>(data->padding.height);
  op.padding_values.width_offset = static_cast<int16_t>(data->padding.width_offset);
  op.padding_values.height_offset = static_cast<int16_t>(data->padding.height_offset);
  op.stride_width = static_cast<int16_t>(params->stride_width);
  op.stride_height = static_cast<int16_t>(params->stride_height);
  return op;
}

// Input and weight offsets are negated zero points that the evaluators add to each value. For
// example, zero point 128 gives offset -128, so a stored 130 counts as 2.
ConvParams quantizedParams(const TransposeConvParams* params, const OpData* data, const TfLiteTensor* input,
                           const TfLiteTensor* weights, const TfLiteTensor* output) {
  ConvParams op = convParams(params, data);
  op.input_offset = -input->params.zero_point;
  op.weights_offset = -weights->params.zero_point;
  op.output_offset = output->params.zero_point;
  op.output_multiplier = data->output_multiplier;
  op.output_shift = -data->output_shift;
  op.quantized_activation_min = data->output_activation_min;
  op.quantized_activation_max = data->output_activation_max;
  return op;
}

// Points into OpData's vectors, so the pointers stay valid until a later Prepare refills those
// vectors.
PerChannelRequant requantOf(const OpData* data) {
  return {data->per_channel_output_multiplier.data(), data->per_channel_output_shift.data()};
}

// The tensors of one invoke.
struct Tensors {
  const TfLiteTensor* input;
  const TfLiteTensor* weights;
  const TfLiteTensor* transposedWeights;
  const TfLiteTensor* bias;
  TfLiteTensor* col2im;
  TfLiteTensor* scratch;
  TfLiteTensor* output;
};

}  // namespace

// Groups of 2 or more run on the untransposed weights without col2im. Group 1 uses the transposed
// weights, col2im and the backend's context.
void EvalFloat(TfLiteContext* context, const TransposeConvParams* params, const OpData* data, const Tensors& t) {
  const ConvParams op = convParams(params, data);
  if (params->group >= 2) {
    GroupTransposeConv(op, params->group, GetTensorShape(t.input), GetTensorData<float>(t.input),
                       GetTensorShape(t.weights), GetTensorData<float>(t.weights), GetTensorData<float>(t.bias),
                       GetTensorShape(t.output), GetTensorData<float>(t.output));
    return;
  }
  optimized_ops::TransposeConvV2(op, GetTensorShape(t.input), GetTensorData<float>(t.input),
                                 GetTensorShape(t.transposedWeights), GetTensorData<float>(t.transposedWeights),
                                 GetTensorData<float>(t.bias), GetTensorShape(t.output), GetTensorData<float>(t.output),
                                 GetTensorData<float>(t.col2im), CpuBackendContext::GetFromContext(context));
}

// A uint8 input in groups, on the operation's own weights of type W.
template <typename W>
void EvalGroupedUint8(const TransposeConvParams* params, const OpData* data, const ConvParams& op, const Tensors& t) {
  // Accumulates into the int32 scratch and requantizes with the per-channel multipliers from
  // OpData.
  GroupTransposeConv(op, requantOf(data), params->group, GetTensorShape(t.input), GetTensorData<uint8_t>(t.input),
                     GetTensorShape(t.weights), GetTensorData<W>(t.weights), GetTensorData<int32_t>(t.bias),
                     GetTensorShape(t.output), GetTensorData<uint8_t>(t.output), GetTensorData<int32_t>(t.scratch));
}

void EvalQuantized(TfLiteContext* context, const TransposeConvParams* params, const OpData* data, const Tensors& t) {
  const ConvParams op = quantizedParams(params, data, t.input, t.weights, t.output);
  // Group 0 never reaches here, so this branch means group 1: transposed uint8 weights with
  // col2im.
  if (params->group < 2) {
    optimized_integer_ops::TransposeConvV2(op, requantOf(data), GetTensorShape(t.input),
                                           GetTensorData<uint8_t>(t.input), GetTensorShape(t.transposedWeights),
                                           GetTensorData<uint8_t>(t.transposedWeights), GetTensorData<int32_t>(t.bias),
                                           GetTensorShape(t.output), GetTensorData<uint8_t>(t.output),
                                           GetTensorData<int32_t>(t.col2im), GetTensorData<int32_t>(t.scratch),
                                           CpuBackendContext::GetFromContext(context));
    return;
  }
  EvalGroupedUint8<uint8_t>(params, data, op, t);
}

// uint8 data with int8 weights: (x - zero point) is the same whether the
// input is first moved into int8 or not, so the per-channel form runs on
// the uint8 values directly.
void EvalQuantizedUint8Int8Filter(TfLiteContext* context, const TransposeConvParams* params, const OpData* data,
                                  const Tensors& t) {
  // Offsets come from both zero points exactly as in the uint8 path; only the weight element type
  // differs.
  const ConvParams op = quantizedParams(params, data, t.input, t.weights, t.output);
  if (params->group >= 2) {
    EvalGroupedUint8<int8_t>(params, data, op, t);
    return;
  }
  optimized_integer_ops::TransposeConvV2(
      op, requantOf(data), GetTensorShape(t.input), GetTensorData<uint8_t>(t.input),
      GetTensorShape(t.transposedWeights), GetTensorData<int8_t>(t.transposedWeights), GetTensorData<int32_t>(t.bias),
      GetTensorShape(t.output), GetTensorData<uint8_t>(t.output), GetTensorData<int32_t>(t.col2im),
      GetTensorData<int32_t>(t.scratch), CpuBackendContext::GetFromContext(context));
}

// Only group 1 reaches here, because CheckGroupSupported rejects int8 input with group > 1.
void EvalQuantizedPerChannel(TfLiteContext* context, const TransposeConvParams* params, const OpData* data,
                             const Tensors& t) {
  const ConvParams op = quantizedParams(params, data, t.input, t.weights, t.output);
  optimized_integer_ops::TransposeConvV2(
      op, requantOf(data), GetTensorShape(t.input), GetTensorData<int8_t>(t.input), GetTensorShape(t.transposedWeights),
      GetTensorData<int8_t>(t.transposedWeights), GetTensorData<int32_t>(t.bias), GetTensorShape(t.output),
      GetTensorData<int8_t>(t.output), GetTensorData<int32_t>(t.col2im), GetTensorData<int32_t>(t.scratch),
      CpuBackendContext::GetFromContext(context));
}

void EvalQuantizedPerChannel16x8(TfLiteContext* context, const TransposeConvParams* params, const OpData* data,
                                 const Tensors& t) {
  const ConvParams op = quantizedParams(params, data, t.input, t.weights, t.output);
  const RuntimeShape inputShape = GetTensorShape(t.input);
  const RuntimeShape outputShape = GetTensorShape(t.output);
  // An int64 bias takes the reference kernel with int64 scratch on the untransposed weights.
  if (t.bias != nullptr && t.bias->type == kTfLiteInt64) {
    reference_integer_ops::TransposeConv(op, requantOf(data), inputShape, GetTensorData<int16_t>(t.input),
                                         GetTensorShape(t.weights), GetTensorData<int8_t>(t.weights),
                                         GetTensorData<int64_t>(t.bias), outputShape, GetTensorData<int16_t>(t.output),
                                         GetTensorData<int64_t>(t.scratch));
  } else if (t.input->params.zero_point != 0 || t.weights->params.zero_point != 0 || t.output->params.zero_point != 0) {
    // Prepare already requires zero input and output zero points for int16, so this branch is
    // taken when the weights' zero point is nonzero.
    reference_integer_ops::TransposeConv(op, requantOf(data), inputShape, GetTensorData<int16_t>(t.input),
                                         GetTensorShape(t.weights), GetTensorData<int8_t>(t.weights),
                                         GetTensorData<int32_t>(t.bias), outputShape, GetTensorData<int16_t>(t.output),
                                         GetTensorData<int32_t>(t.scratch));
  } else {
    // All zero points are 0 and the bias is int32 or absent, so the optimized kernel runs on the
    // transposed weights and col2im.
    optimized_integer_ops::TransposeConvV2(
        op, requantOf(data), inputShape, GetTensorData<int16_t>(t.input), GetTensorShape(t.transposedWeights),
        GetTensorData<int8_t>(t.transposedWeights), GetTensorData<int32_t>(t.bias), outputShape,
        GetTensorData<int16_t>(t.output), GetTensorData<int32_t>(t.col2im), GetTensorData<int32_t>(t.scratch),
        CpuBackendContext::GetFromContext(context));
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TransposeConvParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* output_shape = nullptr;
  const TfLiteTensor* weights = nullptr;
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kOutputShapeTensor, &output_shape));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsTensor, &weights));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kDataInputTensor, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  // A successful Prepare sets both flags, so both temporaries are present here.
  TfLiteTensor* col2im = data->has_col2im ? GetTemporary(context, node, data->col2im_index) : nullptr;
  TfLiteTensor* transposed_weights =
      data->weights_are_transposed ? GetTemporary(context, node, data->transposed_weights_index) : nullptr;
  TF_LITE_ENSURE(context, col2im != nullptr && transposed_weights != nullptr);

  // Strides are checked here as well because the evaluators step by them.
  TF_LITE_ENSURE(context, params->stride_height > 0);
  TF_LITE_ENSURE(context, params->stride_width > 0);

  // A dynamic output is sized from the shape tensor on every invoke, and its geometry is checked
  // before any evaluator writes to it.
  if (IsDynamicTensor(output)) {
    TF_LITE_ENSURE_STATUS(ResizeTensor(context, output_shape, output));
    TF_LITE_ENSURE_STATUS(CheckOutputGeometry(context, params, input, weights, output));
  }
  if (IsDynamicTensor(col2im)) TF_LITE_ENSURE_STATUS(ResizeCol2ImTensor(context, output_shape, weights, input, col2im));

  // Padding is taken from the params on each invoke, so the evaluators always read current values.
  data->padding = params->padding_values;

  // Weights that can change between invokes are transposed again before use.
  if (data->weights_are_transposed && (!IsConstantTensor(weights) || params->dynamic_weights)) {
    TF_LITE_ENSURE_STATUS(ResizeAndTransposeWeights(context, weights, transposed_weights));
  }
  Tensors t{input, weights, transposed_weights, biasOf(context, node), col2im, nullptr, output};
  // Integer paths need scratch; a dynamic scratch is resized to the output shape on each invoke.
  if (input->type != kTfLiteFloat32) {
    t.scratch = GetTemporary(context, node, data->scratch_tensor_index);
    TF_LITE_ENSURE(context, t.scratch != nullptr);
    if (IsDynamicTensor(t.scratch)) TF_LITE_ENSURE_STATUS(ResizeTensor(context, output_shape, t.scratch));
  }

  switch (input->type) {
    case kTfLiteFloat32: EvalFloat(context, params, data, t); break;
    case kTfLiteUInt8:
      // uint8 data accepts uint8 or int8 weights; any other weight type is an error.
      if (weights->type == kTfLiteUInt8) {
        EvalQuantized(context, params, data, t);
      } else if (weights->type == kTfLiteInt8) {
        EvalQuantizedUint8Int8Filter(context, params, data, t);
      } else {
        TF_LITE_KERNEL_LOG(context, "Type %s with filter type %s not currently supported.",
                           TfLiteTypeGetName(input->type), TfLiteTypeGetName(weights->type));
        return kTfLiteError;
      }
      break;
    case kTfLiteInt16: EvalQuantizedPerChannel16x8(context, params, data, t); break;
    case kTfLiteInt8: EvalQuantizedPerChannel(context, params, data, t); break;
    default:
      TF_LITE_KERNEL_LOG(context, "Type '%s' is not currently supported.", TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace transpose_conv

TfLiteRegistration* Register_TRANSPOSE_CONV() {
  // One static registration, in the order Init, Free, Prepare, Eval, shared by every caller.
  static TfLiteRegistration registration = {transpose_conv::Init, transpose_conv::Free, transpose_conv::Prepare,
                                            transpose_conv::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
