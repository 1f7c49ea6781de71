/*
 * Does the arithmetic behind the 2-D and 3-D transposed convolution kernels. A Geometry of three
 * Axis values, with depth as a unit axis for 2-D, drives forEachTap, which lists each triple of
 * input pixel, filter tap and output pixel that lands inside the output. Reference kernels add
 * products directly in that walk. Optimized kernels first form a column matrix for one batch
 * (input pixels by taps times out channels) with a matrix product, then scatter-add it with
 * col2imAdd. Integer paths accumulate in scratch and requantize per channel; float paths add bias
 * and may clamp. Transpose reorders filters into the layout the column product reads.
 */
#include "CPU/CpuCustomOp/ConvolutionTransposeOps.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"

namespace tflite {

namespace {

// One spatial axis of a transposed convolution.
struct Axis {
  // Extents of input, output and filter along this axis, then the stride, the pad before, and the
  // dilation between taps.
  int input;
  int output;
  int filter;
  int stride;
  int padding;
  int dilation;
};

// The taps [begin, end) of input index i that land inside the output.
struct TapRange {
  int begin;
  int end;
};

TapRange tapRange(const Axis& a, int i) {
  // The output position that tap 0 of input index i reaches; tap k lands at origin + k * dilation.
  const int origin = i * a.stride - a.padding;
  // Example: stride 2, pad 1, filter 3, output 8, i = 0 give origin -1, so the range is [1, 3) and
  // taps 1 and 2 land at outputs 0 and 1.
  if (a.dilation == 1) return {std::max(0, -origin), std::min(a.filter, a.output - origin)};
  // ceil((-origin) / dilation) .. ceil((output - origin) / dilation), clipped.
  auto ceilDiv = [](int n, int d) { return n <= 0 ? -((-n) / d) : (n + d - 1) / d; };
  // Example: dilation 2, origin -3, filter 3, output 8: begin is ceil(3 / 2) = 2 and end is min(3,
  // ceil(11 / 2)) = 3, so only tap 2 counts, landing at -3 + 4 = 1.
  return {std::max(0, ceilDiv(-origin, a.dilation)), std::min(a.filter, ceilDiv(a.output - origin, a.dilation))};
}

// Depth, height and width of one transposed convolution (depth is a unit
// axis for 2-D) and the channel counts.
struct Geometry {
  Axis axes[3];
  int inChannels;
  int outChannels;

