// Transposed-convolution templates behind the transpose_conv and
// conv3d_transpose kernels: axis permutation, the GEMM-plus-col2im forms
// (float, and integer with per-channel requantization) and the direct
// reference forms.
//
// Filter layouts. The GEMM forms take the filter transposed to
// [in channels, taps..., out channels], so that one row-major product
// X (pixels x in) * F (in x taps*out) gives every input pixel's
// contribution to all its taps, and col2im adds them into the output. The
// 2-D integer reference takes the node's [out, KH, KW, in] filter; the 3-D
// reference takes the operation's own [KD, KH, KW, in, out] filter.
//
// Geometry: input pixel i along an axis reaches output index
// i * stride - pad_before + tap * dilation; taps that fall outside the
// output tensor are dropped. The output extent comes from the output shape
// only, so neither form reads or writes past a buffer whatever the shapes.
#pragma once

#include <cstdint>

#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite {

// Axis permutation of up to five dimensions: output axis i is input axis
// perm[i].
struct TransposeParams {
  int8_t perm_count;
  int32_t perm[5];
};

struct Conv3DTransposeParams {
  // Padding before the first element of width, height and depth.
  int16_t padding_width;
  int16_t padding_height;
  int16_t padding_depth;
  int stride_width;
  int stride_height;
  int stride_depth;
  int dilation_width;
  int dilation_height;
  int dilation_depth;
  float float_activation_min;
  float float_activation_max;
};

// Requantization of integer accumulators: one multiplier and shift
// (exponent) per output channel, then the output offset and the clamp.
struct PerChannelRequant {
  const int32_t* multiplier;
  const int32_t* shift;
};

namespace optimized_ops {

// Element sizes 1, 2, 4 and 8; both shapes have perm_count dimensions.
void Transpose(const TransposeParams& params, const RuntimeShape& inputShape, const void* input,
               const RuntimeShape& outputShape, void* output, int elementSize);

// Float, group 1. filter: [in, KH, KW, out]; col2im: input pixels x
// (KH * KW * out); bias may be null.
void TransposeConvV2(const ConvParams& params, const RuntimeShape& inputShape, const float* input,
                     const RuntimeShape& filterShape, const float* filter, const float* bias,
                     const RuntimeShape& outputShape, float* output, float* col2im,
                     CpuBackendContext* cpuBackendContext);

// Float 3-D, dilation 1. filter: [in, KD, KH, KW, out].
void Conv3DTranspose(const Conv3DTransposeParams& params, const RuntimeShape& inputShape, const float* input,
                     const RuntimeShape& filterShape, const float* filter, const float* bias,
                     const RuntimeShape& outputShape, float* output, float* col2im,
                     CpuBackendContext* cpuBackendContext);

}  // namespace optimized_ops

namespace optimized_integer_ops {

// Integer, group 1: acc = bias + sum (x + input_offset) * (w + weights_offset)
// in Acc (int32 or int64), out = clamp(output_offset + rescale(acc)).
// filter: [in, KH, KW, out]; col2im holds int32 products; scratch one Acc
// per output element of one batch. Instantiated for (In, W, Bias, Acc):
// (uint8, uint8, int32, int32), (uint8, int8, int32, int32),
// (int8, int8, int32, int32), (int16, int8, int32, int32),
// (int16, int8, int64, int64).
template <typename In, typename W, typename Bias, typename Acc>
void TransposeConvV2(const ConvParams& params, const PerChannelRequant& requant, const RuntimeShape& inputShape,
                     const In* input, const RuntimeShape& filterShape, const W* filter, const Bias* bias,
                     const RuntimeShape& outputShape, In* output, int32_t* col2im, Acc* scratch,
                     CpuBackendContext* cpuBackendContext);

}  // namespace optimized_integer_ops

namespace reference_integer_ops {

// 16-bit direct form on the [out, KH, KW, in] filter, accumulators in Acc
// (int32 or int64); scratch holds one Acc per output element of one batch.
template <typename Bias, typename Acc>
void TransposeConv(const ConvParams& params, const PerChannelRequant& requant, const RuntimeShape& inputShape,
                   const int16_t* input, const RuntimeShape& filterShape, const int8_t* filter, const Bias* bias,
                   const RuntimeShape& outputShape, int16_t* output, Acc* scratch);

}  // namespace reference_integer_ops

namespace reference_ops {

// Float 3-D direct form with dilation on the [KD, KH, KW, in, out] filter.
void Conv3DTranspose(const Conv3DTransposeParams& params, const RuntimeShape& inputShape, const float* input,
                     const RuntimeShape& filterShape, const float* filter, const float* bias,
                     const RuntimeShape& outputShape, float* output);

}  // namespace reference_ops

namespace ops::custom::transpose_conv {

// Grouped forms, all batches in one call, on the operation's own
// [KH, KW, in, out / group] weights. Output channel c belongs to group
// c / (out / group) and reads that group's in / group input channels;
// every element starts at its bias and adds its products input row by
// row, column by column, channel by channel; any filter extents and
// strides. The uint8 form (weights W uint8 or int8) accumulates
// (w + weights_offset) * (x + input_offset) in scratch (one int32 per
// output element) and requantizes per channel.
void GroupTransposeConv(const ConvParams& params, uint32_t group, const RuntimeShape& inputShape, const float* input,
                        const RuntimeShape& weightsShape, const float* weights, const float* bias,
                        const RuntimeShape& outputShape, float* output);
template <typename W>
void GroupTransposeConv(const ConvParams& params, const PerChannelRequant& requant, uint32_t group,
                        const RuntimeShape& inputShape, const uint8_t* input, const RuntimeShape& weightsShape,
                        const W* weights, const int32_t* bias, const RuntimeShape& outputShape, uint8_t* output,
                        int32_t* scratch);

}  // namespace ops::custom::transpose_conv

}  // namespace tflite
