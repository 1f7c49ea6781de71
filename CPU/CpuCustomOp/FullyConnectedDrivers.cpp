/*
 * Drives the CPU fully connected products over worker threads: float weights in 1 x 4 sparse
 * blocks split by batch, element-wise sparse float weights, shuffled uint8 weights into int16
 * split by output rows, and the hybrid product of float input against 8-bit weights, dense or in 1
 * x 16 sparse blocks. The hybrid path quantizes each batch of input to int8, folds the filter
 * scale into the per-batch scaling factors, and removes the input offset through per-row weight
 * sums when quantization is asymmetric. For sparse hybrid filters, a byte ledger in a node
 * temporary is filled once from the CSR metadata before the batch tasks start. Row sums are also
 * written before the tasks start, and each task reads them. Each task writes only its own batch or
 * row slice of the shared output and scratch tensors.
 */
#include "CPU/CpuCustomOp/FullyConnectedDrivers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/TensorUtils.hpp"

namespace tflite::ops::custom::fully_connected {

namespace {

// Block widths of the sparse formats: 1 x 4 float blocks, 1 x 16 8-bit
// blocks of the hybrid product (one byte per block index in the ledger).
constexpr int kFloatBlock = 4;
// A ledger block index times this width gives the block's first column in a batch's quantized
// input.
constexpr int kHybridBlock = 16;
// The shuffled format's blocks: 4 output rows by 16 accumulation columns.
constexpr int kShuffledRows = 4;
// Within each 4 x 16 block, the shuffled weights are read row after row, 16 values per row.
constexpr int kShuffledColumns = 16;
// A shuffled slice is worth a thread from this many multiply-accumulates.
constexpr int64_t kShuffledMinWorkPerTask = 65536;

// Runs every task of the list, item i running task i, on the worker threads.
template <typename TaskType>
void runTasks(std::vector<TaskType>& tasks) {
  // The callers keep their task vectors as locals and drop them right after this call, so every
  // task must have finished when runParallel returns.
  runParallel(static_cast<int32_t>(tasks.size()), [&tasks](int32_t i) { tasks[static_cast<size_t>(i)].Run(); });
}

// Every output dimension but the last counts as batches: an output of [2, 3, 10] gives 6 batches
// of 10 units.
int batchesOf(const RuntimeShape& outputShape) {
  return FlatSizeSkipDim(outputShape, outputShape.DimensionsCount() - 1);
}

// Clamps to the fused activation range: with a range of [0, 6], 7.5 becomes 6 and -1 becomes 0.
float clampFloat(float v, const tflite::FullyConnectedParams& params) {
  return std::min(std::max(v, params.float_activation_min), params.float_activation_max);
}

// One batch range of the 1 x 4 sparse float product. It holds references to the caller's sparsity,
// params and shapes, which stay alive because runTasks finishes inside sparseWeight1x4Parallel.
// Ranges do not overlap, so tasks never write the same output row.
class SparseWeight1x4Task final : public ruy::Task {
public:
  SparseWeight1x4Task(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                      const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                      const float* weights, const float* bias, const RuntimeShape& outputShape, float* output,
                      int batchStart, int batchEnd)
      : sparsity_(sparsity),
        params_(params),
        inputShape_(inputShape),
        input_(input),
        weightsShape_(weightsShape),
        weights_(weights),
        bias_(bias),
        outputShape_(outputShape),
        output_(output),
        batchStart_(batchStart),
        batchEnd_(batchEnd) {}

  void Run() override {
    sparseWeight1x4Impl(sparsity_, params_, inputShape_, input_, weightsShape_, weights_, bias_, outputShape_, output_,
                        batchStart_, batchEnd_);
  }

private:
  const TfLiteSparsity& sparsity_;
  const tflite::FullyConnectedParams& params_;
  const RuntimeShape& inputShape_;
  const float* input_;
  const RuntimeShape& weightsShape_;
  const float* weights_;
  const float* bias_;
  const RuntimeShape& outputShape_;
  float* output_;
  int batchStart_;
  int batchEnd_;
};

// One slice of output rows of the shuffled product. The caller passes weight, bias and output
// pointers already moved to the slice's first row.
class ShuffledWorkerTask final : public ruy::Task {
public:
  ShuffledWorkerTask(const uint8_t* workspace, const int8_t* weights, int batches, int rows, int outputStride,
                     int accumDepth, const int32_t* bias, int32_t multiplier, int shift, int16_t* output)
      : workspace_(workspace),
        weights_(weights),
        batches_(batches),
        rows_(rows),
        outputStride_(outputStride),
        accumDepth_(accumDepth),
        bias_(bias),
        multiplier_(multiplier),
        shift_(shift),
        output_(output) {}

