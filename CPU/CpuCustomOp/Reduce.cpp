/*
 * Implements the mean, sum, product, max and min reductions over the dimensions named by an int32
 * axis tensor, for float, integer and quantized inputs. Init reserves three consecutive context
 * tensors that every prepare attaches as temporaries: an index per input dimension, the resolved
 * axes and a wider accumulator. PrepareMaxMin checks operands and sizes the resolved axes and
 * output when the axis is constant, otherwise marking them dynamic; PrepareMeanSum and PrepareProd
 * run it first and add their rescale multiplier and accumulator. Each Eval resizes dynamic tensors
 * before reducing, then dispatches on the input type, and OpData carries the multiplier and shift
 * from prepare to eval.
 */
#include "CPU/CpuCustomOp/Reduce.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "CPU/CpuCustomOp/ReduceParallel.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"
#include "TfLiteCompat/ReduceOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/reduce"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace reduce {

// Per-node state, created by Init, written by the prepare functions and read by the evals.
// multiplier and shift hold only what the last quantizeRescale call set; temp_base_index is the
// first of the three consecutive tensors Init reserved, attached as temporaries 0, 1 and 2.
struct OpData {
  int32_t multiplier = 0;  // Q31 rescaling of the quantized paths
  int32_t shift = 0;
  int32_t temp_base_index = -1;  // temp_index, resolved_axis, temp_sum / temp_prod
};

