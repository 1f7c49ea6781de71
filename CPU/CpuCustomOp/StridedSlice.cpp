// Extracts a strided sub-tensor of a tensor of rank 0 to 5. The begin, end
// and stride entries with the five masks are resolved into one record over
// the effective input shape (new axes inserted, the ellipsis expanded);
// the output shape and the copy use the same start and stop rules.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/StridedSlice"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace strided_slice {

// Both Prepare and Eval build this afresh from the node. BuildStridedSliceParams fills
// effective_input_shape, and the output shape and the copy then read it.
struct StridedSliceContext {
  StridedSliceContext(TfLiteContext* context, TfLiteNode* node) {
    params = static_cast<const StridedSliceParams*>(node->builtin_data);
    input = GetInput(context, node, 0);
    begin = GetInput(context, node, 1);
    end = GetInput(context, node, 2);
    strides = GetInput(context, node, 3);
    output = GetOutput(context, node, 0);
    // With a missing input the rank stays 0. Prepare refuses null tensors right after constructing
    // the context.
    input_dims = input != nullptr ? NumDimensions(input) : 0;
  }
  const StridedSliceParams* params = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* begin = nullptr;
  const TfLiteTensor* end = nullptr;
  const TfLiteTensor* strides = nullptr;
  TfLiteTensor* output = nullptr;
  RuntimeShape effective_input_shape;
  int input_dims = 0;
};

namespace {

// An index outside 0..31 reads as an unset bit, so the shift is never negative or too wide.
bool bit(int32_t mask, int index) { return index >= 0 && index < 32 && ((mask >> index) & 1) != 0; }

// Reads entry k through memcpy, which makes no alignment assumption about the raw buffer. Callers
// keep k below readableEntries.
int32_t entry(const TfLiteTensor* tensor, int k) {
  int32_t value = 0;
  std::memcpy(&value, tensor->data.raw + sizeof(int32_t) * k, sizeof value);
  return value;
}

// Entries of a begin, end or strides tensor that can be read.
int64_t readableEntries(const TfLiteTensor* tensor) {
  // The count is capped by both the element count and the buffer's bytes, so a buffer shorter than
  // its shape limits what can be read.
  if (tensor->data.raw == nullptr) return 0;
  const int64_t byBytes = static_cast<int64_t>(tensor->bytes / sizeof(int32_t));
  return std::min<int64_t>(NumElements(tensor), byBytes);
}

}  // namespace

