#include "CPU/CpuCustomOp/ConvolutionDepthwiseDrivers.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionWindow.hpp"
#include "CPU/CpuCustomOp/ItemShares.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "common/SaturatingCast.hpp"

namespace tflite::ops::custom::depthwise_conv {

namespace {

// Multiplications a float or uint8 slice should at least hold before a
// second thread pays off.
constexpr int64_t kMinMultsPerThread = 8192;
// The int8 rule's unit: output elements × taps per unit of a dimension.
constexpr int64_t kMinUnitWork = 8;

// The geometry every slice reads, from the parameters and the shapes.
struct DepthwiseGeometry {
  int32_t batches, inHeight, inWidth, inChannels;
  int32_t filterHeight, filterWidth;
  int32_t outHeight, outWidth, outChannels;
  int32_t depthMultiplier;
  int32_t strideHeight, strideWidth, dilationHeight, dilationWidth;
  int32_t padTop, padLeft;
};

DepthwiseGeometry geometryOf(const DepthwiseParams& p, const RuntimeShape& input, const RuntimeShape& filter,
                             const RuntimeShape& output) {
  DepthwiseGeometry g{};
  g.batches = input.Dims(0);
  g.inHeight = input.Dims(1);
  g.inWidth = input.Dims(2);
  g.inChannels = input.Dims(3);
  g.filterHeight = filter.Dims(1);
  g.filterWidth = filter.Dims(2);
  g.outHeight = output.Dims(1);
  g.outWidth = output.Dims(2);
  g.outChannels = output.Dims(3);
  g.depthMultiplier = p.depth_multiplier;
  g.strideHeight = p.stride_height;
  g.strideWidth = p.stride_width;
  g.dilationHeight = p.dilation_height_factor;
  g.dilationWidth = p.dilation_width_factor;
  g.padTop = p.padding_values.height;
  g.padLeft = p.padding_values.width;
  return g;
}

// Calls pixel(b, y, x, inputPixelOf) for every output pixel of the slice:
// batches [start, end) for dimension 0, rows [start, end) of every batch
// for dimension 1.
template <typename Body>
void forEachOutputPixel(const DepthwiseGeometry& g, int dimension, int32_t start, int32_t end, Body&& body) {
  const int32_t firstBatch = dimension == 0 ? start : 0;
  const int32_t batchEnd = dimension == 0 ? end : g.batches;
  const int32_t firstRow = dimension == 0 ? 0 : start;
  const int32_t rowEnd = dimension == 0 ? g.outHeight : end;
  for (int32_t b = firstBatch; b < batchEnd; ++b) {
    for (int32_t y = firstRow; y < rowEnd; ++y) {
      const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
      const TapRange rows = tapRange(y0, g.inHeight, g.filterHeight, g.dilationHeight);
      for (int32_t x = 0; x < g.outWidth; ++x) {
        const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
        const TapRange columns = tapRange(x0, g.inWidth, g.filterWidth, g.dilationWidth);
        body(b, y, x, y0, x0, rows, columns);
      }
    }
  }
}

// acc[o] += (in[o / M] + inputOffset) × (w[o] + weightsOffset) over the
// taps inside the image, in tap order.
template <typename In, typename W, typename Acc>
void accumulateTaps(const DepthwiseGeometry& g, const In* input, const W* filter, int32_t b, int64_t y0, int64_t x0,
                    TapRange rows, TapRange columns, Acc inputOffset, Acc weightsOffset, Acc* acc) {
  const int32_t m = g.depthMultiplier;
  for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
    const int64_t iy = y0 + int64_t{ky} * g.dilationHeight;
    for (int32_t kx = columns.begin; kx < columns.end; ++kx) {
      const int64_t ix = x0 + int64_t{kx} * g.dilationWidth;
      const In* in = input + ((int64_t{b} * g.inHeight + iy) * g.inWidth + ix) * g.inChannels;
      const W* w = filter + (int64_t{ky} * g.filterWidth + kx) * g.outChannels;
      if constexpr (std::is_floating_point_v<Acc>) {
        // Float has no offsets; the plain product keeps the loop vectorized.
        if (m == 1) {
          for (int32_t c = 0; c < g.outChannels; ++c) acc[c] += in[c] * w[c];
          continue;
        }
      }
      if (m == 1) {
        for (int32_t c = 0; c < g.outChannels; ++c) {
          acc[c] += (static_cast<Acc>(in[c]) + inputOffset) * (static_cast<Acc>(w[c]) + weightsOffset);
        }
      } else {
        for (int32_t ic = 0; ic < g.inChannels; ++ic) {
          const Acc value = static_cast<Acc>(in[ic]) + inputOffset;
          for (int32_t j = 0; j < m; ++j) {
            const int32_t o = ic * m + j;
            acc[o] += value * (static_cast<Acc>(w[o]) + weightsOffset);
          }
        }
      }
    }
  }
}

constexpr int32_t kMaxListedTaps = 64;

// The taps of an output pixel that fall inside the input, in tap order
// (rows, then columns): tap t reads the input at the pixel's origin +
// input[t] and its weights at filter + filter[t].
struct TapList {
  int64_t input[kMaxListedTaps];
  int64_t filter[kMaxListedTaps];
  int32_t count = 0;
};

// The output columns [begin, end) whose taps all fall inside a row of the
// input (empty when none do).
struct ColumnRange {
  int32_t begin, end;
};
ColumnRange interiorColumns(const DepthwiseGeometry& g) {
  // x × stride − padLeft ≥ 0 and x × stride − padLeft + (KW − 1) × dilation ≤ inWidth − 1.
  const int64_t begin = (int64_t{g.padLeft} + g.strideWidth - 1) / g.strideWidth;
  const int64_t lastStart = int64_t{g.inWidth} - 1 - int64_t{g.filterWidth - 1} * g.dilationWidth + g.padLeft;
  const int64_t end = lastStart < 0 ? 0 : lastStart / g.strideWidth + 1;
  const int64_t clampedEnd = std::min<int64_t>(end, g.outWidth);
  const int64_t clampedBegin = std::min<int64_t>(begin, clampedEnd);
  return {static_cast<int32_t>(clampedBegin), static_cast<int32_t>(clampedEnd)};
}

// Lists the taps of rows × columns, relative to the input pixel of the
// first listed row and column.
void listTaps(const DepthwiseGeometry& g, TapRange rows, TapRange columns, TapList& taps) {
  const int64_t channels = g.outChannels;
  taps.count = 0;
  for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
    for (int32_t kx = columns.begin; kx < columns.end; ++kx) {
      taps.input[taps.count] =
          (int64_t{ky - rows.begin} * g.dilationHeight * g.inWidth + int64_t{kx - columns.begin} * g.dilationWidth) *
          channels;
      taps.filter[taps.count] = (int64_t{ky} * g.filterWidth + kx) * channels;
      ++taps.count;
    }
  }
}