namespace {

// Resolves the node's operands for one call: input 0 is the data, input 1 the axis list and output
// 0 the result, while builtin_data is read as ReduceParams for keep_dims.
struct OpContext {
  OpContext(TfLiteContext* context, TfLiteNode* node)
      : params(static_cast<ReduceParams*>(node->builtin_data)),
        input(GetInput(context, node, 0)),
        axis(GetInput(context, node, 1)),
        output(GetOutput(context, node, 0)) {}
  ReduceParams* params;
  const TfLiteTensor* input;
  const TfLiteTensor* axis;
  TfLiteTensor* output;
};

// The reducers: callables so that the per-element step inlines. Integer
// sums and products wrap to the width of T (two's complement).
struct SumReducer {
  template <typename T>
  T operator()(T current, T element) const {
    if constexpr (std::is_integral_v<T>) {
      // The addition runs in uint64_t, where overflow is defined, and the cast back keeps the low
      // bits: for int8_t, 127 + 1 gives 128 there and -128 after the cast.
      return static_cast<T>(static_cast<uint64_t>(current) + static_cast<uint64_t>(element));
    } else {
      return current + element;
    }
  }
};

struct ProdReducer {
  template <typename T>
  T operator()(T current, T element) const {
    if constexpr (std::is_integral_v<T>) {
      // Products follow the same scheme: for int8_t, 64 * 2 gives 128 in uint64_t and -128 after
      // the cast. Negative operands convert modulo 2^64, so the low bits still match the signed
      // product.
      return static_cast<T>(static_cast<uint64_t>(current) * static_cast<uint64_t>(element));
    } else {
      return current * element;
    }
  }
};

// An equal element never replaces the current value, and NaN never does.
struct MaxReducer {
  template <typename T>
  T operator()(T current, T element) const {
    return current < element ? element : current;
  }
};

struct MinReducer {
  template <typename T>
  T operator()(T current, T element) const {
    return element < current ? element : current;
  }
};

// The lowest and largest finite values start MAX and MIN.
template <typename T>
constexpr T lowestValue() {
  // lowest() is used rather than min() because, for float, min() is the smallest positive value,
  // which lies above every negative element; lowest() is the most negative finite value.
  return std::numeric_limits<T>::lowest();
}
template <typename T>
constexpr T largestValue() {
  return std::numeric_limits<T>::max();
}

// Uses exact equality, so any difference in scale, however small, counts as a different
// quantization and sends the caller to its rescaling path.
bool sameQuantization(const TfLiteTensor* a, const TfLiteTensor* b) {
  return a->params.scale == b->params.scale && a->params.zero_point == b->params.zero_point;
}

bool isEightBit(TfLiteType type) { return type == kTfLiteUInt8 || type == kTfLiteInt8; }

// A rescale factor must be positive and finite before it becomes a
// multiplier: a zero or infinite quotient has no fixed-point form.
TfLiteStatus quantizeRescale(TfLiteContext* context, double quotient, OpData* data) {
  const bool usable = std::isfinite(quotient) && quotient > 0;
  TF_LITE_ENSURE_MSG(context, usable, "std::isfinite(realMultiplier) && realMultiplier > 0");
  int shift = 0;
  // QuantizeMultiplier splits the quotient into a Q31 mantissa and a power-of-two shift: 0.5 gives
  // multiplier 2^30 with shift 0, and 2.0 gives 2^30 with shift 2. The shift goes through a local
  // int because the function takes int* while the field is int32_t.
  QuantizeMultiplier(quotient, &data->multiplier, &shift);
  data->shift = shift;
  return kTfLiteOk;
}

// Builds the output shape from the input shape and the axis values. An axis k names dimension k
// or, when negative, k + rank, so for input [2, 3, 4] and axis {1, -2} both entries name dimension
// 1: keep_dims gives [2, 1, 4], otherwise [2, 4]. A rank-0 input always gives a scalar.
TfLiteStatus ResizeOutput(TfLiteContext* context, OpContext* op_context) {
  const TfLiteIntArray* inputDims = op_context->input->dims;
  const int input_num_dims = NumDimensions(op_context->input);
  if (input_num_dims == 0) return context->ResizeTensor(context, op_context->output, TfLiteIntArrayCreate(0));
  const int64_t numAxis = NumElements(op_context->axis);
  const int* axis = GetTensorData<int>(op_context->axis);
  auto named = [&](int i) {
    for (int64_t k = 0; k < numAxis; ++k) {
      if (axis[k] == i || axis[k] + input_num_dims == i) return true;
    }
    return false;
  };
  if (op_context->params->keep_dims) {
    TfLiteIntArray* outputDims = TfLiteIntArrayCreate(input_num_dims);
    for (int i = 0; i < input_num_dims; ++i) outputDims->data[i] = named(i) ? 1 : inputDims->data[i];
    return context->ResizeTensor(context, op_context->output, outputDims);
  }
  // Counts distinct named dimensions, so a repeated axis removes its dimension only once, and each
  // entry must resolve into [0, rank) or the resize fails. With rank 3 and axis {1, -2}, the
  // second entry repeats the first and reduced stays 1.
  int reduced = 0;
  for (int64_t k = 0; k < numAxis; ++k) {
    const int current = axis[k] < 0 ? axis[k] + input_num_dims : axis[k];
    TF_LITE_ENSURE(context, current >= 0 && current < input_num_dims);
    bool repeated = false;
    for (int64_t j = 0; j < k; ++j) {
      const int previous = axis[j] < 0 ? axis[j] + input_num_dims : axis[j];
      repeated = repeated || previous == current;
    }
    if (!repeated) ++reduced;
  }
  TfLiteIntArray* outputDims = TfLiteIntArrayCreate(input_num_dims - reduced);
  int j = 0;
  for (int i = 0; i < input_num_dims; ++i) {
    if (!named(i)) outputDims->data[j++] = inputDims->data[i];
  }
  return context->ResizeTensor(context, op_context->output, outputDims);
}

// Gives one accumulator slot per output element, as a 1-D tensor. It reads the output's element
// count, so the output must be sized first.
TfLiteStatus ResizeAccumulator(TfLiteContext* context, OpContext* op_context, TfLiteTensor* accumulator) {
  TfLiteIntArray* size = TfLiteIntArrayCreate(1);
  size->data[0] = static_cast<int>(NumElements(op_context->output));
  return context->ResizeTensor(context, accumulator, size);
}

// Makes a 1-D tensor of count elements; count is narrowed to int for the dimension.
TfLiteStatus resizeTemporary(TfLiteContext* context, TfLiteTensor* tensor, int64_t count) {
  TfLiteIntArray* size = TfLiteIntArrayCreate(1);
  size->data[0] = static_cast<int>(count);
  return context->ResizeTensor(context, tensor, size);
}

// Sizes the dynamic tensors of a non-constant axis tensor at evaluation.
TfLiteStatus resizeDynamic(TfLiteContext* context, OpContext* op_context, TfLiteTensor* resolved_axis,
                           TfLiteTensor* accumulator) {
  // A dynamic output means the axis tensor was not constant at prepare, so its values can change
  // between invokes and everything derived from them is resized here on each call. The output is
  // resized before the accumulator, whose size is read from it.
  if (!IsDynamicTensor(op_context->output)) return kTfLiteOk;
  TF_LITE_ENSURE_STATUS(resizeTemporary(context, resolved_axis, NumElements(op_context->axis)));
  TF_LITE_ENSURE_STATUS(ResizeOutput(context, op_context));
  if (accumulator != nullptr) TF_LITE_ENSURE_STATUS(ResizeAccumulator(context, op_context, accumulator));
  return kTfLiteOk;
}

// Picks the element type of the accumulator temporary. int32 and int64 both accumulate in int64;
// uint8, int16 and int8 accumulate in int32; float and bool stay unchanged. It returns false for
// any other input type, which fails prepare.
bool accumulatorType(TfLiteType input, TfLiteType* accumulator) {
  switch (input) {
    case kTfLiteFloat32: *accumulator = kTfLiteFloat32; return true;
    case kTfLiteInt32:
    case kTfLiteInt64: *accumulator = kTfLiteInt64; return true;
    case kTfLiteUInt8:
    case kTfLiteInt16:
    case kTfLiteInt8: *accumulator = kTfLiteInt32; return true;
    case kTfLiteBool: *accumulator = kTfLiteBool; return true;
    default: return false;
  }
}

}  // namespace