// Fills `op_params` and the context's effective input shape. Refuses (after
// reporting) what cannot be walked: more than five effective dimensions,
// an ellipsis with more entries than dimensions, end or strides shorter
// than begin.
TfLiteStatus BuildStridedSliceParams(TfLiteContext* context, StridedSliceContext* op_context,
                                     tflite::StridedSliceParams* op_params) {
  const StridedSliceParams& p = *op_context->params;
  // The length of begin sets how many entries are read. End and strides must offer at least as
  // many.
  const int begin_count = SizeOfDimension(op_context->begin, 0);
  TF_LITE_ENSURE(context, readableEntries(op_context->begin) >= begin_count);
  TF_LITE_ENSURE(context, readableEntries(op_context->end) >= begin_count);
  TF_LITE_ENSURE(context, readableEntries(op_context->strides) >= begin_count);
  int added = 0;
  // A bit set in both masks counts as an ellipsis, not a new axis. Example: input rank 3, two
  // entries, new_axis_mask 0b01 gives added=1 and effective rank 4.
  for (int k = 0; k < begin_count && k < 32; ++k) {
    if (bit(p.new_axis_mask, k) && !bit(p.ellipsis_mask, k)) ++added;
  }
  const int effective_rank = op_context->input_dims + added;
  if (effective_rank > kLayoutMaxDims) {
    TF_LITE_KERNEL_LOG(context, "%s StridedSlice op only supports up to 5D output including added axis.",
                       TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  enum class Kind : uint8_t { Entry, Ellipsis, NewAxis };
  Kind kind[kLayoutMaxDims] = {};
  // If it stays at effective_rank, there is no ellipsis.
  int ellipsis_start = effective_rank;
  int expanded = 0;
  // This first pass labels each effective axis. The ellipsis spans effective_rank - begin_count +
  // 1 axes. Example: rank 4, two entries, ellipsis at 0 gives ellipsis_end=min(0+1+4-2,4)=3. Axes
  // 0..2 become ellipsis, expanded=2, and axis 3 maps to entry 1.
  for (int i = 0; i < effective_rank;) {
    if (bit(p.ellipsis_mask, i)) {
      const int ellipsis_end = std::min(i + 1 + effective_rank - begin_count, effective_rank);
      // This happens exactly when begin_count exceeds effective_rank.
      if (ellipsis_end <= i) {
        TF_LITE_KERNEL_LOG(context, "%s The ellipsis at %d has more entries (%d) than dimensions (%d).",
                           TF_LITE_SOURCE_FILE, i, begin_count, effective_rank);
        return kTfLiteError;
      }
      ellipsis_start = i;
      expanded = ellipsis_end - i - 1;
      for (int j = i; j < ellipsis_end; ++j) kind[j] = Kind::Ellipsis;
      i = ellipsis_end;
    } else {
      const int k = i - expanded;
      // Subtracting the axes the ellipsis added recovers the entry index. The new-axis mask is
      // tested at that entry index.
      kind[i] = k < begin_count && bit(p.new_axis_mask, k) ? Kind::NewAxis : Kind::Entry;
      ++i;
    }
  }
  *op_params = tflite::StridedSliceParams{};
  // The effective shape is built here: input dims in place, with 1 for each inserted axis.
  std::vector<int32_t> dims(static_cast<size_t>(effective_rank));
  int new_axes = 0;
  int offset = 0;
  // This second pass fills the params. source_dim trails i by the new axes seen so far, so it
  // names the input axis being sliced.
  for (int i = 0; i < effective_rank; ++i) {
    // This is the mask bit of effective axis i. effective_rank is at most kLayoutMaxDims, so the
    // shift stays small.
    const int16_t here = static_cast<int16_t>(1 << i);
    const int source_dim = i - new_axes;
    if (kind[i] != Kind::NewAxis && (source_dim < 0 || source_dim >= op_context->input_dims)) {
      TF_LITE_KERNEL_LOG(context, "%s The masks name more dimensions than the input has.", TF_LITE_SOURCE_FILE);
      return kTfLiteError;
    }
    // Ellipsis, new and trailing axes keep stride 1; only axes backed by an entry overwrite it.
    op_params->strides[i] = 1;
    if (kind[i] == Kind::Ellipsis) {
      // On the last ellipsis axis, offset ends equal to expanded, so later axes read entry i -
      // expanded, as in the first pass.
      offset = std::max(i - ellipsis_start, 0);
      // Setting both masks makes the slice take the whole dimension.
      op_params->begin_mask |= here;
      op_params->end_mask |= here;
      dims[i] = SizeOfDimension(op_context->input, source_dim);
    } else if (kind[i] == Kind::NewAxis) {
      // The range [0,1) over the inserted size-1 axis keeps its one element. Counting it keeps
      // source_dim aligned.
      op_params->start_indices[i] = 0;
      op_params->stop_indices[i] = 1;
      dims[i] = 1;
      ++new_axes;
    } else if (i < begin_count + expanded) {
      const int k = i - offset;
      op_params->start_indices[i] = entry(op_context->begin, k);
      op_params->stop_indices[i] = entry(op_context->end, k);
      op_params->strides[i] = entry(op_context->strides, k);
      if (bit(p.begin_mask, k)) op_params->begin_mask |= here;
      if (bit(p.end_mask, k)) op_params->end_mask |= here;
      if (bit(p.shrink_axis_mask, k)) op_params->shrink_axis_mask |= here;
      dims[i] = SizeOfDimension(op_context->input, source_dim);
    } else {
      op_params->begin_mask |= here;
      op_params->end_mask |= here;
      dims[i] = SizeOfDimension(op_context->input, source_dim);
    }
  }
  op_params->start_indices_count = static_cast<int8_t>(effective_rank);
  op_params->stop_indices_count = static_cast<int8_t>(effective_rank);
  op_params->strides_count = static_cast<int8_t>(effective_rank);
  op_context->effective_input_shape.ReplaceWith(effective_rank, dims.data());
  return kTfLiteOk;
}

// Computes the output shape from the same params and start/stop helpers that Eval uses. Axes are
// walked from last to first and inserted at the front, so order is kept. Shrunk axes are dropped.
// Example: start 2, stop 8, stride 3 selects indices 2 and 5, an extent of 2.
TfLiteStatus ResizeOutputTensor(TfLiteContext* context, StridedSliceContext* op_context) {
  tflite::StridedSliceParams op_params{};
  TF_LITE_ENSURE_STATUS(BuildStridedSliceParams(context, op_context, &op_params));
  const RuntimeShape& shape = op_context->effective_input_shape;
  const int rank = shape.DimensionsCount();
  std::vector<int> output_shape;
  for (int idx = rank - 1; idx >= 0; --idx) {
    const int32_t stride = op_params.strides[idx];
    // A zero stride is refused before the start and stop helpers run on this axis.
    if (stride == 0) {
      TF_LITE_KERNEL_LOG(context, "%s stride value has to be non-zero", TF_LITE_SOURCE_FILE);
      return kTfLiteError;
    }
    const int start = tflite::strided_slice::StartForAxis(op_params, shape, idx);
    const int stop = tflite::strided_slice::StopForAxis(op_params, shape, idx, start);
    const bool shrink = (op_params.shrink_axis_mask & (1 << idx)) != 0;
    if (shrink && (start < 0 || start >= shape.Dims(idx))) {
      // The one element a shrunk axis keeps must exist.
      TF_LITE_KERNEL_LOG(context, "%s Shrunk axis %d begins at %d, outside its extent %d.", TF_LITE_SOURCE_FILE, idx,
                         start, shape.Dims(idx));
      return kTfLiteError;
    }
    if (!shrink) output_shape.insert(output_shape.begin(), tflite::strided_slice::ExtentForAxis(start, stop, stride));
  }
  // If every axis is shrunk, the output has rank 0. ResizeTensor takes ownership of the array.
  TfLiteIntArray* dims = TfLiteIntArrayCreate(static_cast<int>(output_shape.size()));
  for (size_t i = 0; i < output_shape.size(); ++i) dims->data[i] = output_shape[i];
  return context->ResizeTensor(context, op_context->output, dims);
}

// Validates counts, ranks and types. With begin, end and strides all constant, the output shape is
// fixed here. Otherwise the output is marked dynamic and Eval resizes it on each run.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 4);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  StridedSliceContext op_context(context, node);
  TF_LITE_ENSURE(context, op_context.params != nullptr && op_context.input != nullptr && op_context.begin != nullptr &&
                              op_context.end != nullptr && op_context.strides != nullptr &&
                              op_context.output != nullptr);
  TF_LITE_ENSURE_EQ(context, NumDimensions(op_context.begin), 1);
  TF_LITE_ENSURE_EQ(context, NumDimensions(op_context.end), 1);
  TF_LITE_ENSURE_EQ(context, NumDimensions(op_context.strides), 1);
  TF_LITE_ENSURE_EQ(context, op_context.input->type, op_context.output->type);
  TF_LITE_ENSURE_EQ(context, op_context.begin->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, op_context.end->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, op_context.strides->type, kTfLiteInt32);
  // This limits only the input's own rank; BuildStridedSliceParams checks the rank after new axes
  // are added.
  if (op_context.input_dims > 5) {
    TF_LITE_KERNEL_LOG(context, "%s StridedSlice op only supports 1D-5D input arrays.", TF_LITE_SOURCE_FILE);
    return kTfLiteError;
  }
  if (IsConstantTensor(op_context.begin) && IsConstantTensor(op_context.end) && IsConstantTensor(op_context.strides)) {
    return ResizeOutputTensor(context, &op_context);
  }
  SetTensorToDynamic(op_context.output);
  return kTfLiteOk;
}

// There is no per-node storage, so the params are rebuilt on every execution.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  StridedSliceContext op_context(context, node);
  if (IsDynamicTensor(op_context.output)) TF_LITE_ENSURE_STATUS(ResizeOutputTensor(context, &op_context));
  tflite::StridedSliceParams op_params{};
  TF_LITE_ENSURE_STATUS(BuildStridedSliceParams(context, &op_context, &op_params));
  const TfLiteType type = op_context.input->type;
  const bool known = type == kTfLiteFloat32 || type == kTfLiteInt32 || type == kTfLiteUInt8 || type == kTfLiteInt64 ||
                     type == kTfLiteInt8;
  if (!known) {
    TF_LITE_KERNEL_LOG(context, "Type %d is currently not supported by StridedSlice.", static_cast<int>(type));
    return kTfLiteError;
  }
  // An empty output needs no copy, and the input may then hold no data.
  if (NumElements(op_context.output) == 0) return kTfLiteOk;
  size_t width = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, type, &width));
  // Elements are copied as words of the type's width, so for example int8 and uint8 share one
  // instantiation.
  layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    reference_ops::StridedSlice(op_params, op_context.effective_input_shape, GetTensorData<Word>(op_context.input),
                                GetTensorShape(op_context.output), GetTensorData<Word>(op_context.output));
  });
  return kTfLiteOk;
}

}  // namespace strided_slice

TfLiteRegistration* Register_STRIDED_SLICE() {
  // No Init or Free, because the op keeps no per-node state.
  static TfLiteRegistration r = {nullptr, nullptr, strided_slice::Prepare, strided_slice::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