  // Pixel counts of one batch; they size the column rows and the output strides.
  int inputPixels() const { return axes[0].input * axes[1].input * axes[2].input; }
  int outputPixels() const { return axes[0].output * axes[1].output * axes[2].output; }
  int taps() const { return axes[0].filter * axes[1].filter * axes[2].filter; }
};

// Input, output and filter extents of 1, stride 1, no pad and dilation 1: the only tap lands at
// index 0.
Axis unitAxis() { return {1, 1, 1, 1, 0, 1}; }

// 2-D geometry from NHWC shapes and the filter's KH, KW.
Geometry geometry2d(const ConvParams& params, const RuntimeShape& input, const RuntimeShape& output, int filterHeight,
                    int filterWidth) {
  Geometry g{};
  g.axes[0] = unitAxis();
  // The 2-D paths never dilate, so the dilation is fixed at 1.
  g.axes[1] = {input.Dims(1), output.Dims(1), filterHeight, params.stride_height, params.padding_values.height, 1};
  g.axes[2] = {input.Dims(2), output.Dims(2), filterWidth, params.stride_width, params.padding_values.width, 1};
  g.inChannels = input.Dims(3);
  g.outChannels = output.Dims(3);
  return g;
}

Geometry geometry3d(const Conv3DTransposeParams& params, const RuntimeShape& input, const RuntimeShape& output,
                    const int* filterExtents, bool dilated) {
  Geometry g{};
  g.axes[0] = {input.Dims(1),       output.Dims(1),       filterExtents[0],
               params.stride_depth, params.padding_depth, dilated ? params.dilation_depth : 1};
  g.axes[1] = {input.Dims(2),        output.Dims(2),        filterExtents[1],
               params.stride_height, params.padding_height, dilated ? params.dilation_height : 1};
  g.axes[2] = {input.Dims(3),       output.Dims(3),       filterExtents[2],
               params.stride_width, params.padding_width, dilated ? params.dilation_width : 1};
  g.inChannels = input.Dims(4);
  g.outChannels = output.Dims(4);
  return g;
}

// Calls visit(inputPixel, tap, outputPixel) for every tap of every input
// pixel that lands inside the output, input pixels in order, then taps in
// order.
template <typename Visit>
void forEachTap(const Geometry& g, Visit visit) {
  const Axis& d = g.axes[0];
  const Axis& h = g.axes[1];
  const Axis& w = g.axes[2];
  // The input pixel index counts every input pixel, including those whose tap ranges are empty, so
  // it matches the row order of the column matrix.
  int pixel = 0;
  for (int id = 0; id < d.input; ++id) {
    const TapRange rd = tapRange(d, id);
    for (int iy = 0; iy < h.input; ++iy) {
      const TapRange rh = tapRange(h, iy);
      for (int ix = 0; ix < w.input; ++ix, ++pixel) {
        const TapRange rw = tapRange(w, ix);
        for (int kd = rd.begin; kd < rd.end; ++kd) {
          const int od = id * d.stride - d.padding + kd * d.dilation;
          for (int ky = rh.begin; ky < rh.end; ++ky) {
            const int oy = iy * h.stride - h.padding + ky * h.dilation;
            for (int kx = rw.begin; kx < rw.end; ++kx) {
              const int ox = ix * w.stride - w.padding + kx * w.dilation;
              // Tap and output indices are flattened row-major over depth, height and width.
              visit(pixel, (kd * h.filter + ky) * w.filter + kx, (od * h.output + oy) * w.output + ox);
            }
          }
        }
      }
    }
  }
}

// Adds every input pixel's column (taps x out channels) into the output
// pixels its taps reach.
template <typename Col, typename Acc>
void col2imAdd(const Geometry& g, const Col* col, Acc* out) {
  const int channels = g.outChannels;
  // One input pixel's row in col holds taps * out channels values, tap-major.
  const int64_t rowLength = static_cast<int64_t>(g.taps()) * channels;
  forEachTap(g, [&](int pixel, int tap, int outPixel) {
    const Col* src = col + pixel * rowLength + static_cast<int64_t>(tap) * channels;
    Acc* dst = out + static_cast<int64_t>(outPixel) * channels;
    // Adding into the output means it must be zeroed or seeded first. Overlapping taps from
    // different input pixels sum here, which is where the stride overlap is added up.
    for (int c = 0; c < channels; ++c) dst[c] += static_cast<Acc>(src[c]);
  });
}

// col = X * F for one batch: pixels x in, times in x (taps * out).
void floatColumns(const Geometry& g, const float* input, const float* filter, float* col) {
  const int32_t rows = g.inputPixels();
  const int32_t cols = g.taps() * g.outChannels;
  // An empty product leaves col untouched; that is harmless because col2imAdd then finds no taps
  // to read.
  if (rows == 0 || cols == 0) return;
  // With no input channels every column is zero, and the matrix product is not called with an
  // inner size of 0.
  if (g.inChannels == 0) {
    std::fill(col, col + static_cast<int64_t>(rows) * cols, 0.0f);
    return;
  }
  // The filter is read as in rows of taps * out columns, which is the layout of the transposed
  // filter.
  ops::custom::sgemmBlocked(rows, cols, g.inChannels, input, g.inChannels, filter, cols, col, 0.0f, cols);
}

// col = (X + inputOffset) * (F + weightsOffset) for one batch in int32.
// Pixel rows are independent and each is summed over the input channels in
// order, so the split over workers does not change a value.
template <typename In, typename W>
void integerColumns(const Geometry& g, const In* input, const W* filter, int32_t inputOffset, int32_t weightsOffset,
                    int32_t* col) {
  const int pixels = g.inputPixels();
  const int inChannels = g.inChannels;
  const int64_t cols = static_cast<int64_t>(g.taps()) * g.outChannels;
  // Up to four parts per worker, but never more parts than pixels, so no part is asked to cover
  // zero pixels while others are overloaded.
  const int32_t parts = std::min<int32_t>(pixels, ops::custom::parallelWorkerCount() * 4);
  ops::custom::runParallel(parts, [&](int32_t part) {
    // Pixel ranges split evenly: with 10 pixels in 4 parts the bounds are 0, 2, 5, 7 and 10.
    const int begin = static_cast<int>(static_cast<int64_t>(pixels) * part / parts);
    const int end = static_cast<int>(static_cast<int64_t>(pixels) * (part + 1) / parts);
    for (int p = begin; p < end; ++p) {
      int32_t* row = col + p * cols;
      std::fill(row, row + cols, 0);
      int32_t inputSum = 0;
      for (int c = 0; c < inChannels; ++c) {
        const int32_t x = static_cast<int32_t>(input[static_cast<int64_t>(p) * inChannels + c]) + inputOffset;
        inputSum += x;
        // Zero inputs skip the row update, but they have already been added into inputSum.
        if (x == 0) continue;
        const W* w = filter + c * cols;
        for (int64_t m = 0; m < cols; ++m) row[m] += x * static_cast<int32_t>(w[m]);
      }
      // The weights offset's share of every sum in one step.
      if (weightsOffset != 0) {
        const int32_t share = weightsOffset * inputSum;
        for (int64_t m = 0; m < cols; ++m) row[m] += share;
      }
    }
  });
}

// The float GEMM-plus-col2im form over all batches, then bias and clamp.
void floatTransposeConv(const Geometry& g, int batches, const float* input, const float* filter, const float* bias,
                        float* output, float* col, float activationMin, float activationMax, bool clamp) {
  const int64_t inStride = static_cast<int64_t>(g.inputPixels()) * g.inChannels;
  const int64_t outStride = static_cast<int64_t>(g.outputPixels()) * g.outChannels;
  for (int b = 0; b < batches; ++b) {
    float* out = output + b * outStride;
    // Each batch's output is zeroed before col2imAdd accumulates into it.
    std::fill(out, out + outStride, 0.0f);
    floatColumns(g, input + b * inStride, filter, col);
    col2imAdd(g, col, out);
    // Bias and the optional clamp are applied once all taps have been summed.
    for (int64_t p = 0; p < g.outputPixels(); ++p) {
      float* px = out + p * g.outChannels;
      for (int c = 0; c < g.outChannels; ++c) {
        float v = px[c] + (bias != nullptr ? bias[c] : 0.0f);
        if (clamp) v = std::min(std::max(v, activationMin), activationMax);
        px[c] = v;
      }
    }
  }
}

// Reorders a tensor of up to five dimensions by params.perm, where output axis i takes input axis
// perm[i].
template <typename T>
void transposeTyped(const TransposeParams& params, const RuntimeShape& inputShape, const T* input,
                    const RuntimeShape& outputShape, T* output) {
  const int rank = params.perm_count;
  int64_t inStrides[5] = {};
  int64_t stride = 1;
  for (int i = rank - 1; i >= 0; --i) {
    inStrides[i] = stride;
    stride *= inputShape.Dims(i);
  }
  // Input stride of each output axis.
  int64_t step[5] = {};
  int extent[5] = {};
  for (int i = 0; i < rank; ++i) {
    // Walking output axis i moves by the input stride of axis perm[i]; with perm {3, 0, 1, 2, 4}
    // output axis 0 steps through input axis 3.
    step[i] = inStrides[params.perm[i]];
    extent[i] = outputShape.Dims(i);
  }
  const int64_t count = outputShape.FlatSize();
  int index[5] = {};
  int64_t offset = 0;
  // The output is written in order while offset tracks the matching input element, like an
  // odometer. When an axis wraps, its whole travel is subtracted and the next outer axis advances.
  for (int64_t n = 0; n < count; ++n) {
    output[n] = input[offset];
    for (int axis = rank - 1; axis >= 0; --axis) {
      offset += step[axis];
      if (++index[axis] < extent[axis]) break;
      offset -= step[axis] * extent[axis];
      index[axis] = 0;
    }
  }
}

template <typename Out>
Out requantize(int32_t scaled, const ConvParams& params) {
  return static_cast<Out>(AddZeroPointClamped(scaled, params.output_offset, params.quantized_activation_min,
                                              params.quantized_activation_max));
}

// Bias, rescale, offset and clamp of one batch's accumulators.
template <typename Bias, typename Acc, typename Out>
void requantizeBatch(const ConvParams& params, const PerChannelRequant& requant, int pixels, int channels,
                     const Bias* bias, const Acc* scratch, Out* out) {
  for (int64_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < channels; ++c) {
      const int64_t i = p * channels + c;
      // The bias is added in 64 bits and saturated: a bias near the int32
      // limits took the sum past them.
      const int64_t sum = static_cast<int64_t>(scratch[i]) + (bias != nullptr ? static_cast<int64_t>(bias[c]) : 0);
      const Acc acc =
          static_cast<Acc>(std::clamp<int64_t>(sum, std::numeric_limits<Acc>::min(), std::numeric_limits<Acc>::max()));
      // Each channel has its own multiplier and shift, then the output zero point and the
      // activation clamp are applied.
      out[i] = requantize<Out>(MultiplyByQuantizedMultiplier(acc, requant.multiplier[c], requant.shift[c]), params);
    }
  }
}

}  // namespace