  void Run() override {
    shuffledWorker(workspace_, weights_, batches_, rows_, outputStride_, accumDepth_, bias_, multiplier_, shift_,
                   output_);
  }

private:
  const uint8_t* workspace_;
  const int8_t* weights_;
  int batches_;
  int rows_;
  // Distance between the output rows of two batches: the full output depth, not the slice's row
  // count.
  int outputStride_;
  int accumDepth_;
  const int32_t* bias_;
  int32_t multiplier_;
  int shift_;
  int16_t* output_;
};

// Saturates instead of wrapping: 40000 becomes 32767 and -40000 becomes -32768.
int16_t saturateToInt16(int32_t acc) { return static_cast<int16_t>(std::max(-32768, std::min(32767, acc))); }

// The real weight of a stored 8-bit filter value.
template <typename T>
int32_t weightOf(T stored, int32_t zeroPoint) {
  // For example, a uint8 value of 200 with zero point 128 is a weight of 72.
  return static_cast<int32_t>(stored) - zeroPoint;
}

// Sums each row's real weights by walking the ledger: a count byte per row, then that many index
// bytes. The filter holds 16 values per stored block, back to back. A row with two blocks sums 32
// weights. The asymmetric input offset is removed through these sums.
template <typename T>
void sparseRowSums(const T* filter, int32_t zeroPoint, const uint8_t* ledger, int rows, int32_t* rowSums) {
  for (int row = 0; row < rows; ++row) {
    int32_t sum = 0;
    const int blocks = *ledger++;
    // Only the block count matters for the sum, so each index byte is stepped over unread.
    for (int i = 0; i < blocks; ++i, ++ledger) {
      for (int c = 0; c < kHybridBlock; ++c) sum += weightOf(*filter++, zeroPoint);
    }
    rowSums[row] = sum;
  }
}

// result[b][row] += scale[b] × Σ over the row's ledger blocks of weight ×
// quantized input.
template <typename T>
void sparseLedgerProduct(const T* filter, int32_t zeroPoint, const uint8_t* ledger, int rows, int columns,
                         const int8_t* vectors, const float* scalingFactors, int batches, float* result) {
  // The quantized input holds batches rows of columns values, so each batch starts columns further
  // on.
  for (int b = 0; b < batches; ++b, vectors += columns) {
    // Every batch walks the ledger and the filter again from their start.
    const uint8_t* ledgerPtr = ledger;
    const T* rowPtr = filter;
    for (int row = 0; row < rows; ++row) {
      int32_t dot = 0;
      const int blocks = *ledgerPtr++;
      for (int i = 0; i < blocks; ++i) {
        // Block index 3 reads columns 48 to 63 of this batch's quantized input.
        const int8_t* block = vectors + static_cast<int64_t>(*ledgerPtr++) * kHybridBlock;
        for (int c = 0; c < kHybridBlock; ++c) dot += weightOf(*rowPtr++, zeroPoint) * block[c];
      }
      // Adds to the bias and offset correction already in the output, which is batch-major with
      // rows values per batch.
      result[static_cast<int64_t>(b) * rows + row] += static_cast<float>(dot) * scalingFactors[b];
    }
  }
}

// Runs one task's batches [thread_start, thread_end). Input, output, scaling factors, offsets and
// quantized input are all moved to the range's first batch, so concurrent tasks write disjoint
// slices. The ledger and row sums are shared and only read here.
template <typename T>
void sparseHybridRun(const SparseHybridFullyConnectedTask& task) {
  const TfLiteTensor* filter = task.filter;
  const int inputDepth = SizeOfDimension(filter, 1);
  const int outputDepth = SizeOfDimension(filter, 0);
  const int batches = task.thread_end - task.thread_start;
  const int64_t start = task.thread_start;
  const float* input = GetTensorData<float>(task.input) + start * inputDepth;
  float* output = GetTensorData<float>(task.output) + start * outputDepth;
  const int64_t outputCount = static_cast<int64_t>(batches) * outputDepth;
  // The output is seeded with the bias, or with zeros, because the offset correction and the
  // ledger product add into it.
  if (task.bias != nullptr) {
    const float* bias = GetTensorData<float>(task.bias);
    for (int b = 0; b < batches; ++b)
      std::copy(bias, bias + outputDepth, output + static_cast<int64_t>(b) * outputDepth);
  } else {
    std::fill_n(output, outputCount, 0.0f);
  }
  const TfLiteFusedActivation activation = task.params->activation;
  // An all-zero input adds nothing to the product, so quantization is skipped and only the
  // activation is applied to the bias.
  if (tensor_utils::IsZeroVector(input, static_cast<int64_t>(batches) * inputDepth)) {
    tensor_utils::ApplyActivationToVector(output, outputCount, activation, output);
    return;
  }
  const bool asymmetric = task.params->asymmetric_quantize_inputs;
  float* scalingFactors = GetTensorData<float>(task.scaling_factors) + start;
  int32_t* inputOffsets = GetTensorData<int32_t>(task.input_offsets) + start;
  const int32_t* rowSums = GetTensorData<int32_t>(task.row_sums);
  auto* quantized = reinterpret_cast<int8_t*>(task.input_quantized->data.raw) + start * inputDepth;
  tensor_utils::BatchQuantizeFloats(input, batches, inputDepth, quantized, scalingFactors, inputOffsets, asymmetric);
  // Folding the filter scale in lets one multiply per row turn the integer dot product into a
  // float.
  for (int b = 0; b < batches; ++b) scalingFactors[b] *= filter->params.scale;
  // For asymmetric quantization the code removes scale × input offset × row weight sum from every
  // unit of the batch.
  if (asymmetric) {
    float* out = output;
    for (int b = 0; b < batches; ++b) {
      const float scaledZeroPoint = scalingFactors[b] * static_cast<float>(inputOffsets[b]);
      for (int row = 0; row < outputDepth; ++row) *out++ -= scaledZeroPoint * static_cast<float>(rowSums[row]);
    }
  }
  // The ledger was filled by sparseHybridParallel before any task started.
  const TfLiteTensor* ledger = &task.context->tensors[task.node->temporaries->data[kLedger]];
  sparseLedgerProduct(GetTensorData<T>(filter), filter->params.zero_point, GetTensorData<uint8_t>(ledger), outputDepth,
                      inputDepth, quantized, scalingFactors, batches, output);
  tensor_utils::ApplyActivationToVector(output, outputCount, activation, output);
}

// Fills the ledger from the filter's CSR metadata: per row its block count,
// then one byte per block index. Prepare has checked that every count and
// index fits a byte.
void fillLedger(const TfLiteSparsity& sparsity, int rows, uint8_t* ledger) {
  const int* segments = sparsity.dim_metadata[1].array_segments->data;
  const int* indices = sparsity.dim_metadata[1].array_indices->data;
  // Segments {0, 2, 3} and indices {1, 4, 0} give the bytes 2, 1, 4, 1, 0.
  for (int row = 0; row < rows; ++row) {
    *ledger++ = static_cast<uint8_t>(segments[row + 1] - segments[row]);
    for (int i = segments[row]; i < segments[row + 1]; ++i) *ledger++ = static_cast<uint8_t>(indices[i]);
  }
}

// Columns of one int32 partial dot product: 65536 products of at most
// 255 × 128 stay below 2^31.
constexpr int kDotChunk = 65536;

// Σ w[c] × q[c], exact: int32 partial sums over chunks, added in 64 bits.
template <typename T>
int64_t dotProduct(const T* w, const int8_t* q, int columns) {
  // Columns = 150000 gives chunks of 65536, 65536 and 18928 columns; each chunk's int32 sum is
  // widened before it is added.
  int64_t total = 0;
  for (int start = 0; start < columns; start += kDotChunk) {
    const int end = std::min(columns, start + kDotChunk);
    int32_t dot = 0;
    for (int c = start; c < end; ++c) dot += static_cast<int32_t>(w[c]) * static_cast<int32_t>(q[c]);
    total += dot;
  }
  return total;
}

// Dense hybrid product of one range of filter rows for every batch:
// result += (Σ weight × quantized input) × scaling factor, the input
// offset's share removed through the row sums when the input was quantized
// asymmetrically. The integer sums are exact.
template <typename T>
void denseHybridRows(const T* filter, int32_t zeroPoint, int rows, int columns, const int8_t* quantized,
                     const float* scalingFactors, const int32_t* inputOffsets, const int32_t* rowSums, int batches,
                     int rowStart, int rowEnd, float* result) {
  // Each batch is quantized once and then reused by every row of this range.
  for (int b = 0; b < batches; ++b) {
    const int8_t* q = quantized + static_cast<int64_t>(b) * columns;
    int64_t inputSum = 0;
    // The dot product uses stored values, so Σ (w − z) × q is formed as Σ w × q − z × Σ q; Σ q is
    // needed only when z is not 0.
    if (zeroPoint != 0) {
      for (int c = 0; c < columns; ++c) inputSum += q[c];
    }
    for (int row = rowStart; row < rowEnd; ++row) {
      int64_t dot = dotProduct(filter + static_cast<int64_t>(row) * columns, q, columns) - zeroPoint * inputSum;
      // inputOffsets is null for symmetric quantization. The row sums already have the zero point
      // removed, which matches the corrected dot product.
      if (inputOffsets != nullptr) dot -= static_cast<int64_t>(rowSums[row]) * inputOffsets[b];
      result[static_cast<int64_t>(b) * rows + row] += static_cast<float>(dot) * scalingFactors[b];
    }
  }
}

// Sums every row's real weights, zero point removed, for the asymmetric input correction.
template <typename T>
void denseRowSums(const T* filter, int32_t zeroPoint, int rows, int columns, int32_t* rowSums) {
  for (int row = 0; row < rows; ++row) {
    const T* w = filter + static_cast<int64_t>(row) * columns;
    int32_t sum = 0;
    for (int c = 0; c < columns; ++c) sum += weightOf(w[c], zeroPoint);
    rowSums[row] = sum;
  }
}

// Filter rows per work item of the dense hybrid product, and the size below
// which it stays on the calling thread.
constexpr int kHybridRowsPerItem = 16;
// Compared with batches × units × input size: one batch of 64 units over 512 inputs is 32768, so
// it stays on the calling thread.
constexpr int64_t kHybridSerialWork = 1 << 16;

// Quantizes every batch of input once, then runs the rows in items of 16, each across every batch.
// Items write disjoint row ranges of each batch's output row, so they can run at once. The
// activation is applied after all items are done.
template <typename T>
TfLiteStatus denseHybrid(TfLiteContext* context, const ops::custom::FullyConnectedParams* params,
                         FullyConnectedOpData* data, const TfLiteTensor* input, const TfLiteTensor* filter,
                         const TfLiteTensor* bias, TfLiteTensor* inputQuantized, TfLiteTensor* scalingFactors,
                         TfLiteTensor* accumScratch, TfLiteTensor* rowSums, TfLiteTensor* inputOffsets,
                         TfLiteTensor* output) {
  (void)context;
  const int inputSize = SizeOfDimension(filter, 1);
  const int numUnits = SizeOfDimension(filter, 0);
  // An input of [2, 5, 8] against an input size of 8 gives 10 batches.
  const int batches = static_cast<int>(NumElements(input) / inputSize);
  const int64_t outputCount = static_cast<int64_t>(batches) * numUnits;
  float* out = GetTensorData<float>(output);
  if (bias != nullptr) {
    const float* b = GetTensorData<float>(bias);
    for (int r = 0; r < batches; ++r) std::copy(b, b + numUnits, out + static_cast<int64_t>(r) * numUnits);
  } else {
    std::fill_n(out, outputCount, 0.0f);
  }
  const float* in = GetTensorData<float>(input);
  if (tensor_utils::IsZeroVector(in, static_cast<int64_t>(batches) * inputSize)) {
    tensor_utils::ApplyActivationToVector(out, outputCount, params->activation, out);
    return kTfLiteOk;
  }
  const bool asymmetric = params->asymmetric_quantize_inputs;
  auto* quantized = reinterpret_cast<int8_t*>(inputQuantized->data.raw);
  float* factors = GetTensorData<float>(scalingFactors);
  int32_t* offsets = GetTensorData<int32_t>(inputOffsets);
  tensor_utils::BatchQuantizeFloats(in, batches, inputSize, quantized, factors, offsets, asymmetric);
  // Each batch's factor now turns an integer dot product straight into the float result.
  for (int b = 0; b < batches; ++b) factors[b] *= filter->params.scale;
  const T* weights = GetTensorData<T>(filter);
  const int32_t zeroPoint = filter->params.zero_point;
  int32_t* sums = GetTensorData<int32_t>(rowSums);
  if (asymmetric) {
    // The weights are a graph tensor that may be rewritten between
    // invokes, so their row sums are taken again every time.
    denseRowSums(weights, zeroPoint, numUnits, inputSize, sums);
    // The row sums were just taken, so the flag is cleared.
    data->compute_row_sums = false;
  }
  // The accumulator scratch serves a blocked integer product; the row
  // loop here needs none.
  (void)accumScratch;
  // 40 units give 3 items: rows 0 to 15, 16 to 31 and 32 to 39.
  const int items = (numUnits + kHybridRowsPerItem - 1) / kHybridRowsPerItem;
  auto work = [&](int32_t item) {
    const int rowStart = item * kHybridRowsPerItem;
    const int rowEnd = std::min(numUnits, rowStart + kHybridRowsPerItem);
    denseHybridRows(weights, zeroPoint, numUnits, inputSize, quantized, factors, asymmetric ? offsets : nullptr, sums,
                    batches, rowStart, rowEnd, out);
  };
  if (outputCount * inputSize < kHybridSerialWork) {
    for (int item = 0; item < items; ++item) work(item);
  } else {
    // Items touch only their own rows, and the activation below needs every item to have finished.
    runParallel(items, work);
  }
  tensor_utils::ApplyActivationToVector(out, outputCount, params->activation, out);
  return kTfLiteOk;
}

}  // namespace

// The first total % count parts get one item more. With total 10 and count 4, the starts are 0, 3,
// 6, 8 and the end is 10, giving parts of 3, 3, 2 and 2.
int32_t splitStart(int32_t total, int32_t count, int32_t index) {
  const int32_t base = total / count;
  const int32_t extra = total % count;
  return index * base + std::min(index, extra);
}

// Stored weights are the block indices times the block size: 10 indices of 16 give 160. The result
// is 0 when the second dimension or its indices are absent.
int64_t SparseWeightCount(const TfLiteSparsity& sparsity, int blockSize) {
  if (sparsity.dim_metadata_size < 2 || sparsity.dim_metadata[1].array_indices == nullptr) return 0;
  return static_cast<int64_t>(sparsity.dim_metadata[1].array_indices->size) * blockSize;
}

// Accepts CSR metadata only if the segments have rows + 1 entries, run from 0 to the index count
// and never decrease. Every block index must also fall inside columns / blockSize. With 70 columns
// and blocks of 16 there are 4 block columns, indices 0 to 3.
bool SparseBlocksFit(const TfLiteSparsity& sparsity, int rows, int columns, int blockSize) {
  if (sparsity.dim_metadata == nullptr || sparsity.dim_metadata_size < 2) return false;
  const TfLiteDimensionMetadata& dim1 = sparsity.dim_metadata[1];
  if (dim1.array_segments == nullptr || dim1.array_indices == nullptr) return false;
  if (dim1.array_segments->size != rows + 1) return false;
  const int* segments = dim1.array_segments->data;
  if (segments[0] != 0 || segments[rows] != dim1.array_indices->size) return false;
  for (int row = 0; row < rows; ++row) {
    if (segments[row + 1] < segments[row]) return false;
  }
  const int blockColumns = columns / blockSize;
  for (int i = 0; i < dim1.array_indices->size; ++i) {
    const int index = dim1.array_indices->data[i];
    if (index < 0 || index >= blockColumns) return false;
  }
  return true;
}

// Expects sparsity with at least two dimensions of metadata. It checks that the last batch's
// output and every input position it reads stay inside the tensors.
bool verifySparseFormat(const RuntimeShape& weightsShape, const RuntimeShape& inputShape,
                        const RuntimeShape& outputShape, const TfLiteSparsity* sparsity) {
  const int weightsDims = weightsShape.DimensionsCount();
  const int outputDims = outputShape.DimensionsCount();
  const int32_t w0 = sparsity->dim_metadata[0].dense_size;
  const int32_t accumDepth = weightsShape.Dims(weightsDims - 1);
  const int32_t outputDepth = std::min(weightsShape.Dims(weightsDims - 2), outputShape.Dims(outputDims - 1));
  const int64_t batches = FlatSizeSkipDim(outputShape, outputDims - 1);
  const int64_t outputElements = outputShape.FlatSize();
  const int64_t inputElements = inputShape.FlatSize();
  // The last batch's output starts at (batches − 1) × outputDepth and spans the first dimension's
  // dense size.
  if (outputElements < (batches - 1) * outputDepth + w0) return false;
  const TfLiteIntArray* indices = sparsity->dim_metadata[1].array_indices;
  for (int i = 0; indices != nullptr && i < indices->size; ++i) {
    // With an accumulation depth of 8 and 3 batches, index 7 reads position 23, so the input needs
    // at least 24 elements.
    if (static_cast<int64_t>(accumDepth) * (batches - 1) + indices->data[i] >= inputElements) return false;
  }
  return true;
}

// CSR with one weight per stored index and no blocks: each output is bias plus Σ weight × input at
// that column, clamped. Every output is assigned, so the output needs no zeroing first.
void sparseWeightRandom(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                        const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                        const float* weights, const float* bias, const RuntimeShape& outputShape, float* output) {
  (void)inputShape;
  const int accumDepth = weightsShape.Dims(weightsShape.DimensionsCount() - 1);
  const int outputDepth = weightsShape.Dims(weightsShape.DimensionsCount() - 2);
  const int batches = batchesOf(outputShape);
  const int* segments = sparsity.dim_metadata[1].array_segments->data;
  const int* indices = sparsity.dim_metadata[1].array_indices->data;
  for (int b = 0; b < batches; ++b) {
    const float* in = input + static_cast<int64_t>(b) * accumDepth;
    float* out = output + static_cast<int64_t>(b) * outputDepth;
    for (int row = 0; row < outputDepth; ++row) {
      float total = bias != nullptr ? bias[row] : 0.0f;
      for (int i = segments[row]; i < segments[row + 1]; ++i) total += weights[i] * in[indices[i]];
      out[row] = clampFloat(total, params);
    }
  }
}

// Weights are 4 floats per stored block, in CSR order. Dot products are added into the output,
// which the caller has zeroed, and then bias and clamping are applied per batch in [batchStart,
// batchEnd).
void sparseWeight1x4Impl(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                         const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                         const float* weights, const float* bias, const RuntimeShape& outputShape, float* output,
                         int batchStart, int batchEnd) {
  (void)inputShape;
  (void)outputShape;
  const int rows = weightsShape.Dims(0);
  const int columns = weightsShape.Dims(1);
  const int* segments = sparsity.dim_metadata[1].array_segments->data;
  const int* indices = sparsity.dim_metadata[1].array_indices->data;
  // Up to four batches share each pass over the weights; every output
  // still sums its blocks in order, as a pass of its own would.
  constexpr int kBatchGroup = 4;
  // A range of [0, 10) runs in groups of 4, 4 and 2 batches.
  for (int b0 = batchStart; b0 < batchEnd; b0 += kBatchGroup) {
    const int group = std::min(kBatchGroup, batchEnd - b0);
    const float* in = input + static_cast<int64_t>(b0) * columns;
    float* out = output + static_cast<int64_t>(b0) * rows;
    // Every group walks the whole filter from its first block.
    const float* w = weights;
    for (int row = 0; row < rows; ++row) {
      float dot[kBatchGroup] = {};
      for (int i = segments[row]; i < segments[row + 1]; ++i, w += kFloatBlock) {
        // Block index 5 covers columns 20 to 23 of each batch's input.
        const int64_t at = static_cast<int64_t>(indices[i]) * kFloatBlock;
        for (int g = 0; g < group; ++g) {
          const float* block = in + static_cast<int64_t>(g) * columns + at;
          for (int c = 0; c < kFloatBlock; ++c) dot[g] += w[c] * block[c];
        }
      }
      for (int g = 0; g < group; ++g) out[static_cast<int64_t>(g) * rows + row] += dot[g];
    }
    // Bias and clamping wait until every row of the group holds its full dot product.
    for (int g = 0; g < group; ++g) {
      float* o = out + static_cast<int64_t>(g) * rows;
      for (int row = 0; row < rows; ++row) o[row] = clampFloat(o[row] + (bias != nullptr ? bias[row] : 0.0f), params);
    }
  }
}

// Splits batches over at most max_num_threads tasks. With 8 threads and 3 batches, there are 3
// tasks of one batch each.
void sparseWeight1x4Parallel(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                             const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                             const float* weights, const RuntimeShape& /*biasShape*/, const float* bias,
                             const RuntimeShape& outputShape, float* output, CpuBackendContext* context) {
  // The implementation adds into the output, so it must start from zeros.
  std::fill_n(output, outputShape.FlatSize(), 0.0f);
  const int batches = batchesOf(outputShape);
  const int maxThreads = context != nullptr ? context->max_num_threads() : 1;
  const int threads = std::min(maxThreads, batches);
  if (threads <= 1) {
    sparseWeight1x4Impl(sparsity, params, inputShape, input, weightsShape, weights, bias, outputShape, output, 0,
                        batches);
    return;
  }
  std::vector<SparseWeight1x4Task> tasks;
  tasks.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    tasks.emplace_back(sparsity, params, inputShape, input, weightsShape, weights, bias, outputShape, output,
                       splitStart(batches, threads, i), splitStart(batches, threads, i + 1));
  }
  runTasks(tasks);
}

