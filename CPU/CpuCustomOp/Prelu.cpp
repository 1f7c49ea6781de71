/*
 * Registers a PReLU kernel: positive inputs pass through and the rest are scaled by alpha, which
 * broadcasts into the input's shape. Prepare checks the tensors and stores two fixed-point
 * multipliers for quantized types in the OpData that Init allocates and Free deletes. It then
 * sizes the output by broadcasting and requires that output to equal the input's shape. Eval sends
 * float32 to a flat loop when alpha has one value per element or per index of the last dimension,
 * and to a five-dimensional broadcast walk otherwise; uint8 always takes the walk with a
 * requantizing lambda.
 */
#include "CPU/CpuCustomOp/Prelu.hpp"

#include <algorithm>

#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/prelu"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace prelu {

namespace {

// The broadcast walks run on five dimensions.
constexpr int kMaxDims = 5;

// Pair 1 rescales a non-negative input difference to the output scale; pair 2 rescales the product
// of a negative input difference and the alpha difference.
struct OpData {
  int32_t output_multiplier_1;
  int32_t output_shift_1;
  int32_t output_multiplier_2;
  int32_t output_shift_2;
  bool requires_broadcast;
};

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* alpha = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && alpha != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, alpha->type);
  output->type = input->type;
  if (input->type == kTfLiteUInt8 || input->type == kTfLiteInt8) {
    // In quantized form, output − outputZero is real1 × (x − inputZero) at or above the input zero
    // point and real2 × (x − inputZero) × (a − alphaZero) below it, so real2 also carries the
    // alpha scale.
    const float real1 = input->params.scale / output->params.scale;
    const float real2 = alpha->params.scale * input->params.scale / output->params.scale;
    int shift = 0;
    // QuantizeMultiplier turns each ratio into a fixed-point multiplier and shift; the shared
    // shift is copied out before the second call overwrites it.
    QuantizeMultiplier(static_cast<double>(real1), &data->output_multiplier_1, &shift);
    data->output_shift_1 = shift;
    QuantizeMultiplier(static_cast<double>(real2), &data->output_multiplier_2, &shift);
    data->output_shift_2 = shift;
  }
  // Beyond five dimensions no broadcast walk serves the tensors.
  TF_LITE_ENSURE(context, NumDimensions(input) <= kMaxDims && NumDimensions(alpha) <= kMaxDims);
  data->requires_broadcast = !HaveSameShapes(input, alpha);
  TfLiteIntArray* outputSize = nullptr;
  TF_LITE_ENSURE_OK(context, CalculateShapeForBroadcast(context, input, alpha, &outputSize));
  TF_LITE_ENSURE_OK(context, context->ResizeTensor(context, output, outputSize));
  // Alpha may broadcast into the input's shape but never enlarge it.
  TF_LITE_ENSURE(context, HaveSameShapes(input, output));
  return kTfLiteOk;
}

// Strides of `shape` on the output's five dimensions (leading ones added,
// stride 0 along an extent of 1).
void broadcastStrides(const RuntimeShape& shape, int64_t strides[kMaxDims]) {
  // Example: shape [2, 3] extends to [1, 1, 1, 2, 3] and gets strides [0, 0, 0, 3, 1]; a zero
  // stride keeps the offset fixed while the output index moves along that dimension.
  const RuntimeShape extended = RuntimeShape::ExtendedShape(kMaxDims, shape);
  int64_t stride = 1;
  for (int d = kMaxDims - 1; d >= 0; --d) {
    strides[d] = extended.Dims(d) == 1 ? 0 : stride;
    stride *= extended.Dims(d);
  }
}

// out = f(input element, alpha element) over the output's shape.
template <typename T, typename Function>
void broadcastWalk(const TfLiteTensor* input, const TfLiteTensor* alpha, TfLiteTensor* output, Function f) {
  int64_t inStrides[kMaxDims];
  int64_t alphaStrides[kMaxDims];
  broadcastStrides(GetTensorShape(input), inStrides);
  broadcastStrides(GetTensorShape(alpha), alphaStrides);
  const RuntimeShape outShape = RuntimeShape::ExtendedShape(kMaxDims, GetTensorShape(output));
  const T* in = GetTensorData<T>(input);
  const T* a = GetTensorData<T>(alpha);
  T* out = GetTensorData<T>(output);
  int index[kMaxDims] = {};
  const int64_t total = outShape.FlatSize();
  for (int64_t i = 0; i < total; ++i) {
    int64_t inOffset = 0;
    int64_t alphaOffset = 0;
    // Example: output [2, 3] with alpha [3] gives alpha strides [0, 0, 0, 0, 1], so alphaOffset is
    // the last index and the same three alphas serve both rows.
    for (int d = 0; d < kMaxDims; ++d) {
      inOffset += index[d] * inStrides[d];
      alphaOffset += index[d] * alphaStrides[d];
    }
    out[i] = f(in[inOffset], a[alphaOffset]);
    for (int d = kMaxDims - 1; d >= 0; --d) {
      if (++index[d] < outShape.Dims(d)) break;
      index[d] = 0;
    }
  }
}