namespace optimized_ops {

void Transpose(const TransposeParams& params, const RuntimeShape& inputShape, const void* input,
               const RuntimeShape& outputShape, void* output, int elementSize) {
  // Only the element size matters, so each width is copied as an unsigned integer of that size.
  switch (elementSize) {
    case 1:
      transposeTyped(params, inputShape, static_cast<const uint8_t*>(input), outputShape,
                     static_cast<uint8_t*>(output));
      break;
    case 2:
      transposeTyped(params, inputShape, static_cast<const uint16_t*>(input), outputShape,
                     static_cast<uint16_t*>(output));
      break;
    case 4:
      transposeTyped(params, inputShape, static_cast<const uint32_t*>(input), outputShape,
                     static_cast<uint32_t*>(output));
      break;
    case 8:
      transposeTyped(params, inputShape, static_cast<const uint64_t*>(input), outputShape,
                     static_cast<uint64_t*>(output));
      break;
    default: break;
  }
}

// The float 2-D form reads the filter as [in, KH, KW, out] and applies neither an activation nor a
// clamp.
void TransposeConvV2(const ConvParams& params, const RuntimeShape& inputShape, const float* input,
                     const RuntimeShape& filterShape, const float* filter, const float* bias,
                     const RuntimeShape& outputShape, float* output, float* col2im,
                     CpuBackendContext* cpuBackendContext) {
  (void)cpuBackendContext;  // the product runs on the backend's own workers
  const Geometry g = geometry2d(params, inputShape, outputShape, filterShape.Dims(1), filterShape.Dims(2));
  floatTransposeConv(g, inputShape.Dims(0), input, filter, bias, output, col2im, 0.0f, 0.0f, false);
}

void Conv3DTranspose(const Conv3DTransposeParams& params, const RuntimeShape& inputShape, const float* input,
                     const RuntimeShape& filterShape, const float* filter, const float* bias,
                     const RuntimeShape& outputShape, float* output, float* col2im,
                     CpuBackendContext* cpuBackendContext) {
  (void)cpuBackendContext;
  // The transposed filter is [in, KD, KH, KW, out], so the spatial extents are dims 1 to 3.
  const int extents[3] = {filterShape.Dims(1), filterShape.Dims(2), filterShape.Dims(3)};
  const Geometry g = geometry3d(params, inputShape, outputShape, extents, false);
  floatTransposeConv(g, inputShape.Dims(0), input, filter, bias, output, col2im, params.float_activation_min,
                     params.float_activation_max, true);
}

}  // namespace optimized_ops

