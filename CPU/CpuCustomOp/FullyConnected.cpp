#include "CPU/CpuCustomOp/FullyConnected.hpp"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/QuantizedGemm.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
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

struct OpData {
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t output_activation_min;
  int32_t output_activation_max;
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus refuseType(TfLiteContext* context, int line, TfLiteType type) {
  TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, line,
                     TfLiteTypeGetName(type), "fully_connected");
  return kTfLiteError;
}

TfLiteStatus PrepareImpl(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<FullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, node->inputs->size == 2 || node->inputs->size == 3);
  const int expected_outputs_count = params->weights_format == kTfLiteFullyConnectedWeightsFormatDefault ? 1 : 2;
  TF_LITE_ENSURE_EQ(context, node->outputs->size, expected_outputs_count);
  if (params->weights_format != kTfLiteFullyConnectedWeightsFormatDefault) {
    // The shuffled 4 x 16 format is never produced by the node layer.
    TF_LITE_KERNEL_LOG(context, "Unhandled fully-connected weights format");
    return kTfLiteError;
  }

  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  const TfLiteTensor* bias = node->inputs->size == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;
  if (filter->sparsity != nullptr) {
    TF_LITE_KERNEL_LOG(context, "Unsupported sparse fully-connected weight format.");
    return kTfLiteError;
  }

  const bool is_quantized = filter->type == kTfLiteUInt8 || filter->type == kTfLiteInt8;
  const bool is_optional_bias_int = bias == nullptr || bias->type == kTfLiteInt32;
  const bool is_optional_bias_float = bias == nullptr || bias->type == kTfLiteFloat32;
  if (is_quantized) {
    // Only the all-uint8 operation is served: hybrid (float input), int8 and
    // int16 products are not.
    if (filter->type != kTfLiteUInt8) return refuseType(context, __LINE__, filter->type);
    if (input->type != kTfLiteUInt8) return refuseType(context, __LINE__, input->type);
    if (output->type != kTfLiteUInt8) return refuseType(context, __LINE__, output->type);
    TF_LITE_ENSURE_EQ(context, is_optional_bias_int, true);
  } else {
    TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
    TF_LITE_ENSURE_TYPES_EQ(context, filter->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, is_optional_bias_float, true);
  }

  TF_LITE_ENSURE_EQ(context, NumDimensions(filter), 2);
  TF_LITE_ENSURE(context, filter->dims->data[1] != 0);
  const int input_size = filter->dims->data[1];
  const int num_units = filter->dims->data[0];
  const int64_t batch_size = NumElements(input) / input_size;
  if (bias != nullptr) TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(filter, 0));

  if (input->type == kTfLiteUInt8) {
    const double real_multiplier = static_cast<double>(input->params.scale) *
                                   static_cast<double>(filter->params.scale) /
                                   static_cast<double>(output->params.scale);
    int exponent = 0;
    QuantizeMultiplier(real_multiplier, &data->output_multiplier, &exponent);
    data->output_shift = exponent;
    TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(
        context, params->activation, output, &data->output_activation_min, &data->output_activation_max));
  }

  TfLiteIntArray* output_size = nullptr;
  if (params->keep_num_dims) {
    TF_LITE_ENSURE_EQ(context, input->dims->data[input->dims->size - 1], SizeOfDimension(filter, 1));
    output_size = TfLiteIntArrayCopy(input->dims);
    output_size->data[output_size->size - 1] = num_units;
  } else if (NumDimensions(output) == 1) {
    output_size = TfLiteIntArrayCreate(1);
    output_size->data[0] = num_units;
  } else {
    output_size = TfLiteIntArrayCreate(2);
    output_size->data[0] = static_cast<int>(batch_size);
    output_size->data[1] = num_units;
  }
  return context->ResizeTensor(context, output, output_size);
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<FullyConnectedParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params->activation == kTfLiteActNone || params->activation == kTfLiteActRelu ||
                              params->activation == kTfLiteActReluN1To1 || params->activation == kTfLiteActRelu6);
  return PrepareImpl(context, node);
}

// The sum of a[k] * b[k] in eight interleaved partial sums, added in one
// fixed order: vectorizable without reassociating, and the same on every
// thread count.
float dotProduct(const float* a, const float* b, int K) {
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
  if (batches >= kGemmMinBatch) {
    if (b != nullptr) {
      for (int r = 0; r < batches; ++r) std::copy(b, b + N, out + static_cast<int64_t>(r) * N);
    }
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmTrans, batches, N, K, 1.0f, x, K, w, K, b != nullptr ? 1.0f : 0.0f, out,
          N);
  } else {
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
    if (static_cast<int64_t>(batches) * N * K < kSerialWork) {
      for (int item = 0; item < items; ++item) work(item);
    } else {
      runParallel(items, work);
    }
  }
  float low = 0.0f;
  float high = 0.0f;
  CalculateActivationRange(params.activation, &low, &high);
  clampAll(out, static_cast<int64_t>(batches) * N, low, high);
}

void evalUint8(const OpData& data, const TfLiteTensor* input, const TfLiteTensor* filter, const TfLiteTensor* bias,
               TfLiteTensor* output) {
  const int K = SizeOfDimension(filter, 1);
  const int N = SizeOfDimension(filter, 0);
  const auto batches = static_cast<int>(NumElements(input) / K);
  QuantizedGemmParams p{};
  p.lhs_zero_point = input->params.zero_point;
  p.rhs_zero_point = filter->params.zero_point;
  p.output_zero_point = output->params.zero_point;
  p.output_multiplier = data.output_multiplier;
  p.output_shift = data.output_shift;
  p.clamp_min = data.output_activation_min;
  p.clamp_max = data.output_activation_max;
  gemmUint8(p, batches, N, K, GetTensorData<uint8_t>(input), K, GetTensorData<uint8_t>(filter), K,
            bias != nullptr ? GetTensorData<int32_t>(bias) : nullptr, GetTensorData<uint8_t>(output), N);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<FullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* filter = GetInput(context, node, 1);
  const TfLiteTensor* bias = node->inputs->size == 3 ? GetOptionalInputTensor(context, node, 2) : nullptr;
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && filter != nullptr && output != nullptr);
  if (NumElements(output) == 0) return kTfLiteOk;
  switch (filter->type) {
    case kTfLiteFloat32: evalFloat(*params, *data, input, filter, bias, output); return kTfLiteOk;
    case kTfLiteUInt8: evalUint8(*data, input, filter, bias, output); return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Filter data type %s currently not supported.", TfLiteTypeGetName(filter->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace fully_connected

TfLiteRegistration* Register_FULLY_CONNECTED() {
  static TfLiteRegistration r = {fully_connected::Init, fully_connected::Free, fully_connected::Prepare,
                                 fully_connected::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
