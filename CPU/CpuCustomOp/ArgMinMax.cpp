/*
 * Writes, for each position across the other dimensions, the index of the largest or smallest
 * element along one axis, as int32 or int64. Prepare checks the counts, the index type and the
 * input type. It then sizes the output at once when the axis tensor is constant, or marks it
 * dynamic so Eval sizes it after reading the axis. Eval normalizes the axis, then dispatches on
 * the output index type and the input element type to one templated scan; int32 inputs flagged
 * unsigned are read as uint32. ArgMax and ArgMin share Prepare and differ only in the template
 * flag of Eval.
 */
#include "CPU/CpuCustomOp/ArgMinMax.hpp"

#include <cstdint>

#include "TfLiteCompat/KernelUtil.hpp"

// The source name given to the check helpers and logs in this file.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/arg_min_max"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace arg_min_max {

namespace {

int64_t axisValue(const TfLiteTensor* axis) {
  // Only the first element is read; Prepare requires exactly one element of int32 or int64.
  return axis->type == kTfLiteInt64 ? GetTensorData<int64_t>(axis)[0] : GetTensorData<int32_t>(axis)[0];
}

// The axis counted from the front; an axis outside [-rank, rank), or one
// along an empty dimension (which has no extremum), is reported.
TfLiteStatus normalizedAxis(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* axisTensor,
                            int* axis) {
  const int rank = NumDimensions(input);
  int64_t value = axisValue(axisTensor);
  // Example: for rank 3, values -3 through 2 pass, and -1 becomes axis 2.
  if (value < -rank || value >= rank) {
    TF_LITE_KERNEL_LOG(context, "Axis %lld is out of range [-%d, %d).", static_cast<long long>(value), rank, rank);
    return kTfLiteError;
  }
  if (value < 0) value += rank;
  *axis = static_cast<int>(value);
  // The scan reads line[0], so the axis dimension must hold at least one element.
  TF_LITE_ENSURE(context, SizeOfDimension(input, *axis) > 0);
  return kTfLiteOk;
}

TfLiteStatus resizeOutput(TfLiteContext* context, const TfLiteTensor* input, int axis, bool keepDims,
                          TfLiteTensor* output) {
  const int rank = NumDimensions(input);
  // Example: input [2, 3, 4] with axis 1 gives [2, 4], or [2, 1, 4] with keepDims; a rank-1 input
  // without keepDims gives rank 0.
  TfLiteIntArray* dims = TfLiteIntArrayCreate(keepDims ? rank : rank - 1);
  int j = 0;
  for (int d = 0; d < rank; ++d) {
    if (d != axis) {
      dims->data[j++] = input->dims->data[d];
    } else if (keepDims) {
      dims->data[j++] = 1;
    }
  }
  return context->ResizeTensor(context, output, dims);
}

template <typename T, typename Index, bool Max>
void argMinMax(const T* input, const RuntimeShape& shape, int axis, Index* output) {
  // Element (o, k, i) sits at o*n*inner + k*inner + i, and the output at o*inner + i. Example: [2,
  // 3, 4] with axis 1 gives outer 2, n 3, inner 4.
  int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= shape.Dims(d);
  for (int d = axis + 1; d < shape.DimensionsCount(); ++d) inner *= shape.Dims(d);
  const int64_t n = shape.Dims(axis);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t i = 0; i < inner; ++i) {
      const T* line = input + o * n * inner + i;
      T best = line[0];
      Index bestIndex = 0;
      // Starts at 1 because best already holds line[0]; if that element is NaN, every comparison
      // is false and index 0 is kept.
      for (int64_t k = 1; k < n; ++k) {
        const T candidate = line[k * inner];
        // Strict comparisons: ties keep the lowest index and a NaN never wins.
        const bool better = Max ? candidate > best : candidate < best;
        if (better) {
          best = candidate;
          bestIndex = static_cast<Index>(k);
        }
      }
      output[o * inner + i] = bestIndex;
    }
  }
}

