/*
 * Computes each output row as an input row times the transposed [units, depth] filter, plus an
 * optional bias, clamped by the activation. Prepare sorts the node by tensor types into four
 * products: float, hybrid (8-bit filter with float input), shuffled uint8 into int16, and the
 * integer products. It validates each one and stores in OpData what Eval needs: the requantizing
 * multiplier and shift, the clamp bounds, any per-unit rescale, the sized packed uint8 product and
 * the hybrid temporaries. Init reserves the scratch tensor indices that Prepare later binds as
 * temporaries. Eval dispatches on the filter type and the weights format, and relies on this state
 * from the last Prepare.
 */
#include "CPU/CpuCustomOp/FullyConnected.hpp"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/FullyConnectedDrivers.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/QuantizedGemm.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/fully_connected"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace fully_connected {

namespace {

// From this many input rows the float product runs as a blocked matrix
// product that reads the filter as the transpose it is stored as; below it
// one dot product per output value reads the filter once, as it lies.
constexpr int kGemmMinBatch = 4;
// Output units per work item of the dot-product path.
constexpr int kUnitsPerItem = 16;
// Below this many multiply-adds the dot products stay on the calling
// thread.
constexpr int64_t kSerialWork = 1 << 16;

// The 1 x 16 blocks of a sparse hybrid filter are listed in a byte ledger:
// a row's block count and each block index must fit a byte.
constexpr int kLedgerByteLimit = 255;

using OpData = FullyConnectedOpData;

// Reserves kHybridTemporaryCount consecutive tensors up front. Without AddTensors the index stays
// -1, and a hybrid Prepare then fails its check.
void* Init(TfLiteContext* context, const char* /*buffer*/, size_t /*length*/) {
  auto* data = new OpData{};
  data->scratch_tensor_index = -1;
  if (context->AddTensors != nullptr) context->AddTensors(context, kHybridTemporaryCount, &data->scratch_tensor_index);
  return data;
}

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

bool isQuantizedType(TfLiteType type) { return type == kTfLiteUInt8 || type == kTfLiteInt8 || type == kTfLiteInt16; }

// Gives one hybrid temporary its type, memory kind and dimensions; the size
// is only requested again when it changed.
TfLiteStatus sizeTemporary(TfLiteContext* context, TfLiteNode* node, int slot, TfLiteType type,
                           TfLiteAllocationType allocation, const std::vector<int>& dims) {
  // Slot numbers map through the node's temporaries list to context tensor indices.
  TfLiteTensor* t = &context->tensors[node->temporaries->data[slot]];
  t->type = type;
  t->allocation_type = allocation;
  // Unchanged dimensions skip ResizeTensor, so repeated prepares on the same shape request no
  // memory again.
  if (t->dims != nullptr && TfLiteIntArrayEqualsArray(t->dims, static_cast<int>(dims.size()), dims.data())) {
    return kTfLiteOk;
  }
  TfLiteIntArray* size = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  for (size_t i = 0; i < dims.size(); ++i) size->data[i] = dims[i];
  return context->ResizeTensor(context, t, size);
}

// Binds consecutive scratch indices as temporaries: a dense filter gets the first kLedger slots, a
// sparse one all kHybridTemporaryCount. It sizes the quantized input to the input's shape in the
// filter's type, one scale and one offset per batch row, an int32 accumulator [units, batch], and
// persistent row sums [units].
TfLiteStatus prepareHybridTemporaries(TfLiteContext* context, TfLiteNode* node, OpData* data, const TfLiteTensor* input,
                                      const TfLiteTensor* filter, int batch_size, int num_units) {
  const bool sparse = filter->sparsity != nullptr;
  TF_LITE_ENSURE(context, data->scratch_tensor_index >= 0);
  // The previous list is freed before it is replaced, so repeated prepares do not pile up lists.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(sparse ? kHybridTemporaryCount : kLedger);
  for (int i = 0; i < node->temporaries->size; ++i) node->temporaries->data[i] = data->scratch_tensor_index + i;
  std::vector<int> inputDims(input->dims->data, input->dims->data + input->dims->size);
  TF_LITE_ENSURE_OK(context, sizeTemporary(context, node, kQuantizedInput, filter->type, kTfLiteArenaRw, inputDims));
  TF_LITE_ENSURE_OK(context,
                    sizeTemporary(context, node, kScalingFactors, kTfLiteFloat32, kTfLiteArenaRw, {batch_size}));
  TF_LITE_ENSURE_OK(context, sizeTemporary(context, node, kAccumulatorScratch, kTfLiteInt32, kTfLiteArenaRw,
                                           {num_units, batch_size}));
  TF_LITE_ENSURE_OK(context, sizeTemporary(context, node, kInputOffsets, kTfLiteInt32, kTfLiteArenaRw, {batch_size}));
  TF_LITE_ENSURE_OK(context,
                    sizeTemporary(context, node, kRowSums, kTfLiteInt32, kTfLiteArenaRwPersistent, {num_units}));
  // Row sums live in persistent memory but are recomputed on the first eval after every prepare.
  data->compute_row_sums = true;
  if (sparse) {
    const TfLiteDimensionMetadata& dim1 = filter->sparsity->dim_metadata[1];
    // The ledger holds one count byte per row plus one index byte per block: segments has units +
    // 1 entries, so 3 units with 10 blocks need 4 + 10 - 1 = 13 bytes.
    const int ledgerSize = dim1.array_segments->size + dim1.array_indices->size - 1;
    TF_LITE_ENSURE_OK(context,
                      sizeTemporary(context, node, kLedger, kTfLiteUInt8, kTfLiteArenaRwPersistent, {ledgerSize}));
    // This forces the ledger to be rebuilt from the new metadata.
    data->ledger_initialized = false;
  }
  return kTfLiteOk;
}

bool isDense(const TfLiteDimensionMetadata& d) { return d.format == kTfLiteDimDense; }

// The element count a tensor's buffer holds.
int64_t storedElements(const TfLiteTensor* t) {
  // The count is bytes divided by element size; a type of unknown or zero size counts as 0
  // elements, so any nonempty sparse filter of that type fails the check.
  size_t size = 1;
  if (GetSizeOfType(nullptr, t->type, &size) != kTfLiteOk || size == 0) return 0;
  return static_cast<int64_t>(t->bytes / size);
}

// Sparse filters: the metadata must name a format this kernel computes and
// describe blocks that lie inside the filter, with their values present.
TfLiteStatus checkSparsity(TfLiteContext* context, const TfLiteTensor* filter, bool hybrid, int num_units,
                           int input_size) {
  // Picks the block width from the metadata. Plain CSR with two dimensions gives 1 (float only); a
  // third dense dimension of 4 gives 4 (float) and of 16 gives 16 (hybrid). Every other form is
  // rejected.
  const TfLiteSparsity& sparsity = *filter->sparsity;
  const bool csr = sparsity.dim_metadata != nullptr && sparsity.dim_metadata_size >= 2 &&
                   isDense(sparsity.dim_metadata[0]) && sparsity.dim_metadata[1].format == kTfLiteDimSparseCSR;
  int block = 0;
  if (csr && sparsity.dim_metadata_size == 2 && !hybrid) block = 1;
  if (csr && sparsity.dim_metadata_size == 3 && isDense(sparsity.dim_metadata[2])) {
    const int dense = sparsity.dim_metadata[2].dense_size;
    if (!hybrid && dense == 4) block = 4;
    if (hybrid && dense == 16) block = 16;
  }
  if (block == 0) {
    TF_LITE_KERNEL_LOG(context, "Unsupported sparse fully-connected weight format.");
    return kTfLiteError;
  }
  // The dense row count must equal the units, every block must lie inside the filter, and the
  // buffer must hold every stored weight.
  bool fits = sparsity.dim_metadata[0].dense_size == num_units &&
              SparseBlocksFit(sparsity, num_units, input_size, block) &&
              storedElements(filter) >= SparseWeightCount(sparsity, block);
  if (fits && hybrid) {
    // The ledger holds counts and block indices as bytes.
    const int* segments = sparsity.dim_metadata[1].array_segments->data;
    // No row may hold more than 255 blocks.
    for (int row = 0; row < num_units; ++row) fits = fits && segments[row + 1] - segments[row] <= kLedgerByteLimit;
    // Block indices run from 0 to input_size / block - 1, so at most 256 blocks per row fit a
    // byte: input 4096 with block 16 gives 256 and passes.
    fits = fits && input_size / block <= kLedgerByteLimit + 1;
  }
  if (!fits) {
    TF_LITE_KERNEL_LOG(context, "Invalid sparse fully-connected format.");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

// Shuffled weights: the 4 x 16 blocks must tile the filter, the product
// serves 1 or 4 batches, the workspace must hold the shuffled input, and
// the values are read around zero point 128 (input and filter) into an
// int16 output without offset.
TfLiteStatus checkShuffled(TfLiteContext* context, TfLiteNode* node, const TfLiteTensor* input,
                           const TfLiteTensor* filter, const TfLiteTensor* output, int batch_size, int num_units,
                           int input_size) {
  // The filter must split into whole 4 x 16 tiles and the batch must be 1 or 4.
  TF_LITE_ENSURE(context, num_units % 4 == 0);
  TF_LITE_ENSURE(context, input_size % 16 == 0);
  TF_LITE_ENSURE(context, batch_size == 1 || batch_size == 4);
  TF_LITE_ENSURE_EQ(context, input->params.zero_point, 128);
  TF_LITE_ENSURE_EQ(context, filter->params.zero_point, 128);
  TF_LITE_ENSURE_EQ(context, output->params.zero_point, 0);
  TfLiteTensor* workspace = nullptr;
  // Output 1 is the workspace that receives the shuffled input.
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 1, &workspace));
  if (workspace->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unexpected data type");
    return kTfLiteError;
  }
  // The workspace needs at least batch_size * input_size bytes, one per input value.
  TF_LITE_ENSURE(context, workspace->bytes >= static_cast<size_t>(batch_size) * static_cast<size_t>(input_size));
  return kTfLiteOk;
}

// The uint8 product: uint8 input, filter and output, an int32 bias or none.
bool isUint8Product(const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                    const TfLiteTensor* output) {
  // Unlike the general integer path, this product writes uint8 directly.
  return input->type == kTfLiteUInt8 && filter->type == kTfLiteUInt8 && output->type == kTfLiteUInt8 &&
         (bias == nullptr || bias->type == kTfLiteInt32);
}

// The uint8 product runs on the packed 8-bit GEMM when that gives
// gemmUint8's bytes.
bool packedUint8Serves(const OpData& data, const TfLiteTensor* input, const TfLiteTensor* filter,
                       const TfLiteTensor* bias, const TfLiteTensor* output) {
  if (!isUint8Product(input, filter, bias, output)) return false;
  if (filter->sparsity != nullptr) return false;
  // A sparse filter never takes the packed path; the packed product itself decides from the filter
  // zero point and clamp bounds.
  return PackedUint8Gemm::serves(filter->params.zero_point, data.output_activation_min, data.output_activation_max);
}

// Only a constant filter not flagged dynamic can be packed once and reused.
bool filterIsFixed(const FullyConnectedParams& params, const TfLiteTensor* filter) {
  return params.filter_is_dynamic == 0 && IsConstantTensor(filter);
}

// Sizes the packed product for this shape, and packs a fixed filter whose
// data is already there.
void preparePackedUint8(const FullyConnectedParams& params, OpData& data, const TfLiteTensor* filter, int batches) {
  // With no per-unit rescale the packed product takes the single multiplier and shift; otherwise
  // it takes one per unit.
  const int units = SizeOfDimension(filter, 0);
  const int depth = SizeOfDimension(filter, 1);
  if (data.unit_rescale.empty()) {
    data.packed_gemm.size(batches, units, depth, data.output_multiplier, data.output_shift);
  } else {
    data.packed_gemm.size(batches, units, depth, data.unit_rescale.multipliers.data(), data.unit_rescale.shifts.data());
  }
  // A fixed filter whose data already exists is packed here; otherwise evalUint8 packs it.
  if (filterIsFixed(params, filter) && filter->data.raw != nullptr) {
    data.packed_gemm.pack(GetTensorData<uint8_t>(filter), filter->params.zero_point);
  }
}

// Checks inputs and outputs, validates types per product, derives the quantization state, and
// sizes temporaries and the output. Output count 2 goes with any non-default weights format; its
// second output is the shuffled-format workspace.
TfLiteStatus PrepareImpl(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<FullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, node->inputs->size == 2 || node->inputs->size == 3);
  const int expected_outputs_count = params->weights_format == kTfLiteFullyConnectedWeightsFormatDefault ? 1 : 2;
  TF_LITE_ENSURE_EQ(context, node->outputs->size, expected_outputs_count);

  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  const TfLiteTensor* bias = node->inputs->size == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;