// Multiplies flipped int8 input by 4 x 16 weight blocks, ordered by row group and then by depth.
// Each int32 sum gets the bias and is rescaled by multiplier and shift to int16. The loops step by
// whole blocks, so rows is taken in fours and accumDepth in sixteens.
void shuffledWorker(const uint8_t* workspace, const int8_t* weights, int batches, int rows, int outputStride,
                    int accumDepth, const int32_t* bias, int32_t multiplier, int shift, int16_t* output) {
  const auto* shuffledInput = reinterpret_cast<const int8_t*>(workspace);
  // Adds the row's bias, rescales, and saturates to int16.
  auto finish = [&](int32_t acc, int row) {
    if (bias != nullptr) acc += bias[row];
    return saturateToInt16(MultiplyByQuantizedMultiplier(acc, multiplier, shift));
  };
  if (batches == 1) {
    for (int c = 0; c < rows; c += kShuffledRows) {
      int32_t accum[kShuffledRows] = {};
      for (int d = 0; d < accumDepth; d += kShuffledColumns) {
        for (int i = 0; i < kShuffledRows; ++i) {
          for (int j = 0; j < kShuffledColumns; ++j) accum[i] += *weights++ * shuffledInput[d + j];
        }
      }
      for (int i = 0; i < kShuffledRows; ++i) output[c + i] = finish(accum[i], c + i);
    }
    return;
  }
  // The caller reaches this path only with four batches, interleaved 16 columns at a time.
  for (int c = 0; c < rows; c += kShuffledRows) {
    // Input restarts for every row group and then advances 64 bytes per depth step: 16 columns for
    // each of the 4 batches.
    const int8_t* in = shuffledInput;
    int32_t accum[kShuffledRows][4] = {};
    for (int d = 0; d < accumDepth; d += kShuffledColumns) {
      for (int i = 0; i < kShuffledRows; ++i) {
        for (int b = 0; b < 4; ++b) {
          for (int j = 0; j < kShuffledColumns; ++j) {
            accum[i][b] += weights[kShuffledColumns * i + j] * in[kShuffledColumns * b + j];
          }
        }
      }
      in += kShuffledRows * kShuffledColumns;
      weights += kShuffledRows * kShuffledColumns;
    }
    for (int i = 0; i < kShuffledRows; ++i) {
      // Batch b of row c + i goes at b × outputStride; the slice's own rows are counted from its
      // moved output pointer.
      for (int b = 0; b < 4; ++b) output[static_cast<int64_t>(b) * outputStride + c + i] = finish(accum[i][b], c + i);
    }
  }
}