// Walks columns [xBegin, xEnd) of output row y of batch b for a
// multiplier-1 pixel loop: the columns whose taps all fall inside share
// one tap list and go in one call, several pixels at a time; the others
// list their own. pixels(n, origin, taps, x) runs n pixels from output
// column x, the first one's window starting at origin.
template <typename T, typename Pixels>
void walkRowMultiplierOne(const DepthwiseGeometry& g, const T* input, int32_t b, int32_t y, int32_t xBegin,
                          int32_t xEnd, Pixels&& pixels) {
  const int64_t channels = g.outChannels;
  const ColumnRange inside = interiorColumns(g);
  const int64_t y0 = int64_t{y} * g.strideHeight - g.padTop;
  const TapRange rows = tapRange(y0, g.inHeight, g.filterHeight, g.dilationHeight);
  // The input row of the first tap row inside (any row when none is).
  const int64_t firstInputRow = rows.begin < rows.end ? y0 + int64_t{rows.begin} * g.dilationHeight : 0;
  const T* rowInput = input + (int64_t{b} * g.inHeight + firstInputRow) * g.inWidth * channels;
  TapList rowTaps;
  TapList pixelTaps;
  listTaps(g, rows, TapRange{0, g.filterWidth}, rowTaps);
  for (int32_t x = xBegin; x < xEnd;) {
    const int64_t x0 = int64_t{x} * g.strideWidth - g.padLeft;
    if (x >= inside.begin && x < inside.end) {
      // The whole run in one call: the variant groups its pixels.
      const int32_t together = std::min(inside.end, xEnd) - x;
      pixels(together, rowInput + x0 * channels, rowTaps, x);
      x += together;
      continue;
    }
    const TapRange columns = tapRange(x0, g.inWidth, g.filterWidth, g.dilationWidth);
    listTaps(g, rows, columns, pixelTaps);
    const int64_t firstColumn = columns.begin < columns.end ? x0 + int64_t{columns.begin} * g.dilationWidth : 0;
    pixels(1, rowInput + firstColumn * channels, pixelTaps, x);
    x += 1;
  }
}

