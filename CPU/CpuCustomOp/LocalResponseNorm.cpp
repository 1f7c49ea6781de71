/*
 * Applies local response normalization to 4-D NHWC tensors. Each element is divided by (bias +
 * alpha * sum of squares in its window) raised to beta. The window is neighboring channels for
 * region 0, or a square of spatial neighbors in the same channel for region 1. Prepare clamps the
 * channel radius, sizes the float scratch row that region 0 needs, and stores uint8 quantization
 * parameters in OpData. Eval checks the region, then runs normalize either on float32 data
 * directly or on a dequantized copy of uint8 data, which it requantizes afterwards.
 */
#include "CPU/CpuCustomOp/LocalResponseNorm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/NormalizationHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/local_response_norm"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {

// Scratch layout: slots 0..half are zero, slot half+1+c holds the sum of squares of channels 0..c,
// and slots past half+channels hold the row total. The window sum for channel c is
// scratch[c+windowSize] - scratch[c], covering channels c-half..c+half clipped to the row.
// Example: 4 channels, windowSize 3: channel 0 gets x0²+x1², and channel 3 gets total - (x0²+x1²)
// = x2²+x3².
void localResponseNormAcrossChannels(const float* input, int64_t rows, int64_t channels, float* output,
                                     int32_t windowSize, float* scratch, int32_t /*unused*/, float bias, float alpha,
                                     float beta) {
  const int64_t half = windowSize / 2;
  // Written once: later rows rewrite only slots from half+1 onward, so the leading zeros persist.
  for (int64_t i = 0; i <= half; ++i) scratch[i] = 0;
  for (int64_t r = 0; r < rows; ++r) {
    float sum = 0;
    for (int64_t c = 0; c < channels; ++c) {
      sum += input[c] * input[c];
      scratch[half + 1 + c] = sum;
    }
    const float total = scratch[half + channels];
    // Padding past the last channel with the total makes windows that reach beyond it sum only the
    // channels that exist.
    for (int64_t i = half + channels + 1; i <= channels + windowSize; ++i) scratch[i] = total;
    for (int64_t c = 0; c < channels; ++c) {
      const float w = scratch[c + windowSize] - scratch[c];
      // Divides by a power rather than multiplying by a negative power as region 1 does.
      output[c] = input[c] / std::pow(w * alpha + bias, beta);
    }
    input += channels;
    output += channels;
  }
}

namespace local_response_norm {

// scratch_tensor_id starts at -1 so that only the first region-0 Prepare adds a tensor;
// scratch_index is the temporaries slot, set to 0.
struct OpData {
  int32_t scratch_tensor_id = -1;
  int32_t scratch_index = 0;
  // The across-channel radius, at most the channel count (see Prepare).
  int32_t channel_radius = 0;
  float input_scale = 0, output_scale = 0;
  int32_t input_zero_point = 0, output_zero_point = 0;
};

namespace {

// Floats of the scratch row: (C + 2 * radius + 17) * 16 (room for the
// running sums and for aligning them to 64 bytes).
constexpr int64_t kAlignFloats = 16;

// Example: 64 channels and radius 2 give (64 + 4 + 17) * 16 = 1360 floats.
int64_t scratchFloats(int64_t channels, int64_t radius) { return (channels + 2 * radius + 17) * kAlignFloats; }

// Region 1: for each element, sums the squares of the same channel over the spatial square within
// the radius, clipped at the borders. It scales by (alpha*sum + bias)^-beta, computed in double,
// and uses params.radius as given rather than the clamped channel radius.
void WithinChannel(const LocalResponseNormParams& params, const int* dims, const float* input, float* output) {
  const int64_t batches = dims[0], height = dims[1], width = dims[2], channels = dims[3];
  const int64_t radius = params.radius;
  for (int64_t b = 0; b < batches; ++b) {
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        for (int64_t c = 0; c < channels; ++c) {
          float sum = 0;
          for (int64_t yy = std::max<int64_t>(0, y - radius); yy < std::min(height, y + radius + 1); ++yy) {
            for (int64_t xx = std::max<int64_t>(0, x - radius); xx < std::min(width, x + radius + 1); ++xx) {
              const float v = input[((b * height + yy) * width + xx) * channels + c];
              sum += v * v;
            }
          }
          const int64_t i = ((b * height + y) * width + x) * channels + c;
          const double scale =
              std::pow(static_cast<double>(sum) * static_cast<double>(params.alpha) + static_cast<double>(params.bias),
                       -static_cast<double>(params.beta));
          output[i] = static_cast<float>(scale) * input[i];
        }
      }
    }
  }
}