// Reserves three consecutive tensor indices for the node's temporaries, starting at
// temp_base_index; every prepare attaches them in that order.
void* Init(TfLiteContext* context, const char* /*buffer*/, size_t /*length*/) {
  auto* data = new OpData();
  context->AddTensors(context, 3, &data->temp_base_index);
  return data;
}

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// Serves as the shared prepare for all five reductions: two inputs, one output, an int32 axis, and
// an output type equal to the input type. With a constant axis, the resolved axes and output are
// sized now as arena tensors; otherwise both are made dynamic and resized at each eval by
// resizeDynamic.
TfLiteStatus PrepareMaxMin(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  OpContext op_context(context, node);
  TF_LITE_ENSURE_TYPES_EQ(context, op_context.axis->type, kTfLiteInt32);
  // The kernel writes elements of the input's type.
  TF_LITE_ENSURE_TYPES_EQ(context, op_context.output->type, op_context.input->type);
  auto* data = static_cast<OpData*>(node->user_data);
  // Drops any temporaries array a previous prepare set before attaching the three reserved
  // indices.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(3);
  for (int i = 0; i < 3; ++i) node->temporaries->data[i] = data->temp_base_index + i;

  TfLiteTensor* temp_index = GetTemporary(context, node, 0);
  TfLiteTensor* resolved_axis = GetTemporary(context, node, 1);
  TfLiteTensor* temp_sum = GetTemporary(context, node, 2);
  TF_LITE_ENSURE(context, temp_index != nullptr && resolved_axis != nullptr && temp_sum != nullptr);
  temp_index->type = kTfLiteInt32;
  temp_index->allocation_type = kTfLiteArenaRw;
  // temp_index holds one int per input dimension, which is known at prepare whatever the axis
  // values, so it is sized here in both the constant and dynamic cases.
  TF_LITE_ENSURE_STATUS(resizeTemporary(context, temp_index, NumDimensions(op_context.input)));
  resolved_axis->type = kTfLiteInt32;
  // Any input type that accumulatorType rejects fails prepare here, before the output shape is
  // computed.
  if (!accumulatorType(op_context.input->type, &temp_sum->type)) return kTfLiteError;
  // int16 inputs and outputs must use zero point 0; only their scales may differ.
  if (op_context.input->type == kTfLiteInt16) {
    TF_LITE_ENSURE_EQ(context, op_context.input->params.zero_point, 0);
    TF_LITE_ENSURE_EQ(context, op_context.output->params.zero_point, 0);
  }
  if (isEightBit(op_context.input->type) && !sameQuantization(op_context.input, op_context.output)) {
    // The max and min pick stored values, which then move onto the output's
    // quantization (the mean and sum replace this rescale with their own).
    TF_LITE_ENSURE_STATUS(quantizeRescale(
        context,
        static_cast<double>(op_context.input->params.scale) / static_cast<double>(op_context.output->params.scale),
        data));
  }
  if (IsConstantTensor(op_context.axis)) {
    resolved_axis->allocation_type = kTfLiteArenaRw;
    // resolved_axis gets one slot per axis entry, duplicates included, since ResolveAxis writes at
    // most that many.
    TF_LITE_ENSURE_STATUS(resizeTemporary(context, resolved_axis, NumElements(op_context.axis)));
    return ResizeOutput(context, &op_context);
  }
  SetTensorToDynamic(op_context.output);
  SetTensorToDynamic(resolved_axis);
  return kTfLiteOk;
}