template <bool Max, typename Index>
bool dispatchInput(const TfLiteTensor* input, bool unsignedInput, int axis, Index* out) {
  const RuntimeShape shape = GetTensorShape(input);
  // The unsigned flag is tested before the switch, which would otherwise take the signed int32
  // case; the flag has no effect on other types.
  if (input->type == kTfLiteInt32 && unsignedInput) {
    argMinMax<uint32_t, Index, Max>(GetTensorData<uint32_t>(input), shape, axis, out);
    return true;
  }
  switch (input->type) {
    case kTfLiteFloat32: argMinMax<float, Index, Max>(GetTensorData<float>(input), shape, axis, out); return true;
    case kTfLiteInt32: argMinMax<int32_t, Index, Max>(GetTensorData<int32_t>(input), shape, axis, out); return true;
    case kTfLiteUInt8: argMinMax<uint8_t, Index, Max>(GetTensorData<uint8_t>(input), shape, axis, out); return true;
    case kTfLiteInt8: argMinMax<int8_t, Index, Max>(GetTensorData<int8_t>(input), shape, axis, out); return true;
    // Eval logs unsupported input types when this returns false.
    default: return false;
  }
}

template <bool Max>
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* axisTensor = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &axisTensor));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const auto* params = static_cast<const ArgMinMaxParams*>(node->builtin_data);
  int axis = 0;
  TF_LITE_ENSURE_STATUS(normalizedAxis(context, input, axisTensor, &axis));
  // The output is dynamic only when the axis was not constant in Prepare; otherwise Prepare
  // already sized it.
  if (IsDynamicTensor(output)) TF_LITE_ENSURE_STATUS(resizeOutput(context, input, axis, params->keepDims, output));
  bool served = false;
  // Prepare matched output->type to params->outputType, so these are the only two types the output
  // can have.
  if (output->type == kTfLiteInt32) {
    served = dispatchInput<Max>(input, params->unsignedInput, axis, GetTensorData<int32_t>(output));
  } else if (output->type == kTfLiteInt64) {
    served = dispatchInput<Max>(input, params->unsignedInput, axis, GetTensorData<int64_t>(output));
  } else {
    TF_LITE_KERNEL_LOG(context, "Only int32 and int64 are supported currently, got %s.",
                       TfLiteTypeGetName(output->type));
    return kTfLiteError;
  }
  if (!served) {
    TF_LITE_KERNEL_LOG(context, "Only float32, uint8, int8 and int32 are supported currently, got %s.",
                       TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* axis = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &axis));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  // Exactly one axis value, read later by axisValue.
  TF_LITE_ENSURE_EQ(context, NumElements(axis), 1);
  TF_LITE_ENSURE(context, axis->type == kTfLiteInt32 || axis->type == kTfLiteInt64);
  const auto* params = static_cast<const ArgMinMaxParams*>(node->builtin_data);
  if (params->outputType != kTfLiteInt32 && params->outputType != kTfLiteInt64) {
    TF_LITE_KERNEL_LOG(context, "Unknown index output data type: %d", params->outputType);
    return kTfLiteError;
  }
  // The output's buffer was made for its declared type.
  TF_LITE_ENSURE_EQ(context, output->type, static_cast<TfLiteType>(params->outputType));
  switch (input->type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt8:
    case kTfLiteInt8: break;
    default:
      TF_LITE_KERNEL_LOG(context, "Unknown input type: %d, only float32 and int types are supported", input->type);
      return kTfLiteError;
  }
  // Rank 0 would leave no valid axis in [-rank, rank).
  TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
  // A non-constant axis is validated only in Eval, where the output is resized as well.
  if (!IsConstantTensor(axis)) {
    SetTensorToDynamic(output);
    return kTfLiteOk;
  }
  int normalized = 0;
  TF_LITE_ENSURE_STATUS(normalizedAxis(context, input, axis, &normalized));
  return resizeOutput(context, input, normalized, params->keepDims, output);
}

// ArgMax and ArgMin differ only in the strict comparison chosen by the template flag.
TfLiteStatus EvalArgMax(TfLiteContext* context, TfLiteNode* node) { return Eval<true>(context, node); }
TfLiteStatus EvalArgMin(TfLiteContext* context, TfLiteNode* node) { return Eval<false>(context, node); }

}  // namespace arg_min_max

TfLiteRegistration* Register_ARG_MAX() {
  // No Init or Free: the kernel keeps no user_data, and its settings come from builtin_data.
  static TfLiteRegistration r = {nullptr, nullptr, arg_min_max::Prepare, arg_min_max::EvalArgMax};
  return &r;
}

TfLiteRegistration* Register_ARG_MIN() {
  static TfLiteRegistration r = {nullptr, nullptr, arg_min_max::Prepare, arg_min_max::EvalArgMin};
  return &r;
}

}  // namespace tflite::ops::custom