  // The product is hybrid when an 8-bit filter meets float input, and shuffled when a uint8 filter
  // uses the 4 x 16 format. Other 8-bit filters are the integer products.
  const bool is_quantized = filter->type == kTfLiteUInt8 || filter->type == kTfLiteInt8;
  const bool is_shuffled = is_quantized && params->weights_format == kTfLiteFullyConnectedWeightsFormatShuffled4x16Int8;
  const bool is_hybrid = is_quantized && input->type == kTfLiteFloat32;
  const bool is_optional_bias_int = bias == nullptr || bias->type == kTfLiteInt32 || bias->type == kTfLiteInt64;
  const bool is_optional_bias_float = bias == nullptr || bias->type == kTfLiteFloat32;
  // Shuffled is the only non-default format an 8-bit filter may use.
  if (is_quantized && params->weights_format != kTfLiteFullyConnectedWeightsFormatDefault && !is_shuffled) {
    TF_LITE_KERNEL_LOG(context, "Unhandled fully-connected weights format");
    return kTfLiteError;
  }
  if (is_shuffled) {
    TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteUInt8);
    TF_LITE_ENSURE_TYPES_EQ(context, filter->type, kTfLiteUInt8);
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteInt16);
    TF_LITE_ENSURE_EQ(context, is_optional_bias_int, true);
  } else if (is_hybrid) {
    TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, is_optional_bias_float, true);
  } else if (is_quantized) {
    TF_LITE_ENSURE(context, input->type == kTfLiteUInt8 || input->type == kTfLiteInt8 || input->type == kTfLiteInt16);
    TF_LITE_ENSURE(context,
                   output->type == kTfLiteUInt8 || output->type == kTfLiteInt8 || output->type == kTfLiteInt16);
    TF_LITE_ENSURE_EQ(context, is_optional_bias_int, true);
  } else {
    TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
    TF_LITE_ENSURE_TYPES_EQ(context, filter->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, is_optional_bias_float, true);
  }
  // Only the 16-bit product reads a 64-bit bias; the others read int32.
  if (bias != nullptr && bias->type == kTfLiteInt64 && input->type != kTfLiteInt16) {
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteInt32);
  }

  TF_LITE_ENSURE_EQ(context, NumDimensions(filter), 2);
  // The depth must be nonzero because it divides the input's element count into rows.
  TF_LITE_ENSURE(context, filter->dims->data[1] != 0);
  const int input_size = filter->dims->data[1];
  const int num_units = filter->dims->data[0];
  // Input rows are all elements over the depth, whatever the rank: [2, 3, 8] with depth 8 gives 6
  // rows.
  const int64_t batch_size = NumElements(input) / input_size;
  TF_LITE_ENSURE(context, batch_size <= std::numeric_limits<int>::max());
  if (bias != nullptr) TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(filter, 0));

  if (isQuantizedType(input->type)) {
    // Real scale = input scale * filter scale / output scale, split into a fixed-point multiplier
    // and an exponent: 0.5 * 0.02 / 0.1 = 0.1.
    const double real_multiplier = static_cast<double>(input->params.scale) *
                                   static_cast<double>(filter->params.scale) /
                                   static_cast<double>(output->params.scale);
    int exponent = 0;
    QuantizeMultiplier(real_multiplier, &data->output_multiplier, &exponent);
    data->output_shift = exponent;
    TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(
        context, params->activation, output, &data->output_activation_min, &data->output_activation_max));
    // Per-axis weights: one scale per output unit (axis 0), on the uint8
    // product only.
    TF_LITE_ENSURE_STATUS(PrepareChannelRescale(context, TF_LITE_SOURCE_FILE, __LINE__, input->params.scale, filter,
                                                output->params.scale, 0, num_units, data->unit_rescale));
    // A per-unit rescale is allowed only on the uint8-in, uint8-out product.
    if (!data->unit_rescale.empty()) TF_LITE_ENSURE(context, isUint8Product(input, filter, bias, output));
  } else {
    // Dropping any earlier rescale keeps the per-unit arrays from reaching a float or hybrid eval.
    data->unit_rescale = {};
  }
  if (input->type == kTfLiteInt16 && output->type == kTfLiteInt16) {
    // The 16-bit-to-16-bit product requires both zero points to be 0.
    TF_LITE_ENSURE_EQ(context, input->params.zero_point, 0);
    TF_LITE_ENSURE_EQ(context, output->params.zero_point, 0);
  }
  if (filter->sparsity != nullptr) {
    // Integer products read their filter dense, so sparse metadata passes only with float or
    // hybrid.
    if (is_quantized && !is_hybrid) {
      // The integer products read their filter dense.
      TF_LITE_KERNEL_LOG(context, "Unsupported sparse fully-connected weight format.");
      return kTfLiteError;
    }
    TF_LITE_ENSURE_STATUS(checkSparsity(context, filter, is_hybrid, num_units, input_size));
  }
  if (is_hybrid) {
    TF_LITE_ENSURE_STATUS(
        prepareHybridTemporaries(context, node, data, input, filter, static_cast<int>(batch_size), num_units));
  } else if (node->temporaries != nullptr && node->temporaries->size != 0) {
    TfLiteIntArrayFree(node->temporaries);
    node->temporaries = TfLiteIntArrayCreate(0);
  }
  // The packed product is only ever set up for the plain uint8 product.
  data->packed_uint8 = !is_shuffled && !is_hybrid && packedUint8Serves(*data, input, filter, bias, output);
  if (data->packed_uint8) {
    preparePackedUint8(*params, *data, filter, static_cast<int>(batch_size));
  } else {
    // Nothing of an earlier shape's packed product is kept.
    data->packed_gemm.release();
  }
  if (is_shuffled) {
    TF_LITE_ENSURE_STATUS(
        checkShuffled(context, node, input, filter, output, static_cast<int>(batch_size), num_units, input_size));
  }

  TfLiteIntArray* output_size = nullptr;
  // Keeps the input's dimensions with the last one replaced by the unit count: [2, 3, 8] gives [2,
  // 3, units]. The last input dimension must equal the depth.
  if (params->keep_num_dims) {
    TF_LITE_ENSURE_EQ(context, input->dims->data[input->dims->size - 1], SizeOfDimension(filter, 1));
    output_size = TfLiteIntArrayCopy(input->dims);
    output_size->data[output_size->size - 1] = num_units;
  } else if (NumDimensions(output) == 1) {
    // A rank-1 output holds one row of results.
    TF_LITE_ENSURE(context, batch_size == 1);
    // A rank-1 output holds one row, so the batch must be 1.
    output_size = TfLiteIntArrayCreate(1);
    output_size->data[0] = num_units;
  } else {
    // Otherwise the output is [rows, units].
    output_size = TfLiteIntArrayCreate(2);
    output_size->data[0] = static_cast<int>(batch_size);
    output_size->data[1] = num_units;
  }
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, output, output_size));
  // The sparse layout is checked against the output's new shape, so this runs after the resize.
  if (filter->sparsity != nullptr &&
      !verifySparseFormat(GetTensorShape(filter), GetTensorShape(input), GetTensorShape(output), filter->sparsity)) {
    TF_LITE_KERNEL_LOG(context, "Invalid sparse fully-connected format.");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

// Only non-hybrid nodes are limited to none, ReLU, ReLU-1-to-1 and ReLU6 activations; hybrid nodes
// pass any activation on to PrepareImpl.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<FullyConnectedParams*>(node->builtin_data);
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  const bool is_hybrid = (filter->type == kTfLiteUInt8 || filter->type == kTfLiteInt8) && input->type == kTfLiteFloat32;
  if (!is_hybrid) {
    TF_LITE_ENSURE(context, params->activation == kTfLiteActNone || params->activation == kTfLiteActRelu ||
                                params->activation == kTfLiteActReluN1To1 || params->activation == kTfLiteActRelu6);
  }
  return PrepareImpl(context, node);
}