namespace optimized_integer_ops {

template <typename In, typename W, typename Bias, typename Acc>
void TransposeConvV2(const ConvParams& params, const PerChannelRequant& requant, const RuntimeShape& inputShape,
                     const In* input, const RuntimeShape& filterShape, const W* filter, const Bias* bias,
                     const RuntimeShape& outputShape, In* output, int32_t* col2im, Acc* scratch,
                     CpuBackendContext* cpuBackendContext) {
  (void)cpuBackendContext;
  const Geometry g = geometry2d(params, inputShape, outputShape, filterShape.Dims(1), filterShape.Dims(2));
  const int64_t inStride = static_cast<int64_t>(g.inputPixels()) * g.inChannels;
  const int64_t outStride = static_cast<int64_t>(g.outputPixels()) * g.outChannels;
  for (int b = 0; b < inputShape.Dims(0); ++b) {
    // col2im is rebuilt for each batch and then scattered into scratch, which is zeroed first, so
    // scratch must hold one batch of output.
    integerColumns(g, input + b * inStride, filter, params.input_offset, params.weights_offset, col2im);
    std::fill(scratch, scratch + outStride, Acc{0});
    col2imAdd(g, col2im, scratch);
    // Each batch is requantized into its own slice of the output.
    requantizeBatch(params, requant, g.outputPixels(), g.outChannels, bias, scratch, output + b * outStride);
  }
}

template void TransposeConvV2<uint8_t, uint8_t, int32_t, int32_t>(const ConvParams&, const PerChannelRequant&,
                                                                  const RuntimeShape&, const uint8_t*,
                                                                  const RuntimeShape&, const uint8_t*, const int32_t*,
                                                                  const RuntimeShape&, uint8_t*, int32_t*, int32_t*,
                                                                  CpuBackendContext*);
template void TransposeConvV2<uint8_t, int8_t, int32_t, int32_t>(const ConvParams&, const PerChannelRequant&,
                                                                 const RuntimeShape&, const uint8_t*,
                                                                 const RuntimeShape&, const int8_t*, const int32_t*,
                                                                 const RuntimeShape&, uint8_t*, int32_t*, int32_t*,
                                                                 CpuBackendContext*);
template void TransposeConvV2<int8_t, int8_t, int32_t, int32_t>(const ConvParams&, const PerChannelRequant&,
                                                                const RuntimeShape&, const int8_t*, const RuntimeShape&,
                                                                const int8_t*, const int32_t*, const RuntimeShape&,
                                                                int8_t*, int32_t*, int32_t*, CpuBackendContext*);
template void TransposeConvV2<int16_t, int8_t, int32_t, int32_t>(const ConvParams&, const PerChannelRequant&,
                                                                 const RuntimeShape&, const int16_t*,
                                                                 const RuntimeShape&, const int8_t*, const int32_t*,
                                                                 const RuntimeShape&, int16_t*, int32_t*, int32_t*,
                                                                 CpuBackendContext*);

}  // namespace optimized_integer_ops