// Multiplier 1 with at most kMaxListedTaps taps: columns [xBegin, xEnd) of
// output row y of batch b through the selected variant's float loop.
void floatRowMultiplierOne(const DepthwiseParams& p, const DepthwiseGeometry& g, const float* input,
                           const float* filter, const float* bias, float* output, int32_t b, int32_t y, int32_t xBegin,
                           int32_t xEnd) {
  const auto loop = hotLoops().depthwisePixels;
  const int64_t pixelStep = int64_t{g.strideWidth} * g.outChannels;
  float* outRow = output + (int64_t{b} * g.outHeight + y) * g.outWidth * g.outChannels;
  walkRowMultiplierOne(g, input, b, y, xBegin, xEnd,
                       [&](int32_t n, const float* origin, const TapList& taps, int32_t x) {
                         loop(n, origin, pixelStep, taps.input, taps.filter, taps.count, filter, g.outChannels, bias,
                              p.float_activation_min, p.float_activation_max, outRow + int64_t{x} * g.outChannels);
                       });
}

bool floatMultiplierOne(const DepthwiseGeometry& g) {
  return g.depthMultiplier == 1 && g.inChannels == g.outChannels &&
         int64_t{g.filterHeight} * g.filterWidth <= kMaxListedTaps;
}

void floatSlice(const DepthwiseParams& p, const DepthwiseGeometry& g, const float* input, const float* filter,
                const float* bias, float* output, int dimension, int32_t start, int32_t end) {
  if (floatMultiplierOne(g)) {
    const int32_t firstBatch = dimension == 0 ? start : 0;
    const int32_t batchEnd = dimension == 0 ? end : g.batches;
    const int32_t firstRow = dimension == 0 ? 0 : start;
    const int32_t rowEnd = dimension == 0 ? g.outHeight : end;
    for (int32_t b = firstBatch; b < batchEnd; ++b) {
      for (int32_t y = firstRow; y < rowEnd; ++y)
        floatRowMultiplierOne(p, g, input, filter, bias, output, b, y, 0, g.outWidth);
    }
    return;
  }
  forEachOutputPixel(g, dimension, start, end,
                     [&](int32_t b, int32_t y, int32_t x, int64_t y0, int64_t x0, TapRange rows, TapRange columns) {
                       float* out = output + ((int64_t{b} * g.outHeight + y) * g.outWidth + x) * g.outChannels;
                       for (int32_t c = 0; c < g.outChannels; ++c) out[c] = 0.0f;
                       accumulateTaps<float, float, float>(g, input, filter, b, y0, x0, rows, columns, 0.0f, 0.0f, out);
                       for (int32_t c = 0; c < g.outChannels; ++c) {
                         const float v = bias != nullptr ? out[c] + bias[c] : out[c];
                         out[c] = std::min(std::max(v, p.float_activation_min), p.float_activation_max);
                       }
                     });
}