// Alpha per element, or one alpha per index of the last dimension.
bool fastPathApplies(const TfLiteTensor* input, const TfLiteTensor* alpha, int64_t* channels) {
  const int64_t alphaCount = NumElements(alpha);
  // A single alpha, or a scalar input, takes the broadcast walk instead.
  if (alphaCount <= 1 || NumDimensions(input) == 0) return false;
  *channels = SizeOfDimension(input, NumDimensions(input) - 1);
  if (alphaCount == NumElements(input)) return true;
  int first = 0;
  while (first < NumDimensions(alpha) && SizeOfDimension(alpha, first) == 1) ++first;
  return first == NumDimensions(alpha) - 1 && SizeOfDimension(alpha, first) == *channels;
}

}  // namespace

void EvalFloatFast(const TfLiteTensor* input, const TfLiteTensor* alpha, TfLiteTensor* output) {
  const int64_t channels = SizeOfDimension(input, NumDimensions(input) - 1);
  const bool perElement = NumElements(alpha) == NumElements(input);
  const float* in = GetTensorData<float>(input);
  const float* a = GetTensorData<float>(alpha);
  float* out = GetTensorData<float>(output);
  // channels of 0 means the input has no elements, so no rows are visited and the division is
  // avoided.
  const int64_t rows = channels == 0 ? 0 : NumElements(input) / channels;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t j = 0; j < channels; ++j) {
      const int64_t i = r * channels + j;
      const float x = in[i];
      // Per element, alpha is indexed like the input; otherwise a[j] gives every row the same
      // alpha for each channel.
      out[i] = x > 0.0f ? x : a[perElement ? i : j] * x;
    }
  }
}

namespace {

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* alpha = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (input->type == kTfLiteFloat32) {
    int64_t channels = 0;
    if (fastPathApplies(input, alpha, &channels)) {
      EvalFloatFast(input, alpha, output);
    } else {
      broadcastWalk<float>(input, alpha, output, [](float x, float a) { return x >= 0.0f ? x : x * a; });
    }
    return kTfLiteOk;
  }
  if (input->type == kTfLiteUInt8) {
    const int32_t inputZero = input->params.zero_point;
    const int32_t alphaZero = alpha->params.zero_point;
    const int32_t outputZero = output->params.zero_point;
    auto f = [&](uint8_t x, uint8_t a) {
      // Differences and their product in 64 bits, saturated to the int32 the
      // multiplier takes: zero points far outside the byte range would
      // overflow int32, and the saturated value still clamps to the right end.
      const int64_t v = int64_t{x} - inputZero;
      // Inputs at or above the input zero point use pair 1 alone; below it the alpha difference
      // multiplies in and pair 2 applies, matching the real1 and real2 split made in Prepare.
      const int32_t scaled = v >= 0
                                 ? MultiplyByQuantizedMultiplier(detail::SaturateToInt32(v), data->output_multiplier_1,
                                                                 data->output_shift_1)
                                 : MultiplyByQuantizedMultiplier(detail::SaturateToInt32(v * (int64_t{a} - alphaZero)),
                                                                 data->output_multiplier_2, data->output_shift_2);
      // Example: outputZero 10 and a scaled value of −30 give −20, clamped to 0.
      return static_cast<uint8_t>(std::clamp<int64_t>(static_cast<int64_t>(outputZero) + scaled, 0, 255));
    };
    broadcastWalk<uint8_t>(input, alpha, output, f);
    return kTfLiteOk;
  }
  TF_LITE_KERNEL_LOG(context, "Only float32 and uint8 are supported currently, got %d.", input->type);
  return kTfLiteError;
}

}  // namespace

}  // namespace prelu

TfLiteRegistration* Register_PRELU() {
  static TfLiteRegistration r = {prelu::Init, prelu::Free, prelu::Prepare, prelu::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