namespace reference_integer_ops {

template <typename Bias, typename Acc>
void TransposeConv(const ConvParams& params, const PerChannelRequant& requant, const RuntimeShape& inputShape,
                   const int16_t* input, const RuntimeShape& filterShape, const int8_t* filter, const Bias* bias,
                   const RuntimeShape& outputShape, int16_t* output, Acc* scratch) {
  // The filter is read as [out, KH, KW, in], so KH and KW are dims 1 and 2.
  const Geometry g = geometry2d(params, inputShape, outputShape, filterShape.Dims(1), filterShape.Dims(2));
  const int inChannels = g.inChannels;
  const int outChannels = g.outChannels;
  const int taps = g.taps();
  const int64_t inStride = static_cast<int64_t>(g.inputPixels()) * inChannels;
  const int64_t outStride = static_cast<int64_t>(g.outputPixels()) * outChannels;
  for (int b = 0; b < inputShape.Dims(0); ++b) {
    const int16_t* in = input + b * inStride;
    std::fill(scratch, scratch + outStride, Acc{0});
    forEachTap(g, [&](int pixel, int tap, int outPixel) {
      Acc* acc = scratch + static_cast<int64_t>(outPixel) * outChannels;
      for (int ic = 0; ic < inChannels; ++ic) {
        // Input and weight offsets are added before the product, in Acc width, so with int64
        // instantiations the products are 64-bit.
        const Acc x = static_cast<Acc>(in[static_cast<int64_t>(pixel) * inChannels + ic]) + params.input_offset;
        for (int oc = 0; oc < outChannels; ++oc) {
          const Acc w = static_cast<Acc>(filter[(static_cast<int64_t>(oc) * taps + tap) * inChannels + ic]) +
                        params.weights_offset;
          acc[oc] += x * w;
        }
      }
    });
    // Bias, rescale and clamp follow once the whole batch has been accumulated.
    requantizeBatch(params, requant, g.outputPixels(), outChannels, bias, scratch, output + b * outStride);
  }
}

template void TransposeConv<int32_t, int32_t>(const ConvParams&, const PerChannelRequant&, const RuntimeShape&,
                                              const int16_t*, const RuntimeShape&, const int8_t*, const int32_t*,
                                              const RuntimeShape&, int16_t*, int32_t*);
template void TransposeConv<int64_t, int64_t>(const ConvParams&, const PerChannelRequant&, const RuntimeShape&,
                                              const int16_t*, const RuntimeShape&, const int8_t*, const int64_t*,
                                              const RuntimeShape&, int16_t*, int64_t*);

}  // namespace reference_integer_ops

