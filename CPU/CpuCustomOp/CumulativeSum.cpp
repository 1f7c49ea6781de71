/*
 * Computes running sums along one axis for float32, int32 and affine-quantized uint8 tensors,
 * forwards or backwards, inclusive or exclusive. Init allocates a per-node OpData that Prepare
 * fills with the uint8 rescaling parameters and Eval reads, so Prepare must run before Eval for
 * uint8 input. Every type goes through the shared walk, which splits the tensor into lines along
 * the axis. Each type supplies only how an element joins the running value and how the running
 * value becomes the stored result.
 */
#include "CPU/CpuCustomOp/CumulativeSum.hpp"

#include <algorithm>
#include <cstdint>

#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/QuantizationUtil.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/cumsum"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace cumsum {

// Rescaling from the input's quantization to the output's, filled only for uint8: a fixed-point
// multiplier and shift for input scale over output scale, plus both zero points.
struct OpData {
  int32_t output_multiplier;
  int32_t output_shift;
  int32_t input_zero_point;
  int32_t output_zero_point;
};

namespace {

// The walk every element type shares: each line along the axis is summed
// in walk order; `step` adds an element to the running value and `write`
// turns the running value into the stored result.
struct Line {
  // Each count starts at 1, so an empty product, such as outer for axis 0 or inner for the last
  // axis, leaves it at 1.
  int64_t outer = 1, length = 1, inner = 1;
};

// Example: shape [2, 3, 4] with axis 1 gives outer 2, length 3 and inner 4.
Line lineOf(const RuntimeShape& shape, int axis) {
  Line line;
  for (int d = 0; d < axis; ++d) line.outer *= shape.Dims(d);
  line.length = shape.Dims(axis);
  for (int d = axis + 1; d < shape.DimensionsCount(); ++d) line.inner *= shape.Dims(d);
  return line;
}

template <typename In, typename Acc, typename Out, typename Step, typename Write>
void walk(const In* input, const RuntimeShape& shape, int axis, bool exclusive, bool reverse, Out* output, Step step,
          Write write) {
  const Line line = lineOf(shape, axis);
  for (int64_t o = 0; o < line.outer; ++o) {
    for (int64_t i = 0; i < line.inner; ++i) {
      Acc sum{};
      for (int64_t n = 0; n < line.length; ++n) {
        const int64_t k = reverse ? line.length - 1 - n : n;
        // Element k of line (o, i) sits at (o * length + k) * inner + i. In the example, o = 1, k
        // = 2 and i = 3 give (1 * 3 + 2) * 4 + 3 = 23.
        const int64_t at = (o * line.length + k) * line.inner + i;
        // The exclusive form writes before adding, so the first value stored along the walk is
        // write of a zero accumulator. Reverse only changes which end the walk starts from.
        if (exclusive) {
          output[at] = write(sum);
          sum = step(sum, input[at]);
        } else {
          sum = step(sum, input[at]);
          output[at] = write(sum);
        }
      }
    }
  }
}

}  // namespace

template <typename T>
void CumulativeSum(const T* input, const RuntimeShape& shape, int axis, bool exclusive, bool reverse, T* output) {
  if constexpr (std::is_integral_v<T>) {
    // Wraps on overflow, as two's complement addition does.
    using U = std::make_unsigned_t<T>;
    // Summing in the unsigned type of the same width makes the wrap defined, and the cast back to
    // T gives the two's complement result.
    walk<T, U, T>(
        input, shape, axis, exclusive, reverse, output,
        [](U sum, T v) { return static_cast<U>(sum + static_cast<U>(v)); }, [](U sum) { return static_cast<T>(sum); });
  } else {
    walk<T, T, T>(
        input, shape, axis, exclusive, reverse, output, [](T sum, T v) { return sum + v; }, [](T sum) { return sum; });
  }
}

// Each step adds q - input_zero_point, the input value in units of the input scale, so the
// accumulator holds the real running sum divided by that scale. The addition goes through uint32
// so an overflowing sum wraps instead of being undefined. Write multiplies by input scale over
// output scale, adds the output zero point and clamps to [lower, upper].
void CumulativeSumQuantized(const uint8_t* input, const RuntimeShape& shape, int axis, bool exclusive, bool reverse,
                            uint8_t* output, const OpData* data, int lower, int upper) {
  const int32_t zeroIn = data->input_zero_point;
  walk<uint8_t, int32_t, uint8_t>(
      input, shape, axis, exclusive, reverse, output,
      [zeroIn](int32_t sum, uint8_t q) { return static_cast<int32_t>(static_cast<uint32_t>(sum) + (q - zeroIn)); },
      [data, lower, upper](int32_t sum) {
        return static_cast<uint8_t>(
            AddZeroPointClamped(MultiplyByQuantizedMultiplier(sum, data->output_multiplier, data->output_shift),
                                data->output_zero_point, lower, upper));
      });
}

void* Init(TfLiteContext*, const char*, size_t) {
  // Value-initialised: the fields are read only for uint8 input, but no
  // field is ever left indeterminate.
  return new OpData{};
}

void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE(context, input->type == kTfLiteInt32 || input->type == kTfLiteFloat32 || input->type == kTfLiteInt64 ||
                              input->type == kTfLiteUInt8);
  TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
  // The loops write the input's element type: an output declared with
  // another type would be written at the wrong width.
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  if (input->type == kTfLiteUInt8) {
    auto* data = static_cast<OpData*>(node->user_data);
    TensorQuantization in, out;
    TF_LITE_ENSURE_STATUS(ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                                 {{input, "input", &in}, {output, "output", &out}}));
    // Example: input scale 0.5 and output scale 2 give multiplier 0.25, which QuantizeMultiplier
    // splits into a fixed-point multiplier and a power-of-two shift.
    const double multiplier = static_cast<double>(in.scale) / static_cast<double>(output->params.scale);
    int shift = 0;
    QuantizeMultiplier(multiplier, &data->output_multiplier, &shift);
    data->output_shift = shift;
    data->input_zero_point = in.zero_point;
    data->output_zero_point = out.zero_point;
  }
  // The output takes the input's dims, and ResizeTensor takes ownership of the copied array.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  const auto* params = static_cast<const CumsumParams*>(node->builtin_data);
  const int rank = NumDimensions(input);
  int axis = params->axis;
  // Example: axis -1 on a rank-3 tensor becomes 2. An axis still outside [0, rank) makes Eval
  // fail.
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return kTfLiteError;
  const RuntimeShape shape = GetTensorShape(input);
  switch (input->type) {
    case kTfLiteFloat32:
      CumulativeSum(GetTensorData<float>(input), shape, axis, params->exclusive, params->reverse,
                    GetTensorData<float>(output));
      return kTfLiteOk;
    case kTfLiteInt32:
      CumulativeSum(GetTensorData<int32_t>(input), shape, axis, params->exclusive, params->reverse,
                    GetTensorData<int32_t>(output));
      return kTfLiteOk;
    case kTfLiteUInt8:
      CumulativeSumQuantized(GetTensorData<uint8_t>(input), shape, axis, params->exclusive, params->reverse,
                             GetTensorData<uint8_t>(output), static_cast<const OpData*>(node->user_data), 0, 255);
      return kTfLiteOk;
    default: return kTfLiteError;
  }
}

}  // namespace cumsum

TfLiteRegistration* Register_CUMSUM() {
  static TfLiteRegistration r = {cumsum::Init, cumsum::Free, cumsum::Prepare, cumsum::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
