/*
 * Runs a 3-D convolution over five-dimensional batch, depth, height, width and channel tensors.
 * The filter is laid out as depth, height, width, in channels, out channels. Prepare checks shapes
 * and types, works out the output extents into a geometry record kept in the node's op data, and
 * reads the uint8 quantization; it also reserves a float im2col temporary unless the filter is a
 * 1×1×1 pass with unit stride and no padding. Eval either convolves float data directly, or
 * dequantizes uint8 input, filter and bias to float, convolves, and requantizes into the uint8
 * output. Both paths go through conv3dFloat, which builds patch rows in parallel and multiplies
 * them by the filter with one sgemm per batch.
 */
#include "CPU/CpuCustomOp/Convolution3d.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionWindow.hpp"
#include "CPU/CpuCustomOp/DequantizeUint8.hpp"
#include "CPU/CpuCustomOp/KernelQuantization.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "TfLiteCompat/CppMath.hpp"
#include "TfLiteCompat/KernelUtil.hpp"

// Passed with __LINE__ to ReadAffineQuantization below; defined before CheckMacros.hpp is
// included.
#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/conv3d"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace conv3d {

namespace {

// Spatial axes in the order depth, height, width.
struct Conv3dGeometry {
  int32_t batches = 0;
  int32_t in[3] = {};
  int32_t filter[3] = {};
  int32_t out[3] = {};
  int32_t stride[3] = {1, 1, 1};
  int32_t dilation[3] = {1, 1, 1};
  // Padding before the first input element on each axis: output position o starts reading at o ×
  // stride − padBefore.
  int32_t padBefore[3] = {};
  int32_t inChannels = 0;
  int32_t outChannels = 0;

