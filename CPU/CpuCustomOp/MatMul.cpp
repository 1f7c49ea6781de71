#include "CPU/CpuCustomOp/MatMul.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/QuantizedGemm.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/matmul"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace matmul {

namespace {

struct OpData {
  TensorQuantization input0;
  TensorQuantization input1;
  TensorQuantization output;
  TensorQuantization bias;
  int32_t output_multiplier;
  int32_t output_shift;
  // Shape of the product, fixed at prepare.
  int32_t M, N, K;
  // Element offset of each operand's matrix for every output batch: the
  // batch dimensions broadcast (an extent of 1 repeats its matrix).
  std::vector<int64_t> offsets0;
  std::vector<int64_t> offsets1;
  // Scratch for the operand copies the products read (a transposed left
  // matrix; the right one as the float product's K x N or the 8-bit
  // product's N x K), sized at prepare.
  std::vector<float> scratch0F;
  std::vector<float> scratch1F;
  std::vector<uint8_t> scratch0U;
  std::vector<uint8_t> scratch1U;
  // The 8-bit bias on the accumulator's scale (input0 x input1), per column.
  std::vector<int32_t> biasAccumulator;
  // A right operand quantized per axis with several scales: each column's
  // rescale.
  ChannelRescale columnRescale;
  // The 8-bit product on the packed GEMM, when it gives the plain
  // product's bytes; the right matrix is packed at every product.
  bool packedUint8 = false;
  PackedUint8Gemm packedGemm;
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// The batch dimensions of the output (all but the last two), each operand's
// aligned at the right; fills the per-batch matrix offsets of both operands.
// False when two extents are neither equal nor 1.
bool broadcastBatches(const TfLiteTensor* in0, const TfLiteTensor* in1, int64_t matrix0, int64_t matrix1,
                      std::vector<int>& batchDims, OpData& data) {
  const int batchRank0 = NumDimensions(in0) - 2;
  const int batchRank1 = NumDimensions(in1) - 2;
  const int rank = std::max(batchRank0, batchRank1);
  batchDims.assign(static_cast<size_t>(rank), 1);
  std::vector<int64_t> stride0(static_cast<size_t>(rank), 0);
  std::vector<int64_t> stride1(static_cast<size_t>(rank), 0);
  int64_t step0 = matrix0;
  int64_t step1 = matrix1;
  for (int d = rank - 1; d >= 0; --d) {
    const int d0 = d - (rank - batchRank0);
    const int d1 = d - (rank - batchRank1);
    const int e0 = d0 >= 0 ? SizeOfDimension(in0, d0) : 1;
    const int e1 = d1 >= 0 ? SizeOfDimension(in1, d1) : 1;
    if (e0 != e1 && e0 != 1 && e1 != 1) return false;
    batchDims[static_cast<size_t>(d)] = e0 == 1 ? e1 : e0;
    stride0[static_cast<size_t>(d)] = e0 == 1 ? 0 : step0;
    stride1[static_cast<size_t>(d)] = e1 == 1 ? 0 : step1;
    step0 *= e0;
    step1 *= e1;
  }
  int64_t batches = 1;
  for (int extent : batchDims) batches *= extent;
  data.offsets0.assign(static_cast<size_t>(batches), 0);
  data.offsets1.assign(static_cast<size_t>(batches), 0);
  std::vector<int> index(static_cast<size_t>(rank), 0);
  for (int64_t b = 0; b < batches; ++b) {
    int64_t o0 = 0;
    int64_t o1 = 0;
    for (int d = 0; d < rank; ++d) {
      o0 += index[static_cast<size_t>(d)] * stride0[static_cast<size_t>(d)];
      o1 += index[static_cast<size_t>(d)] * stride1[static_cast<size_t>(d)];
    }
    data.offsets0[static_cast<size_t>(b)] = o0;
    data.offsets1[static_cast<size_t>(b)] = o1;
    for (int d = rank - 1; d >= 0; --d) {
      if (++index[static_cast<size_t>(d)] < batchDims[static_cast<size_t>(d)]) break;
      index[static_cast<size_t>(d)] = 0;
    }
  }
  return true;
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const MatmulParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node) >= 2, true);
  TF_LITE_ENSURE_EQ(context, NumInputs(node) <= 3, true);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input0 = nullptr;
  const TfLiteTensor* input1 = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input0));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &input1));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  const TfLiteTensor* bias = NumInputs(node) == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;
  TF_LITE_ENSURE_EQ(context, input0->type, input1->type);
  TF_LITE_ENSURE_EQ(context, input0->type, output->type);
  if (bias != nullptr) TF_LITE_ENSURE_EQ(context, bias->type, output->type);
  if (input0->type != kTfLiteFloat32 && input0->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                       TfLiteTypeGetName(input0->type), "matmul");
    return kTfLiteError;
  }
  TF_LITE_ENSURE(context, NumDimensions(input0) >= 2);
  TF_LITE_ENSURE(context, NumDimensions(input1) >= 2);
  TF_LITE_ENSURE(context, NumDimensions(output) >= 2);
  if (bias != nullptr) TF_LITE_ENSURE(context, NumDimensions(bias) == 1);

  const int r0 = SizeOfDimension(input0, NumDimensions(input0) - 2);
  const int c0 = SizeOfDimension(input0, NumDimensions(input0) - 1);
  const int r1 = SizeOfDimension(input1, NumDimensions(input1) - 2);
  const int c1 = SizeOfDimension(input1, NumDimensions(input1) - 1);
  const int M = params->transpose_in0 ? c0 : r0;
  const int K0 = params->transpose_in0 ? r0 : c0;
  const int K1 = params->transpose_in1 ? c1 : r1;
  const int N = params->transpose_in1 ? r1 : c1;
  // Disagreeing depths would read past one operand.
  TF_LITE_ENSURE_EQ(context, K0, K1);
  if (bias != nullptr) TF_LITE_ENSURE_EQ(context, NumElements(bias), N);
  data->M = M;
  data->N = N;
  data->K = K0;

  std::vector<int> batchDims;
  TF_LITE_ENSURE_MSG(
      context,
      broadcastBatches(input0, input1, static_cast<int64_t>(r0) * c0, static_cast<int64_t>(r1) * c1, batchDims, *data),
      "batch dimensions of input0 and input1 broadcast");

  if (input0->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ReadAffineQuantization(
        context, TF_LITE_SOURCE_FILE, __LINE__,
        {{input0, "input0", &data->input0}, {input1, "input1", &data->input1}, {output, "output", &data->output}}));
    if (bias != nullptr) {
      TF_LITE_ENSURE_STATUS(
          ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__, {{bias, "bias", &data->bias}}));
    }
    data->biasAccumulator.assign(bias != nullptr ? static_cast<size_t>(N) : 0, 0);
    int shift = 0;
    QuantizeMultiplier(static_cast<double>(data->input1.scale) * data->input0.scale / data->output.scale,
                       &data->output_multiplier, &shift);
    data->output_shift = shift;
    // Per-axis right operands: one scale per column, along its last axis
    // (the second last when transposed).
    TF_LITE_ENSURE_STATUS(
        PrepareChannelRescale(context, TF_LITE_SOURCE_FILE, __LINE__, data->input0.scale, input1, data->output.scale,
                              NumDimensions(input1) - (params->transpose_in1 ? 2 : 1), N, data->columnRescale));
    data->scratch0U.assign(params->transpose_in0 ? static_cast<size_t>(M) * K0 : 0, 0);
    data->scratch1U.assign(params->transpose_in1 ? 0 : static_cast<size_t>(K0) * N, 0);
    data->packedUint8 = PackedUint8Gemm::serves(data->input1.zero_point, 0, 255);
    if (data->packedUint8 && data->columnRescale.empty()) {
      data->packedGemm.size(M, N, K0, data->output_multiplier, data->output_shift);
    } else if (data->packedUint8) {
      data->packedGemm.size(M, N, K0, data->columnRescale.multipliers.data(), data->columnRescale.shifts.data());
    } else {
      data->packedGemm.release();
    }
  } else {
    data->scratch0F.assign(params->transpose_in0 ? static_cast<size_t>(M) * K0 : 0, 0.0f);
    data->scratch1F.assign(params->transpose_in1 ? static_cast<size_t>(K0) * N : 0, 0.0f);
  }

  TfLiteIntArray* shape = TfLiteIntArrayCreate(static_cast<int>(batchDims.size()) + 2);
  for (size_t d = 0; d < batchDims.size(); ++d) shape->data[d] = batchDims[d];
  shape->data[batchDims.size()] = M;
  shape->data[batchDims.size() + 1] = N;
  return context->ResizeTensor(context, output, shape);
}