// One output pixel's integer sums: on the stack up to kStackChannels
// channels (every usual layer width), so that a slice allocates nothing;
// wider layers take them from the heap.
template <typename T>
class PixelSums {
public:
  explicit PixelSums(int32_t channels) : m_count(channels) {
    if (channels > kStackChannels) {
      m_heap.resize(static_cast<size_t>(channels));
      m_data = m_heap.data();
    }
  }
  PixelSums(const PixelSums&) = delete;
  PixelSums& operator=(const PixelSums&) = delete;

  T* data() { return m_data; }
  T& operator[](int32_t channel) { return m_data[channel]; }
  void clear() { std::fill(m_data, m_data + m_count, T{0}); }

private:
  static constexpr int32_t kStackChannels = 1024;
  T m_stack[kStackChannels];
  std::vector<T> m_heap;
  T* m_data = m_stack;
  int32_t m_count;
};

// uint8 and int8 slices: one multiplier and shift per channel, or with
// null arrays the params' one.
template <typename T, typename W>
void quantizedSlice(const DepthwiseParams& p, const DepthwiseGeometry& g, const int32_t* multipliers,
                    const int32_t* shifts, const T* input, const W* filter, const int32_t* bias, T* output,
                    int dimension, int32_t start, int32_t end) {
  PixelSums<int32_t> acc(g.outChannels);
  forEachOutputPixel(g, dimension, start, end,
                     [&](int32_t b, int32_t y, int32_t x, int64_t y0, int64_t x0, TapRange rows, TapRange columns) {
                       acc.clear();
                       accumulateTaps<T, W, int32_t>(g, input, filter, b, y0, x0, rows, columns, p.input_offset,
                                                     p.weights_offset, acc.data());
                       T* out = output + ((int64_t{b} * g.outHeight + y) * g.outWidth + x) * g.outChannels;
                       for (int32_t c = 0; c < g.outChannels; ++c) {
                         int32_t v = bias != nullptr ? ume::saturatingAdd(acc[c], bias[c]) : acc[c];
                         v = multipliers != nullptr
                                 ? MultiplyByQuantizedMultiplier(v, multipliers[c], shifts[c])
                                 : MultiplyByQuantizedMultiplier(v, p.output_multiplier, p.output_shift);
                         out[c] = static_cast<T>(AddZeroPointClamped(v, p.output_offset, p.quantized_activation_min,
                                                                     p.quantized_activation_max));
                       }
                     });
}

void hybridSlice(const DepthwiseParams& p, const DepthwiseGeometry& g, const float* scalingFactors, const int8_t* input,
                 const int8_t* filter, const float* bias, float* output, const float* perChannelScales,
                 const int32_t* inputOffsets, int dimension, int32_t start, int32_t end) {
  PixelSums<int32_t> acc(g.outChannels);
  forEachOutputPixel(g, dimension, start, end,
                     [&](int32_t b, int32_t y, int32_t x, int64_t y0, int64_t x0, TapRange rows, TapRange columns) {
                       acc.clear();
                       accumulateTaps<int8_t, int8_t, int32_t>(g, input, filter, b, y0, x0, rows, columns,
                                                               -inputOffsets[b], 0, acc.data());
                       float* out = output + ((int64_t{b} * g.outHeight + y) * g.outWidth + x) * g.outChannels;
                       for (int32_t c = 0; c < g.outChannels; ++c) {
                         float v = static_cast<float>(acc[c]);
                         v *= perChannelScales[c] * scalingFactors[b];
                         if (bias != nullptr) v += bias[c];
                         out[c] = std::min(std::max(v, p.float_activation_min), p.float_activation_max);
                       }
                     });
}

