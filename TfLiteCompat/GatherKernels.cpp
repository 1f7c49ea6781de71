// Gather and gather-nd: both copy whole slices of the input as bytes, so
// any element type with a size is served; every position is checked
// before the first byte is written.
#include <cstdint>
#include <cstring>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/GatherKernels"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {

namespace {

// The three tensors both gather ops use: input 0, the int32 positions (input 1, the index tuples
// for gather_nd) and output 0. fetch fills them.
struct GatherTensors {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* positions = nullptr;
  TfLiteTensor* output = nullptr;
};

// Needs exactly two inputs and one output. It returns the first failing status, so any tensor
// pointer after the one that failed stays null.
TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, GatherTensors* t) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t->input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &t->positions));
  return GetOutputSafe(context, node, 0, &t->output);
}

// The kernels copy elements as raw bytes, so the input only needs a fixed element size from
// GetSizeOfType. Strings are rejected because their elements have no fixed size. The output must
// have the input's type, and `op` only names the operation in the log.
TfLiteStatus checkTypes(TfLiteContext* context, const GatherTensors& t, const char* op) {
  if (t.positions->type != kTfLiteInt32) {
    TF_LITE_KERNEL_LOG(context, "Positions of type '%s' are not supported by %s.", TfLiteTypeGetName(t.positions->type),
                       op);
    return kTfLiteError;
  }
  size_t bytes = 0;
  if (t.input->type == kTfLiteString || GetSizeOfType(context, t.input->type, &bytes) != kTfLiteOk) {
    TF_LITE_KERNEL_LOG(context, "Type '%s' is not supported by %s.", TfLiteTypeGetName(t.input->type), op);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_TYPES_EQ(context, t.output->type, t.input->type);
  return kTfLiteOk;
}

// Product of the extents in [from, to), taken in 64 bits; an empty range gives 1. For example,
// dims {2,3,4} with from 1 and to 3 gives 12.
int64_t product(const TfLiteIntArray* dims, int from, int to) {
  int64_t n = 1;
  for (int d = from; d < to; ++d) n *= dims->data[d];
  return n;
}

namespace gather {

// The axis and batch dimensions counted from the front, within the ranks.
TfLiteStatus resolve(TfLiteContext* context, const GatherTensors& t, const TfLiteGatherParams* params, int* axis,
                     int* batchDims) {
  // A negative axis counts from the input's rank: axis -1 with rank 3 becomes 2. A negative
  // batch_dims counts from the positions' rank in the same way. The batch dimensions must come
  // before the axis, and the leading extents of input and positions must match one for one.
  const int rank = NumDimensions(t.input);
  const int positionsRank = NumDimensions(t.positions);
  *axis = params->axis < 0 ? params->axis + rank : params->axis;
  TF_LITE_ENSURE(context, 0 <= *axis && *axis < rank);
  *batchDims = params->batch_dims < 0 ? params->batch_dims + positionsRank : params->batch_dims;
  TF_LITE_ENSURE(context, 0 <= *batchDims && *batchDims <= positionsRank);
  TF_LITE_ENSURE(context, *batchDims <= *axis);
  for (int d = 0; d < *batchDims; ++d) TF_LITE_ENSURE_EQ(context, t.input->dims->data[d], t.positions->dims->data[d]);
  return kTfLiteOk;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  GatherTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  TF_LITE_ENSURE_STATUS(checkTypes(context, t, "gather"));
  int axis = 0, batchDims = 0;
  TF_LITE_ENSURE_STATUS(
      resolve(context, t, static_cast<const TfLiteGatherParams*>(node->builtin_data), &axis, &batchDims));
  // input[:axis] + positions[batch_dims:] + input[axis + 1:]
  const int rank = NumDimensions(t.input);
  const int positionsRank = NumDimensions(t.positions);
  // Output rank is rank + positionsRank - 1 - batchDims. Input [2,5,7], positions [2,3], axis 1
  // and batch_dims 1 give [2] + [3] + [7] = [2,3,7], of rank 3.
  TfLiteIntArray* dims = TfLiteIntArrayCreate(rank + positionsRank - 1 - batchDims);
  int j = 0;
  for (int d = 0; d < axis; ++d) dims->data[j++] = t.input->dims->data[d];
  for (int d = batchDims; d < positionsRank; ++d) dims->data[j++] = t.positions->dims->data[d];
  for (int d = axis + 1; d < rank; ++d) dims->data[j++] = t.input->dims->data[d];
  return context->ResizeTensor(context, t.output, dims);
}

// No per-node state is kept between Prepare and Eval, so Eval repeats the fetch, the type checks
// and the axis resolution.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  GatherTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  TF_LITE_ENSURE_STATUS(checkTypes(context, t, "gather"));
  int axis = 0, batchDims = 0;
  TF_LITE_ENSURE_STATUS(
      resolve(context, t, static_cast<const TfLiteGatherParams*>(node->builtin_data), &axis, &batchDims));
  const TfLiteIntArray* in = t.input->dims;
  // The input is viewed as [batches, outer, axisSize, inner], and coords is how many positions
  // each batch holds. For the shape above: batches 2, outer 1, axisSize 5, inner 7, coords 3.
  const int64_t batches = product(in, 0, batchDims);
  const int64_t outer = product(in, batchDims, axis);
  const int64_t axisSize = in->data[axis];
  const int64_t inner = product(in, axis + 1, in->size);
  const int64_t coords = product(t.positions->dims, batchDims, t.positions->dims->size);
  const int32_t* positions = GetTensorData<int32_t>(t.positions);
  const int64_t count = NumElements(t.positions);
  // Every position is checked before any copy, so an out-of-range position leaves the output
  // untouched.
  for (int64_t i = 0; i < count; ++i) {
    if (positions[i] < 0 || positions[i] >= axisSize) {
      TF_LITE_KERNEL_LOG(context, "Gather position %d at %lld is out of range [0, %lld).", positions[i],
                         static_cast<long long>(i), static_cast<long long>(axisSize));
      return kTfLiteError;
    }
  }
  size_t elementBytes = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, t.input->type, &elementBytes));
  const size_t sliceBytes = static_cast<size_t>(inner) * elementBytes;
  // Nothing is copied when a slice has no bytes or the output has no elements, so memcpy never
  // sees the data pointer of an empty tensor.
  if (sliceBytes == 0 || NumElements(t.output) == 0) return kTfLiteOk;
  const auto* source = GetTensorData<uint8_t>(t.input);
  auto* target = GetTensorData<uint8_t>(t.output);
  for (int64_t b = 0; b < batches; ++b) {
    for (int64_t o = 0; o < outer; ++o) {
      for (int64_t c = 0; c < coords; ++c) {
        // With the shapes above, b = 1, c = 2 and positions[5] = 4: from = ((1*1+0)*5+4)*7 = 63
        // and to = ((1*1+0)*3+2)*7 = 35, so elements 63..69 go to 35..41.
        const int64_t from = ((b * outer + o) * axisSize + positions[b * coords + c]) * inner;
        const int64_t to = ((b * outer + o) * coords + c) * inner;
        std::memcpy(target + to * elementBytes, source + from * elementBytes, sliceBytes);
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace gather

namespace gather_nd {

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  GatherTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  TF_LITE_ENSURE_STATUS(checkTypes(context, t, "gather_nd"));
  const int rank = NumDimensions(t.input);
  const int indicesRank = NumDimensions(t.positions);
  TF_LITE_ENSURE(context, rank >= 1);
  TF_LITE_ENSURE(context, indicesRank >= 1);
  // The last extent of the indices is the length of each index tuple. Input [4,5,6] with indices
  // [3,2] gives tuples of length 2 and an output of [3] + [6] = [3,6].
  const int tupleLength = t.positions->dims->data[indicesRank - 1];
  TF_LITE_ENSURE(context, tupleLength <= rank);
  // indices[:-1] + input[tupleLength:]
  TfLiteIntArray* dims = TfLiteIntArrayCreate(indicesRank - 1 + rank - tupleLength);
  int j = 0;
  for (int d = 0; d < indicesRank - 1; ++d) dims->data[j++] = t.positions->dims->data[d];
  for (int d = tupleLength; d < rank; ++d) dims->data[j++] = t.input->dims->data[d];
  return context->ResizeTensor(context, t.output, dims);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  GatherTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  TF_LITE_ENSURE_STATUS(checkTypes(context, t, "gather_nd"));
  const TfLiteIntArray* in = t.input->dims;
  const int indicesRank = NumDimensions(t.positions);
  const int tupleLength = t.positions->dims->data[indicesRank - 1];
  // Checked again here because Eval does not rely on Prepare having run on the same shapes.
  TF_LITE_ENSURE(context, tupleLength <= in->size);
  // tuples is the product of all index extents but the last. slice is the element count of one
  // gathered slice, the product of the input extents after the tuple.
  const int64_t tuples = product(t.positions->dims, 0, indicesRank - 1);
  const int64_t slice = product(in, tupleLength, in->size);
  const int32_t* indices = GetTensorData<int32_t>(t.positions);
  for (int64_t i = 0; i < tuples; ++i) {
    for (int k = 0; k < tupleLength; ++k) {
      const int32_t v = indices[i * tupleLength + k];
      // Component k of a tuple is checked against input extent k, for all tuples before anything
      // is copied.
      if (v < 0 || v >= in->data[k]) {
        TF_LITE_KERNEL_LOG(context, "gather_nd index %d of tuple %lld is out of range [0, %d).", v,
                           static_cast<long long>(i), in->data[k]);
        return kTfLiteError;
      }
    }
  }
  size_t elementBytes = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, t.input->type, &elementBytes));
  if (slice == 0 || tuples == 0) return kTfLiteOk;
  const auto* source = GetTensorData<uint8_t>(t.input);
  auto* target = GetTensorData<uint8_t>(t.output);
  for (int64_t i = 0; i < tuples; ++i) {
    int64_t from = 0;
    // The tuple is flattened in row-major order. For input [4,5,6] and tuple (2,3): from = 2*5+3 =
    // 13, so the slice starts at element 13*6 = 78.
    for (int k = 0; k < tupleLength; ++k) from = from * in->data[k] + indices[i * tupleLength + k];
    std::memcpy(target + i * slice * elementBytes, source + from * slice * elementBytes,
                static_cast<size_t>(slice) * elementBytes);
  }
  return kTfLiteOk;
}

}  // namespace gather_nd

}  // namespace

TfLiteRegistration* Register_GATHER() {
  // A single static record serves every node. Only the prepare and eval entries are set; the first
  // two entries stay null.
  static TfLiteRegistration r = {nullptr, nullptr, gather::Prepare, gather::Eval};
  return &r;
}

TfLiteRegistration* Register_GATHER_ND() {
  static TfLiteRegistration r = {nullptr, nullptr, gather_nd::Prepare, gather_nd::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
