/*
 * Normalizes a float32 or uint8 tensor over the axes listed in input 0: it subtracts each group's
 * mean, divides by the square root of its variance plus epsilon, then applies the optional gamma
 * and beta. Prepare turns the axis list into per-axis flags in OpData. It also sizes two float
 * temporaries, shaped like the input with each normalized axis set to 1, which hold one mean and
 * one variance per group. Evaluation works on float data: uint8 tensors are dequantized into
 * vectors first, and the result is requantized with the scales Prepare stored. normalize takes the
 * threaded row-by-row path when exactly one distinct axis is normalized and parallelism is
 * allowed, and the general coordinate walk otherwise.
 */
#include "CPU/CpuCustomOp/LayerNorm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/layerNorm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace layerNorm {

// Per-node state that Prepare writes and evaluation only reads. The flag arrays are indexed by
// input axis. Entries past the input's rank stay normalized 0 and kept 1, and the loops in this
// file stop at the rank. meanIndex and varianceIndex start at -1 so that the first Prepare creates
// the temporaries and later ones reuse them.
struct OpData {
  uint8_t normalized[kMaxNormalizationRank] = {};  // 1 where axis k is normalized
  uint8_t kept[kMaxNormalizationRank] = {};        // the complement
  int32_t meanIndex = -1;
  int32_t varianceIndex = -1;
  float inputScale = 0, outputScale = 0;
  int32_t inputZeroPoint = 0, outputZeroPoint = 0;
  float gammaScale = 0, betaScale = 0;
  int32_t gammaZeroPoint = 0, betaZeroPoint = 0;
  // Counts distinct axes: a list such as {1, 1} sets one flag and gives 1, so it still qualifies
  // for the single-axis path.
  int32_t normalizedCount = 0;  // distinct normalized axes
};