// Runs PrepareMaxMin first, then computes the input-to-output scale multiplier for every uint8,
// int8 and int16 input, even when both share a quantization (the quotient is then 1.0). For 8-bit
// types this overwrites the multiplier PrepareMaxMin may have set, using the same quotient.
TfLiteStatus PrepareMeanSum(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_STATUS(PrepareMaxMin(context, node));
  OpContext op_context(context, node);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteType type = op_context.input->type;
  if (type == kTfLiteUInt8 || type == kTfLiteInt8 || type == kTfLiteInt16) {
    TF_LITE_ENSURE_STATUS(quantizeRescale(
        context,
        static_cast<double>(op_context.input->params.scale) / static_cast<double>(op_context.output->params.scale),
        data));
  }
  // With a constant axis, the accumulator temporary is sized now to the output element count;
  // otherwise it is dynamic and sized in each eval.
  TfLiteTensor* temp_sum = GetTemporary(context, node, 2);
  if (IsConstantTensor(op_context.axis)) {
    temp_sum->allocation_type = kTfLiteArenaRw;
    return ResizeAccumulator(context, &op_context, temp_sum);
  }
  SetTensorToDynamic(temp_sum);
  return kTfLiteOk;
}

namespace {

// The product's rescale: input scale / output scale^(1/n), n input
// elements per output element.
TfLiteStatus prodMultiplier(TfLiteContext* context, OpContext* op_context, OpData* data) {
  const int64_t inputSize = NumElements(op_context->input);
  const int64_t outputSize = NumElements(op_context->output);
  const TfLiteType type = op_context->input->type;
  // Only affine-quantized int8 and int16 inputs with elements on both sides need a multiplier. The
  // others return without touching data, which also keeps the division below from a zero divisor.
  if (op_context->input->quantization.type != kTfLiteAffineQuantization ||
      (type != kTfLiteInt8 && type != kTfLiteInt16) || inputSize == 0 || outputSize == 0) {
    return kTfLiteOk;
  }
  // n comes from integer division of element counts: input [2, 3, 4] reduced to [2, 3] gives 24 /
  // 6 = 4. With input scale 0.5 and output scale 0.0625, the quotient is 0.5 / 0.0625^(1/4) = 0.5
  // / 0.5 = 1.0.
  const double n = static_cast<double>(inputSize / outputSize);
  const double quotient = static_cast<double>(op_context->input->params.scale) /
                          std::pow(static_cast<double>(op_context->output->params.scale), 1.0 / n);
  return quantizeRescale(context, quotient, data);
}

}  // namespace

// With a constant axis the shapes, and so n, are known now, and the multiplier is computed here.
// With a dynamic axis, both the accumulator size and the multiplier wait for EvalQuantizedProd,
// which recomputes them after resizing.
TfLiteStatus PrepareProd(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_STATUS(PrepareMaxMin(context, node));
  OpContext op_context(context, node);
  TfLiteTensor* temp_prod = GetTemporary(context, node, 2);
  if (!IsConstantTensor(op_context.axis)) {
    SetTensorToDynamic(temp_prod);
    return kTfLiteOk;
  }
  TF_LITE_ENSURE_STATUS(prodMultiplier(context, &op_context, static_cast<OpData*>(node->user_data)));
  temp_prod->allocation_type = kTfLiteArenaRw;
  return ResizeAccumulator(context, &op_context, temp_prod);
}

namespace {

// Handles max and min of every type, products without affine quantization, and sums of types other
// than uint8 and int8. It resizes dynamic tensors (no accumulator is passed), then ResolveAxis
// normalises the axis values into resolved_axis and fails on an out-of-range entry. init_value
// seeds the reduction and reducer combines each input element into it.
template <typename T, typename Reducer>
TfLiteStatus EvalReducer(TfLiteContext* context, TfLiteNode* node, OpContext* op_context, T init_value,
                         Reducer reducer) {
  const int64_t num_axis = NumElements(op_context->axis);
  TfLiteTensor* temp_index = GetTemporary(context, node, 0);
  TfLiteTensor* resolved_axis = GetTemporary(context, node, 1);
  TF_LITE_ENSURE_STATUS(resizeDynamic(context, op_context, resolved_axis, nullptr));
  const TfLiteTensor* input = op_context->input;
  int numResolved = 0;
  if (!reference_ops::ResolveAxis(NumDimensions(input), GetTensorData<int>(op_context->axis), num_axis,
                                  GetTensorData<int>(resolved_axis), &numResolved)) {
    return kTfLiteError;
  }
  // When isFullReduction accepts the resolved axes, the parallel routine takes the whole input
  // shape and the output buffer, without output dims or keep_dims. Otherwise ReduceGeneric walks
  // the input using temp_index.
  if (isFullReduction(GetTensorData<int>(resolved_axis), numResolved, NumDimensions(input))) {
    reduceGenericParallel<T>(GetTensorData<T>(input), input->dims->data, input->dims->size,
                             GetTensorData<T>(op_context->output), init_value, reducer, fullReductionSlices(context));
    return kTfLiteOk;
  }
  // The check's text is the reported message: kept on one line.
  // clang-format off
  TF_LITE_ENSURE(context, reference_ops::ReduceGeneric<T>(GetTensorData<T>(input), input->dims->data, input->dims->size, GetTensorData<T>(op_context->output), op_context->output->dims->data, op_context->output->dims->size, GetTensorData<int>(op_context->axis), num_axis, op_context->params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), init_value, reducer));
  // clang-format on
  return kTfLiteOk;
}