// dst (cols x rows) = src (rows x cols) transposed.
template <typename T>
void transpose(const T* src, int rows, int cols, T* dst) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) dst[static_cast<int64_t>(c) * rows + r] = src[static_cast<int64_t>(r) * cols + c];
  }
}

// Every batch through the blocked product: the bias (when given) is
// written into the row first and the products are added to it in k order,
// as the plain loop sum = a * b + sum does.
void evalFloat(const MatmulParams& params, OpData& data, const TfLiteTensor* input0, const TfLiteTensor* input1,
               const TfLiteTensor* bias, TfLiteTensor* output) {
  const int M = data.M;
  const int N = data.N;
  const int K = data.K;
  const float* in0 = GetTensorData<float>(input0);
  const float* in1 = GetTensorData<float>(input1);
  const float* b = bias != nullptr ? GetTensorData<float>(bias) : nullptr;
  float* out = GetTensorData<float>(output);
  for (size_t batch = 0; batch < data.offsets0.size(); ++batch) {
    const float* a = in0 + data.offsets0[batch];
    const float* bm = in1 + data.offsets1[batch];
    if (params.transpose_in0) {
      transpose(a, K, M, data.scratch0F.data());
      a = data.scratch0F.data();
    }
    if (params.transpose_in1) {
      transpose(bm, N, K, data.scratch1F.data());
      bm = data.scratch1F.data();
    }
    float* c = out + static_cast<int64_t>(batch) * M * N;
    if (b != nullptr) {
      for (int i = 0; i < M; ++i) std::copy(b, b + N, c + static_cast<int64_t>(i) * N);
    }
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, M, N, K, 1.0f, a, K, bm, N, b != nullptr ? 1.0f : 0.0f, c, N);
  }
}