// Converts the uint8 input to int8 in the workspace, then splits the output rows into slices of
// whole 4-row groups. Batch counts other than 1 and 4 leave the output untouched.
void shuffledParallel(const tflite::FullyConnectedParams& params, const RuntimeShape& /*inputShape*/,
                      const uint8_t* input, const RuntimeShape& weightsShape, const uint8_t* shuffledWeights,
                      const RuntimeShape& /*biasShape*/, const int32_t* bias, const RuntimeShape& outputShape,
                      int16_t* output, uint8_t* workspace, CpuBackendContext* context) {
  const int batches = batchesOf(outputShape);
  const int outputDepth = std::min(outputShape.Dims(outputShape.DimensionsCount() - 1),
                                   weightsShape.Dims(weightsShape.DimensionsCount() - 2));
  const int accumDepth = weightsShape.Dims(weightsShape.DimensionsCount() - 1);
  // The flipped top bit turns uint8 values around zero point 128 into int8.
  if (batches == 1) {
    for (int i = 0; i < accumDepth; ++i) workspace[i] = input[i] ^ 0x80;
  } else if (batches == 4) {
    // With an accumDepth of 32, the workspace holds columns 0 to 15 of batches 0, 1, 2 and 3, then
    // columns 16 to 31 of each.
    uint8_t* ws = workspace;
    for (int c = 0; c < accumDepth; c += kShuffledColumns) {
      for (int b = 0; b < 4; ++b) {
        const uint8_t* src = input + static_cast<int64_t>(b) * accumDepth + c;
        for (int j = 0; j < kShuffledColumns; ++j) *ws++ = src[j] ^ 0x80;
      }
    }
  } else {
    return;
  }
  const auto* weights = reinterpret_cast<const int8_t*>(shuffledWeights);
  const int maxThreads = context != nullptr ? context->max_num_threads() : 1;
  int64_t count = 1;
  if (maxThreads != 1) {
    // The task count is capped by row groups, by threads, and by work per 65536
    // multiply-accumulates. With 256 rows, depth 1024, one batch and 8 threads, this gives min(64,
    // 8) = 8, then 262144 / 65536 = 4 tasks.
    count = std::min(outputDepth / kShuffledRows, maxThreads);
    if (count > 1) {
      count = std::min(count, static_cast<int64_t>(accumDepth) * batches * outputDepth / kShuffledMinWorkPerTask);
    }
  }
  if (count <= 1) {
    shuffledWorker(workspace, weights, batches, outputDepth, outputDepth, accumDepth, bias, params.output_multiplier,
                   params.output_shift, output);
    return;
  }
  // Rounded up to whole row groups: 100 rows over 3 tasks gives 34, then 36, so slices are 0 to
  // 36, 36 to 72 and 72 to 100.
  int rowsPerTask = static_cast<int>((outputDepth + count - 1) / count);
  rowsPerTask = (rowsPerTask + kShuffledRows - 1) / kShuffledRows * kShuffledRows;
  std::vector<ShuffledWorkerTask> tasks;
  tasks.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Clamped starts can leave trailing tasks empty: 20 rows over 4 tasks gives 8 rows per task,
    // and the last task starts and ends at 20.
    const int start = std::min(outputDepth, static_cast<int>(i) * rowsPerTask);
    const int end = std::min(outputDepth, start + rowsPerTask);
    // Each shuffled row holds accumDepth weights, so a slice's weights start at start ×
    // accumDepth.
    tasks.emplace_back(workspace, weights + static_cast<int64_t>(start) * accumDepth, batches, end - start, outputDepth,
                       accumDepth, bias != nullptr ? bias + start : nullptr, params.output_multiplier,
                       params.output_shift, output + start);
  }
  runTasks(tasks);
}