// Instantiates Fn for the input's element type. Only these six types evaluate; any other, bool
// included, returns kTfLiteError without a message.
template <template <typename> class Fn>
TfLiteStatus dispatchReducer(TfLiteContext* context, TfLiteNode* node, OpContext* op_context) {
  switch (op_context->input->type) {
    case kTfLiteFloat32: return Fn<float>::run(context, node, op_context);
    case kTfLiteInt32: return Fn<int32_t>::run(context, node, op_context);
    case kTfLiteInt64: return Fn<int64_t>::run(context, node, op_context);
    case kTfLiteUInt8: return Fn<uint8_t>::run(context, node, op_context);
    case kTfLiteInt16: return Fn<int16_t>::run(context, node, op_context);
    case kTfLiteInt8: return Fn<int8_t>::run(context, node, op_context);
    default: return kTfLiteError;
  }
}

// These adapters bind each reducer to its starting value: MAX starts from lowestValue, MIN from
// largestValue, SUM from 0 and PROD from 1.
template <typename T>
struct MaxOf {
  static TfLiteStatus run(TfLiteContext* c, TfLiteNode* n, OpContext* o) {
    return EvalReducer<T>(c, n, o, lowestValue<T>(), MaxReducer());
  }
};
template <typename T>
struct MinOf {
  static TfLiteStatus run(TfLiteContext* c, TfLiteNode* n, OpContext* o) {
    return EvalReducer<T>(c, n, o, largestValue<T>(), MinReducer());
  }
};
template <typename T>
struct SumOf {
  static TfLiteStatus run(TfLiteContext* c, TfLiteNode* n, OpContext* o) {
    return EvalReducer<T>(c, n, o, T(0), SumReducer());
  }
};
template <typename T>
struct ProdOf {
  static TfLiteStatus run(TfLiteContext* c, TfLiteNode* n, OpContext* o) {
    return EvalReducer<T>(c, n, o, T(1), ProdReducer());
  }
};

// Takes the product of affine int8 or int16 values through an int32 accumulator. An input with a
// zero dimension returns with the output unwritten. A dynamic output is resized first and the
// multiplier recomputed afterwards, since n depends on the new element counts.
template <typename T>
TfLiteStatus EvalQuantizedProd(TfLiteContext* context, TfLiteNode* node, OpContext* op_context) {
  auto* data = static_cast<OpData*>(node->user_data);
  const int64_t num_axis = NumElements(op_context->axis);
  TfLiteTensor* temp_index = GetTemporary(context, node, 0);
  TfLiteTensor* resolved_axis = GetTemporary(context, node, 1);
  TfLiteTensor* temp_prod = GetTemporary(context, node, 2);
  const TfLiteTensor* input = op_context->input;
  TfLiteTensor* output = op_context->output;
  if (reference_ops::HasZeroDimension(input->dims->data, input->dims->size)) return kTfLiteOk;
  if (IsDynamicTensor(output)) {
    TF_LITE_ENSURE_STATUS(resizeDynamic(context, op_context, resolved_axis, temp_prod));
    TF_LITE_ENSURE_STATUS(prodMultiplier(context, op_context, data));
  }
  // clang-format off
  TF_LITE_ENSURE(context, reference_ops::QuantizedReduceProd<T>(GetTensorData<T>(input), input->params.zero_point, GetTensorShape(input), GetTensorData<T>(output), output->params.zero_point, GetTensorShape(output), GetTensorData<int>(op_context->axis), num_axis, op_context->params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int32_t>(temp_prod), data->multiplier, data->shift));
  // clang-format on
  return kTfLiteOk;
}

// Writes the mean of no elements: quiet NaN for float and zero bytes for the integer types; any
// other type is an error. memset runs only when there is at least one output element.
TfLiteStatus FillEmptyMeanOutput(TfLiteTensor* output) {
  const int64_t count = NumElements(output);
  switch (output->type) {
    case kTfLiteFloat32: {
      float* out = GetTensorData<float>(output);
      for (int64_t i = 0; i < count; ++i) out[i] = std::numeric_limits<float>::quiet_NaN();
      return kTfLiteOk;
    }
    case kTfLiteInt32:
    case kTfLiteUInt8:
    case kTfLiteInt64:
    case kTfLiteInt16:
    case kTfLiteInt8:
      if (count > 0) std::memset(output->data.raw, 0, output->bytes);
      return kTfLiteOk;
    default: return kTfLiteError;
  }
}