// The sum of a[k] * b[k] in eight interleaved partial sums, added in one
// fixed order: vectorizable without reassociating, and the same on every
// thread count.
float dotProduct(const float* a, const float* b, int K) {
  // With K = 20, the first 16 products go to the eight lanes; the lanes are then combined, and the
  // last 4 products are added one by one.
  float lanes[8] = {};
  int k = 0;
  for (; k + 8 <= K; k += 8) {
    for (int l = 0; l < 8; ++l) lanes[l] += a[k + l] * b[k + l];
  }
  float sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
  for (; k < K; ++k) sum += a[k] * b[k];
  return sum;
}

void clampAll(float* values, int64_t count, float low, float high) {
  // An unbounded range skips the pass.
  if (low == -FLT_MAX && high == FLT_MAX) return;
  for (int64_t i = 0; i < count; ++i) values[i] = std::min(std::max(values[i], low), high);
}

void evalFloat(const FullyConnectedParams& params, OpData& data, const TfLiteTensor* input, const TfLiteTensor* filter,
               const TfLiteTensor* bias, TfLiteTensor* output) {
  const int K = SizeOfDimension(filter, 1);
  const int N = SizeOfDimension(filter, 0);
  const auto batches = static_cast<int>(NumElements(input) / K);
  const float* x = GetTensorData<float>(input);
  const float* w = GetTensorData<float>(filter);
  const float* b = bias != nullptr ? GetTensorData<float>(bias) : nullptr;
  float* out = GetTensorData<float>(output);
  // The bias is first copied into every output row; sgemm then adds the product with beta 1.
  // Without a bias, beta 0 writes the product alone. The [N, K] filter is read as transposed,
  // giving [batches, N].
  if (batches >= kGemmMinBatch) {
    if (b != nullptr) {
      for (int r = 0; r < batches; ++r) std::copy(b, b + N, out + static_cast<int64_t>(r) * N);
    }
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmTrans, batches, N, K, 1.0f, x, K, w, K, b != nullptr ? 1.0f : 0.0f, out,
          N);
  } else {
    // Units are split into blocks of 16: N = 40 gives 3 items covering 16, 16 and 8 units.
    const int items = (N + kUnitsPerItem - 1) / kUnitsPerItem;
    auto work = [&](int32_t item) {
      const int n1 = std::min(N, (item + 1) * kUnitsPerItem);
      for (int r = 0; r < batches; ++r) {
        const float* row = x + static_cast<int64_t>(r) * K;
        for (int n = item * kUnitsPerItem; n < n1; ++n) {
          const float sum = dotProduct(row, w + static_cast<int64_t>(n) * K, K);
          out[static_cast<int64_t>(r) * N + n] = b != nullptr ? sum + b[n] : sum;
        }
      }
    };
    // Below 65536 multiply-adds the work stays serial: 1 row * 256 units * 128 depth = 32768.
    if (static_cast<int64_t>(batches) * N * K < kSerialWork) {
      for (int item = 0; item < items; ++item) work(item);
    } else {
      runParallel(items, work);
    }
  }
  float low = 0.0f;
  float high = 0.0f;
  // The activation clamp is applied after both paths.
  CalculateActivationRange(params.activation, &low, &high);
  clampAll(out, static_cast<int64_t>(batches) * N, low, high);
}

