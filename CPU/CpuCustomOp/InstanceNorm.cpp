/*
 * Instance normalization over NHWC or NWC tensors: for each image and channel, the mean and
 * variance are taken over all spatial positions. The output is then either (x - mean) * gamma /
 * sqrt(variance + epsilon) + beta or only x - mean. Prepare checks the tensors and stores the
 * gamma and beta shapes and the uint8 quantization parameters in the OpData that Init allocates
 * and Free deletes; Eval reads them. The uint8 path dequantizes the input, gamma and beta to
 * float, runs the same float routine, and requantizes the result with the output's parameters.
 */
#include "CPU/CpuCustomOp/InstanceNorm.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/instanceNorm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace instanceNorm {

// Written only by Prepare and read by Eval, so Prepare must run before every Eval that follows a
// change of shape or quantization.
struct OpData {
  bool gammaIsScalar = false;  // one gamma for every channel
  bool betaIsScalar = true;
  float inputScale = 0, outputScale = 0;
  int32_t inputZeroPoint = 0, outputZeroPoint = 0;
  float gammaScale = 0, betaScale = 0;
  int32_t gammaZeroPoint = 0, betaZeroPoint = 0;
};

namespace {

// 1-D with one value or one per channel.
TfLiteStatus checkAffine(TfLiteContext* context, const TfLiteTensor* input, const TfLiteTensor* affine,
                         bool* isScalar) {
  // The affine tensor must be 1-D, with one value or one per channel: with 16 channels, a length
  // of 1 or 16 is accepted.
  TF_LITE_ENSURE_EQ(context, NumDimensions(affine), 1);
  const int channels = input->dims->data[NumDimensions(input) - 1];
  TF_LITE_ENSURE(context, (NumElements(affine) == 1) || (NumElements(affine) == channels));
  *isScalar = NumElements(affine) == 1;
  return kTfLiteOk;
}

// Channels are the last dimension and width the second to last; height is dimension 1 only for
// rank 4, otherwise 1. For dims [2, 10, 8], each of the 2 images has 10 positions of 8 channels,
// and element p, c of image n sits at n * 80 + p * 8 + c.
void EvalFloat(const TfLiteTensor* input, const float* x, const float* gamma, const float* beta, float* y,
               const OpData& data, const InstanceNormParams& params) {
  const int rank = NumDimensions(input);
  const int64_t batches = input->dims->data[0];
  const int64_t channels = input->dims->data[rank - 1];
  const int64_t width = input->dims->data[rank - 2];
  const int64_t height = rank == 4 ? input->dims->data[1] : 1;
  const int64_t spatial = height * width;
  const float s = static_cast<float>(spatial);
  for (int64_t n = 0; n < batches; ++n) {
    const int64_t base = n * spatial * channels;
    for (int64_t c = 0; c < channels; ++c) {
      float sum = 0, sumSquares = 0;
      for (int64_t p = 0; p < spatial; ++p) {
        const float v = x[base + p * channels + c];
        sum += v;
        sumSquares += v * v;
      }
      // The two float sums are passed in the mean and variance slots and converted in place, with
      // the spatial count as divisor.
      float mean = sum, variance = sumSquares;
      momentsFromSums(&mean, &variance, 1, s, true);
      // A positive epsilon keeps the divisor above zero when every value in a channel is equal.
      const float sd = std::sqrt(variance + params.epsilon);
      // A single gamma or beta serves every channel; an absent beta adds 0.
      const float g = data.gammaIsScalar ? gamma[0] : gamma[c];
      const float b = beta == nullptr ? 0.0f : data.betaIsScalar ? beta[0] : beta[c];
      for (int64_t p = 0; p < spatial; ++p) {
        const int64_t i = base + p * channels + c;
        // Without variance normalization, gamma and beta are ignored and the output is only
        // centred.
        y[i] = params.normalize_variance ? ((x[i] - mean) * g) / sd + b : x[i] - mean;
      }
    }
  }
}

}  // namespace

