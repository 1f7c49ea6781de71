/*
 * Softmax kernel. Prepare checks counts, types, rank and axis, and for uint8 or int8 fills OpData
 * with the exponentials of negated byte distances plus the output's scale and zero point; Eval
 * must follow it. Float32 on the last axis goes row by row through softmaxRow, on the calling
 * thread for small tensors and on worker threads otherwise. Float32 on another axis runs a strided
 * loop in double, and the 8-bit types take the table path along the given axis.
 */
#include "CPU/CpuCustomOp/Softmax.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "common/SaturatingCast.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/softmax"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace softmax {

namespace {

// The lowest finite float is the starting maximum, so any finite input replaces it.
constexpr float kLowestFloat = -3.4028235e38f;
// Up to this many elements the rows stay on the calling thread: handing
// them to the workers costs more than computing them (a 1 x 1000 softmax
// takes a few microseconds).
constexpr int64_t kSerialElements = 8192;

struct OpData {
  float table[256];  // table[255 - d] = exp(-d * input scale * beta), 8-bit inputs
  // The output's zero point, added after rounding in evalTable.
  int32_t zero_point;
  float scale;  // the output's
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<SoftmaxParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_EQ(context, input->type, output->type);

  const int num_dims = NumDimensions(input);
  // Only float32 on the last axis accepts rank 5; every other case stops at rank 4.
  if (input->type == kTfLiteFloat32 && params->axis == num_dims - 1) {
    TF_LITE_ENSURE(context, num_dims >= 1 && num_dims <= 5);
  } else {
    TF_LITE_ENSURE(context, num_dims >= 1 && num_dims <= 4);
  }
  TF_LITE_ENSURE(context, params->axis >= 0 && params->axis < num_dims);