// keep_dims, rank 4 and axes {1, 2} in either order: the mean over H and W.
bool isSpatialMean(const OpContext& op_context, int64_t num_axis) {
  if (!op_context.params->keep_dims || NumDimensions(op_context.input) != 4 || num_axis != 2) return false;
  const int* axis = GetTensorData<int>(op_context.axis);
  return (axis[0] == 1 && axis[1] == 2) || (axis[0] == 2 && axis[1] == 1);
}

// Packs the axis values into MeanParams: the first four entries, with unused slots set to 1, so
// axis {1, 2} gives axis_count 2 and {1, 2, 1, 1}.
MeanParams meanParams(const OpContext& op_context, int64_t num_axis) {
  MeanParams op_params{};
  op_params.axis_count = static_cast<int8_t>(num_axis);
  const int* axis = GetTensorData<int>(op_context.axis);
  for (int i = 0; i < 4; ++i) op_params.axis[i] = static_cast<int16_t>(i < num_axis ? axis[i] : 1);
  return op_params;
}

// Takes one of three routes for a quantized mean. The H and W mean goes to the 4-D routine, where
// uint8 passes both scales and zero points while int8 and int16 pass the multiplier and shift from
// prepare. Otherwise, matching quantization allows a plain mean of stored values, and differing
// quantization goes through QuantizedMeanOrSum with its last argument false, selecting the mean.
template <typename integer_type>
TfLiteStatus EvalQuantizedMean(TfLiteContext* context, TfLiteNode* node, OpContext& op_context, int64_t num_axis,
                               TfLiteTensor* temp_index, TfLiteTensor* resolved_axis, TfLiteTensor* temp_sum) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = op_context.input;
  const MeanParams op_params = meanParams(op_context, num_axis);
  if (isSpatialMean(op_context, num_axis)) {
    if constexpr (std::is_same_v<integer_type, uint8_t>) {
      reference_ops::Mean(op_params, GetTensorShape(input), GetTensorData<uint8_t>(input), input->params.zero_point,
                          input->params.scale, GetTensorShape(op_context.output),
                          GetTensorData<uint8_t>(op_context.output), op_context.output->params.zero_point,
                          op_context.output->params.scale);
    } else {
      reference_integer_ops::Mean(op_params, data->multiplier, data->shift, GetTensorShape(input),
                                  GetTensorData<integer_type>(input), input->params.zero_point,
                                  GetTensorShape(op_context.output), GetTensorData<integer_type>(op_context.output),
                                  op_context.output->params.zero_point);
    }
    return kTfLiteOk;
  }
  // With equal scale s and zero point z, the mean of the real values s*(q - z) is s*(mean q - z),
  // so the mean of stored values is already in the output's quantization.
  if (sameQuantization(input, op_context.output)) {
    // clang-format off
    TF_LITE_ENSURE(context, reference_ops::Mean(GetTensorData<integer_type>(input), input->dims->data, input->dims->size, GetTensorData<integer_type>(op_context.output), op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int>(temp_sum)));
    // clang-format on
    return kTfLiteOk;
  }
  // clang-format off
  TF_LITE_ENSURE(context, reference_ops::QuantizedMeanOrSum<>(GetTensorData<integer_type>(input), input->params.zero_point, input->params.scale, input->dims->data, input->dims->size, GetTensorData<integer_type>(op_context.output), op_context.output->params.zero_point, op_context.output->params.scale, op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int>(temp_sum), false));
  // clang-format on
  return kTfLiteOk;
}

// Moves the stored values a max or min picked onto the output's
// quantization: the pick is the same in real values, since scales are
// positive.
template <typename T>
void requantizeInPlace(const OpData& data, int32_t inputZeroPoint, int32_t outputZeroPoint, T* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t centred = static_cast<int64_t>(values[i]) - inputZeroPoint;
    const int64_t value =
        static_cast<int64_t>(outputZeroPoint) + MultiplyByQuantizedMultiplier(centred, data.multiplier, data.shift);
    values[i] = static_cast<T>(
        std::min<int64_t>(std::max<int64_t>(value, std::numeric_limits<T>::min()), std::numeric_limits<T>::max()));
  }
}

