// The depthwise convolution's parallel drivers: each splits one convolution
// into slices of batches or of output rows and runs them on the backend's
// worker threads, at most the context's thread budget at a time (the float
// driver with channel multiplier 1 hands out single rows, or runs of a
// row's columns, as the threads free up). A slice computes its outputs
// exactly as the whole convolution would, so results do not depend on the
// slicing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite::ops::custom::depthwise_conv {

// How the slice count is chosen: by multiplications (float and uint8
// drivers) or by units per dimension (int8 and hybrid drivers).
enum class SliceRule { WorkVolume, UnitsPerDimension };

// `count` slices of `size` batches or rows, held as numbers so that a plan
// costs no allocation at execute: the first slices take size / count
// each, the last size % count one more.
struct SlicePlan {
  int dimension = 1;  // 0 batches, 1 output rows
  int32_t count = 1;
  int32_t size = 0;

  // Slice i as [start, end).
  std::pair<int32_t, int32_t> slice(int32_t i) const {
    const int32_t share = size / count;
    const int32_t longer = count - size % count;  // the first slice with one more
    const int32_t start = i * share + std::max(0, i - longer);
    return {start, start + share + (i >= longer ? 1 : 0)};
  }
};

// The slices of an output [batches, rows, columns, channels] under a
// filter of filterHeight × filterWidth taps with at most maxThreads
// slices. One slice means the calling thread runs the whole convolution.
SlicePlan planSlices(SliceRule rule, const RuntimeShape& outputShape, int32_t filterHeight, int32_t filterWidth,
                     int32_t maxThreads);

void depthwiseConvParallel(const DepthwiseParams& params, const RuntimeShape& inputShape, const float* input,
                           const RuntimeShape& filterShape, const float* filter, const RuntimeShape& biasShape,
                           const float* bias, const RuntimeShape& outputShape, float* output,
                           CpuBackendContext* context);

// uint8 data and weights; one multiplier and shift per channel, or, with
// both null, the params' one for every channel.
void depthwiseConvParallelUint8(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                                const int32_t* perChannelShift, const RuntimeShape& inputShape, const uint8_t* input,
                                const RuntimeShape& filterShape, const uint8_t* filter, const RuntimeShape& biasShape,
                                const int32_t* bias, const RuntimeShape& outputShape, uint8_t* output,
                                CpuBackendContext* context);

void depthwiseConvPerChannelParallel(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                                     const int32_t* perChannelShift, const RuntimeShape& inputShape,
                                     const int8_t* input, const RuntimeShape& filterShape, const int8_t* filter,
                                     const RuntimeShape& biasShape, const int32_t* bias,
                                     const RuntimeShape& outputShape, int8_t* output, CpuBackendContext* context);

// uint8 data with int8 weights, one multiplier and shift per channel,
// straight on the bytes: every output row is a work item, and with channel
// multiplier 1 the pixels go through the selected variant's 8-bit loop.
void depthwiseConvUint8PerChannelParallel(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                                          const int32_t* perChannelShift, const RuntimeShape& inputShape,
                                          const uint8_t* input, const RuntimeShape& filterShape, const int8_t* filter,
                                          const int32_t* bias, const RuntimeShape& outputShape, uint8_t* output);

void depthwiseConvHybridParallel(const DepthwiseParams& params, const float* inputScalingFactors,
                                 const RuntimeShape& inputShape, const int8_t* quantizedInput,
                                 const RuntimeShape& filterShape, const int8_t* filter, const RuntimeShape& biasShape,
                                 const float* bias, const RuntimeShape& outputShape, float* output,
                                 const float* perChannelScales, const int32_t* inputOffsets,
                                 CpuBackendContext* context);

// int16 activations with an int8 per-channel filter and an int64 bias, on
// the calling thread.
void depthwiseConvInt16(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                        const int32_t* perChannelShift, const RuntimeShape& inputShape, const int16_t* input,
                        const RuntimeShape& filterShape, const int8_t* filter, const RuntimeShape& biasShape,
                        const int64_t* bias, const RuntimeShape& outputShape, int16_t* output);

}  // namespace tflite::ops::custom::depthwise_conv