// Each node gets its own OpData, so nodes with different quantization parameters do not share
// state.
void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  // A third input is optional and is taken as beta; with two inputs, beta is absent and adds
  // nothing.
  TF_LITE_ENSURE(context, (NumInputs(node) == 2) || (NumInputs(node) == 3));
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* gamma = GetInput(context, node, 1);
  const TfLiteTensor* beta = GetOptionalInputTensor(context, node, 2);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && gamma != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  TF_LITE_ENSURE(context, (NumDimensions(input) == 3) || (NumDimensions(input) == 4));
  // Only float32 and uint8 are computed, gamma and beta in the input's type.
  TF_LITE_ENSURE(context, input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8);
  TF_LITE_ENSURE_TYPES_EQ(context, gamma->type, input->type);
  if (beta != nullptr) TF_LITE_ENSURE_TYPES_EQ(context, beta->type, input->type);
  // Input, gamma and output must carry affine quantization for uint8; beta is checked only when it
  // is present.
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, input, "input"));
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, gamma, "gamma"));
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, output, "output"));
    data->inputScale = input->params.scale;
    data->inputZeroPoint = input->params.zero_point;
    data->outputScale = output->params.scale;
    data->outputZeroPoint = output->params.zero_point;
    data->gammaScale = gamma->params.scale;
    data->gammaZeroPoint = gamma->params.zero_point;
    if (beta != nullptr) {
      TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, beta, "beta"));
      data->betaScale = beta->params.scale;
      data->betaZeroPoint = beta->params.zero_point;
    }
  }
  // Values are read at every evaluation: application tensors carry no data
  // before execute.
  TF_LITE_ENSURE_STATUS(checkAffine(context, input, gamma, &data->gammaIsScalar));
  // The flag is reset before the check so that a rerun of Prepare without beta does not keep the
  // shape from an earlier beta.
  data->betaIsScalar = true;
  if (beta != nullptr) TF_LITE_ENSURE_STATUS(checkAffine(context, input, beta, &data->betaIsScalar));
  // The output takes the input's dimensions, so the output rank given before resizing only needs
  // to be 3 or 4.
  TF_LITE_ENSURE(context, (NumDimensions(output) == 3) || (NumDimensions(output) == 4));
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const auto* params = static_cast<const InstanceNormParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* gamma = GetInput(context, node, 1);
  const TfLiteTensor* beta = GetOptionalInputTensor(context, node, 2);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Float tensors are normalized in place from tensor to tensor, with no extra buffers.
  if (input->type == kTfLiteFloat32) {
    EvalFloat(input, GetTensorData<float>(input), GetTensorData<float>(gamma), GetTensorData<float>(beta),
              GetTensorData<float>(output), *data, *params);
    return kTfLiteOk;
  }
  // uint8 (prepare admits nothing else): a float round trip.
  const int64_t count = NumElements(input);
  // Both buffers hold the whole tensor in float, so this path needs two float copies the size of
  // the input.
  std::vector<float> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
  std::vector<float> g(static_cast<size_t>(NumElements(gamma))), b;
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, x.data(), data->inputZeroPoint, data->inputScale);
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(gamma), NumElements(gamma), g.data(), data->gammaZeroPoint,
                         data->gammaScale);
  if (beta != nullptr) {
    b.resize(static_cast<size_t>(NumElements(beta)));
    dequantizeUint8ToFloat(GetTensorData<uint8_t>(beta), NumElements(beta), b.data(), data->betaZeroPoint,
                           data->betaScale);
  }
  // When beta is absent, b stays empty and a null pointer is passed, which makes EvalFloat add 0.
  EvalFloat(input, x.data(), g.data(), beta != nullptr ? b.data() : nullptr, y.data(), *data, *params);
  // The float results are quantized with the output's own scale and zero point, not the input's.
  requantizeToUint8(y.data(), count, GetTensorData<uint8_t>(output), data->outputZeroPoint, data->outputScale);
  return kTfLiteOk;
}

}  // namespace instanceNorm

// One shared registration serves every node; per-node state lives only in the OpData that Init
// returns.
TfLiteRegistration* Register_INSTANCENORM() {
  static TfLiteRegistration registration = {instanceNorm::Init, instanceNorm::Free, instanceNorm::Prepare,
                                            instanceNorm::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