void evalUint8(const FullyConnectedParams& params, OpData& data, const TfLiteTensor* input, const TfLiteTensor* filter,
               const TfLiteTensor* bias, TfLiteTensor* output) {
  const int K = SizeOfDimension(filter, 1);
  const int N = SizeOfDimension(filter, 0);
  const auto batches = static_cast<int>(NumElements(input) / K);
  // The packed product was sized for prepare's shape.
  if (data.packed_uint8 && batches <= data.packed_gemm.rows()) {
    // A filter that is not fixed, or was not packed at prepare, is packed again before the run.
    if (!filterIsFixed(params, filter) || !data.packed_gemm.packed()) {
      data.packed_gemm.pack(GetTensorData<uint8_t>(filter), filter->params.zero_point);
    }
    data.packed_gemm.run(batches, GetTensorData<uint8_t>(input), input->params.zero_point,
                         bias != nullptr ? GetTensorData<int32_t>(bias) : nullptr, output->params.zero_point,
                         data.output_activation_min, data.output_activation_max, GetTensorData<uint8_t>(output));
    return;
  }
  QuantizedGemmParams p{};
  p.lhs_zero_point = input->params.zero_point;
  p.rhs_zero_point = filter->params.zero_point;
  p.output_zero_point = output->params.zero_point;
  p.output_multiplier = data.output_multiplier;
  p.output_shift = data.output_shift;
  p.clamp_min = data.output_activation_min;
  p.clamp_max = data.output_activation_max;
  // Per-unit multipliers and shifts go in as per-column values; otherwise the single multiplier
  // applies to all columns.
  if (!data.unit_rescale.empty()) {
    p.column_multipliers = data.unit_rescale.multipliers.data();
    p.column_shifts = data.unit_rescale.shifts.data();
  }
  gemmUint8(p, batches, N, K, GetTensorData<uint8_t>(input), K, GetTensorData<uint8_t>(filter), K,
            bias != nullptr ? GetTensorData<int32_t>(bias) : nullptr, GetTensorData<uint8_t>(output), N);
}