// The bias's real values in units of the accumulator (input0 scale x
// input1 scale, the column's own for a right operand of one scale per
// column), rounded half away from zero. The bound 2^30 leaves the products
// of the column room in 32 bits; a bias that large is far outside any
// output range anyway.
void biasOnAccumulator(OpData& data, const TfLiteTensor* bias) {
  const uint8_t* b = GetTensorData<uint8_t>(bias);
  const std::vector<float>& columnScales = data.columnRescale.scales;
  constexpr double kBound = 1073741824.0;
  for (size_t n = 0; n < data.biasAccumulator.size(); ++n) {
    const float scale1 = columnScales.empty() ? data.input1.scale : columnScales[n];
    const double unit = static_cast<double>(data.input0.scale) * scale1;
    const double real = (static_cast<double>(b[n]) - data.bias.zero_point) * data.bias.scale;
    data.biasAccumulator[n] = static_cast<int32_t>(std::clamp(std::round(real / unit), -kBound, kBound));
  }
}

void evalUint8(const MatmulParams& params, OpData& data, const TfLiteTensor* input0, const TfLiteTensor* input1,
               const TfLiteTensor* bias, TfLiteTensor* output) {
  const int M = data.M;
  const int N = data.N;
  const int K = data.K;
  QuantizedGemmParams p{};
  p.lhs_zero_point = data.input0.zero_point;
  p.rhs_zero_point = data.input1.zero_point;
  p.output_zero_point = data.output.zero_point;
  p.output_multiplier = data.output_multiplier;
  p.output_shift = data.output_shift;
  p.clamp_min = 0;
  p.clamp_max = 255;
  if (!data.columnRescale.empty()) {
    p.column_multipliers = data.columnRescale.multipliers.data();
    p.column_shifts = data.columnRescale.shifts.data();
  }
  const uint8_t* in0 = GetTensorData<uint8_t>(input0);
  const uint8_t* in1 = GetTensorData<uint8_t>(input1);
  uint8_t* out = GetTensorData<uint8_t>(output);
  const int32_t* b = nullptr;
  if (bias != nullptr) {
    biasOnAccumulator(data, bias);  // the bias may change between executes
    b = data.biasAccumulator.data();
  }
  for (size_t batch = 0; batch < data.offsets0.size(); ++batch) {
    const uint8_t* a = in0 + data.offsets0[batch];
    const uint8_t* bm = in1 + data.offsets1[batch];
    if (params.transpose_in0) {
      transpose(a, K, M, data.scratch0U.data());
      a = data.scratch0U.data();
    }
    if (!params.transpose_in1) {  // the product reads N rows of K
      transpose(bm, K, N, data.scratch1U.data());
      bm = data.scratch1U.data();
    }
    uint8_t* c = out + static_cast<int64_t>(batch) * M * N;
    if (data.packedUint8) {
      data.packedGemm.pack(bm, p.rhs_zero_point);
      data.packedGemm.run(M, a, p.lhs_zero_point, b, p.output_zero_point, p.clamp_min, p.clamp_max, c);
    } else {
      gemmUint8(p, M, N, K, a, K, bm, K, b, c, N);
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const MatmulParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input0 = GetInput(context, node, 0);
  const TfLiteTensor* input1 = GetInput(context, node, 1);
  const TfLiteTensor* bias = NumInputs(node) == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input0 != nullptr && input1 != nullptr && output != nullptr);
  if (input0->type == kTfLiteFloat32) {
    evalFloat(*params, *data, input0, input1, bias, output);
  } else {
    evalUint8(*params, *data, input0, input1, bias, output);
  }
  return kTfLiteOk;
}

}  // namespace

}  // namespace matmul

TfLiteRegistration* Register_MATMUL() {
  static TfLiteRegistration r = {matmul::Init, matmul::Free, matmul::Prepare, matmul::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