  // Products are taken in 64 bits because three int32 extents can overflow int32; for example 2048
  // on each axis gives 2^33.
  int64_t outPixels() const { return int64_t{out[0]} * out[1] * out[2]; }
  int64_t inPixels() const { return int64_t{in[0]} * in[1] * in[2]; }
  // Length of one im2col row: every filter tap times every input channel. For example a 3×3×3
  // filter on 16 channels gives 432.
  int64_t patch() const { return int64_t{filter[0]} * filter[1] * filter[2] * inChannels; }
};

// Per-node state written by Prepare and read by Eval; Init allocates it and Free deletes it.
struct Conv3dOpData {
  Padding3DValues padding{};
  // Index of the im2col tensor added to the graph. It is kept across Prepare calls so that a later
  // Prepare reuses the tensor instead of adding another.
  int32_t im2col_tensor_id = -1;
  bool need_im2col = false;
  // Position of that tensor in node->temporaries: 0 when im2col is used, −1 otherwise.
  int32_t im2col_slot = -1;
  // Per-tensor quantization, filled only for uint8 input. output_scale is the divisor of the
  // requantize step in Eval.
  float input_scale = 0, filter_scale = 0, bias_scale = 0, output_scale = 0;
  int32_t input_zero_point = 0, filter_zero_point = 0, bias_zero_point = 0, output_zero_point = 0;
  // Extents derived by Prepare; Eval convolves with these and does not reread the tensor shapes.
  Conv3dGeometry geometry;
  // An int8 or per-axis filter, or an int32 bias, of a uint8 convolution:
  // one scale and zero point per output channel (a single pair repeated
  // for per-tensor quantization). Empty for the other filters.
  std::vector<float> channel_filter_scales, channel_bias_scales;
  std::vector<int32_t> channel_filter_zero_points, channel_bias_zero_points;
};

// The per-output-channel scales and zero points of a tensor whose
// quantization is per tensor or along `axis` with one pair per channel.
TfLiteStatus storeChannelAffine(TfLiteContext* context, const TfLiteTensor* tensor, int axis, int32_t channels,
                                std::vector<float>& scales, std::vector<int32_t>& zeroPoints) {
  const auto* params = static_cast<const TfLiteAffineQuantization*>(tensor->quantization.params);
  TF_LITE_ENSURE(context, params != nullptr && params->scale != nullptr && params->zero_point != nullptr);
  const int count = params->scale->size;
  // There is either one pair for the whole tensor or one per channel along axis. For example, a
  // filter with 8 output channels on axis 4 needs 8 scales and 8 zero points.
  TF_LITE_ENSURE(context, count == 1 || (count == channels && params->quantized_dimension == axis));
  TF_LITE_ENSURE_EQ(context, params->zero_point->size, count);
  scales.resize(static_cast<size_t>(channels));
  zeroPoints.resize(static_cast<size_t>(channels));
  // Expands to exactly channels entries so readers can index by channel without checking count.
  // With count 1 and 4 channels, the first scale is copied four times.
  for (int32_t c = 0; c < channels; ++c) {
    scales[static_cast<size_t>(c)] = params->scale->data[count == 1 ? 0 : c];
    zeroPoints[static_cast<size_t>(c)] = params->zero_point->data[count == 1 ? 0 : c];
  }
  return kTfLiteOk;
}

// value = scale(c) × (q − zero point(c)) for the channel c of each element
// (the channel is the innermost index).
template <typename T>
void dequantizePerChannel(const T* input, int64_t count, const std::vector<float>& scales,
                          const std::vector<int32_t>& zeroPoints, float* output) {
  const int64_t channels = static_cast<int64_t>(scales.size());
  for (int64_t i = 0; i < count; ++i) {
    // The channel is the flat index modulo the channel count, which holds because the channel axis
    // is innermost. With 3 channels, element 7 takes channel 1.
    const size_t c = static_cast<size_t>(i % channels);
    // The subtraction is done in 64 bits, so an int32 bias value minus its zero point cannot
    // overflow before the conversion to float.
    output[i] = scales[c] * static_cast<float>(int64_t{input[i]} - zeroPoints[c]);
  }
}

// One output row (fixed depth and height) of im2col: each pixel's field as
// [depth][height][width][in], zeros outside the input.
void im2colRow(const Conv3dGeometry& g, const float* input, int32_t z, int32_t y, float* rows) {
  const int64_t k = g.patch();
  // Input coordinate of tap 0 on the depth axis. It is negative when the window starts in the
  // padding: z 0, stride 2 and padBefore 1 give −1.
  const int64_t z0 = int64_t{z} * g.stride[0] - g.padBefore[0];
  const int64_t y0 = int64_t{y} * g.stride[1] - g.padBefore[1];
  for (int32_t x = 0; x < g.out[2]; ++x) {
    const int64_t x0 = int64_t{x} * g.stride[2] - g.padBefore[2];
    float* row = rows + int64_t{x} * k;
    // Cleared first because only taps inside the input are copied; the skipped taps stay zero and
    // so act as the padding.
    std::fill(row, row + k, 0.0f);
    // The tap ranges bound the loops below, which index the input with no further check, so each
    // range has to keep its taps inside the input extent.
    const TapRange depthTaps = tapRange(z0, g.in[0], g.filter[0], g.dilation[0]);
    const TapRange rowTaps = tapRange(y0, g.in[1], g.filter[1], g.dilation[1]);
    const TapRange colTaps = tapRange(x0, g.in[2], g.filter[2], g.dilation[2]);
    for (int32_t kz = depthTaps.begin; kz < depthTaps.end; ++kz) {
      const int64_t iz = z0 + int64_t{kz} * g.dilation[0];
      for (int32_t ky = rowTaps.begin; ky < rowTaps.end; ++ky) {
        const int64_t iy = y0 + int64_t{ky} * g.dilation[1];
        for (int32_t kx = colTaps.begin; kx < colTaps.end; ++kx) {
          const int64_t ix = x0 + int64_t{kx} * g.dilation[2];
          // NDHWC offset of the input pixel within one batch. Its inChannels values are
          // contiguous, so one copy moves the whole channel vector.
          const float* pixel = input + ((iz * g.in[1] + iy) * g.in[2] + ix) * g.inChannels;
          // The destination follows the order [kz][ky][kx][in], which is the filter's leading
          // axes, so the sgemm pairs each copied value with its weight.
          float* tap = row + ((int64_t{kz} * g.filter[1] + ky) * g.filter[2] + kx) * g.inChannels;
          std::memcpy(tap, pixel, static_cast<size_t>(g.inChannels) * sizeof(float));
        }
      }
    }
  }
}

// Output = im2col × filter ([depth, height, width, in] × out, the filter as
// it comes) + bias, clamped; im2col null when each input pixel is its own
// field.
void conv3dFloat(const Conv3dGeometry& g, const float* input, const float* filter, const float* bias, float* output,
                 float* im2col, float clampMin, float clampMax) {
  const int64_t k = g.patch();
  const int64_t pixels = g.outPixels();
  for (int32_t b = 0; b < g.batches; ++b) {
    // Batch offset; b is widened to int64 by the multiplication with inPixels.
    const float* in = input + b * g.inPixels() * g.inChannels;
    // Without im2col the input itself is the pixels × inChannels matrix. A 1×1×1 pass with unit
    // stride and no padding has as many output pixels as input pixels, and k equals inChannels.
    const float* a = in;
    if (im2col != nullptr) {
      // One task per output (depth, height) pair. The single im2col buffer holds one batch and is
      // refilled only after the previous batch's sgemm has read it.
      runParallel(g.out[0] * g.out[1], [&, in](int32_t r) {
        // For example, with out = {2, 3, 4}, r 5 gives z 1 and y 2, and its rows start at float 5
        // × 4 × k of the buffer.
        const int32_t z = r / g.out[1];
        const int32_t y = r % g.out[1];
        im2colRow(g, in, z, y, im2col + int64_t{r} * g.out[2] * k);
      });
      a = im2col;
    }
    float* out = output + b * pixels * g.outChannels;
    // Multiplies (pixels × k) by (k × outChannels) into pixels × outChannels with beta 0, so the
    // output needs no clearing. The filter as stored is already the k × outChannels matrix.
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, static_cast<int32_t>(pixels), g.outChannels,
          static_cast<int32_t>(k), 1.0f, a, static_cast<int32_t>(k), filter, g.outChannels, 0.0f, out, g.outChannels);
    runParallel(static_cast<int32_t>(pixels), [&, out](int32_t p) {
      float* row = out + int64_t{p} * g.outChannels;
      for (int32_t c = 0; c < g.outChannels; ++c) {
        // Adds the bias per output channel, then clamps. The uint8 path passes ±FLT_MAX, which
        // leaves every value unchanged.
        const float v = bias != nullptr ? row[c] + bias[c] : row[c];
        row[c] = std::min(std::max(v, clampMin), clampMax);
      }
    });
  }
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new Conv3dOpData(); }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<Conv3dOpData*>(buffer); }

