#include "CPU/CpuCustomOp/ParallelHelpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CPU/CpuCustomOp/ExactReciprocal.hpp"
#include "CPU/CpuCustomOp/ItemShares.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/PoolingWindow.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"

namespace tflite::ops::custom {

namespace {

inline float relu(float x) { return x > 0.0f ? x : 0.0f; }  // NaN and -0.0 give +0.0

// Comparisons in this order make a NaN input give the lower bound.
template <typename T>
inline T clampLowFirst(T x, T low, T high) {
  const T v = low < x ? x : low;
  return v < high ? v : high;
}

inline float gelu(float x) {
  const double half = static_cast<double>(x * 0.5f);
  return static_cast<float>(half * (1.0 + std::erf(static_cast<double>(x) / std::sqrt(2.0))));
}

// A pooling's window and shape, gathered once per call.
struct PoolGeometry {
  PoolingWindowParams params;
  PoolingShape shape;

  PoolingWindow window(int32_t oy, int32_t ox) const { return poolingWindow(params, shape.input, oy, ox); }
  int64_t rowStride() const { return static_cast<int64_t>(shape.input.width) * shape.depth; }
  // Input elements from one output pixel's window to its right neighbour's.
  int64_t pixelStep() const { return static_cast<int64_t>(params.stride.width) * shape.depth; }
  // The first input element of window w's channel `first`.
  template <typename T>
  const T* windowStart(const T* input, const PoolingWindow& w, int32_t first) const {
    return input + w.rowBegin * rowStride() + static_cast<int64_t>(w.colBegin) * shape.depth + first;
  }
};

// How the channels of one pooled pixel are cut into work items: `count`
// blocks of `width` channels (the last one shorter).
struct ChannelBlocks {
  int32_t count;
  int32_t width;
};

// One block of at most `widest` channels per pixel, unless `pixels` pixels
// are too few for three items per worker: then narrower blocks, whole
// multiples of kMinBlockWidth (four vectors of the widest variant), make up
// the count.
ChannelBlocks channelBlocks(int64_t pixels, int32_t depth, int32_t widest) {
  constexpr int64_t kItemsPerWorker = 3;
  constexpr int32_t kMinBlockWidth = 64;
  if (depth <= 0) return {0, 1};
  int64_t width = std::min(depth, widest);
  const int64_t wanted = kItemsPerWorker * parallelWorkerCount();
  if (pixels > 0 && pixels < wanted && depth > kMinBlockWidth) {
    const int64_t blocks = (wanted + pixels - 1) / pixels;
    const int64_t even = ((depth + blocks - 1) / blocks + kMinBlockWidth - 1) / kMinBlockWidth * kMinBlockWidth;
    width = std::min<int64_t>(width, even);
  }
  return {static_cast<int32_t>((depth + width - 1) / width), static_cast<int32_t>(width)};
}

// Window elements a pooling reads below which it runs on the calling
// thread: waking the workers for a region costs about what reading this
// many elements does on one (a 7 x 7 x 1024 global pool measured 2.2
// times faster alone than on four workers).
constexpr int64_t kMinParallelReads = 65536;

// Output pixels one work item pools at most: a run of neighbours amortizes
// the item's dispatch over several pixels of a few hundred bytes each.
constexpr int64_t kLongestRun = 32;

// The output columns [begin, end) whose windows lie wholly inside the
// input's columns: along an output row they all have one shape.
struct InteriorColumns {
  int32_t begin, end;
};

inline InteriorColumns interiorColumns(const PoolingWindowParams& params, int32_t inputWidth, int32_t outputWidth) {
  const int64_t stride = params.stride.width;
  // First ox with ox × stride >= pad, last with ox × stride - pad + filter <= width.
  const int64_t begin = (int64_t{params.padding.width} + stride - 1) / stride;
  const int64_t last = int64_t{inputWidth} + params.padding.width - params.filter.width;
  const int64_t end = last < 0 ? 0 : last / stride + 1;
  return {static_cast<int32_t>(std::min<int64_t>(begin, outputWidth)),
          static_cast<int32_t>(std::clamp<int64_t>(end, 0, outputWidth))};
}

// Calls pixels(window, n, first, count, out) for every output pixel of one
// batch and every block of its channels: n neighbours of one output row
// whose windows have the shape of `window`, each one stride right of the
// last; channels [first, first + count), out the first one's first output
// element. A work item is a run of consecutive pixels of one block, with
// enough items for about eight per worker, handed out by ItemShares; on the
// workers unless the pooling is small, when channels are not split either.
template <typename T, typename PixelsFn>
void forEachPixelBlock(const PoolGeometry& g, int32_t widest, T* output, PixelsFn pixels) {
  const Extent2D out = g.shape.output;
  const int32_t count = out.height * out.width;
  const int32_t depth = g.shape.depth;
  const bool parallel = int64_t{count} * g.params.filter.width * g.params.filter.height * depth >= kMinParallelReads;
  const ChannelBlocks blocks = parallel ? channelBlocks(count, depth, widest) : channelBlocks(0, depth, widest);
  const int64_t wanted = 8 * int64_t{parallelWorkerCount()};
  const auto run = static_cast<int32_t>(std::clamp<int64_t>(int64_t{count} * blocks.count / wanted, 1, kLongestRun));
  const int32_t runs = (count + run - 1) / run;
  const InteriorColumns interior = interiorColumns(g.params, g.shape.input.width, out.width);
  auto item = [&](int32_t item) {
    const int32_t end = std::min(item / blocks.count * run + run, count);
    const int32_t first = item % blocks.count * blocks.width;
    const int32_t width = std::min(blocks.width, depth - first);
    for (int32_t index = item / blocks.count * run; index < end;) {
      const int32_t oy = index / out.width;
      const int32_t ox = index % out.width;
      const PoolingWindow w = g.window(oy, ox);
      const int32_t n = ox >= interior.begin && ox < interior.end ? std::min(end - index, interior.end - ox) : 1;
      pixels(w, n, first, width, output + static_cast<int64_t>(index) * depth + first);
      index += n;
    }
  };
  if (!parallel) {
    for (int32_t i = 0; i < runs * blocks.count; ++i) item(i);
    return;
  }
  // One share per worker of the region: fewer than the processors when the
  // calling thread was given fewer workers.
  runInShares(runs * blocks.count, parallelWorkerCount(), item);
}

// Channel sums of an average (or, squared, of an L2) pool of n pixels;
// the channels stay 0 when the window has no divisor.
template <bool SQUARE>
void poolSums(const float* input, const PoolGeometry& g, const PoolingWindow& w, int32_t n, int32_t first,
              int32_t count, float* out) {
  if (w.divisor == 0) {
    for (int32_t p = 0; p < n; ++p)
      std::fill(out + int64_t{p} * g.shape.depth, out + int64_t{p} * g.shape.depth + count, 0.0f);
    return;
  }
  hotLoops().poolSum(g.windowStart(input, w, first), g.rowStride(), std::max(w.rowEnd - w.rowBegin, 0),
                     std::max(w.colEnd - w.colBegin, 0), g.shape.depth, count, n, g.pixelStep(), SQUARE, out);
}

}  // namespace

void parallelActivationFloat(const float* input, float* output, int32_t count, const ParallelActivationParams* params) {
  switch (params->mode) {
    case kParallelActivationRelu: runParallel(count, [&](int32_t i) { output[i] = relu(input[i]); }); break;
    case kParallelActivationClamp:
      runParallel(count, [&](int32_t i) { output[i] = clampLowFirst(input[i], params->minValue, params->maxValue); });
      break;
    case kParallelActivationGelu: runParallel(count, [&](int32_t i) { output[i] = gelu(input[i]); }); break;
    default: break;
  }
}

void parallelClampInt32(const int32_t* input, int32_t* output, int32_t count, const ParallelActivationParams* params) {
  runParallel(count, [&](int32_t i) { output[i] = clampLowFirst(input[i], params->intMin, params->intMax); });
}

void parallelActivationUint8(const uint8_t* input, uint8_t* output, int32_t inputZeroPoint, int32_t outputZeroPoint,
                             int32_t outputMultiplier, int32_t outputShift, int32_t count,
                             const ParallelActivationParams* params) {
  const int32_t mode = params->mode;
  if (mode != kParallelActivationRelu && mode != kParallelActivationClamp) return;
  const int64_t low = mode == kParallelActivationRelu ? 0 : params->quantizedMin;
  const int64_t high = mode == kParallelActivationRelu ? 255 : params->quantizedMax;
  runParallel(count, [&](int32_t i) {
    // 64-bit difference: a zero point near the int32 limits must not wrap.
    const int64_t difference = static_cast<int64_t>(input[i]) - inputZeroPoint;
    const auto product = static_cast<::tflite::detail::Int128>(difference) * outputMultiplier;
    const int64_t value =
        static_cast<int64_t>(outputZeroPoint) + ::tflite::detail::RoundingShiftSaturate(product, 31 - outputShift);
    output[i] = static_cast<uint8_t>(clampLowFirst(value, low, high));
  });
}

namespace {

// Float pools split channels without a width limit of their own.
constexpr int32_t kAnyWidth = std::numeric_limits<int32_t>::max();

// Average pooling, or with squares the L2 pool (root of the mean square);
// an empty window leaves what poolSums wrote.
template <bool kSquares>
void meanPoolFloat(const PoolGeometry& g, const float* input, float* output) {
  forEachPixelBlock(
      g, kAnyWidth, output, [&](const PoolingWindow& w, int32_t n, int32_t first, int32_t count, float* out) {
        const float divisor = static_cast<float>(w.divisor);
        if (!kSquares && w.divisor != 0) {
          hotLoops().poolAverage(g.windowStart(input, w, first), g.rowStride(), w.rowEnd - w.rowBegin,
                                 w.colEnd - w.colBegin, g.shape.depth, count, n, g.pixelStep(), divisor, out);
          return;
        }
        poolSums<kSquares>(input, g, w, n, first, count, out);
        if (w.divisor == 0) return;
        for (int32_t p = 0; p < n; ++p) {
          float* sums = out + int64_t{p} * g.shape.depth;
          for (int32_t c = 0; c < count; ++c) sums[c] = std::sqrt(sums[c] / divisor);
        }
      });
}

}  // namespace

void averagePoolFloatParallel(const PoolingWindowParams& window, const PoolingShape& shape, const float* input,
                              float* output) {
  meanPoolFloat<false>({window, shape}, input, output);
}

void l2PoolFloatParallel(const PoolingWindowParams& window, const PoolingShape& shape, const float* input,
                         float* output) {
  meanPoolFloat<true>({window, shape}, input, output);
}

void maxPoolFloatParallel(const PoolingWindowParams& window, const PoolingShape& shape, const float* input,
                          float* output) {
  const PoolGeometry g{window, shape};
  forEachPixelBlock(
      g, kAnyWidth, output, [&](const PoolingWindow& w, int32_t n, int32_t first, int32_t count, float* out) {
        if (w.empty()) {
          for (int32_t p = 0; p < n; ++p) {
            std::fill(out + int64_t{p} * shape.depth, out + int64_t{p} * shape.depth + count, 0.0f);
          }
          return;
        }
        hotLoops().poolMax(g.windowStart(input, w, first), g.rowStride(), w.rowEnd - w.rowBegin, w.colEnd - w.colBegin,
                           shape.depth, count, n, g.pixelStep(), std::numeric_limits<float>::lowest(), out);
      });
}

namespace {

// The uint8 average of a window by the hot loop: exact integer sums and a
// reciprocal that divides exactly, so the bytes are those of the division
// (sum + padded cells × zero point + divisor / 2) / divisor. It applies when
// every numerator is known to be below 256 × divisor (a byte zero point)
// and its products fit 32 bits; `common` is the reciprocal of the divisor
// of a window inside the input, made once per call.
struct ByteAverage {
  bool applies;  // byte zero point and activation range
  uint32_t zeroPoint;
  uint8_t low, high;
  uint32_t commonDivisor;
  ExactReciprocal common;