namespace reference_ops {

void Conv3DTranspose(const Conv3DTransposeParams& params, const RuntimeShape& inputShape, const float* input,
                     const RuntimeShape& filterShape, const float* filter, const float* bias,
                     const RuntimeShape& outputShape, float* output) {
  // The reference path reads the original [KD, KH, KW, in, out] filter, so the spatial extents are
  // dims 0 to 2, and it passes dilated true.
  const int extents[3] = {filterShape.Dims(0), filterShape.Dims(1), filterShape.Dims(2)};
  const Geometry g = geometry3d(params, inputShape, outputShape, extents, true);
  const int inChannels = g.inChannels;
  const int outChannels = g.outChannels;
  const int64_t inStride = static_cast<int64_t>(g.inputPixels()) * inChannels;
  const int64_t outStride = static_cast<int64_t>(g.outputPixels()) * outChannels;
  for (int b = 0; b < inputShape.Dims(0); ++b) {
    const float* in = input + b * inStride;
    float* out = output + b * outStride;
    std::fill(out, out + outStride, 0.0f);
    forEachTap(g, [&](int pixel, int tap, int outPixel) {
      float* px = out + static_cast<int64_t>(outPixel) * outChannels;
      for (int ic = 0; ic < inChannels; ++ic) {
        const float x = in[static_cast<int64_t>(pixel) * inChannels + ic];
        // The weight for this tap and input channel is a run of out-channel values.
        const float* w = filter + (static_cast<int64_t>(tap) * inChannels + ic) * outChannels;
        for (int oc = 0; oc < outChannels; ++oc) px[oc] += x * w[oc];
      }
    });
    for (int64_t i = 0; i < outStride; ++i) {
      // Output element i belongs to channel i mod out channels, since channels are the innermost
      // dim.
      const float v = out[i] + (bias != nullptr ? bias[i % outChannels] : 0.0f);
      out[i] = std::min(std::max(v, params.float_activation_min), params.float_activation_max);
    }
  }
}

}  // namespace reference_ops

