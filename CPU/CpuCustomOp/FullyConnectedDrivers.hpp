// The fully connected kernel's paths beyond the dense float and uint8
// products: sparse float weights (random or 1 x 4 blocks), shuffled uint8
// weights into int16, and the hybrid product (float activations quantized
// on the fly against 8-bit weights, dense or in 1 x 16 sparse blocks). The
// task-based ones split batches or output rows over the backend's worker
// threads; a slice computes its outputs exactly as the whole product would,
// so results do not depend on the thread count.
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/FullyConnected.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/QuantizedGemm.hpp"
#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/CpuBackendThreadpool.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite::ops::custom::fully_connected {

struct FullyConnectedOpData {
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t output_activation_min;
  int32_t output_activation_max;
  // First of the six context tensors added at init for the hybrid
  // temporaries (see HybridTemporary).
  int32_t scratch_tensor_index;
  bool compute_row_sums;
  bool ledger_initialized;
  // The uint8 product on the packed 8-bit GEMM (the filter packed once
  // when it is fixed), sized in prepare.
  bool packed_uint8;
  PackedUint8Gemm packed_gemm;
  // Per-axis weights of several scales: each output unit's rescale (the
  // uint8 product only).
  ChannelRescale unit_rescale;
};

// Positions of the hybrid temporaries in TfLiteNode.temporaries; context
// tensor scratch_tensor_index + slot holds each.
enum HybridTemporary : int {
  kQuantizedInput = 0,  // the filter's type, the input's dims
  kScalingFactors,      // float32 [batches]
  kAccumulatorScratch,  // int32 [num_units, batches]
  kInputOffsets,        // int32 [batches]
  kRowSums,             // int32 [num_units], persistent
  kLedger,              // uint8, sparse filters only, persistent
  kHybridTemporaryCount
};

// The element count of the filter's data for a sparse filter in blocks of
// blockSize columns with the sparsity's dimension 1 indices. The ledger and
// every product read exactly this many weights.
int64_t SparseWeightCount(const TfLiteSparsity& sparsity, int blockSize);

// True when the sparsity's dimension 0 and 1 metadata describe `rows` rows
// of blocks of blockSize columns that all lie inside `columns`, with
// segments that start at 0, never fall and end at the index count.
bool SparseBlocksFit(const TfLiteSparsity& sparsity, int rows, int columns, int blockSize);

// The shape check of sparse weights against the input and output.
bool verifySparseFormat(const RuntimeShape& weightsShape, const RuntimeShape& inputShape,
                        const RuntimeShape& outputShape, const TfLiteSparsity* sparsity);

// Random sparsity (CSR of single values) over all batches: output = bias
// (or 0) + Σ weight × input, then the float clamp.
void sparseWeightRandom(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                        const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                        const float* weights, const float* bias, const RuntimeShape& outputShape, float* output);

// 1 x 4 blocks: batches [batchStart, batchEnd) of the output, which must
// hold zeros there, get Σ block × input, then the bias and the float clamp.
void sparseWeight1x4Impl(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                         const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                         const float* weights, const float* bias, const RuntimeShape& outputShape, float* output,
                         int batchStart, int batchEnd);

// Zeroes the output and runs the 1 x 4 product in one task per thread,
// min(maximum thread count, batches) of them, over consecutive batch ranges.
void sparseWeight1x4Parallel(const TfLiteSparsity& sparsity, const tflite::FullyConnectedParams& params,
                             const RuntimeShape& inputShape, const float* input, const RuntimeShape& weightsShape,
                             const float* weights, const RuntimeShape& biasShape, const float* bias,
                             const RuntimeShape& outputShape, float* output, CpuBackendContext* context);

// Output rows [0, rows) of the shuffled product for 1 or 4 batches: the
// workspace holds the shuffled int8 input, `weights` the 4 x 16 blocks of
// these rows, `bias` and `output` start at the first row; output rows of
// batch b lie `outputStride` values apart.
void shuffledWorker(const uint8_t* workspace, const int8_t* weights, int batches, int rows, int outputStride,
                    int accumDepth, const int32_t* bias, int32_t multiplier, int shift, int16_t* output);

// Shuffles the input into the workspace and runs the product over slices
// of output rows. Only 1 and 4 batches are computed; any other count writes
// nothing. A null bias adds 0.
void shuffledParallel(const tflite::FullyConnectedParams& params, const RuntimeShape& inputShape, const uint8_t* input,
                      const RuntimeShape& weightsShape, const uint8_t* shuffledWeights, const RuntimeShape& biasShape,
                      const int32_t* bias, const RuntimeShape& outputShape, int16_t* output, uint8_t* workspace,
                      CpuBackendContext* context);

// The sparse hybrid product for batches [thread_start, thread_end).
class SparseHybridFullyConnectedTask : public ruy::Task {
public:
  SparseHybridFullyConnectedTask(TfLiteContext* context, TfLiteNode* node, ops::custom::FullyConnectedParams* params,
                                 FullyConnectedOpData* data, const TfLiteTensor* input, const TfLiteTensor* filter,
                                 const TfLiteTensor* bias, int32_t threadStart, int32_t threadEnd,
                                 TfLiteTensor* inputQuantized, TfLiteTensor* scalingFactors, TfLiteTensor* accumScratch,
                                 TfLiteTensor* rowSums, TfLiteTensor* inputOffsets, TfLiteTensor* output)
      : context(context),
        node(node),
        params(params),
        data(data),
        input(input),
        filter(filter),
        bias(bias),
        thread_start(threadStart),
        thread_end(threadEnd),
        input_quantized(inputQuantized),
        scaling_factors(scalingFactors),
        accum_scratch(accumScratch),
        row_sums(rowSums),
        input_offsets(inputOffsets),
        output(output) {}

  void Run() override;

  TfLiteContext* context;
  TfLiteNode* node;
  ops::custom::FullyConnectedParams* params;
  FullyConnectedOpData* data;
  const TfLiteTensor* input;
  const TfLiteTensor* filter;
  const TfLiteTensor* bias;
  int32_t thread_start;
  int32_t thread_end;
  TfLiteTensor* input_quantized;
  TfLiteTensor* scaling_factors;
  TfLiteTensor* accum_scratch;
  TfLiteTensor* row_sums;
  TfLiteTensor* input_offsets;
  TfLiteTensor* output;
};

// The hybrid path: float input, 8-bit filter (dense or 1 x 16 sparse with
// its ledger), float output. The temporaries are the node's, typed and
// sized by prepare.
TfLiteStatus sparseHybridParallel(TfLiteContext* context, TfLiteNode* node, ops::custom::FullyConnectedParams* params,
                                  FullyConnectedOpData* data, const TfLiteTensor* input, const TfLiteTensor* filter,
                                  const TfLiteTensor* bias, TfLiteTensor* inputQuantized, TfLiteTensor* scalingFactors,
                                  TfLiteTensor* accumScratch, TfLiteTensor* rowSums, TfLiteTensor* inputOffsets,
                                  TfLiteTensor* output);

// The even split of `total` items into `count` consecutive ranges: range i
// holds total / count items plus one for each of the first total % count.
int32_t splitStart(int32_t total, int32_t count, int32_t index);

}  // namespace tflite::ops::custom::fully_connected