// Acts only on uint8 and int8 outputs whose quantization differs from the input's, using the
// multiplier PrepareMaxMin set for exactly that case; int16 outputs are left as picked.
TfLiteStatus requantizePicked(TfLiteNode* node, const OpContext& op_context) {
  const TfLiteTensor* input = op_context.input;
  TfLiteTensor* output = op_context.output;
  if (!isEightBit(input->type) || sameQuantization(input, output)) return kTfLiteOk;
  const auto& data = *static_cast<const OpData*>(node->user_data);
  if (input->type == kTfLiteUInt8) {
    requantizeInPlace(data, input->params.zero_point, output->params.zero_point, GetTensorData<uint8_t>(output),
                      NumElements(output));
  } else {
    requantizeInPlace(data, input->params.zero_point, output->params.zero_point, GetTensorData<int8_t>(output),
                      NumElements(output));
  }
  return kTfLiteOk;
}

}  // namespace

// The reducer writes stored input values into the output, and requantizePicked then moves them
// onto the output's quantization; the order matters because the rescale reads the picked values.
TfLiteStatus EvalMax(TfLiteContext* context, TfLiteNode* node) {
  OpContext op_context(context, node);
  TF_LITE_ENSURE_STATUS(dispatchReducer<MaxOf>(context, node, &op_context));
  return requantizePicked(node, op_context);
}

TfLiteStatus EvalMin(TfLiteContext* context, TfLiteNode* node) {
  OpContext op_context(context, node);
  TF_LITE_ENSURE_STATUS(dispatchReducer<MinOf>(context, node, &op_context));
  return requantizePicked(node, op_context);
}

// Affine-quantized inputs take the quantized product, which supports only int8 and int16; other
// affine types are logged and rejected. Inputs without affine quantization use the wrapping
// integer or float product.
TfLiteStatus EvalProd(TfLiteContext* context, TfLiteNode* node) {
  OpContext op_context(context, node);
  if (op_context.input->quantization.type == kTfLiteAffineQuantization) {
    switch (op_context.input->type) {
      case kTfLiteInt8: return EvalQuantizedProd<int8_t>(context, node, &op_context);
      case kTfLiteInt16: return EvalQuantizedProd<int16_t>(context, node, &op_context);
      default:
        TF_LITE_KERNEL_LOG(context, "Unsupported quantized data type: %d", static_cast<int>(op_context.input->type));
        return kTfLiteError;
    }
  }
  return dispatchReducer<ProdOf>(context, node, &op_context);
}

TfLiteStatus EvalSum(TfLiteContext* context, TfLiteNode* node) {
  OpContext op_context(context, node);
  const TfLiteType type = op_context.input->type;
  // 8-bit sums add real values: each stored value less the zero point, even
  // when input and output share their quantization.
  if (!isEightBit(type)) return dispatchReducer<SumOf>(context, node, &op_context);
  const int64_t num_axis = NumElements(op_context.axis);
  TfLiteTensor* temp_index = GetTemporary(context, node, 0);
  TfLiteTensor* resolved_axis = GetTemporary(context, node, 1);
  TfLiteTensor* temp_sum = GetTemporary(context, node, 2);
  TF_LITE_ENSURE_STATUS(resizeDynamic(context, &op_context, resolved_axis, temp_sum));
  // Checked after resizing, so an output that the current axis values make empty is seen as empty,
  // and there is then nothing to write.
  if (NumElements(op_context.output) == 0) return kTfLiteOk;
  // The last argument true makes QuantizedMeanOrSum sum instead of averaging, with partial sums
  // held in the int32 accumulator.
  if (type == kTfLiteUInt8) {
    // clang-format off
    TF_LITE_ENSURE(context, reference_ops::QuantizedMeanOrSum<>(GetTensorData<uint8_t>(op_context.input), op_context.input->params.zero_point, op_context.input->params.scale, op_context.input->dims->data, op_context.input->dims->size, GetTensorData<uint8_t>(op_context.output), op_context.output->params.zero_point, op_context.output->params.scale, op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int32_t>(temp_sum), true));
    // clang-format on
    return kTfLiteOk;
  }
  // clang-format off
  TF_LITE_ENSURE(context, reference_ops::QuantizedMeanOrSum<>(GetTensorData<int8_t>(op_context.input), op_context.input->params.zero_point, op_context.input->params.scale, op_context.input->dims->data, op_context.input->dims->size, GetTensorData<int8_t>(op_context.output), op_context.output->params.zero_point, op_context.output->params.scale, op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int32_t>(temp_sum), true));
  // clang-format on
  return kTfLiteOk;
}

