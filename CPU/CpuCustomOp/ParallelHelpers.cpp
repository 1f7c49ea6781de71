#include "CPU/CpuCustomOp/ParallelHelpers.hpp"

#include <algorithm>
#include <cmath>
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

// The fixed argument lists of the pooling helpers, gathered once per call.
struct PoolGeometry {
  PoolingWindowParams params;
  PoolingShape shape;

  PoolingWindow window(int32_t oy, int32_t ox) const { return poolingWindow(params, shape.input, oy, ox); }
};

PoolGeometry poolGeometry(int32_t inputHeight, int32_t inputWidth, int32_t depth, int32_t filterWidth,
                          int32_t filterHeight, int32_t strideWidth, int32_t strideHeight, int32_t padWidth,
                          int32_t padHeight, int32_t outputHeight, int32_t outputWidth, bool countPadForEdges) {
  PoolGeometry g{};
  g.params.filter = {filterWidth, filterHeight};
  g.params.stride = {strideWidth, strideHeight};
  g.params.padding = {padWidth, padHeight};
  g.params.countPadForEdges = countPadForEdges;
  g.shape.input = {inputWidth, inputHeight};
  g.shape.output = {outputWidth, outputHeight};
  g.shape.depth = depth;
  return g;
}

// Channel sums of an average (or, squared, of an L2) pool of one pixel;
// the channels stay 0 when the window has no divisor.
template <bool SQUARE>
void poolSums(const float* input, const PoolGeometry& g, const PoolingWindow& w, float* out) {
  const int32_t depth = g.shape.depth;
  if (w.divisor == 0) {
    std::fill(out, out + depth, 0.0f);
    return;
  }
  const int64_t rowStride = static_cast<int64_t>(g.shape.input.width) * depth;
  hotLoops().poolSum(input + w.rowBegin * rowStride + static_cast<int64_t>(w.colBegin) * depth, rowStride,
                     std::max(w.rowEnd - w.rowBegin, 0), std::max(w.colEnd - w.colBegin, 0), depth, SQUARE, out);
}

template <typename PixelFn>
void forEachOutputPixel(const PoolGeometry& g, float* output, PixelFn pixel) {
  const Extent2D out = g.shape.output;
  runParallel(out.height * out.width, [&](int32_t i) {
    const int32_t oy = i / out.width;
    const int32_t ox = i % out.width;
    pixel(g.window(oy, ox), output + static_cast<int64_t>(i) * g.shape.depth);
  });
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

// Average pooling, or with squares the L2 pool (root of the mean square);
// an empty window leaves what poolSums wrote.
template <bool kSquares>
void meanPoolFloat(const PoolGeometry& g, const float* input, float* output) {
  forEachOutputPixel(g, output, [&](const PoolingWindow& w, float* out) {
    poolSums<kSquares>(input, g, w, out);
    if (w.divisor == 0) return;
    const float divisor = static_cast<float>(w.divisor);
    for (int32_t c = 0; c < g.shape.depth; ++c) out[c] = kSquares ? std::sqrt(out[c] / divisor) : out[c] / divisor;
  });
}

}  // namespace

void averagePoolFloatParallel(const float* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                              int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                              int32_t padWidth, int32_t padHeight, float* output, int32_t outputHeight,
                              int32_t outputWidth, bool countPadForEdges) {
  meanPoolFloat<false>(poolGeometry(inputHeight, inputWidth, depth, filterWidth, filterHeight, strideWidth,
                                    strideHeight, padWidth, padHeight, outputHeight, outputWidth, countPadForEdges),
                       input, output);
}

void l2PoolFloatParallel(const float* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                         int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                         int32_t padWidth, int32_t padHeight, float* output, int32_t outputHeight, int32_t outputWidth,
                         bool countPadForEdges) {
  meanPoolFloat<true>(poolGeometry(inputHeight, inputWidth, depth, filterWidth, filterHeight, strideWidth, strideHeight,
                                   padWidth, padHeight, outputHeight, outputWidth, countPadForEdges),
                      input, output);
}

void maxPoolFloatParallel(const float* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                          int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                          int32_t padWidth, int32_t padHeight, float* output, int32_t outputHeight,
                          int32_t outputWidth) {
  const PoolGeometry g = poolGeometry(inputHeight, inputWidth, depth, filterWidth, filterHeight, strideWidth,
                                      strideHeight, padWidth, padHeight, outputHeight, outputWidth, false);
  forEachOutputPixel(g, output, [&](const PoolingWindow& w, float* out) {
    if (w.empty()) {
      std::fill(out, out + depth, 0.0f);
      return;
    }
    const int64_t rowStride = static_cast<int64_t>(inputWidth) * depth;
    hotLoops().poolMax(input + w.rowBegin * rowStride + static_cast<int64_t>(w.colBegin) * depth, rowStride,
                       w.rowEnd - w.rowBegin, w.colEnd - w.colBegin, depth, std::numeric_limits<float>::lowest(), out);
  });
}

void averagePoolUint8(int32_t batches, const uint8_t* input, int32_t inputHeight, int32_t inputWidth, int32_t depth,
                      int32_t filterWidth, int32_t filterHeight, int32_t strideWidth, int32_t strideHeight,
                      int32_t padWidth, int32_t padHeight, uint8_t* output, int32_t outputHeight, int32_t outputWidth,
                      bool countPadForEdges, int32_t activationMin, int32_t activationMax, int32_t zeroPoint) {
  constexpr int32_t kTranche = 256;
  const PoolGeometry g = poolGeometry(inputHeight, inputWidth, depth, filterWidth, filterHeight, strideWidth,
                                      strideHeight, padWidth, padHeight, outputHeight, outputWidth, countPadForEdges);
  const int64_t inputBatch = static_cast<int64_t>(inputHeight) * inputWidth * depth;
  const int64_t outputBatch = static_cast<int64_t>(outputHeight) * outputWidth * depth;
  for (int32_t b = 0; b < batches; ++b) {
    const uint8_t* in = input + b * inputBatch;
    uint8_t* out = output + b * outputBatch;
    for (int32_t c0 = 0; c0 < depth; c0 += kTranche) {
      const int32_t channels = std::min(kTranche, depth - c0);
      for (int32_t oy = 0; oy < outputHeight; ++oy) {
        for (int32_t ox = 0; ox < outputWidth; ++ox) {
          const PoolingWindow w = g.window(oy, ox);
          int32_t acc[kTranche] = {};
          for (int32_t y = w.rowBegin; y < w.rowEnd; ++y) {
            for (int32_t x = w.colBegin; x < w.colEnd; ++x) {
              const uint8_t* pixel = in + (static_cast<int64_t>(y) * inputWidth + x) * depth + c0;
              for (int32_t c = 0; c < channels; ++c) acc[c] += pixel[c];
            }
          }
          // Padded cells in the divisor hold the real value 0, the zero point.
          const int64_t validCount = w.empty() ? 0 : int64_t{w.rowEnd - w.rowBegin} * (w.colEnd - w.colBegin);
          const int64_t paddedSum = (w.divisor - validCount) * zeroPoint;
          uint8_t* dst = out + (static_cast<int64_t>(oy) * outputWidth + ox) * depth + c0;
          for (int32_t c = 0; c < channels; ++c) {
            // No element to average: the real value 0 rather than a division by zero.
            const int64_t value = w.divisor > 0 ? (acc[c] + paddedSum + w.divisor / 2) / w.divisor : zeroPoint;
            dst[c] = static_cast<uint8_t>(std::clamp<int64_t>(value, activationMin, activationMax));
          }
        }
      }
    }
  }
}

}  // namespace tflite::ops::custom