namespace ops::custom::transpose_conv {

namespace {

// Calls add(outIndex, weightIndex, inIndex) for every product of a grouped
// transposed convolution of one batch, in the order each output element
// sums them.
template <typename Add>
void forEachGroupedProduct(const ConvParams& params, uint32_t group, const RuntimeShape& inputShape,
                           const RuntimeShape& weightsShape, const RuntimeShape& outputShape, Add add) {
  // Grouped weights are [KH, KW, in, out / group], so KH and KW are dims 0 and 1.
  const Geometry g = geometry2d(params, inputShape, outputShape, weightsShape.Dims(0), weightsShape.Dims(1));
  const int inChannels = g.inChannels;
  const int outChannels = g.outChannels;
  const int perGroupOut = static_cast<int>(static_cast<uint32_t>(outChannels) / group);
  const int perGroupIn = static_cast<int>(static_cast<uint32_t>(inChannels) / group);
  forEachTap(g, [&](int pixel, int tap, int outPixel) {
    for (int oc = 0; oc < outChannels; ++oc) {
      // Example: group 2, 4 out and 6 in channels give perGroupOut 2 and perGroupIn 3, and oc 3 is
      // group 1, local 1, summing input channels 3 to 5.
      const int grp = oc / perGroupOut;
      const int local = oc - grp * perGroupOut;
      const int64_t outIndex = static_cast<int64_t>(outPixel) * outChannels + oc;
      for (int ic = grp * perGroupIn; ic < (grp + 1) * perGroupIn; ++ic) {
        // The weight index is (tap * in + ic) * (out / group) + local, which follows the [KH, KW,
        // in, out / group] layout.
        add(outIndex, (static_cast<int64_t>(tap) * inChannels + ic) * perGroupOut + local,
            static_cast<int64_t>(pixel) * inChannels + ic);
      }
    }
  });
}

}  // namespace

void GroupTransposeConv(const ConvParams& params, uint32_t group, const RuntimeShape& inputShape, const float* input,
                        const RuntimeShape& weightsShape, const float* weights, const float* bias,
                        const RuntimeShape& outputShape, float* output) {
  const int outChannels = outputShape.Dims(3);
  const int64_t inStride = static_cast<int64_t>(inputShape.Dims(1)) * inputShape.Dims(2) * inputShape.Dims(3);
  const int64_t outStride = static_cast<int64_t>(outputShape.Dims(1)) * outputShape.Dims(2) * outChannels;
  for (int b = 0; b < inputShape.Dims(0); ++b) {
    const float* in = input + b * inStride;
    float* out = output + b * outStride;
    // The output is seeded with the bias, or with zero, and the products are then added on top.
    for (int64_t i = 0; i < outStride; ++i) out[i] = bias != nullptr ? bias[i % outChannels] : 0.0f;
    forEachGroupedProduct(params, group, inputShape, weightsShape, outputShape,
                          [&](int64_t o, int64_t w, int64_t x) { out[o] += weights[w] * in[x]; });
  }
}

template <typename W>
void GroupTransposeConv(const ConvParams& params, const PerChannelRequant& requant, uint32_t group,
                        const RuntimeShape& inputShape, const uint8_t* input, const RuntimeShape& weightsShape,
                        const W* weights, const int32_t* bias, const RuntimeShape& outputShape, uint8_t* output,
                        int32_t* scratch) {
  const int outChannels = outputShape.Dims(3);
  const int64_t inStride = static_cast<int64_t>(inputShape.Dims(1)) * inputShape.Dims(2) * inputShape.Dims(3);
  const int64_t outStride = static_cast<int64_t>(outputShape.Dims(1)) * outputShape.Dims(2) * outChannels;
  for (int b = 0; b < inputShape.Dims(0); ++b) {
    const uint8_t* in = input + b * inStride;
    // Each batch uses its own slice of scratch, so scratch must span all batches times one batch's
    // output.
    int32_t* acc = scratch + b * outStride;
    std::fill(acc, acc + outStride, 0);
    forEachGroupedProduct(params, group, inputShape, weightsShape, outputShape, [&](int64_t o, int64_t w, int64_t x) {
      // Both zero-point offsets are added before the product, in int32.
      acc[o] += (static_cast<int32_t>(weights[w]) + params.weights_offset) *
                (static_cast<int32_t>(in[x]) + params.input_offset);
    });
    // Pixels are recovered as one batch's output size divided by the out channels, guarded against
    // 0.
    requantizeBatch(params, requant, static_cast<int>(outStride / std::max(outChannels, 1)), outChannels, bias, acc,
                    output + b * outStride);
  }
}

template void GroupTransposeConv<uint8_t>(const ConvParams&, const PerChannelRequant&, uint32_t, const RuntimeShape&,
                                          const uint8_t*, const RuntimeShape&, const uint8_t*, const int32_t*,
                                          const RuntimeShape&, uint8_t*, int32_t*);
template void GroupTransposeConv<int8_t>(const ConvParams&, const PerChannelRequant&, uint32_t, const RuntimeShape&,
                                         const uint8_t*, const RuntimeShape&, const int8_t*, const int32_t*,
                                         const RuntimeShape&, uint8_t*, int32_t*);

}  // namespace ops::custom::transpose_conv

}  // namespace tflite