// Resizes dynamic tensors, fills the output for an empty input, then dispatches on type. Float has
// a rank-0 copy, the H and W routine, and MeanGeneral with a float accumulator; int32 and int64
// average through int64 accumulators; quantized types go to EvalQuantizedMean.
TfLiteStatus EvalMean(TfLiteContext* context, TfLiteNode* node) {
  OpContext op_context(context, node);
  const int64_t num_axis = NumElements(op_context.axis);
  TfLiteTensor* temp_index = GetTemporary(context, node, 0);
  TfLiteTensor* resolved_axis = GetTemporary(context, node, 1);
  TfLiteTensor* temp_sum = GetTemporary(context, node, 2);
  TF_LITE_ENSURE_STATUS(resizeDynamic(context, &op_context, resolved_axis, temp_sum));
  // Checked after resizing so the output has its final shape: input [0, 3] reduced over axis 0
  // gives three NaNs for float.
  if (NumElements(op_context.input) == 0) return FillEmptyMeanOutput(op_context.output);
  const MeanParams op_params = meanParams(op_context, num_axis);
  switch (op_context.input->type) {
    case kTfLiteFloat32:
      // A rank-0 input holds one element, which is its own mean, and ResizeOutput made the output
      // a scalar.
      if (NumDimensions(op_context.input) == 0) {
        GetTensorData<float>(op_context.output)[0] = GetTensorData<float>(op_context.input)[0];
        return kTfLiteOk;
      }
      if (isSpatialMean(op_context, num_axis)) {
        reference_ops::Mean(op_params, GetTensorShape(op_context.input), GetTensorData<float>(op_context.input),
                            GetTensorShape(op_context.output), GetTensorData<float>(op_context.output));
        return kTfLiteOk;
      }
      // clang-format off
      TF_LITE_ENSURE(context, optimized_ops::MeanGeneral(GetTensorData<float>(op_context.input), op_context.input->dims->data, op_context.input->dims->size, GetTensorData<float>(op_context.output), op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<float>(temp_sum)));
      // clang-format on
      return kTfLiteOk;
    case kTfLiteInt32:
      // clang-format off
      TF_LITE_ENSURE(context, reference_ops::Mean(GetTensorData<int>(op_context.input), op_context.input->dims->data, op_context.input->dims->size, GetTensorData<int>(op_context.output), op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int64_t>(temp_sum)));
      // clang-format on
      return kTfLiteOk;
    case kTfLiteInt64:
      // clang-format off
      TF_LITE_ENSURE(context, reference_ops::Mean(GetTensorData<int64_t>(op_context.input), op_context.input->dims->data, op_context.input->dims->size, GetTensorData<int64_t>(op_context.output), op_context.output->dims->data, op_context.output->dims->size, GetTensorData<int>(op_context.axis), num_axis, op_context.params->keep_dims, GetTensorData<int>(temp_index), GetTensorData<int>(resolved_axis), GetTensorData<int64_t>(temp_sum)));
      // clang-format on
      return kTfLiteOk;
    case kTfLiteUInt8:
      return EvalQuantizedMean<uint8_t>(context, node, op_context, num_axis, temp_index, resolved_axis, temp_sum);
    case kTfLiteInt16:
      return EvalQuantizedMean<int16_t>(context, node, op_context, num_axis, temp_index, resolved_axis, temp_sum);
    case kTfLiteInt8:
      return EvalQuantizedMean<int8_t>(context, node, op_context, num_axis, temp_index, resolved_axis, temp_sum);
    default: return kTfLiteError;
  }
}

}  // namespace reduce

// Each registration is a function-local static, so every call returns the same object. Mean and
// sum share PrepareMeanSum, max and min share PrepareMaxMin, and all five share Init and Free.
TfLiteRegistration* Register_REDUCE_MEAN() {
  static TfLiteRegistration registration = {reduce::Init, reduce::Free, reduce::PrepareMeanSum, reduce::EvalMean};
  return &registration;
}

TfLiteRegistration* Register_REDUCE_SUM() {
  static TfLiteRegistration registration = {reduce::Init, reduce::Free, reduce::PrepareMeanSum, reduce::EvalSum};
  return &registration;
}

TfLiteRegistration* Register_REDUCE_PROD() {
  static TfLiteRegistration registration = {reduce::Init, reduce::Free, reduce::PrepareProd, reduce::EvalProd};
  return &registration;
}

TfLiteRegistration* Register_REDUCE_MAX() {
  static TfLiteRegistration registration = {reduce::Init, reduce::Free, reduce::PrepareMaxMin, reduce::EvalMax};
  return &registration;
}

TfLiteRegistration* Register_REDUCE_MIN() {
  static TfLiteRegistration registration = {reduce::Init, reduce::Free, reduce::PrepareMaxMin, reduce::EvalMin};
  return &registration;
}

}  // namespace tflite::ops::custom