// Validates the node, records geometry and quantization in the op data, and sizes the output and
// the im2col temporary. Eval reads only what this stores.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<Conv3dParams*>(node->builtin_data);
  auto* data = static_cast<Conv3dOpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  TF_LITE_ENSURE(context, node->inputs->size == 2 || node->inputs->size == 3);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_EQ(context, input->dims->size, 5);
  TF_LITE_ENSURE_EQ(context, filter->dims->size, 5);
  // The filter is read as [depth, height, width, in, out], so its axis 3 must match the input's
  // channel axis.
  TF_LITE_ENSURE_EQ(context, input->dims->data[4], filter->dims->data[3]);
  const TfLiteType input_type = input->type;
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input_type);
  // The filter is read as the input's type, except that a uint8 input also
  // takes int8 weights (per output channel or per tensor) and an int32 bias.
  const bool int8Filter = input_type == kTfLiteUInt8 && filter->type == kTfLiteInt8;
  if (!int8Filter) TF_LITE_ENSURE_TYPES_EQ(context, filter->type, input_type);
  const TfLiteTensor* bias = node->inputs->size == 3 ? GetInput(context, node, 2) : nullptr;
  const bool int32Bias = bias != nullptr && input_type == kTfLiteUInt8 && bias->type == kTfLiteInt32;
  if (bias != nullptr) {
    if (!int32Bias) TF_LITE_ENSURE_TYPES_EQ(context, bias->type, input_type);
    // One bias value per output channel, the filter's axis 4.
    TF_LITE_ENSURE_EQ(context, NumElements(bias), SizeOfDimension(filter, 4));
  }
  TF_LITE_ENSURE(context, params->stride_depth > 0 && params->stride_height > 0 && params->stride_width > 0);
  TF_LITE_ENSURE(context, params->dilation_depth_factor > 0 && params->dilation_height_factor > 0 &&
                              params->dilation_width_factor > 0);

  if (input_type == kTfLiteUInt8) {
    TensorQuantization in, weights, out, biasQuantization;
    if (bias != nullptr) {
      // Reads one scale and zero point per tensor; the bias entry is included only when the node
      // has a bias.
      TF_LITE_ENSURE_STATUS(ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                                   {{input, "input", &in},
                                                    {filter, "filter", &weights},
                                                    {bias, "bias", &biasQuantization},
                                                    {output, "output", &out}}));
    } else {
      TF_LITE_ENSURE_STATUS(
          ReadAffineQuantization(context, TF_LITE_SOURCE_FILE, __LINE__,
                                 {{input, "input", &in}, {filter, "filter", &weights}, {output, "output", &out}}));
    }
    data->input_scale = in.scale;
    data->input_zero_point = in.zero_point;
    data->filter_scale = weights.scale;
    data->filter_zero_point = weights.zero_point;
    data->output_scale = out.scale;
    data->output_zero_point = out.zero_point;
    if (bias != nullptr) {
      data->bias_scale = biasQuantization.scale;
      data->bias_zero_point = biasQuantization.zero_point;
    }
    // Eval divides by output_scale when requantizing, so a zero or negative scale fails here.
    TF_LITE_ENSURE(context, data->output_scale > 0.0f);
    const int32_t outChannels = SizeOfDimension(filter, 4);
    // Cleared on every Prepare because Eval picks the per-channel filter path whenever these are
    // non-empty; values from an earlier Prepare would otherwise still select it.
    data->channel_filter_scales.clear();
    data->channel_bias_scales.clear();
    const auto* filterAffine = static_cast<const TfLiteAffineQuantization*>(filter->quantization.params);
    // More than one scale marks a per-axis uint8 filter.
    const bool perAxisFilter =
        filterAffine != nullptr && filterAffine->scale != nullptr && filterAffine->scale->size > 1;
    if (int8Filter || perAxisFilter) {
      // Axis 4 is the output-channel axis of the filter layout.
      TF_LITE_ENSURE_STATUS(storeChannelAffine(context, filter, 4, outChannels, data->channel_filter_scales,
                                               data->channel_filter_zero_points));
    }
    if (int32Bias) {
      // The bias is one-dimensional, so its channel axis is 0.
      TF_LITE_ENSURE_STATUS(
          storeChannelAffine(context, bias, 0, outChannels, data->channel_bias_scales, data->channel_bias_zero_points));
    }
  }

  data->padding = params->padding_values;
  Conv3dGeometry& g = data->geometry;
  g.batches = SizeOfDimension(input, 0);
  g.inChannels = SizeOfDimension(input, 4);
  g.outChannels = SizeOfDimension(filter, 4);
  const int32_t strides[3] = {params->stride_depth, params->stride_height, params->stride_width};
  const int32_t dilations[3] = {params->dilation_depth_factor, params->dilation_height_factor,
                                params->dilation_width_factor};
  const int32_t before[3] = {params->padding_values.depth, params->padding_values.height, params->padding_values.width};
  const int32_t offsets[3] = {params->padding_values.depth_offset, params->padding_values.height_offset,
                              params->padding_values.width_offset};
  bool plain = true;
  for (int a = 0; a < 3; ++a) {
    // For each spatial axis a, input axis a + 1 (after batch) pairs with filter axis a.
    g.in[a] = SizeOfDimension(input, a + 1);
    g.filter[a] = SizeOfDimension(filter, a);
    g.stride[a] = strides[a];
    g.dilation[a] = dilations[a];
    g.padBefore[a] = before[a];
    const int64_t size = convOutputSize({g.in[a], g.filter[a], strides[a], dilations[a], before[a], offsets[a]});
    // Any extent that is not above zero fails Prepare.
    TF_LITE_ENSURE(context, size > 0);
    g.out[a] = static_cast<int32_t>(size);
    // plain stays true only if every axis has a 1-wide filter, unit stride and dilation, and no
    // padding. In that case output and input pixels coincide and im2col is skipped.
    plain = plain && strides[a] == 1 && dilations[a] == 1 && g.filter[a] == 1 && before[a] == 0 && offsets[a] == 0;
  }
  TfLiteIntArray* outputSize = TfLiteIntArrayCreate(5);
  outputSize->data[0] = g.batches;
  outputSize->data[1] = g.out[0];
  outputSize->data[2] = g.out[1];
  outputSize->data[3] = g.out[2];
  outputSize->data[4] = g.outChannels;
  // ResizeTensor takes ownership of outputSize.
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, output, outputSize));
  size_t elementSize = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, input_type, &elementSize));

  data->need_im2col = !plain;
  data->im2col_slot = data->need_im2col ? 0 : -1;
  // The temporaries array is rebuilt on every Prepare and is empty when im2col is not needed,
  // while the tensor id in the op data persists.
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(data->need_im2col ? 1 : 0);
  if (data->need_im2col) {
    // Added once for the node's lifetime; later Prepare calls reuse the id.
    if (data->im2col_tensor_id == -1) {
      int index = -1;
      TF_LITE_ENSURE_STATUS(context->AddTensors(context, 1, &index));
      data->im2col_tensor_id = index;
    }
    node->temporaries->data[0] = data->im2col_tensor_id;
    TfLiteTensor* im2col = nullptr;
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, 0, &im2col));
    // Rows of one batch at a time; computed in float for every input type.
    im2col->type = kTfLiteFloat32;
    im2col->allocation_type = kTfLiteArenaRw;
    const int64_t rows = g.outPixels();
    const int64_t k = g.patch();
    // Tensor dims are int, so the element count must fit int32. For example, 64 × 64 × 64 pixels
    // times a 432-long patch is 113,246,208 and passes.
    TF_LITE_ENSURE(context, rows * k <= std::numeric_limits<int32_t>::max());
    TfLiteIntArray* im2colSize = TfLiteIntArrayCreate(2);
    im2colSize->data[0] = static_cast<int>(rows);
    im2colSize->data[1] = static_cast<int>(k);
    TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, im2col, im2colSize));
  }
  return kTfLiteOk;
}