void normalize(TfLiteContext* context, TfLiteNode* node, const LocalResponseNormParams& params, int32_t channelRadius,
               const int* dims, const float* input, float* output) {
  // Region 1 needs no scratch, so it runs before the temporary is fetched.
  if (params.region == 1) {
    WithinChannel(params, dims, input, output);
    return;
  }
  TfLiteTensor* scratchTensor = GetTemporary(context, node, 0);
  float* scratch = GetTensorData<float>(scratchTensor);
  const auto address = reinterpret_cast<uintptr_t>(scratch);
  // Advances scratch by 1 to 16 floats so it starts on a 16-float boundary; the scratch size
  // leaves room for this shift.
  scratch += kAlignFloats - static_cast<int64_t>((address / sizeof(float)) % kAlignFloats);
  const int64_t batchElements = static_cast<int64_t>(dims[1]) * dims[2] * dims[3];
  for (int64_t b = 0; b < dims[0]; ++b) {
    // Each batch item is a block of H*W rows of C channels; the window is 2*radius+1 channels
    // using the clamped radius.
    localResponseNormAcrossChannels(input + b * batchElements, static_cast<int64_t>(dims[1]) * dims[2], dims[3],
                                    output + b * batchElements, 2 * channelRadius + 1, scratch, 16, params.bias,
                                    params.alpha, params.beta);
  }
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const auto* params = static_cast<const LocalResponseNormParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  if (input->type != kTfLiteFloat32 && input->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Unsupported data type %s.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  // A negative radius has no window (validation refuses it). A window
  // wider than the row sums the whole row, as one of radius C does, so the
  // running sums and the scratch row are sized for at most C: a huge
  // radius must not reserve gigabytes of scratch.
  const int64_t channels = SizeOfDimension(output, 3);
  TF_LITE_ENSURE(context, params->radius >= 0);
  // Example: 16 channels and radius 100 keep radius 16, a window of 33 channels, whose sums equal
  // those of the full row.
  data->channel_radius = static_cast<int32_t>(std::min<int64_t>(params->radius, channels));
  // The float count must fit the int dimension it is stored in below.
  TF_LITE_ENSURE(context, scratchFloats(channels, data->channel_radius) <= std::numeric_limits<int32_t>::max());
  if (params->region == 0) {
    data->scratch_index = 0;
    // Only region 0 gets a scratch tensor; its id is made on the first Prepare and reused
    // afterwards.
    if (data->scratch_tensor_id == -1) {
      int index = -1;
      TF_LITE_ENSURE_STATUS(context->AddTensors(context, 1, &index));
      data->scratch_tensor_id = index;
    }
    TfLiteIntArrayFree(node->temporaries);
    node->temporaries = TfLiteIntArrayCreate(1);
    node->temporaries->data[0] = data->scratch_tensor_id;
    TfLiteTensor* scratch = GetTemporary(context, node, 0);
    scratch->type = kTfLiteFloat32;
    scratch->allocation_type = kTfLiteArenaRw;
    TfLiteIntArray* size = TfLiteIntArrayCreate(1);
    size->data[0] = static_cast<int>(scratchFloats(channels, data->channel_radius));
    TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, scratch, size));
  }
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, input, "input"));
    TF_LITE_ENSURE_STATUS(ensureAffineParams(context, TF_LITE_SOURCE_FILE, output, "output"));
    data->input_scale = input->params.scale;
    data->input_zero_point = input->params.zero_point;
    data->output_scale = output->params.scale;
    data->output_zero_point = output->params.zero_point;
  }
  // The output takes the input's shape.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const LocalResponseNormParams*>(node->builtin_data);
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Any region other than 0 or 1 passes Prepare and fails only here.
  if (params->region != 0 && params->region != 1) {
    TF_LITE_KERNEL_LOG(context, "LRN Channel type can only be 0 (Across channel), 1 (With in channel), %d provided",
                       static_cast<int>(params->region));
    return kTfLiteError;
  }
  const int* dims = output->dims->data;
  if (output->type == kTfLiteFloat32) {
    normalize(context, node, *params, data->channel_radius, dims, GetTensorData<float>(input),
              GetTensorData<float>(output));
    return kTfLiteOk;
  }
  if (output->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Output type is %d, requires float.", static_cast<int>(output->type));
    return kTfLiteError;
  }
  const int64_t count = NumElements(input);
  // uint8 data is dequantized into x, normalized into y, and requantized with the output's
  // parameters.
  std::vector<float> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), count, x.data(), data->input_zero_point, data->input_scale);
  normalize(context, node, *params, data->channel_radius, dims, x.data(), y.data());
  requantizeToUint8(y.data(), count, GetTensorData<uint8_t>(output), data->output_zero_point, data->output_scale);
  return kTfLiteOk;
}

}  // namespace local_response_norm

TfLiteRegistration* Register_LOCAL_RESPONSE_NORM() {
  static TfLiteRegistration registration = {local_response_norm::Init, local_response_norm::Free,
                                            local_response_norm::Prepare, local_response_norm::Eval};
  return &registration;
}

}  // namespace tflite::ops::custom
