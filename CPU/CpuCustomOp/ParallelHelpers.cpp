#include "CPU/CpuCustomOp/ParallelHelpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/PoolingWindow.hpp"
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

// Calls pixel(window, first, count, out) for every output pixel of one
// batch and every block of its channels: channels [first, first + count),
// out its first output element; one work item each, on the workers unless
// the pooling is small.
template <typename T, typename PixelFn>
void forEachPixelBlock(const PoolGeometry& g, int32_t widest, T* output, PixelFn pixel) {
  const Extent2D out = g.shape.output;
  const int32_t pixels = out.height * out.width;
  const int32_t depth = g.shape.depth;
  const ChannelBlocks blocks = channelBlocks(pixels, depth, widest);
  auto item = [&](int32_t item) {
    const int32_t index = item / blocks.count;
    const int32_t first = item % blocks.count * blocks.width;
    pixel(g.window(index / out.width, index % out.width), first, std::min(blocks.width, depth - first),
          output + static_cast<int64_t>(index) * depth + first);
  };
  if (int64_t{pixels} * g.params.filter.width * g.params.filter.height * depth < kMinParallelReads) {
    for (int32_t i = 0; i < pixels * blocks.count; ++i) item(i);
    return;
  }
  runParallel(pixels * blocks.count, item);
}

// Channel sums of an average (or, squared, of an L2) pool of one pixel;
// the channels stay 0 when the window has no divisor.
template <bool SQUARE>
void poolSums(const float* input, const PoolGeometry& g, const PoolingWindow& w, int32_t first, int32_t count,
              float* out) {
  if (w.divisor == 0) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  hotLoops().poolSum(g.windowStart(input, w, first), g.rowStride(), std::max(w.rowEnd - w.rowBegin, 0),
                     std::max(w.colEnd - w.colBegin, 0), g.shape.depth, count, SQUARE, out);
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
  forEachPixelBlock(g, kAnyWidth, output, [&](const PoolingWindow& w, int32_t first, int32_t count, float* out) {
    poolSums<kSquares>(input, g, w, first, count, out);
    if (w.divisor == 0) return;
    const float divisor = static_cast<float>(w.divisor);
    for (int32_t c = 0; c < count; ++c) {
      out[c] = kSquares ? std::sqrt(out[c] / divisor) : out[c] / divisor;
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
  forEachPixelBlock(g, kAnyWidth, output, [&](const PoolingWindow& w, int32_t first, int32_t count, float* out) {
    if (w.empty()) {
      std::fill(out, out + count, 0.0f);
      return;
    }
    hotLoops().poolMax(g.windowStart(input, w, first), g.rowStride(), w.rowEnd - w.rowBegin, w.colEnd - w.colBegin,
                       shape.depth, count, std::numeric_limits<float>::lowest(), out);
  });
}

void averagePoolUint8(const PoolingWindowParams& window, const PoolingShape& shape, int32_t batches,
                      const uint8_t* input, uint8_t* output, const Uint8AverageParams& params) {
  // The sums of a block live on the stack.
  constexpr int32_t kWidestBlock = 256;
  const PoolGeometry g{window, shape};
  const int64_t inputBatch = static_cast<int64_t>(shape.input.height) * shape.input.width * shape.depth;
  const int64_t outputBatch = static_cast<int64_t>(shape.output.height) * shape.output.width * shape.depth;
  for (int32_t b = 0; b < batches; ++b) {
    const uint8_t* in = input + b * inputBatch;
    forEachPixelBlock(
        g, kWidestBlock, output + b * outputBatch,
        [&](const PoolingWindow& w, int32_t first, int32_t count, uint8_t* out) {
          int64_t acc[kWidestBlock] = {};  // a window past 2^23 cells would overflow 32 bits
          for (int32_t y = w.rowBegin; y < w.rowEnd; ++y) {
            for (int32_t x = w.colBegin; x < w.colEnd; ++x) {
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
        });
  }
}

namespace {

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

}  // namespace

void maxPoolUint8Parallel(const PoolingWindowParams& window, const PoolingShape& shape, int32_t batches,
                          const uint8_t* input, uint8_t* output, int32_t activationMin, int32_t activationMax) {
  const PoolGeometry g{window, shape};
  const int64_t inputBatch = static_cast<int64_t>(shape.input.height) * shape.input.width * shape.depth;
  const int64_t outputBatch = static_cast<int64_t>(shape.output.height) * shape.output.width * shape.depth;
  const auto low = static_cast<uint8_t>(std::clamp(activationMin, 0, 255));
  const auto high = static_cast<uint8_t>(std::clamp(activationMax, 0, 255));
  const Bytes16 lowVector = Bytes16{} + low;
  const Bytes16 highVector = Bytes16{} + high;
  for (int32_t b = 0; b < batches; ++b) {
    const uint8_t* in = input + b * inputBatch;
    forEachPixelBlock(g, kAnyWidth, output + b * outputBatch,
                      [&](const PoolingWindow& w, int32_t first, int32_t count, uint8_t* out) {
                        const int64_t rowStride = static_cast<int64_t>(shape.input.width) * shape.depth;
                        const int32_t pixelStride = shape.depth;
                        const uint8_t* origin = in + w.rowBegin * rowStride + int64_t{w.colBegin} * pixelStride + first;
                        int32_t c0 = 0;
                        // Sixteen channels at a time in one vector: the
                        // compiler leaves a byte loop of unknown length scalar.
                        for (; c0 + 16 <= count; c0 += 16) {
                          Bytes16 m{};
                          for (int32_t y = w.rowBegin; y < w.rowEnd; ++y) {
                            const uint8_t* pixel = origin + (y - w.rowBegin) * rowStride + c0;
                            for (int32_t x = w.colBegin; x < w.colEnd; ++x, pixel += pixelStride) {
                              Bytes16 v;
                              std::memcpy(&v, pixel, sizeof v);
                              m = m < v ? v : m;
                            }
                          }
                          m = m < lowVector ? lowVector : m;
                          m = highVector < m ? highVector : m;
                          std::memcpy(out + c0, &m, sizeof m);
                        }
                        for (; c0 < count; ++c0) {
                          uint8_t m = 0;
                          for (int32_t y = w.rowBegin; y < w.rowEnd; ++y) {
                            const uint8_t* pixel = origin + (y - w.rowBegin) * rowStride + c0;
                            for (int32_t x = w.colBegin; x < w.colEnd; ++x, pixel += pixelStride) {
                              m = std::max(m, *pixel);
                            }
                          }
                          out[c0] = std::min(std::max(m, low), high);
                        }
                      });
  }
}

}  // namespace tflite::ops::custom