// One output row of a multiplier-1 uint8 × int8 convolution through the
// variant's 8-bit loop.
void uint8PerChannelRowMultiplierOne(const DepthwiseParams& p, const DepthwiseGeometry& g,
                                     const ChannelRequantization& rq, const uint8_t* input, const int8_t* filter,
                                     const int32_t* bias, uint8_t* output, int32_t b, int32_t y) {
  const auto loop = quantizedHotLoops().depthwiseU8Pixels;
  const int64_t pixelStep = int64_t{g.strideWidth} * g.outChannels;
  uint8_t* outRow = output + (int64_t{b} * g.outHeight + y) * g.outWidth * g.outChannels;
  walkRowMultiplierOne(g, input, b, y, 0, g.outWidth,
                       [&](int32_t n, const uint8_t* origin, const TapList& taps, int32_t x) {
                         loop(n, origin, pixelStep, taps.input, taps.filter, taps.count, filter, g.outChannels,
                              p.input_offset, bias, rq, outRow + int64_t{x} * g.outChannels);
                       });
}

// Runs slice(dimension, start, end) for every slice of the plan: on the
// calling thread for one slice, else one worker index per slice.
template <typename Slice>
void runPlan(const SlicePlan& plan, Slice&& slice) {
  if (plan.count == 1) {
    slice(plan.dimension, 0, plan.size);
    return;
  }
  runParallel(plan.count, [&](int32_t i) {
    const auto [start, end] = plan.slice(i);
    slice(plan.dimension, start, end);
  });
}

// The multiplier-1 float driver's work items: every output row of every
// batch, cut into `segments` runs of columns when the rows alone are too
// few for kItemsPerThread items a thread (14 rows on four threads leave one
// thread a row more than the others; 28 half rows, a half row). Columns,
// not channels: cutting the channels of a 7 x 7 x 960 layer in four made
// it slower on four threads (13.4 to 18.7 us a call), likely as the
// threads then write the same pixels' cache lines where their blocks meet.
struct RowSegments {
  int32_t rows;
  int32_t segments;

  int32_t count() const { return rows * segments; }
};

constexpr int64_t kItemsPerThread = 4;
// A segment keeps at least one group of six pixels for the hot loop.
constexpr int32_t kMinSegmentWidth = 6;

RowSegments rowSegments(int32_t rows, int32_t width, int32_t threads) {
  const int64_t wanted = kItemsPerThread * threads;
  if (rows <= 0 || rows >= wanted) return {rows, 1};
  const int64_t segments = std::min<int64_t>((wanted + rows - 1) / rows, std::max(width / kMinSegmentWidth, 1));
  return {rows, static_cast<int32_t>(segments)};
}

int32_t threadBudget(CpuBackendContext* context) { return context != nullptr ? context->max_num_threads() : 1; }

}  // namespace

SlicePlan planSlices(SliceRule rule, const RuntimeShape& outputShape, int32_t filterHeight, int32_t filterWidth,
                     int32_t maxThreads) {
  SlicePlan plan;
  const int64_t batches = outputShape.Dims(0);
  const int64_t rows = outputShape.Dims(1);
  const int64_t columns = outputShape.Dims(2);
  const int64_t channels = outputShape.Dims(3);
  const int64_t taps = int64_t{filterHeight} * filterWidth;
  int64_t count = 1;
  if (rule == SliceRule::WorkVolume) {
    const int64_t mults = batches * rows * columns * channels * taps;
    count = std::max<int64_t>(1, mults / kMinMultsPerThread);
    count = std::max<int64_t>(1, std::min<int64_t>(count, maxThreads));
    if (count > 1) {
      plan.dimension = batches >= count && (batches >= 2 * count || batches % count == 0) ? 0 : 1;
    }
  } else {
    const int64_t perUnit0 = rows * columns * channels * taps;
    const int64_t perUnit1 = batches * columns * channels * taps;
    // An empty output (a unit of no work) has nothing to split.
    if (perUnit0 > 0 && perUnit1 > 0) {
      const int64_t units0 = batches / (kMinUnitWork / perUnit0 + 1);
      const int64_t units1 = rows / (kMinUnitWork / perUnit1 + 1);
      plan.dimension = units0 > units1 ? 0 : 1;
      count = std::max<int64_t>(1, std::min<int64_t>(plan.dimension == 0 ? units0 : units1, maxThreads));
    }
  }
  if (count <= 1) {
    plan.dimension = 1;
    plan.size = static_cast<int32_t>(rows);
    return plan;
  }
  plan.count = static_cast<int32_t>(count);
  plan.size = static_cast<int32_t>(plan.dimension == 0 ? batches : rows);
  return plan;
}