// Uses the geometry and quantization stored by Prepare; only float32 and uint8 inputs are
// computed.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<Conv3dParams*>(node->builtin_data);
  auto* data = static_cast<Conv3dOpData*>(node->user_data);
  TfLiteTensor* output = nullptr;
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* filter = nullptr;
  TF_LITE_ENSURE_STATUS(GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &filter));
  const TfLiteTensor* bias = node->inputs->size == 3 ? GetInput(context, node, 2) : nullptr;
  float* im2col = nullptr;
  if (data->need_im2col) {
    TfLiteTensor* im2colTensor = nullptr;
    // Both paths share the im2col buffer, since the uint8 path also convolves in float.
    TF_LITE_ENSURE_STATUS(GetTemporarySafe(context, node, data->im2col_slot, &im2colTensor));
    im2col = GetTensorData<float>(im2colTensor);
  }
  const Conv3dGeometry& g = data->geometry;
  if (input->type == kTfLiteFloat32) {
    float clampMin = -FLT_MAX;
    float clampMax = FLT_MAX;
    // The fused activation becomes clamp bounds on the float path only.
    CalculateActivationRange(params->activation, &clampMin, &clampMax);
    conv3dFloat(g, GetTensorData<float>(input), GetTensorData<float>(filter),
                bias != nullptr ? GetTensorData<float>(bias) : nullptr, GetTensorData<float>(output), im2col, clampMin,
                clampMax);
    return kTfLiteOk;
  }
  if (input->type != kTfLiteUInt8) {
    TF_LITE_KERNEL_LOG(context, "Type %s currently not supported.", TfLiteTypeGetName(input->type));
    return kTfLiteError;
  }
  const int64_t inputCount = NumElements(input);
  const int64_t filterCount = NumElements(filter);
  const int64_t outputCount = NumElements(output);
  // Float copies of the whole input, filter and output are allocated on each Eval.
  std::vector<float> inputFloat(static_cast<size_t>(inputCount));
  std::vector<float> filterFloat(static_cast<size_t>(filterCount));
  std::vector<float> outputFloat(static_cast<size_t>(outputCount));
  std::vector<float> biasFloat;
  dequantizeUint8ToFloat(GetTensorData<uint8_t>(input), inputCount, inputFloat.data(), data->input_zero_point,
                         data->input_scale);
  // int8 filters and uint8 filters with per-axis scales dequantize per output channel. Other uint8
  // filters use the single per-tensor pair.
  if (filter->type == kTfLiteInt8) {
    dequantizePerChannel(GetTensorData<int8_t>(filter), filterCount, data->channel_filter_scales,
                         data->channel_filter_zero_points, filterFloat.data());
  } else if (!data->channel_filter_scales.empty()) {
    dequantizePerChannel(GetTensorData<uint8_t>(filter), filterCount, data->channel_filter_scales,
                         data->channel_filter_zero_points, filterFloat.data());
  } else {
    dequantizeUint8ToFloat(GetTensorData<uint8_t>(filter), filterCount, filterFloat.data(), data->filter_zero_point,
                           data->filter_scale);
  }
  if (bias != nullptr) {
    biasFloat.resize(static_cast<size_t>(NumElements(bias)));
    // An int32 bias uses the per-channel pairs from Prepare; a uint8 bias uses its per-tensor
    // pair.
    if (bias->type == kTfLiteInt32) {
      dequantizePerChannel(GetTensorData<int32_t>(bias), NumElements(bias), data->channel_bias_scales,
                           data->channel_bias_zero_points, biasFloat.data());
    } else {
      dequantizeUint8ToFloat(GetTensorData<uint8_t>(bias), NumElements(bias), biasFloat.data(), data->bias_zero_point,
                             data->bias_scale);
    }
  }
  // No clamp here; the requantize loop below clamps to the uint8 range.
  conv3dFloat(g, inputFloat.data(), filterFloat.data(), bias != nullptr ? biasFloat.data() : nullptr,
              outputFloat.data(), im2col, -FLT_MAX, FLT_MAX);
  uint8_t* out = GetTensorData<uint8_t>(output);
  for (int64_t i = 0; i < outputCount; ++i) {
    // q = zero point + round(v / scale). For example, v 1.0, scale 0.5 and zero point 128 give
    // 130. The saturating cast keeps very large quotients within int32 before the 64-bit addition.
    const int64_t q =
        int64_t{data->output_zero_point} + SaturatingCastToInt32(std::roundf(outputFloat[i] / data->output_scale));
    // Clamped into 0..255, so 300 becomes 255 and −7 becomes 0.
    out[i] = static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, q)));
  }
  return kTfLiteOk;
}

}  // namespace conv3d

// One static record shared by all callers, holding init, free, prepare and invoke in TfLite's
// order.
TfLiteRegistration* Register_CONV3D() {
  static TfLiteRegistration record = {conv3d::Init, conv3d::Free, conv3d::Prepare, conv3d::Eval};
  return &record;
}

}  // namespace tflite::ops::custom
