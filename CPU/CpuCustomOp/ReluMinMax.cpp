/*
 * Clamps each element of one tensor to a [minimum, maximum] range read from the node's parameter
 * block, and one template pair serves two block types through boundsOf. PrepareWith checks for one
 * input and one output of the same type, rejects a maximum below the minimum for the three handled
 * types, records the uint8 requantization factors and output scale, and gives the output the
 * input's shape. EvalWith converts the float bounds to the element type on every call, truncating
 * for int32 and mapping onto the output's quantized grid for uint8, then runs the parallel clamp
 * helpers.
 */
#include "CPU/CpuCustomOp/ReluMinMax.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CPU/CpuCustomOp/ElementWiseNeuron.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/relu_min_max"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace relu_min_max {

namespace {

// Each EvalWith call rewrites quantized_min and quantized_max; PrepareWith sets the other fields
// only for uint8.
struct OpData {
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t input_zero_point;
  int32_t output_zero_point;
  int32_t quantized_min;
  int32_t quantized_max;
  float output_scale;
};

// The two float bounds, taken from whichever parameter block the node carries.
struct Bounds {
  float minValue;
  float maxValue;
};

// The overloads choose the block type at compile time, so the two registrations differ only in how
// builtin_data is cast.
Bounds boundsOf(const ReluMinMaxParams* p) { return {p->minValue, p->maxValue}; }
Bounds boundsOf(const ElementWiseNeuronParams* p) { return {p->minValue, p->maxValue}; }

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

template <typename Params>
TfLiteStatus PrepareWith(TfLiteContext* context, TfLiteNode* node) {
  const Bounds params = boundsOf(static_cast<const Params*>(node->builtin_data));
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr && output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, output->type);
  if (input->type == kTfLiteFloat32 || input->type == kTfLiteInt32 || input->type == kTfLiteUInt8) {
    // If either bound is NaN this comparison is false, so Prepare fails.
    TF_LITE_ENSURE(context, params.maxValue >= params.minValue);
  }
  if (input->type == kTfLiteUInt8) {
    TensorQuantization in;
    TensorQuantization out;
    TF_LITE_ENSURE_STATUS(ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                                 {{input, "input", &in}, {output, "output", &out}}));
    int shift = 0;
    QuantizeMultiplier(static_cast<double>(in.scale / out.scale), &data->output_multiplier, &shift);
    data->output_shift = shift;
    data->input_zero_point = in.zero_point;
    data->output_zero_point = out.zero_point;
    // Kept so that EvalWith can map the float bounds onto the output's quantized grid.
    data->output_scale = out.scale;
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

// A float bound truncated toward zero into int32, saturated.
int32_t toInt32Bound(float value) {
  // NaN has no integer value, so it becomes 0.
  if (std::isnan(value)) return 0;
  // 2^31 is exactly representable in float, and the largest int32 rounds up to it, so the tests
  // use 2^31 and anything at or beyond it saturates.
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  // Inside the range the value is truncated toward zero, so -3.7 gives -3 and 6.9 gives 6.
  return static_cast<int32_t>(value);
}

// zero point + round(value / scale), saturated into the byte range: a bound
// beyond the range on either side clamps to its end instead of wrapping.
int32_t toByteBound(float value, float scale, int32_t zeroPoint) {
  // Example: value 6.0, scale 0.05 and zero point 10 give 120 steps and a bound of 130; value -1.0
  // gives -20 steps and -10, which clamps to 0.
  const float steps = std::round(value / scale);
  // A NaN step count, such as 0 divided by a zero scale, falls back to the zero point, itself
  // limited to 0..255.
  if (std::isnan(steps)) return zeroPoint < 0 ? 0 : std::min(zeroPoint, 255);
  // The sum is taken in double so that a very large step count does not overflow an integer before
  // the clamp.
  const double q = static_cast<double>(zeroPoint) + static_cast<double>(steps);
  return static_cast<int32_t>(std::clamp(q, 0.0, 255.0));
}

template <typename Params>
TfLiteStatus EvalWith(TfLiteContext* context, TfLiteNode* node) {
  const Bounds params = boundsOf(static_cast<const Params*>(node->builtin_data));
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const auto count = static_cast<int32_t>(NumElements(output));
  ParallelActivationParams activation{};
  // Every type clamps; the cases differ only in how they express the bounds.
  activation.mode = kParallelActivationClamp;
  switch (input->type) {
    case kTfLiteFloat32:
      activation.minValue = params.minValue;
      activation.maxValue = params.maxValue;
      parallelActivationFloat(GetTensorData<float>(input), GetTensorData<float>(output), count, &activation);
      return kTfLiteOk;
    case kTfLiteInt32:
      activation.intMin = toInt32Bound(params.minValue);
      activation.intMax = toInt32Bound(params.maxValue);
      parallelClampInt32(GetTensorData<int32_t>(input), GetTensorData<int32_t>(output), count, &activation);
      return kTfLiteOk;
    case kTfLiteUInt8:
      // The bounds are recomputed from the parameter block on every call, so they follow its
      // current values.
      data->quantized_min = toByteBound(params.minValue, data->output_scale, data->output_zero_point);
      // A positive infinite maximum means no upper bound, so it maps straight to the top byte.
      data->quantized_max = std::isinf(params.maxValue) && params.maxValue > 0
                                ? 255
                                : toByteBound(params.maxValue, data->output_scale, data->output_zero_point);
      // Both bounds are already in 0..255, so narrowing them to uint8 loses nothing.
      activation.quantizedMin = static_cast<uint8_t>(data->quantized_min);
      activation.quantizedMax = static_cast<uint8_t>(data->quantized_max);
      parallelActivationUint8(GetTensorData<uint8_t>(input), GetTensorData<uint8_t>(output), data->input_zero_point,
                              data->output_zero_point, data->output_multiplier, data->output_shift, count, &activation);
      return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Only float32, int32 and uint8 are supported currently, got %s.",
                         TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
}

}  // namespace

}  // namespace relu_min_max

TfLiteRegistration* Register_RELU_MIN_MAX() {
  static TfLiteRegistration r = {relu_min_max::Init, relu_min_max::Free, relu_min_max::PrepareWith<ReluMinMaxParams>,
                                 relu_min_max::EvalWith<ReluMinMaxParams>};
  return &r;
}

// Shares OpData, Init and Free with Register_RELU_MIN_MAX; only the cast of builtin_data differs.
TfLiteRegistration* Register_RELU_MIN_MAX_NEURON() {
  static TfLiteRegistration r = {relu_min_max::Init, relu_min_max::Free,
                                 relu_min_max::PrepareWith<ElementWiseNeuronParams>,
                                 relu_min_max::EvalWith<ElementWiseNeuronParams>};
  return &r;
}

}  // namespace tflite::ops::custom