void depthwiseConvParallel(const DepthwiseParams& params, const RuntimeShape& inputShape, const float* input,
                           const RuntimeShape& filterShape, const float* filter, const RuntimeShape& /*biasShape*/,
                           const float* bias, const RuntimeShape& outputShape, float* output,
                           CpuBackendContext* context) {
  const DepthwiseGeometry g = geometryOf(params, inputShape, filterShape, outputShape);
  const SlicePlan plan =
      planSlices(SliceRule::WorkVolume, outputShape, g.filterHeight, g.filterWidth, threadBudget(context));
  if (plan.count > 1 && floatMultiplierOne(g)) {
    // The plan's slice count is the thread count; the work goes out in
    // smaller items than its slices (RowSegments).
    const RowSegments items = rowSegments(g.batches * g.outHeight, g.outWidth, plan.count);
    runInShares(items.count(), plan.count, [&](int32_t i) {
      const int32_t row = i / items.segments;
      const int32_t segment = i % items.segments;
      floatRowMultiplierOne(params, g, input, filter, bias, output, row / g.outHeight, row % g.outHeight,
                            static_cast<int32_t>(int64_t{segment} * g.outWidth / items.segments),
                            static_cast<int32_t>(int64_t{segment + 1} * g.outWidth / items.segments));
    });
    return;
  }
  runPlan(plan, [&](int dimension, int32_t start, int32_t end) {
    floatSlice(params, g, input, filter, bias, output, dimension, start, end);
  });
}

void depthwiseConvParallelUint8(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                                const int32_t* perChannelShift, const RuntimeShape& inputShape, const uint8_t* input,
                                const RuntimeShape& filterShape, const uint8_t* filter,
                                const RuntimeShape& /*biasShape*/, const int32_t* bias, const RuntimeShape& outputShape,
                                uint8_t* output, CpuBackendContext* context) {
  const DepthwiseGeometry g = geometryOf(params, inputShape, filterShape, outputShape);
  const SlicePlan plan =
      planSlices(SliceRule::WorkVolume, outputShape, g.filterHeight, g.filterWidth, threadBudget(context));
  runPlan(plan, [&](int dimension, int32_t start, int32_t end) {
    quantizedSlice<uint8_t, uint8_t>(params, g, perChannelMultiplier, perChannelShift, input, filter, bias, output,
                                     dimension, start, end);
  });
}

void depthwiseConvPerChannelParallel(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                                     const int32_t* perChannelShift, const RuntimeShape& inputShape,
                                     const int8_t* input, const RuntimeShape& filterShape, const int8_t* filter,
                                     const RuntimeShape& /*biasShape*/, const int32_t* bias,
                                     const RuntimeShape& outputShape, int8_t* output, CpuBackendContext* context) {
  const DepthwiseGeometry g = geometryOf(params, inputShape, filterShape, outputShape);
  const SlicePlan plan =
      planSlices(SliceRule::UnitsPerDimension, outputShape, g.filterHeight, g.filterWidth, threadBudget(context));
  runPlan(plan, [&](int dimension, int32_t start, int32_t end) {
    quantizedSlice<int8_t, int8_t>(params, g, perChannelMultiplier, perChannelShift, input, filter, bias, output,
                                   dimension, start, end);
  });
}

