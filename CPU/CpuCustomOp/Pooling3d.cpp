/*
 * Runs 3-D average and max pooling over NDHWC tensors. Prepare checks for a single rank-5 input
 * with positive strides and sizes the output from OutputExtent without rounding up. For uint8 and
 * int8 it also fills the shared PoolingOpData with zero points and the rescale flag; it resets
 * those fields first, so float and int16 see no rescaling. Each invoke writes the activation range
 * into the node's Pooling3dParams, pools every output element through pool3d and, for 8-bit types,
 * rescales the result into the output's quantization. Init and Free only create and delete the op
 * data.
 */
#include "CPU/CpuCustomOp/Pooling3d.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "CPU/CpuCustomOp/PoolingHelpers.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"
#include "common/CheckedArithmetic.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Pooling3d"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace pooling3d {

namespace {

enum class PoolKind { Average, Max };

// The input indices [begin, end) of output index `out` along one axis.
struct Span {
  int begin;
  int end;
  int length() const { return end - begin; }
};

// The origin in 64 bits; a window that starts past the input is empty
// either way, so its begin is held at the input's end.
Span windowSpan(int out, int stride, int pad, int filter, int inputSize) {
  // Example: out 2, stride 2, pad 1, filter 3, input 4 gives origin 3 and span [3, 4), length 1.
  // The end is not raised to the begin, so a window wholly in the front padding, say origin -5
  // with filter 2, gets [0, -3) and a negative length; callers test length() > 0 rather than == 0.
  const int64_t origin = int64_t{out} * stride - pad;
  return {static_cast<int>(std::clamp<int64_t>(origin, 0, inputSize)),
          static_cast<int>(std::min<int64_t>(origin + filter, inputSize))};
}

// The rounded average (halves away from zero) of an integer window.
int32_t integerAverage(int32_t sum, int32_t count) {
  // count must be positive; the caller sends count 0 to the empty value instead. Division
  // truncates toward zero, so adding or subtracting half the count first rounds: sum 7 over 2
  // gives 4, sum -7 gives -4, and sum 0 takes the second branch and still gives 0.
  return sum > 0 ? (sum + count / 2) / count : (sum - count / 2) / count;
}

template <typename T>
struct Limits {
  T low;
  T high;
  T clamp(T v) const { return std::min(std::max(v, low), high); }
};

// One pass over every output element. An empty window writes the real
// value 0 of the input's quantization (`empty`) for an average, rather than
// dividing by zero; a max keeps the lowest value it starts from.
template <typename T, typename Acc>
void pool3d(const Pooling3dParams& p, PoolKind kind, const RuntimeShape& inShape, const T* in,
            const RuntimeShape& outShape, T* out, Limits<T> limits, T empty) {
  // Only batches and channels present in both shapes are visited; the spatial loops follow the
  // output's own extents and clip each window to the input.
  const int batches = std::min(inShape.Dims(0), outShape.Dims(0));
  const int channels = std::min(inShape.Dims(4), outShape.Dims(4));
  for (int b = 0; b < batches; ++b) {
    for (int od = 0; od < outShape.Dims(1); ++od) {
      const Span ds = windowSpan(od, p.stride_depth, p.padding_values.depth, p.filter_depth, inShape.Dims(1));
      for (int oh = 0; oh < outShape.Dims(2); ++oh) {
        const Span hs = windowSpan(oh, p.stride_height, p.padding_values.height, p.filter_height, inShape.Dims(2));
        for (int ow = 0; ow < outShape.Dims(3); ++ow) {
          const Span ws = windowSpan(ow, p.stride_width, p.padding_values.width, p.filter_width, inShape.Dims(3));
          const bool hasElements = ds.length() > 0 && hs.length() > 0 && ws.length() > 0;
          // An empty span on any axis makes the count 0, which selects the empty value for an
          // average.
          const int32_t count = hasElements ? ds.length() * hs.length() * ws.length() : 0;
          for (int c = 0; c < channels; ++c) {
            // The accumulator is int32 for the integer types, so a sum is not bounded by T; a max
            // starts at T's lowest value, which an empty window keeps until the clamp.
            Acc acc = kind == PoolKind::Average ? Acc{0} : static_cast<Acc>(std::numeric_limits<T>::lowest());
            // Testing hasElements here stops the loops when any span is empty, leaving acc at its
            // starting value.
            for (int d = ds.begin; d < ds.end && hasElements; ++d) {
              for (int h = hs.begin; h < hs.end; ++h) {
                for (int w = ws.begin; w < ws.end; ++w) {
                  const Acc v = in[Offset(inShape, b, d, h, w, c)];
                  acc = kind == PoolKind::Average ? acc + v : (acc < v ? v : acc);
                }
              }
            }
            T result;
            if (kind == PoolKind::Max) {
              result = static_cast<T>(acc);
            } else if (count == 0) {
              result = empty;
            } else if constexpr (std::is_floating_point_v<T>) {
              result = acc / static_cast<T>(count);
            } else {
              result = static_cast<T>(integerAverage(acc, count));
            }
            // Every result, from an empty window or not, is clamped to the activation limits
            // before it is stored.
            out[Offset(outShape, b, od, oh, ow, c)] = limits.clamp(result);
          }
        }
      }
    }
  }
}

template <typename T>
void integerPass(Pooling3dParams& params, const PoolingOpData& data, PoolKind kind, const TfLiteTensor* input,
                 TfLiteTensor* output) {
  const Limits<T> limits{static_cast<T>(params.quantized_activation_min),
                         static_cast<T>(params.quantized_activation_max)};
  // The input zero point clamped into the activation range, the quantized form of real 0; for
  // int16 Prepare leaves input_zero_point at 0.
  const T empty = static_cast<T>(
      std::min(std::max(data.input_zero_point, params.quantized_activation_min), params.quantized_activation_max));
  pool3d<T, int32_t>(params, kind, GetTensorShape(input), GetTensorData<T>(input), GetTensorShape(output),
                     GetTensorData<T>(output), limits, empty);
  // int16 output is stored as pooled, in the input's quantization; uint8 and int8 are rescaled in
  // place over the whole output and clamped again, and RescaleOutput does nothing when Prepare
  // found no rescale needed.
  if constexpr (!std::is_same_v<T, int16_t>) {
    pooling::RescaleOutput(data, GetTensorData<T>(output), NumElements(output), params.quantized_activation_min,
                           params.quantized_activation_max);
  }
}

TfLiteStatus eval(TfLiteContext* context, TfLiteNode* node, PoolKind kind) {
  // params is the node's builtin data and is written below: the activation range is recomputed
  // from the activation and, for integers, from the output tensor at each invoke.
  auto* params = static_cast<Pooling3dParams*>(node->builtin_data);
  const auto* data = static_cast<const PoolingOpData*>(node->user_data);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(pooling::GetPoolingTensors(context, node, &input, &output));
  switch (input->type) {
    case kTfLiteFloat32: {
      CalculateActivationRange(params->activation, &params->float_activation_min, &params->float_activation_max);
      const Limits<float> limits{params->float_activation_min, params->float_activation_max};
      pool3d<float, float>(*params, kind, GetTensorShape(input), GetTensorData<float>(input), GetTensorShape(output),
                           GetTensorData<float>(output), limits, 0.0f);
      return kTfLiteOk;
    }
    case kTfLiteUInt8:
    case kTfLiteInt16:
    case kTfLiteInt8:
      TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(
          context, params->activation, output, &params->quantized_activation_min, &params->quantized_activation_max));
      if (input->type == kTfLiteUInt8) integerPass<uint8_t>(*params, *data, kind, input, output);
      if (input->type == kTfLiteInt16) integerPass<int16_t>(*params, *data, kind, input, output);
      if (input->type == kTfLiteInt8) integerPass<int8_t>(*params, *data, kind, input, output);
      return kTfLiteOk;
    default:
      TF_LITE_KERNEL_LOG(context, "Type %s not currently supported.", TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
}

}  // namespace

void* Init(TfLiteContext* context, const char* buffer, size_t length) { return pooling::Init(context, buffer, length); }

void Free(TfLiteContext* context, void* buffer) { pooling::Free(context, buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const Pooling3dParams*>(node->builtin_data);
  auto* data = static_cast<PoolingOpData*>(node->user_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* output = nullptr;
  TF_LITE_ENSURE_STATUS(pooling::GetPoolingTensors(context, node, &input, &output));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 5);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, output->type);
  // The check's text is the reported message: kept as it reads.
  // clang-format off
  TF_LITE_ENSURE_EQ(context, input->type == kTfLiteFloat32 || input->type == kTfLiteInt16 || input->type == kTfLiteInt8 || input-> type == kTfLiteUInt8, true);
  // clang-format on

  const int batches = SizeOfDimension(input, 0);
  const int depth = SizeOfDimension(input, 1);
  const int height = SizeOfDimension(input, 2);
  const int width = SizeOfDimension(input, 3);
  const int channels = SizeOfDimension(input, 4);
  // Strides are checked before OutputExtent divides by them.
  TF_LITE_ENSURE(context, params->stride_depth > 0);
  TF_LITE_ENSURE(context, params->stride_height > 0);
  TF_LITE_ENSURE(context, params->stride_width > 0);

  const Padding3DValues& pad = params->padding_values;
  // Example: depth 4, pad 1, offset 0, stride 2, filter 3 gives (4 + 2 + 0 + 2 - 3) / 2 = 2.
  // roundUp is false here; Pooling3dParams has no rounding field.
  const int64_t outDepth =
      pooling::OutputExtent(depth, pad.depth, pad.depth_offset, params->stride_depth, params->filter_depth, false);
  const int64_t outHeight =
      pooling::OutputExtent(height, pad.height, pad.height_offset, params->stride_height, params->filter_height, false);
  const int64_t outWidth =
      pooling::OutputExtent(width, pad.width, pad.width_offset, params->stride_width, params->filter_width, false);
  // The 64-bit extents are narrowed to int below only after this check.
  TF_LITE_ENSURE(context,
                 ume::fitsDimension(outDepth) && ume::fitsDimension(outHeight) && ume::fitsDimension(outWidth));

  // Reset on every prepare so that a later prepare with another type keeps no earlier rescale;
  // only the 8-bit types fill these again.
  data->rescale = false;
  data->input_zero_point = 0;
  if (input->type == kTfLiteUInt8 || input->type == kTfLiteInt8) {
    TF_LITE_ENSURE_STATUS(pooling::PrepareQuantization(context, input, output, data));
  }

  // Batches and channels pass through unchanged; only depth, height and width are pooled.
  TfLiteIntArray* outputSize = TfLiteIntArrayCreate(5);
  outputSize->data[0] = batches;
  outputSize->data[1] = static_cast<int>(outDepth);
  outputSize->data[2] = static_cast<int>(outHeight);
  outputSize->data[3] = static_cast<int>(outWidth);
  outputSize->data[4] = channels;
  return context->ResizeTensor(context, output, outputSize);
}

TfLiteStatus EvalAvg(TfLiteContext* context, TfLiteNode* node) { return eval(context, node, PoolKind::Average); }

TfLiteStatus EvalMax(TfLiteContext* context, TfLiteNode* node) { return eval(context, node, PoolKind::Max); }

}  // namespace pooling3d

TfLiteRegistration* Register_POOLING3D_AVG() {
  // One static record per kind, in init, free, prepare, invoke order; average and max differ only
  // in the invoke function.
  static TfLiteRegistration registration = {pooling3d::Init, pooling3d::Free, pooling3d::Prepare, pooling3d::EvalAvg};
  return &registration;
}

TfLiteRegistration* Register_POOLING3D_MAX() {
  static TfLiteRegistration registration = {pooling3d::Init, pooling3d::Free, pooling3d::Prepare, pooling3d::EvalMax};
  return &registration;
}

}  // namespace tflite::ops::custom