// Output rows per work item of the integer products, and the size below
// which they stay on the calling thread.
constexpr int kRowsPerItem = 4;

// The integer products other than uint8 into uint8: acc = Σ (input +
// input_offset) × (filter + weights_offset) + bias, exact in 64 bits. The
// 16-bit reference form (wide) rescales the 64-bit sum with the
// accumulator multiplier; the others rescale it as int32 with the Q31
// multiplier. Then the output offset and the activation clamp.
template <typename TIn, typename TW, typename TOut, typename TBias>
void quantizedProduct(const tflite::FullyConnectedParams& p, bool wide, int batches, int N, int K, const TIn* in,
                      const TW* w, const TBias* bias, TOut* out) {
  // Each item computes kRowsPerItem input rows against every unit and writes its own output rows,
  // so items never share output.
  auto rows = [&](int32_t item) {
    const int r1 = std::min(batches, (item + 1) * kRowsPerItem);
    for (int r = item * kRowsPerItem; r < r1; ++r) {
      const TIn* x = in + static_cast<int64_t>(r) * K;
      for (int n = 0; n < N; ++n) {
        const TW* row = w + static_cast<int64_t>(n) * K;
        int64_t acc = 0;
        for (int k = 0; k < K; ++k) {
          // The offsets are negated zero points, so each term is (x - input zero) * (w - filter
          // zero), multiplied in 64 bits.
          acc += static_cast<int64_t>(static_cast<int32_t>(x[k]) + p.input_offset) *
                 (static_cast<int32_t>(row[k]) + p.weights_offset);
        }
        if (bias != nullptr) acc += bias[n];
        int32_t v = 0;
        if (wide) {
          v = MultiplyByQuantizedMultiplier(acc, p.output_multiplier, p.output_shift);
        } else {
          // The narrow form first saturates the sum to the int32 range.
          const auto narrow = static_cast<int32_t>(std::min<int64_t>(
              std::max<int64_t>(acc, std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::max()));
          v = MultiplyByQuantizedMultiplier(narrow, p.output_multiplier, p.output_shift);
        }
        // The output offset is added in 64 bits and the result clamped to the activation range
        // before narrowing to the output type.
        const int64_t shifted = static_cast<int64_t>(v) + p.output_offset;
        const int64_t clamped =
            std::min<int64_t>(std::max<int64_t>(shifted, p.quantized_activation_min), p.quantized_activation_max);
        out[static_cast<int64_t>(r) * N + n] = static_cast<TOut>(clamped);
      }
    }
  };
  // Rows are grouped in fours: 10 rows give 3 items.
  const int items = (batches + kRowsPerItem - 1) / kRowsPerItem;
  if (static_cast<int64_t>(batches) * N * K < kSerialWork) {
    for (int item = 0; item < items; ++item) rows(item);
  } else {
    runParallel(items, rows);
  }
}

// Reads the bias as int64 when it is stored so, otherwise as int32; with no bias it passes none.
template <typename TIn, typename TW, typename TOut>
void quantizedProductWithBias(const tflite::FullyConnectedParams& p, bool wide, int batches, int N, int K,
                              const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                              TfLiteTensor* output) {
  const TIn* in = GetTensorData<TIn>(input);
  const TW* w = GetTensorData<TW>(filter);
  TOut* out = GetTensorData<TOut>(output);
  if (bias != nullptr && bias->type == kTfLiteInt64) {
    quantizedProduct(p, wide, batches, N, K, in, w, GetTensorData<int64_t>(bias), out);
  } else {
    quantizedProduct(p, wide, batches, N, K, in, w, bias != nullptr ? GetTensorData<int32_t>(bias) : nullptr, out);
  }
}

// Runs fn(T{}) for the integer activation types and returns its result;
// false for any other type.
template <typename Fn>
bool forActivationType(TfLiteType type, Fn fn) {
  switch (type) {
    case kTfLiteUInt8: return fn(uint8_t{});
    case kTfLiteInt8: return fn(int8_t{});
    case kTfLiteInt16: return fn(int16_t{});
    default: return false;
  }
}

// Runs fn(T{}) for the 8-bit filter types.
template <typename Fn>
void forFilterType(TfLiteType type, Fn fn) {
  // Every type other than uint8 is read as int8; Eval reaches this only with uint8 or int8
  // filters.
  if (type == kTfLiteUInt8) {
    fn(uint8_t{});
  } else {
    fn(int8_t{});
  }
}

TfLiteStatus evalQuantized(TfLiteContext* context, TfLiteNode* node, FullyConnectedParams* params, OpData* data,
                           const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
                           TfLiteTensor* output) {
  // Eval comes here only with an 8-bit filter, so float input means the hybrid product.
  if (input->type == kTfLiteFloat32) {
    auto temporary = [&](int slot) { return &context->tensors[node->temporaries->data[slot]]; };
    return sparseHybridParallel(context, node, params, data, input, filter, bias, temporary(kQuantizedInput),
                                temporary(kScalingFactors), temporary(kAccumulatorScratch), temporary(kRowSums),
                                temporary(kInputOffsets), output);
  }
  // The uint8-only product runs first, on the packed or general uint8 GEMM.
  if (isUint8Product(input, filter, bias, output)) {
    evalUint8(*params, *data, input, filter, bias, output);
    return kTfLiteOk;
  }
  tflite::FullyConnectedParams p{};
  p.input_offset = -input->params.zero_point;
  p.weights_offset = -filter->params.zero_point;
  p.output_offset = output->params.zero_point;
  p.output_multiplier = data->output_multiplier;
  p.output_shift = data->output_shift;
  p.quantized_activation_min = data->output_activation_min;
  p.quantized_activation_max = data->output_activation_max;
  p.lhs_cacheable = IsConstantTensor(filter);
  p.rhs_cacheable = IsConstantTensor(input);
  const int K = SizeOfDimension(filter, 1);
  const int N = SizeOfDimension(filter, 0);
  const auto batches = static_cast<int>(NumElements(input) / K);
  // The 16-bit activations keep the 64-bit accumulator when an offset or a
  // 64-bit bias calls for the reference form.
  const bool wide = input->type == kTfLiteInt16 &&
                    (input->params.zero_point != 0 || filter->params.zero_point != 0 ||
                     output->params.zero_point != 0 || (bias != nullptr && bias->type == kTfLiteInt64));
  // Picks the input, output and filter element types: int8 in, int16 out with an int8 filter runs
  // quantizedProductWithBias<int8_t, int8_t, int16_t>. This returns false when the input or output
  // is not uint8, int8 or int16.
  const bool served = forActivationType(input->type, [&](auto in) {
    return forActivationType(output->type, [&](auto out) {
      forFilterType(filter->type, [&](auto w) {
        quantizedProductWithBias<decltype(in), decltype(w), decltype(out)>(p, wide, batches, N, K, input, filter, bias,
                                                                           output);
      });
      return true;
    });
  });
  if (!served) {
    TF_LITE_KERNEL_LOG(context, "Quantized FullyConnected expects output data type uint8, int8 or int16");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus evalShuffled(TfLiteContext* context, TfLiteNode* node, const OpData& data, const TfLiteTensor* input,
                          const TfLiteTensor* filter, const TfLiteTensor* bias, TfLiteTensor* output) {
  TfLiteTensor* workspace = GetOutput(context, node, 1);
  TF_LITE_ENSURE(context, workspace != nullptr);
  if (workspace->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unexpected data type");
    return kTfLiteError;
  }
  tflite::FullyConnectedParams p{};
  p.output_multiplier = data.output_multiplier;
  p.output_shift = data.output_shift;
  p.quantized_activation_min = data.output_activation_min;
  p.quantized_activation_max = data.output_activation_max;
  // The uint8 input is rearranged into the workspace and multiplied by the tiled filter into int16
  // output.
  p.weights_format = tflite::FullyConnectedWeightsFormat::kShuffled4x16Int8;
  shuffledParallel(
      p, GetTensorShape(input), GetTensorData<uint8_t>(input), GetTensorShape(filter), GetTensorData<uint8_t>(filter),
      GetTensorShape(bias), bias != nullptr ? GetTensorData<int32_t>(bias) : nullptr, GetTensorShape(output),
      GetTensorData<int16_t>(output), GetTensorData<uint8_t>(workspace), CpuBackendContext::GetFromContext(context));
  return kTfLiteOk;
}

void evalSparseFloat(TfLiteContext* context, const FullyConnectedParams& params, const TfLiteTensor* input,
                     const TfLiteTensor* filter, const TfLiteTensor* bias, TfLiteTensor* output) {
  tflite::FullyConnectedParams p{};
  CalculateActivationRange(params.activation, &p.float_activation_min, &p.float_activation_max);
  const TfLiteSparsity& sparsity = *filter->sparsity;
  const float* b = bias != nullptr ? GetTensorData<float>(bias) : nullptr;
  // Two-dimension metadata is plain CSR with block width 1; otherwise checkSparsity admitted only
  // 1 x 4 blocks for float.
  if (sparsity.dim_metadata_size == 2) {
    sparseWeightRandom(sparsity, p, GetTensorShape(input), GetTensorData<float>(input), GetTensorShape(filter),
                       GetTensorData<float>(filter), b, GetTensorShape(output), GetTensorData<float>(output));
    return;
  }
  sparseWeight1x4Parallel(sparsity, p, GetTensorShape(input), GetTensorData<float>(input), GetTensorShape(filter),
                          GetTensorData<float>(filter), GetTensorShape(bias), b, GetTensorShape(output),
                          GetTensorData<float>(output), CpuBackendContext::GetFromContext(context));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<FullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* filter = GetInput(context, node, 1);
  const TfLiteTensor* bias = node->inputs->size == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && filter != nullptr && output != nullptr);
  // An empty output means there is nothing to compute.
  if (NumElements(output) == 0) return kTfLiteOk;
  switch (filter->type) {
    case kTfLiteFloat32:
      if (filter->sparsity != nullptr) {
        evalSparseFloat(context, *params, input, filter, bias, output);
      } else {
        evalFloat(*params, *data, input, filter, bias, output);
      }
      return kTfLiteOk;
    case kTfLiteUInt8:
    case kTfLiteInt8:
      // The shuffled format goes to its own product only with a uint8 filter; an int8 filter with
      // that format fails below.
      if (params->weights_format == kTfLiteFullyConnectedWeightsFormatShuffled4x16Int8 &&
          filter->type == kTfLiteUInt8) {
        return evalShuffled(context, node, *data, input, filter, bias, output);
      }
      if (params->weights_format != kTfLiteFullyConnectedWeightsFormatDefault) {
        TF_LITE_KERNEL_LOG(context, "Unhandled fully-connected weights format");
        return kTfLiteError;
      }
      return evalQuantized(context, node, params, data, input, filter, bias, output);
    default:
      TF_LITE_KERNEL_LOG(context, "Filter data type %s currently not supported.", TfLiteTypeGetName(filter->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace fully_connected

TfLiteRegistration* Register_FULLY_CONNECTED() {
  // Init and Free manage the OpData that Prepare fills and Eval reads.
  static TfLiteRegistration r = {fully_connected::Init, fully_connected::Free, fully_connected::Prepare,
                                 fully_connected::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