namespace {

// Gathers the parameters and tensors by slot: the axis list at 0, the data at 1, and the optional
// gamma and beta at 2 and 3. Prepare and evaluate each build one afresh.
struct OpContext {
  OpContext(TfLiteContext* context, TfLiteNode* node)
      : params(static_cast<const LayerNormParams*>(node->builtin_data)),
        axis(GetInput(context, node, 0)),
        input(GetInput(context, node, 1)),
        gamma(GetOptionalInputTensor(context, node, 2)),
        beta(GetOptionalInputTensor(context, node, 3)),
        output(GetOutput(context, node, 0)) {}
  const LayerNormParams* params;
  const TfLiteTensor* axis;
  const TfLiteTensor* input;
  const TfLiteTensor* gamma;
  const TfLiteTensor* beta;
  TfLiteTensor* output;
};

// The float operands of one normalization (the uint8 path's dequantized
// copies, or the tensors' own data).
struct FloatOperands {
  const float* input;
  const float* gamma;  // null when absent
  const float* beta;   // null when absent
  float* output;
  // dims and rank are the input's; the output has the same shape, as Prepare requires.
  const int* dims;
  int rank;
  const int* axes;  // the list as given, for gamma's and beta's layout
  int axisCount;
  float epsilon;
};

// Requires gamma or beta to have the input's type, one dimension per entry of the axis list, and
// dimension k equal to the input's size along axes[k]. Example: input [2,3,4] with axes {2,0}
// needs an affine shape [4,2]. rankText only names the tensor in the error report.
TfLiteStatus checkAffine(TfLiteContext* context, const TfLiteTensor* affine, const char* rankText,
                         const TfLiteTensor* input, const TfLiteTensor* axis) {
  const int axisCount = static_cast<int>(NumElements(axis));
  TF_LITE_ENSURE_TYPES_EQ(context, affine->type, input->type);
  if (NumDimensions(affine) != axisCount) {
    internal::ReportIntsNotEqual(context, TF_LITE_SOURCE_FILE, __LINE__, rankText, "NumElements(opContext.axis)",
                                 NumDimensions(affine), axisCount);
    return kTfLiteError;
  }
  const int* axes = GetTensorData<int>(axis);
  for (int idx = 0; idx < axisCount; ++idx) {
    TF_LITE_ENSURE_EQ(context, affine->dims->data[idx], input->dims->data[axes[idx]]);
  }
  return kTfLiteOk;
}

// Creates one context tensor and stores its index, unless an earlier Prepare already did, so
// repeated Prepare calls do not grow the context's tensor list.
TfLiteStatus addTemporary(TfLiteContext* context, int32_t& index) {
  if (index != -1) return kTfLiteOk;  // made by an earlier prepare: reused
  int first = -1;
  TF_LITE_ENSURE_STATUS(context->AddTensors(context, 1, &first));
  index = first;
  return kTfLiteOk;
}

// Row-major index of an element's position over the normalized axes in
// list order (gamma's and beta's layout).
int64_t affineIndex(const FloatOperands& op, const int* index) {
  // Example: dims [2,3,4], axes {2,0}, element coordinates (1,2,3): p becomes 3, then 3*2 + 1 = 7,
  // the element at row 3, column 1 of a [4,2] gamma.
  int64_t p = 0;
  for (int k = 0; k < op.axisCount; ++k) p = p * op.dims[op.axes[k]] + index[op.axes[k]];
  return p;
}

// With epsilon above 0 the divisor stays positive even when a group's variance is 0.
float normalizeOne(float x, float mean, float variance, float epsilon) {
  return (x - mean) / std::sqrt(variance + epsilon);
}

// Any set of normalized axes, on the caller's thread.
void NormalizeAnyAxes(const FloatOperands& op, const OpData& data, float* mean, float* variance, int64_t slots) {
  // Accumulates each slot's sums into mean and variance, which momentsFromSums converts to
  // moments; each slot covers total / slots elements. Example: input [2,3,4] normalized over axis
  // 1 has 8 slots of 3 elements.
  sumsOverKeptAxes(op.input, op.dims, op.rank, data.normalized, mean, variance, slots);
  int64_t total = 1;
  for (int i = 0; i < op.rank; ++i) total *= op.dims[i];
  momentsFromSums(mean, variance, slots, static_cast<float>(total) / static_cast<float>(slots), true);
  int index[kMaxNormalizationRank] = {};
  // Visits elements in row-major order while index holds their coordinates. The odometer step at
  // the loop's end moves the last axis fastest, so position and index stay in step.
  for (int64_t position = 0; position < total; ++position) {
    int64_t slot = 0;
    for (int i = 0; i < op.rank; ++i) {
      // The slot is the row-major position over the kept axes alone, which is the layout of the
      // temporaries. Example: dims [2,3,4] normalized over axis 1, coordinates (1,2,3): slot = 1*4
      // + 3 = 7.
      if (data.kept[i]) slot = slot * op.dims[i] + index[i];
    }
    float y = normalizeOne(op.input[position], mean[slot], variance[slot], op.epsilon);
    // gamma and beta are indexed by the normalized coordinates in list order, not by the slot.
    if (op.gamma != nullptr) y = op.gamma[affineIndex(op, index)] * y;
    if (op.beta != nullptr) y = op.beta[affineIndex(op, index)] + y;
    op.output[position] = y;
    for (int i = op.rank - 1; i >= 0; --i) {
      if (++index[i] < op.dims[i]) break;
      index[i] = 0;
    }
  }
}

// Moves axis `from` of a row-major tensor to position `to`, the other axes
// keeping their order.
void moveAxis(const float* input, const int* dims, int rank, int from, int to, float* output) {
  // perm[i] names the input axis that becomes output axis i. It lists the other axes in order,
  // then shifts them right from `to` to make room for `from`. Example: rank 3, from 0, to 2 gives
  // {1,2,0}; from 2, to 0 gives {2,0,1}.
  int perm[kMaxNormalizationRank];
  int n = 0;
  for (int i = 0; i < rank; ++i) {
    if (i != from) perm[n++] = i;
  }
  for (int i = rank - 1; i > to; --i) perm[i] = perm[i - 1];
  perm[to] = from;
  int64_t inStrides[kMaxNormalizationRank];
  int64_t stride = 1;
  // Row-major strides of the input. The loop leaves stride equal to the element count, which
  // bounds the copy below.
  for (int i = rank - 1; i >= 0; --i) {
    inStrides[i] = stride;
    stride *= dims[i];
  }
  int outDims[kMaxNormalizationRank];
  for (int i = 0; i < rank; ++i) outDims[i] = dims[perm[i]];
  int index[kMaxNormalizationRank] = {};
  for (int64_t position = 0; position < stride; ++position) {
    int64_t source = 0;
    // A gather: each output position reads the input at the same coordinates, using the input
    // stride of the axis that perm places there.
    for (int i = 0; i < rank; ++i) source += index[i] * inStrides[perm[i]];
    output[position] = input[source];
    for (int i = rank - 1; i >= 0; --i) {
      if (++index[i] < outDims[i]) break;
      index[i] = 0;
    }
  }
}

// One normalized axis: rows of that axis, split over the worker threads.
// Each row is summed in element order whatever the split.
void NormalizeOneAxis(const FloatOperands& op, const OpData& data, float* mean, float* variance) {
  // Picks the flagged axis. Callers reach this only with normalizedCount 1, and Prepare keeps
  // every axis below the rank, so exactly one flag is set here.
  int axis = 0;
  for (int i = 0; i < op.rank; ++i) {
    if (data.normalized[i]) axis = i;
  }
  int64_t total = 1;
  for (int i = 0; i < op.rank; ++i) total *= op.dims[i];
  // Rows must be contiguous. Unless the axis is already last, it is moved there in a copy,
  // normalized into a second copy, and moved back. The other axes keep their order, so row r
  // matches slot r of the temporaries.
  const bool transposed = axis != op.rank - 1;
  std::vector<float> moved, result;
  const float* rows = op.input;
  float* out = op.output;
  if (transposed) {
    moved.resize(static_cast<size_t>(total));
    result.resize(static_cast<size_t>(total));
    moveAxis(op.input, op.dims, op.rank, axis, op.rank - 1, moved.data());
    rows = moved.data();
    out = result.data();
  }
  const int64_t width = op.dims[axis];
  // total divides evenly by width. rowCount is at least 1 because evaluate returns early on an
  // empty input.
  const int64_t rowCount = total / width;
  const int32_t workers = parallelWorkerCount();
  // At most four blocks per worker and never more blocks than rows, so no block is empty.
  const int32_t blocks = static_cast<int32_t>(std::min<int64_t>(rowCount, int64_t{4} * workers));
  auto rowRange = [&](int32_t block, int64_t& first, int64_t& last) {
    // Integer splitting makes block sizes differ by at most one row. Example: 10 rows in 4 blocks
    // give [0,2), [2,5), [5,7), [7,10).
    first = rowCount * block / blocks;
    last = rowCount * (block + 1) / blocks;
  };
  // One task per block of rows: each row's statistics, then its outputs.
  runParallel(blocks, [&](int32_t block) {
    int64_t first = 0, last = 0;
    rowRange(block, first, last);
    for (int64_t r = first; r < last; ++r) {
      const float* row = rows + r * width;
      float sum = 0, sumSquares = 0;
      for (int64_t i = 0; i < width; ++i) {
        sum += row[i];
        sumSquares += row[i] * row[i];
      }
      // The row's sum and sum of squares go into its slots; momentsFromSums over width elements
      // then replaces them in place with mean and variance.
      mean[r] = sum;
      variance[r] = sumSquares;
      momentsFromSums(&mean[r], &variance[r], 1, static_cast<float>(width), true);
      float* outRow = out + r * width;
      // The same divisor normalizeOne computes, taken once per row.
      const float deviation = std::sqrt(variance[r] + op.epsilon);
      for (int64_t i = 0; i < width; ++i) {
        float y = (row[i] - mean[r]) / deviation;
        // With one normalized axis, gamma and beta hold width values indexed by position along the
        // row.
        if (op.gamma != nullptr) y = op.gamma[i] * y;
        if (op.beta != nullptr) y = op.beta[i] + y;
        outRow[i] = y;
      }
    }
  });
  if (transposed) {
    // movedDims is the shape of result: the kept dimensions in order, followed by the normalized
    // one. moveAxis returns that last axis to its place in op.output.
    int movedDims[kMaxNormalizationRank];
    int n = 0;
    for (int i = 0; i < op.rank; ++i) {
      if (i != axis) movedDims[n++] = op.dims[i];
    }
    movedDims[n] = op.dims[axis];
    moveAxis(result.data(), movedDims, op.rank, op.rank - 1, axis, op.output);
  }
}

void normalize(const FloatOperands& op, const OpData& data, float* mean, float* variance, int64_t slots,
               bool parallel) {
  if (parallel && data.normalizedCount == 1) {
    NormalizeOneAxis(op, data, mean, variance);
  } else {
    NormalizeAnyAxes(op, data, mean, variance, slots);
  }
}

// The parallel flag is honored only for float32; the uint8 branch always passes true. Input and
// output share a shape, so count also sizes the uint8 output copy.
TfLiteStatus evaluate(TfLiteContext* context, TfLiteNode* node, bool parallel) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  OpContext op(context, node);
  const int64_t count = NumElements(op.input);
  if (count == 0) return kTfLiteOk;  // nothing to normalize, nothing written
  TfLiteTensor* mean = GetTemporary(context, node, 0);
  TfLiteTensor* variance = GetTemporary(context, node, 1);
  FloatOperands operands{nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         op.input->dims->data,
                         op.input->dims->size,
                         GetTensorData<int>(op.axis),
                         static_cast<int>(NumElements(op.axis)),
                         op.params->epsilon};
  // The product of the kept dimensions, taken from the temporary's shape set in Prepare.
  const int64_t slots = NumElements(mean);
  if (op.input->type == kTfLiteFloat32) {
    operands.input = GetTensorData<float>(op.input);
    // GetTensorData yields null for an absent optional tensor, which turns off the gamma or beta
    // step.
    operands.gamma = GetTensorData<float>(op.gamma);
    operands.beta = GetTensorData<float>(op.beta);
    operands.output = GetTensorData<float>(op.output);
    normalize(operands, *data, GetTensorData<float>(mean), GetTensorData<float>(variance), slots, parallel);
    return kTfLiteOk;
  }
  if (op.input->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unsupported input tensor type for LayerNorm");
    return kTfLiteError;
  }
  // uint8: a float round trip; one normalized axis takes the row path.
  std::vector<float> input(static_cast<size_t>(count)), output(static_cast<size_t>(count)), gamma, beta;
  // Dequantizes with the zero points and scales Prepare stored; those for gamma and beta are set
  // there only when the tensors exist and are uint8.
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(op.input), count, input.data(), data->inputZeroPoint, data->inputScale);
  if (op.gamma != nullptr) {
    gamma.resize(static_cast<size_t>(NumElements(op.gamma)));
    dequantizeUint8ToFloat(GetTensorData<uint8_t>(op.gamma), NumElements(op.gamma), gamma.data(), data->gammaZeroPoint,
                           data->gammaScale);
    operands.gamma = gamma.data();
  }
  if (op.beta != nullptr) {
    beta.resize(static_cast<size_t>(NumElements(op.beta)));
    dequantizeUint8ToFloat(GetTensorData<uint8_t>(op.beta), NumElements(op.beta), beta.data(), data->betaZeroPoint,
                           data->betaScale);
    operands.beta = beta.data();
  }
  operands.input = input.data();
  operands.output = output.data();
  normalize(operands, *data, GetTensorData<float>(mean), GetTensorData<float>(variance), slots, true);
  // The float result goes back to uint8 with the output's own scale and zero point.
  requantizeToUint8(output.data(), count, GetTensorData<uint8_t>(op.output), data->outputZeroPoint, data->outputScale);
  return kTfLiteOk;
}

}  // namespace