  static uint32_t largestNumerator(uint32_t divisor) { return 255 * divisor + divisor / 2; }

  bool paramsOf(const PoolingWindow& w, U8PoolAverage* p) const {
    if (!applies || w.divisor <= 0 || w.divisor > kLargestExactDivisor) return false;
    const auto divisor = static_cast<uint32_t>(w.divisor);
    if (divisor == commonDivisor) {
      p->divisor = common;
    } else if (!exactReciprocal(divisor, largestNumerator(divisor), &p->divisor)) {
      return false;
    }
    const uint32_t valid = w.empty() ? 0 : static_cast<uint32_t>(w.rowEnd - w.rowBegin) * (w.colEnd - w.colBegin);
    p->bias = (divisor - valid) * zeroPoint + divisor / 2;
    p->low = low;
    p->high = high;
    return true;
  }
};

ByteAverage byteAverageOf(const PoolingWindowParams& window, const Uint8AverageParams& params) {
  ByteAverage a{};
  a.applies = params.zeroPoint >= 0 && params.zeroPoint <= 255 && params.activationMin >= 0 &&
              params.activationMax <= 255 && params.activationMin <= params.activationMax;
  a.zeroPoint = static_cast<uint32_t>(std::clamp(params.zeroPoint, 0, 255));
  a.low = static_cast<uint8_t>(std::clamp(params.activationMin, 0, 255));
  a.high = static_cast<uint8_t>(std::clamp(params.activationMax, 0, 255));
  const int64_t area = int64_t{window.filter.width} * window.filter.height;
  if (area > 0 && area <= kLargestExactDivisor &&
      exactReciprocal(static_cast<uint32_t>(area), ByteAverage::largestNumerator(static_cast<uint32_t>(area)),
                      &a.common)) {
    a.commonDivisor = static_cast<uint32_t>(area);
  }
  return a;
}

}  // namespace

void averagePoolUint8(const PoolingWindowParams& window, const PoolingShape& shape, int32_t batches,
                      const uint8_t* input, uint8_t* output, const Uint8AverageParams& params) {
  // The sums of a block live on the stack.
  constexpr int32_t kWidestBlock = 256;
  const PoolGeometry g{window, shape};
  const ByteAverage byteAverage = byteAverageOf(window, params);
  const int64_t inputBatch = static_cast<int64_t>(shape.input.height) * shape.input.width * shape.depth;
  const int64_t outputBatch = static_cast<int64_t>(shape.output.height) * shape.output.width * shape.depth;
  for (int32_t b = 0; b < batches; ++b) {
    const uint8_t* in = input + b * inputBatch;
    forEachPixelBlock(
        g, kWidestBlock, output + b * outputBatch,
        [&](const PoolingWindow& w, int32_t n, int32_t first, int32_t count, uint8_t* pixels) {
          U8PoolAverage p;
          if (byteAverage.paramsOf(w, &p)) {
            quantizedHotLoops().averagePoolU8(g.windowStart(in, w, first), g.rowStride(), w.rowEnd - w.rowBegin,
                                              w.colEnd - w.colBegin, shape.depth, count, n, g.pixelStep(), p, pixels);
            return;
          }
          for (int32_t i = 0; i < n; ++i) {
            const int32_t shift = i * window.stride.width;
            uint8_t* out = pixels + int64_t{i} * shape.depth;
            int64_t acc[kWidestBlock] = {};  // a window past 2^23 cells would overflow 32 bits
            for (int32_t y = w.rowBegin; y < w.rowEnd; ++y) {
              for (int32_t x = w.colBegin + shift; x < w.colEnd + shift; ++x) {
                const uint8_t* pixel = in + (static_cast<int64_t>(y) * shape.input.width + x) * shape.depth + first;
                for (int32_t c = 0; c < count; ++c) acc[c] += pixel[c];
              }
            }
            // Padded cells in the divisor hold the real value 0, the zero point.
            const int64_t validCount = w.empty() ? 0 : int64_t{w.rowEnd - w.rowBegin} * (w.colEnd - w.colBegin);
            const int64_t paddedSum = (w.divisor - validCount) * params.zeroPoint;
            for (int32_t c = 0; c < count; ++c) {
              // No element to average: the real value 0 rather than a division by zero.
              const int64_t value = w.divisor > 0 ? (acc[c] + paddedSum + w.divisor / 2) / w.divisor : params.zeroPoint;
              out[c] = static_cast<uint8_t>(std::clamp<int64_t>(value, params.activationMin, params.activationMax));
            }
          }
        });
  }
}

void maxPoolUint8Parallel(const PoolingWindowParams& window, const PoolingShape& shape, int32_t batches,
                          const uint8_t* input, uint8_t* output, int32_t activationMin, int32_t activationMax) {
  const PoolGeometry g{window, shape};
  const int64_t inputBatch = static_cast<int64_t>(shape.input.height) * shape.input.width * shape.depth;
  const int64_t outputBatch = static_cast<int64_t>(shape.output.height) * shape.output.width * shape.depth;
  const auto low = static_cast<uint8_t>(std::clamp(activationMin, 0, 255));
  const auto high = static_cast<uint8_t>(std::clamp(activationMax, 0, 255));
  for (int32_t b = 0; b < batches; ++b) {
    const uint8_t* in = input + b * inputBatch;
    forEachPixelBlock(g, kAnyWidth, output + b * outputBatch,
                      [&](const PoolingWindow& w, int32_t n, int32_t first, int32_t count, uint8_t* out) {
                        // An empty window reads nothing: the maximum from 0, clamped.
                        quantizedHotLoops().maxPoolU8(
                            g.windowStart(in, w, first), g.rowStride(), std::max(w.rowEnd - w.rowBegin, 0),
                            std::max(w.colEnd - w.colBegin, 0), shape.depth, count, n, g.pixelStep(), low, high, out);
                      });
  }
}

}  // namespace tflite::ops::custom