// uint8 filters take the uint8 instantiation, and every other type is read as int8.
void SparseHybridFullyConnectedTask::Run() {
  if (filter->type == kTfLiteUInt8) {
    sparseHybridRun<uint8_t>(*this);
  } else {
    sparseHybridRun<int8_t>(*this);
  }
}

// Sends dense filters to denseHybrid. For sparse filters it fills the ledger on first use and
// takes the row sums when needed. It then splits batches into tasks that each quantize and
// multiply their own range.
TfLiteStatus sparseHybridParallel(TfLiteContext* context, TfLiteNode* node, ops::custom::FullyConnectedParams* params,
                                  FullyConnectedOpData* data, const TfLiteTensor* input, const TfLiteTensor* filter,
                                  const TfLiteTensor* bias, TfLiteTensor* inputQuantized, TfLiteTensor* scalingFactors,
                                  TfLiteTensor* accumScratch, TfLiteTensor* rowSums, TfLiteTensor* inputOffsets,
                                  TfLiteTensor* output) {
  if (filter->sparsity == nullptr) {
    if (filter->type == kTfLiteUInt8) {
      return denseHybrid<uint8_t>(context, params, data, input, filter, bias, inputQuantized, scalingFactors,
                                  accumScratch, rowSums, inputOffsets, output);
    }
    return denseHybrid<int8_t>(context, params, data, input, filter, bias, inputQuantized, scalingFactors, accumScratch,
                               rowSums, inputOffsets, output);
  }
  const int rows = SizeOfDimension(filter, 0);
  TfLiteTensor* ledger = &context->tensors[node->temporaries->data[kLedger]];
  // The ledger is built once per op data and reused by later invokes, so the sparsity metadata
  // must stay the same.
  if (!data->ledger_initialized) {
    fillLedger(*filter->sparsity, rows, GetTensorData<uint8_t>(ledger));
    data->ledger_initialized = true;
  }
  const RuntimeShape outputShape = GetTensorShape(output);
  const int batches = batchesOf(outputShape);
  CpuBackendContext* backend = CpuBackendContext::GetFromContext(context);
  const int maxThreads = backend != nullptr ? backend->max_num_threads() : 1;
  // There is at least one task: zero batches give one task with an empty range.
  const int threads = std::max(1, std::min(maxThreads, batches));
  if (params->asymmetric_quantize_inputs) {
    // Taken on every evaluation: the weights may be rewritten in place.
    int32_t* sums = GetTensorData<int32_t>(rowSums);
    const uint8_t* ledgerData = GetTensorData<uint8_t>(ledger);
    if (filter->type == kTfLiteUInt8) {
      sparseRowSums(GetTensorData<uint8_t>(filter), filter->params.zero_point, ledgerData, rows, sums);
    } else {
      sparseRowSums(GetTensorData<int8_t>(filter), filter->params.zero_point, ledgerData, rows, sums);
    }
    data->compute_row_sums = false;
  }
  std::vector<SparseHybridFullyConnectedTask> tasks;
  tasks.reserve(static_cast<size_t>(threads));
  // Consecutive splitStart bounds give each task a disjoint batch range.
  for (int i = 0; i < threads; ++i) {
    tasks.emplace_back(context, node, params, data, input, filter, bias, splitStart(batches, threads, i),
                       splitStart(batches, threads, i + 1), inputQuantized, scalingFactors, accumScratch, rowSums,
                       inputOffsets, output);
  }
  runTasks(tasks);
  return kTfLiteOk;
}

}  // namespace tflite::ops::custom::fully_connected