// Each node owns one OpData, which Free deletes.
void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  // Inputs 2 and 3 are optional, so 2 to 4 inputs are accepted.
  TF_LITE_ENSURE(context, NumInputs(node) == 2 || NumInputs(node) == 3 || NumInputs(node) == 4);
  TF_LITE_ENSURE(context, NumOutputs(node) == 1);
  auto* data = static_cast<OpData*>(node->user_data);
  OpContext opContext(context, node);
  TF_LITE_ENSURE(context, opContext.axis != nullptr && opContext.input != nullptr && opContext.output != nullptr);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.axis->type, kTfLiteInt32);
  TF_LITE_ENSURE_TYPES_EQ(context, opContext.output->type, opContext.input->type);
  const TfLiteIntArray* inputDims = opContext.input->dims;
  const TfLiteIntArray* outputDims = opContext.output->dims;
  const int inputNumDims = NumDimensions(opContext.input);
  TF_LITE_ENSURE_EQ(context, inputNumDims, NumDimensions(opContext.output));
  // The output must already have the input's shape; Prepare does not resize it.
  TF_LITE_ENSURE(context, TfLiteIntArrayEqual(inputDims, outputDims));
  TF_LITE_ENSURE_EQ(context, NumDimensions(opContext.axis), 1);
  TF_LITE_ENSURE(context, NumDimensions(opContext.axis) <= inputNumDims);
  // The axis flags and index counters cover kMaxNormalizationRank axes.
  TF_LITE_ENSURE(context, inputNumDims <= kMaxNormalizationRank);

  // Reset so that a repeated Prepare with a different axis list leaves no stale flag.
  std::fill(std::begin(data->normalized), std::end(data->normalized), 0);
  const int* axis = GetTensorData<int>(opContext.axis);
  for (int64_t i = 0; i < NumElements(opContext.axis); ++i) {
    const int actualAxis = axis[i];
    // Axes count from 0; a negative or out-of-range entry fails Prepare.
    TF_LITE_ENSURE(context, actualAxis >= 0 && actualAxis < inputNumDims);
    data->normalized[actualAxis] = 1;
  }
  data->normalizedCount = 0;
  for (int k = 0; k < kMaxNormalizationRank; ++k) {
    data->kept[k] = data->normalized[k] ? 0 : 1;
    data->normalizedCount += data->normalized[k];
  }

  // Quantization parameters are copied now so that evaluation reads them from OpData alone.
  if (opContext.input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, opContext.input, "input"));
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, opContext.output, "output"));
    data->inputScale = opContext.input->params.scale;
    data->inputZeroPoint = opContext.input->params.zero_point;
    data->outputScale = opContext.output->params.scale;
    data->outputZeroPoint = opContext.output->params.zero_point;
    if (opContext.gamma != nullptr && opContext.gamma->type == kTfLiteUInt8) {
      TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, opContext.gamma, "gamma"));
      data->gammaScale = opContext.gamma->params.scale;
      data->gammaZeroPoint = opContext.gamma->params.zero_point;
    }
    if (opContext.beta != nullptr && opContext.beta->type == kTfLiteUInt8) {
      TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, opContext.beta, "beta"));
      data->betaScale = opContext.beta->params.scale;
      data->betaZeroPoint = opContext.beta->params.zero_point;
    }
  }
  // Gamma and beta are read as the input's type: another type is refused.
  if (opContext.gamma != nullptr) {
    TF_LITE_ENSURE_STATUS(
        checkAffine(context, opContext.gamma, "NumDimensions(opContext.gamma)", opContext.input, opContext.axis));
  }
  if (opContext.beta != nullptr) {
    TF_LITE_ENSURE_STATUS(
        checkAffine(context, opContext.beta, "NumDimensions(opContext.beta)", opContext.input, opContext.axis));
  }

  TF_LITE_ENSURE_STATUS(addTemporary(context, data->meanIndex));
  TF_LITE_ENSURE_STATUS(addTemporary(context, data->varianceIndex));
  // Rebuilt on every Prepare from the stored indices: mean at 0 and variance at 1, the order
  // evaluate reads them in.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(2);
  node->temporaries->data[0] = data->meanIndex;
  node->temporaries->data[1] = data->varianceIndex;
  for (int t = 0; t < 2; ++t) {
    TfLiteTensor* temporary = GetTemporary(context, node, t);
    TF_LITE_ENSURE(context, temporary != nullptr);
    temporary->type = kTfLiteFloat32;
    temporary->allocation_type = kTfLiteArenaRw;
    TfLiteIntArray* statistics = TfLiteIntArrayCreate(inputNumDims);
    // Each statistics tensor keeps the kept dimensions and has 1 for each normalized one. Example:
    // input [2,3,4] normalized over axis 2 gives [2,3,1], which is 6 slots.
    for (int k = 0; k < inputNumDims; ++k) statistics->data[k] = data->normalized[k] ? 1 : inputDims->data[k];
    TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, temporary, statistics));
  }
  return kTfLiteOk;
}

// Eval always uses the general path for float32; EvalParallel lets a single axis use the row path.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) { return evaluate(context, node, false); }

TfLiteStatus EvalParallel(TfLiteContext* context, TfLiteNode* node) { return evaluate(context, node, true); }

}  // namespace layerNorm

TfLiteRegistration* Register_LAYERNORM() {
  // Both records share Init, Free and Prepare and differ only in the evaluate function.
  static TfLiteRegistration registration = {layerNorm::Init, layerNorm::Free, layerNorm::Prepare, layerNorm::Eval};
  return &registration;
}

TfLiteRegistration* Register_LAYERNORM_PARALLEL() {
  static TfLiteRegistration registration = {layerNorm::Init, layerNorm::Free, layerNorm::Prepare,
                                            layerNorm::EvalParallel};
  return &registration;
}

}  // namespace tflite::ops::custom