void depthwiseConvUint8PerChannelParallel(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                                          const int32_t* perChannelShift, const RuntimeShape& inputShape,
                                          const uint8_t* input, const RuntimeShape& filterShape, const int8_t* filter,
                                          const int32_t* bias, const RuntimeShape& outputShape, uint8_t* output) {
  const DepthwiseGeometry g = geometryOf(params, inputShape, filterShape, outputShape);
  const bool multiplierOne = g.depthMultiplier == 1 && g.inChannels == g.outChannels &&
                             int64_t{g.filterHeight} * g.filterWidth <= kMaxListedTaps;
  const ChannelRequantization rq{perChannelMultiplier, perChannelShift, params.output_offset,
                                 params.quantized_activation_min, params.quantized_activation_max};
  runParallel(g.batches * g.outHeight, [&](int32_t item) {
    const int32_t b = item / g.outHeight;
    const int32_t y = item % g.outHeight;
    if (multiplierOne) {
      uint8PerChannelRowMultiplierOne(params, g, rq, input, filter, bias, output, b, y);
      return;
    }
    // Dimension 1 slices cover rows [y, y + 1) of every batch: take batch b
    // alone by offsetting the operands to it.
    DepthwiseGeometry one = g;
    one.batches = 1;
    const int64_t inputBatch = int64_t{g.inHeight} * g.inWidth * g.inChannels;
    const int64_t outputBatch = int64_t{g.outHeight} * g.outWidth * g.outChannels;
    quantizedSlice<uint8_t, int8_t>(params, one, perChannelMultiplier, perChannelShift, input + b * inputBatch, filter,
                                    bias, output + b * outputBatch, 1, y, y + 1);
  });
}

void depthwiseConvHybridParallel(const DepthwiseParams& params, const float* inputScalingFactors,
                                 const RuntimeShape& inputShape, const int8_t* quantizedInput,
                                 const RuntimeShape& filterShape, const int8_t* filter,
                                 const RuntimeShape& /*biasShape*/, const float* bias, const RuntimeShape& outputShape,
                                 float* output, const float* perChannelScales, const int32_t* inputOffsets,
                                 CpuBackendContext* context) {
  const DepthwiseGeometry g = geometryOf(params, inputShape, filterShape, outputShape);
  const SlicePlan plan =
      planSlices(SliceRule::UnitsPerDimension, outputShape, g.filterHeight, g.filterWidth, threadBudget(context));
  runPlan(plan, [&](int dimension, int32_t start, int32_t end) {
    hybridSlice(params, g, inputScalingFactors, quantizedInput, filter, bias, output, perChannelScales, inputOffsets,
                dimension, start, end);
  });
}

void depthwiseConvInt16(const DepthwiseParams& params, const int32_t* perChannelMultiplier,
                        const int32_t* perChannelShift, const RuntimeShape& inputShape, const int16_t* input,
                        const RuntimeShape& filterShape, const int8_t* filter, const RuntimeShape& /*biasShape*/,
                        const int64_t* bias, const RuntimeShape& outputShape, int16_t* output) {
  const DepthwiseGeometry g = geometryOf(params, inputShape, filterShape, outputShape);
  PixelSums<int64_t> acc(g.outChannels);
  forEachOutputPixel(g, 1, 0, g.outHeight,
                     [&](int32_t b, int32_t y, int32_t x, int64_t y0, int64_t x0, TapRange rows, TapRange columns) {
                       acc.clear();
                       accumulateTaps<int16_t, int8_t, int64_t>(g, input, filter, b, y0, x0, rows, columns, 0, 0,
                                                                acc.data());
                       int16_t* out = output + ((int64_t{b} * g.outHeight + y) * g.outWidth + x) * g.outChannels;
                       for (int32_t c = 0; c < g.outChannels; ++c) {
                         const int64_t sum = acc[c] + (bias != nullptr ? bias[c] : 0);
                         int32_t v = MultiplyByQuantizedMultiplier(sum, perChannelMultiplier[c], perChannelShift[c]);
                         v = std::min(std::max(v, params.quantized_activation_min), params.quantized_activation_max);
                         out[c] = static_cast<int16_t>(v);
                       }
                     });
}

}  // namespace tflite::ops::custom::depthwise_conv