  if (input->type == kTfLiteUInt8 || input->type == kTfLiteInt8) {
    if (input->type == kTfLiteInt8) {
      // With zero point -128 and scale 1/256, the int8 range covers probabilities 0 to 255/256: a
      // probability of 0.5 becomes 128 - 128 = 0.
      TF_LITE_ENSURE_EQ(context, output->params.zero_point, -128);
      TF_LITE_ENSURE_NEAR(context, output->params.scale, 1.f / 256, (0.001f * 1.f / 256));
    }
    // The scale is negated, so entry 255 - v holds exp(-v * input scale * beta): v = 0 puts 1.0 in
    // entry 255, the entry the maximum element reads.
    const float scale = -input->params.scale * static_cast<float>(params->beta);
    for (int32_t v = 0; v <= 255; ++v) data->table[255 - v] = std::exp(scale * static_cast<float>(v));
    data->zero_point = output->params.zero_point;
    data->scale = output->params.scale;
  } else if (input->type == kTfLiteInt16) {
    TF_LITE_KERNEL_LOG(context, "%s:%d Type %s is unsupported by op %s.", TF_LITE_SOURCE_FILE, __LINE__,
                       TfLiteTypeGetName(input->type), "softmax");
    return kTfLiteError;
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

void evalLastAxis(const TfLiteTensor* input, TfLiteTensor* output, double beta) {
  const RuntimeShape inShape = GetTensorShape(input);
  const int last = inShape.DimensionsCount() - 1;
  const int depth = std::min(inShape.Dims(last), GetTensorShape(output).Dims(last));
  int64_t rows = 1;
  // The rows are the product of the leading dimensions: shape [2, 3, 10] gives 6 rows of stride
  // 10.
  for (int d = 0; d < last; ++d) rows *= inShape.Dims(d);
  const float* in = GetTensorData<float>(input);
  float* out = GetTensorData<float>(output);
  const int64_t stride = inShape.Dims(last);
  auto row = [&](int32_t r) { softmaxRow(in + r * stride, out + r * stride, depth, beta); };
  // A 1 x 1000 tensor (1000 elements) stays serial; 16 x 1000 (16000 elements) goes to the
  // workers, and each row writes only its own slice of the output.
  if (rows * stride <= kSerialElements) {
    for (int32_t r = 0; r < static_cast<int32_t>(rows); ++r) row(r);
  } else {
    runParallel(static_cast<int32_t>(rows), row);
  }
}

void evalAnyAxis(const TfLiteTensor* input, TfLiteTensor* output, int axis, double beta) {
  const RuntimeShape shape = GetTensorShape(input);
  int64_t outer = 1;
  int64_t inner = 1;
  // For shape [2, 3, 4] and axis 1, outer is 2, inner is 4 and depth is 3, so element j of one
  // softmax lies at base + 4j.
  for (int d = 0; d < axis; ++d) outer *= shape.Dims(d);
  for (int d = axis + 1; d < shape.DimensionsCount(); ++d) inner *= shape.Dims(d);
  const int64_t depth = shape.Dims(axis);
  const float* in = GetTensorData<float>(input);
  float* out = GetTensorData<float>(output);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t k = 0; k < inner; ++k) {
      const int64_t base = o * depth * inner + k;
      float maximum = kLowestFloat;
      for (int64_t j = 0; j < depth; ++j) maximum = std::max(maximum, in[base + j * inner]);
      float sum = 0.0f;
      for (int64_t j = 0; j < depth; ++j) {
        // Subtracting the maximum keeps each exponent at or below zero for positive beta, so no
        // term overflows. The exp is computed again in the next loop instead of being stored.
        sum += static_cast<float>(std::exp(static_cast<double>(in[base + j * inner] - maximum) * beta));
      }
      for (int64_t j = 0; j < depth; ++j) {
        const double e = std::exp(static_cast<double>(in[base + j * inner] - maximum) * beta);
        out[base + j * inner] = static_cast<float>(e / sum);
      }
    }
  }
}

// The 8-bit softmax along `axis`: the elements of one softmax lie `inner`
// apart (1 on the last axis).
template <typename T>
void evalTable(const OpData& data, const TfLiteTensor* input, TfLiteTensor* output, int axis) {
  const RuntimeShape shape = GetTensorShape(input);
  int64_t outer = 1;
  int64_t inner = 1;
  for (int d = 0; d < axis; ++d) outer *= shape.Dims(d);
  for (int d = axis + 1; d < shape.DimensionsCount(); ++d) inner *= shape.Dims(d);
  const int64_t depth = shape.Dims(axis);
  const T* in = GetTensorData<T>(input);
  T* out = GetTensorData<T>(output);
  constexpr int32_t kClampMax = std::numeric_limits<T>::max();
  constexpr int32_t kClampMin = std::numeric_limits<T>::min();
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t k = 0; k < inner; ++k) {
      const T* x = in + o * depth * inner + k;
      T* y = out + o * depth * inner + k;
      int32_t maximum = std::numeric_limits<T>::min();
      for (int64_t j = 0; j < depth; ++j) maximum = std::max(maximum, static_cast<int32_t>(x[j * inner]));
      // Entry 255 - (maximum - x) holds exp((x - maximum) * input scale * beta).
      const float* tableOffset = &data.table[255 - maximum];
      // Since 0 <= maximum - x <= 255, every index 255 - maximum + x falls in 0..255: with a uint8
      // maximum of 200 and x = 190 the index is 245, a distance of 10.
      float sumExp = 0.0f;
      for (int64_t j = 0; j < depth; ++j) sumExp += tableOffset[x[j * inner]];
      // The output scale is folded into the reciprocal, so rescaled is probability / scale. For
      // int8 with scale 1/256, sumExp 2 and an entry of 1, this gives 128, then 128 - 128 = 0
      // after the zero point.
      const float inverseSum = 1.0f / (sumExp * data.scale);
      for (int64_t j = 0; j < depth; ++j) {
        const float rescaled = tableOffset[x[j * inner]] * inverseSum;
        // A tiny output scale makes the rescaled value huge (or inf, or NaN
        // from 0 x inf): it saturates before the zero point is added.
        const int64_t quantized = int64_t{ume::saturatingToInt32(std::round(rescaled))} + data.zero_point;
        // The result is clamped into T: a single-element uint8 softmax with scale 1/256 and zero
        // point 0 yields 256, which is stored as 255.
        y[j * inner] = static_cast<T>(std::clamp<int64_t>(quantized, kClampMin, kClampMax));
      }
    }
  }
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<SoftmaxParams*>(node->builtin_data);
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  switch (input->type) {
    case kTfLiteFloat32:
      // An axis equal to rank - 1 takes the row path.
      if (NumDimensions(input) == params->axis + 1) {
        evalLastAxis(input, output, params->beta);
      } else {
        evalAnyAxis(input, output, params->axis, params->beta);
      }
      return kTfLiteOk;
    case kTfLiteUInt8: evalTable<uint8_t>(*data, input, output, params->axis); return kTfLiteOk;
    case kTfLiteInt8: evalTable<int8_t>(*data, input, output, params->axis); return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Only float32, uint8_t, Int8_t, Int16_t are supported currently, got %s.",
                         TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
}

}  // namespace

// The unnormalized exponentials are written into out, then divided by their float sum; each exp is
// evaluated in double and rounded to float. A depth of 0 touches nothing.
void softmaxRow(const float* in, float* out, int depth, double beta) {
  float maximum = kLowestFloat;
  for (int j = 0; j < depth; ++j) maximum = std::max(maximum, in[j]);
  float sum = 0.0f;
  for (int j = 0; j < depth; ++j) {
    const float e = static_cast<float>(std::exp(static_cast<double>(in[j] - maximum) * beta));
    out[j] = e;
    sum += e;
  }
  for (int j = 0; j < depth; ++j) out[j] = out[j] / sum;
}

}  // namespace softmax

TfLiteRegistration* Register_SOFTMAX() {
  static TfLiteRegistration r = {softmax::Init, softmax::Free, softmax::Prepare, softmax::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
