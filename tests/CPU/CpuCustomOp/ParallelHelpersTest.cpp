/*
 * Checks the parallel activation and pooling helpers against plain scalar loops written here. It
 * covers float, uint8 and int32 activations, float average, L2 and max pooling, and uint8 average
 * and max pooling. The references visit each window row by row and column by column, and results
 * are compared with EXPECT_EQ or bit patterns, so they must match exactly. Tests that loop over
 * KernelIsa values select each variant with selectKernelIsa, skip those it refuses, and select
 * detectedKernelIsa again on exit. PoolCase holds one 2-D geometry; windowParams and shapeOf build
 * the helpers' argument structs from it, and windowOf gives the clipped window and divisor that
 * every reference shares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelHelpers.hpp"

namespace {

using namespace tflite::ops::custom;

// kLowest is the most negative finite float, which the max pooling reference starts from.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLowest = std::numeric_limits<float>::lowest();

// Compares the representations, so it tells -0.0f from +0.0f, which == would treat as equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Value-initializes every field and sets only mode. The tests use 1 for ReLU, 2 for a clamp, 3 for
// the GELU the reference computes, and 4 for a mode that writes nothing.
ParallelActivationParams paramsFor(int32_t mode) {
  ParallelActivationParams p{};
  p.mode = mode;
  return p;
}

TEST(ParallelActivationFloat, ReluClampAndGeluMatchPlainLoops) {
  // Covers NaN, both zeros, both infinities and subnormals (1e-40f is below the smallest normal
  // float). Then 1000 seeded uniform values follow.
  std::vector<float> in = {kNaN, -0.0f, -3.5f, 0.0f, 2.25f, kInf, -kInf, 1e-40f, -1e-40f, 7.0f, -0.5f};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-8.0f, 8.0f);
  for (int i = 0; i < 1000; ++i) in.push_back(dist(rng));
  const int32_t n = static_cast<int32_t>(in.size());

  // Prefilled with 99 so that any element the kernel skips fails the comparison.
  std::vector<float> out(n, 99.0f);
  ParallelActivationParams relu = paramsFor(1);
  parallelActivationFloat(in.data(), out.data(), n, &relu);
  // The reference maps NaN and -0.0f to +0.0f because the comparison is false for both. sameBits
  // then requires the kernel to produce those exact bits.
  for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(sameBits(out[i], in[i] > 0.0f ? in[i] : 0.0f)) << i;

  ParallelActivationParams clamp = paramsFor(2);
  clamp.minValue = -1.0f;
  clamp.maxValue = 6.0f;
  parallelActivationFloat(in.data(), out.data(), n, &clamp);
  EXPECT_EQ(out[0], -1.0f);  // NaN gives the lower bound
  // Starts at 1 because std::max(NaN, -1.0f) returns its first argument, so the reference
  // expression would give NaN for element 0.
  for (int32_t i = 1; i < n; ++i) EXPECT_EQ(out[i], std::min(std::max(in[i], -1.0f), 6.0f)) << i;

  ParallelActivationParams gelu = paramsFor(3);
  parallelActivationFloat(in.data(), out.data(), n, &gelu);
  for (int32_t i = 0; i < n; ++i) {
    // The reference forms x*0.5 in float, evaluates erf in double and rounds once back to float.
    // The kernel must reproduce those roundings bit for bit.
    const double half = static_cast<double>(in[i] * 0.5f);
    const float expected = static_cast<float>(half * (1.0 + std::erf(static_cast<double>(in[i]) / std::sqrt(2.0))));
    // NaN arises from the NaN input and also from -inf, where -inf * (1 + erf(-inf)) is -inf * 0.
    EXPECT_TRUE(sameBits(out[i], expected) || (std::isnan(out[i]) && std::isnan(expected))) << i;
  }
}

TEST(ParallelActivationFloat, UnknownModeAndEmptyCountLeaveTheOutput) {
  const float in[3] = {-1, 2, -3};
  float out[3] = {5, 5, 5};
  // Mode 4 is neither ReLU, clamp nor GELU, and the count of 0 in the next call must write nothing
  // even with a valid mode.
  ParallelActivationParams other = paramsFor(4);
  parallelActivationFloat(in, out, 3, &other);
  ParallelActivationParams relu = paramsFor(1);
  parallelActivationFloat(in, out, 0, &relu);
  for (float v : out) EXPECT_EQ(v, 5.0f);
}

TEST(ParallelClampInt32, ClampsToTheBounds) {
  const int32_t in[] = {std::numeric_limits<int32_t>::min(), -5, 0, 3, 100, std::numeric_limits<int32_t>::max()};
  int32_t out[6] = {};
  ParallelActivationParams p = paramsFor(0);  // mode is not read
  p.intMin = -2;
  p.intMax = 50;
  // The int32 clamp reads intMin and intMax, and the inputs include both int32 extremes.
  parallelClampInt32(in, out, 6, &p);
  const int32_t expected[] = {-2, -2, 0, 3, 50, 50};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// Plain requantization: 64-bit, halves rounded up, then the mode's clamp.
uint8_t requantize(uint8_t x, int32_t inZero, int32_t outZero, int32_t multiplier, int32_t shift, int64_t lo,
                   int64_t hi) {
  // The difference is taken in 64 bits. With inZero -2147483600, x = 48 already gives 2147483648,
  // one past INT32_MAX.
  const int64_t d = static_cast<int64_t>(x) - inZero;
  // Adding 2^(30-shift) before the arithmetic shift by 31-shift rounds halves toward +infinity.
  // For example, multiplier 2^30 and shift 1 give (d*2^30 + 2^29) >> 30 = d for every integer d.
  // With shift -31 the shift is 62 and the rounding term is 2^61.
  const int64_t r = (d * multiplier + (int64_t{1} << (30 - shift))) >> (31 - shift);
  const int64_t v = outZero + r;
  // Clamping to [lo, hi] before narrowing keeps the cast to uint8 from wrapping.
  return static_cast<uint8_t>(std::min(std::max(v, lo), hi));
}

TEST(ParallelActivationUint8, RequantizesAndClamps) {
  std::vector<uint8_t> in(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(256);

  ParallelActivationParams relu = paramsFor(1);
  // Multiplier 2^30 with shift 1 makes r equal d (see requantize), so each output is 7 + (x - 7) =
  // x.
  parallelActivationUint8(in.data(), out.data(), 7, 7, 1 << 30, 1, 256, &relu);
  EXPECT_EQ(out, in);  // equal scales and zero points: unchanged

  const struct {
    int32_t inZero, outZero, multiplier, shift;
  } cases[] = {{128, 100, 1518500250, 0},
               {0, 10, 1395864371, -2},
               {200, 0, 1073741824, 3},
               {3, 250, 2147483647, -31},
               // input minus zero point beyond int32: the difference is 64-bit
               {-2147483600, 10, 1073741824, -31},
               {-2147483600, 10, 2147483647, -24}};
  for (const auto& c : cases) {
    parallelActivationUint8(in.data(), out.data(), c.inZero, c.outZero, c.multiplier, c.shift, 256, &relu);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(out[i], requantize(in[i], c.inZero, c.outZero, c.multiplier, c.shift, 0, 255)) << i;
    // Mode 2 clamps to quantizedMin and quantizedMax, while the mode 1 runs above are checked
    // against the full byte range 0..255.
    ParallelActivationParams clamp = paramsFor(2);
    clamp.quantizedMin = 20;
    clamp.quantizedMax = 180;
    parallelActivationUint8(in.data(), out.data(), c.inZero, c.outZero, c.multiplier, c.shift, 256, &clamp);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(out[i], requantize(in[i], c.inZero, c.outZero, c.multiplier, c.shift, 20, 180)) << i;
  }

  std::vector<uint8_t> untouched(256, 42);
  ParallelActivationParams other = paramsFor(4);
  // Mode 4 must leave all 256 bytes at 42.
  parallelActivationUint8(in.data(), untouched.data(), 0, 0, 1 << 30, 1, 256, &other);
  EXPECT_EQ(untouched, std::vector<uint8_t>(256, 42));
}

// Fields are inH, inW, depth, then filter, stride and pad, each width before height, then outH and
// outW. The output sizes are given, not computed.
struct PoolCase {
  int32_t inH, inW, depth, filterW, filterH, strideW, strideH, padW, padH, outH, outW;
};

// Every pair is passed width first, with the count-pad flag last.
PoolingWindowParams windowParams(const PoolCase& g, bool countPad) {
  return {{g.filterW, g.filterH}, {g.strideW, g.strideH}, {g.padW, g.padH}, countPad};
}

PoolingShape shapeOf(const PoolCase& g) { return {{g.inW, g.inH}, {g.outW, g.outH}, g.depth}; }

// Plain pooling loops over the window geometry.
struct Window {
  // Rows [r0, r1) and columns [c0, c1) are clipped to the input; divisor is what an average
  // divides by.
  int32_t r0, r1, c0, c1, divisor;
};

Window windowOf(const PoolCase& g, int oy, int ox, bool countPad) {
  // The window's top-left corner in input coordinates, negative while it lies in the leading
  // padding.
  const int32_t hs = g.strideH * oy - g.padH;
  const int32_t ws = g.strideW * ox - g.padW;
  Window w{std::max(hs, 0), std::min(g.inH, hs + g.filterH), std::max(ws, 0), std::min(g.inW, ws + g.filterW), 0};
  // A window wholly in the padding has r1 below r0. With pad 3 in EmptyWindowsGiveZeros, r0 = 0
  // and r1 = -1, so rows is 0 rather than -1.
  const int32_t rows = std::max(0, w.r1 - w.r0);
  const int32_t cols = std::max(0, w.c1 - w.c0);
  w.divisor = rows * cols;
  // Count-pad keeps padded cells but stops at the far padded edge. For 3x3 input, filter 3 and pad
  // 1 at pixel (0,0), hs = ws = -1 and the clipped window is 2x2, divisor 4. Count-pad gives
  // (min(4, 2) + 1) squared = 9.
  if (countPad)
    w.divisor = (std::min(g.inH + g.padH, hs + g.filterH) - hs) * (std::min(g.inW + g.padW, ws + g.filterW) - ws);
  return w;
}

enum class Kind { Average, L2, Max };

std::vector<float> plainPool(Kind kind, const PoolCase& g, const std::vector<float>& in, bool countPad) {
  std::vector<float> out(static_cast<size_t>(g.outH) * g.outW * g.depth);
  for (int oy = 0; oy < g.outH; ++oy) {
    for (int ox = 0; ox < g.outW; ++ox) {
      // Max never counts padding, so it always uses the clipped window.
      const Window w = windowOf(g, oy, ox, kind == Kind::Max ? false : countPad);
      for (int c = 0; c < g.depth; ++c) {
        float& o = out[(static_cast<size_t>(oy) * g.outW + ox) * g.depth + c];
        if (kind == Kind::Max) {
          // An empty max window yields 0, not kLowest.
          if (w.r0 >= w.r1 || w.c0 >= w.c1) {
            o = 0.0f;
            continue;
          }
          // The strict m < v test is false for NaN and for -inf, which is below kLowest. All-NaN
          // or -inf windows therefore keep kLowest.
          float m = kLowest;
          for (int y = w.r0; y < w.r1; ++y)
            for (int x = w.c0; x < w.c1; ++x) {
              const float v = in[(static_cast<size_t>(y) * g.inW + x) * g.depth + c];
              if (m < v) m = v;
            }
          o = m;
          continue;
        }
        float sum = 0.0f;
        // With count-pad, a window wholly in padding can have a positive divisor but no cells, so
        // its sum stays 0 and its average is 0. Without count-pad the divisor is 0 and the output
        // is set to 0 below instead of computing 0/0.
        if (w.divisor > 0) {
          for (int y = w.r0; y < w.r1; ++y)
            for (int x = w.c0; x < w.c1; ++x) {
              const float v = in[(static_cast<size_t>(y) * g.inW + x) * g.depth + c];
              if (kind == Kind::L2) {
                const float square = v * v;
                sum = sum + square;
              } else {
                sum = sum + v;
              }
            }
        }
        // L2 is the square root of the mean square, so cells counted by count-pad act as zeros in
        // the mean.
        o = w.divisor > 0 ? (kind == Kind::L2 ? std::sqrt(sum / static_cast<float>(w.divisor))
                                              : sum / static_cast<float>(w.divisor))
                          : 0.0f;
      }
    }
  }
  return out;
}

// For example, the first row gives (5 + 1 + 1 - 3) / 1 + 1 = 5 outputs per axis.
const PoolCase kPoolCases[] = {
    {5, 5, 3, 3, 3, 1, 1, 1, 1, 5, 5},          // same padding
    {6, 7, 4, 2, 2, 2, 2, 0, 0, 3, 3},          // valid, stride 2
    {4, 4, 2, 3, 2, 2, 1, 2, 1, 4, 3},          // asymmetric
    {3, 3, 1, 2, 2, 1, 1, 2, 2, 4, 4},          // windows wholly in the padding
    {1, 1, 5, 1, 1, 1, 1, 0, 0, 1, 1},          // one pixel, few channels
    {7, 7, 1000, 7, 7, 1, 1, 0, 0, 1, 1},       // global, small: on the calling thread, in channel blocks
    {12, 12, 1000, 12, 12, 1, 1, 0, 0, 1, 1},   // global: one pixel, channel blocks on the workers
    {16, 32, 200, 16, 16, 16, 16, 0, 0, 1, 2},  // two pixels, blocks with a short last one
};

// Seeded per case so each geometry's input can be reproduced.
std::vector<float> randomInput(const PoolCase& g, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
  std::vector<float> in(static_cast<size_t>(g.inH) * g.inW * g.depth);
  for (float& v : in) v = dist(rng);
  return in;
}

// Every instruction-set variant this processor has pools alike: the same
// operations in the same order per channel.
TEST(PoolFloatParallel, AverageL2AndMaxMatchPlainLoops) {
  // Its destructor runs on every exit from the test, including an ASSERT's early return, so later
  // tests use the detected variant.
  struct DetectedVariantAfterwards {
    ~DetectedVariantAfterwards() { selectKernelIsa(detectedKernelIsa()); }
  } restore;
  for (KernelIsa isa : {KernelIsa::kBaseline, KernelIsa::kAvx2Fma, KernelIsa::kAvx512, KernelIsa::kNeonFma}) {
    // selectKernelIsa returns false for a variant this processor lacks, and that variant is
    // skipped.
    if (!selectKernelIsa(isa)) continue;
    SCOPED_TRACE(hotLoops().name);
    uint32_t seed = 1;
    for (const PoolCase& g : kPoolCases) {
      const std::vector<float> in = randomInput(g, seed++);
      // The buffer is reused across calls, so every call must overwrite every element; 123 exposes
      // the first call's gaps.
      std::vector<float> out(static_cast<size_t>(g.outH) * g.outW * g.depth, 123.0f);
      for (bool countPad : {false, true}) {
        averagePoolFloatParallel(windowParams(g, countPad), shapeOf(g), in.data(), out.data());
        EXPECT_EQ(out, plainPool(Kind::Average, g, in, countPad)) << "average " << countPad;
        l2PoolFloatParallel(windowParams(g, countPad), shapeOf(g), in.data(), out.data());
        EXPECT_EQ(out, plainPool(Kind::L2, g, in, countPad)) << "l2 " << countPad;
      }
      maxPoolFloatParallel(windowParams(g, false), shapeOf(g), in.data(), out.data());
      EXPECT_EQ(out, plainPool(Kind::Max, g, in, false)) << "max";
    }
  }
}

TEST(PoolFloatParallel, CountPadDividesByThePaddedWindowAtACorner) {
  const std::vector<float> in(9, 9.0f);  // 3 x 3, one channel
  float out[9];
  const PoolCase g{3, 3, 1, 3, 3, 1, 1, 1, 1, 3, 3};
  averagePoolFloatParallel(windowParams(g, true), shapeOf(g), in.data(), out);
  EXPECT_EQ(out[0], 4.0f);  // 4 valid elements of 9, divisor 9
  averagePoolFloatParallel(windowParams(g, false), shapeOf(g), in.data(), out);
  // Without count-pad the corner divides the same 36 by 4 valid cells: 9.
  EXPECT_EQ(out[0], 9.0f);
}

TEST(PoolFloatParallel, EmptyWindowsGiveZeros) {
  const float in[4] = {1, 2, 3, 4};  // 2 x 2
  float out[1] = {55.0f};
  // Output pixel 0 reads rows [max(-3, 0), min(2, -1)): nothing.
  const PoolCase g{2, 2, 1, 2, 2, 1, 1, 3, 3, 1, 1};
  averagePoolFloatParallel(windowParams(g, false), shapeOf(g), in, out);
  // An empty window averages to 0 rather than 0/0.
  EXPECT_EQ(out[0], 0.0f);
  // Reset before each kernel so each kernel's own write is checked.
  out[0] = 55.0f;
  l2PoolFloatParallel(windowParams(g, false), shapeOf(g), in, out);
  EXPECT_EQ(out[0], 0.0f);
  out[0] = 55.0f;
  maxPoolFloatParallel(windowParams(g, false), shapeOf(g), in, out);
  EXPECT_EQ(out[0], 0.0f);
}

TEST(PoolFloatParallel, MaxSkipsNaNAndStartsAtTheLowestFloat) {
  const float in[4] = {kNaN, -kInf, kNaN, -kInf};
  float out[1];
  const PoolCase g{2, 2, 1, 2, 2, 1, 1, 0, 0, 1, 1};
  // No element compares above the lowest float, so the starting value survives.
  maxPoolFloatParallel(windowParams(g, false), shapeOf(g), in, out);
  EXPECT_EQ(out[0], kLowest);
  const float mixed[4] = {kNaN, -2.0f, 1.5f, kNaN};
  maxPoolFloatParallel(windowParams(g, false), shapeOf(g), mixed, out);
  // The NaNs are skipped wherever they sit, and 1.5 beats -2.
  EXPECT_EQ(out[0], 1.5f);
}

TEST(PoolFloatParallel, NoOutputPixelsTouchNothing) {
  const float in[1] = {1.0f};
  float out[1] = {8.0f};
  // outH 0 or outW 0 means no output pixels, so out[0] must keep its 8.
  const PoolCase noRows{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1};
  const PoolCase noColumns{1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0};
  averagePoolFloatParallel(windowParams(noRows, false), shapeOf(noRows), in, out);
  maxPoolFloatParallel(windowParams(noColumns, false), shapeOf(noColumns), in, out);
  EXPECT_EQ(out[0], 8.0f);
}

// Plain uint8 average: all channels in one pass; padded cells counted by
// count-pad and windows without elements are the zero point (real 0).
std::vector<uint8_t> plainAverageUint8(int batches, const PoolCase& g, const std::vector<uint8_t>& in, bool countPad,
                                       int32_t actMin, int32_t actMax, int32_t zeroPoint) {
  // Indexing is batch-major NHWC for both input and output.
  std::vector<uint8_t> out(static_cast<size_t>(batches) * g.outH * g.outW * g.depth);
  for (int b = 0; b < batches; ++b)
    for (int oy = 0; oy < g.outH; ++oy)
      for (int ox = 0; ox < g.outW; ++ox) {
        const Window w = windowOf(g, oy, ox, countPad);
        for (int c = 0; c < g.depth; ++c) {
          // valid counts the cells actually read. Each of the divisor - valid padded cells then
          // adds zeroPoint, which is 5 * 100 in CountedPaddingAddsTheZeroPoint.
          int32_t sum = 0;
          int32_t valid = 0;
          for (int y = w.r0; y < w.r1; ++y)
            for (int x = w.c0; x < w.c1; ++x, ++valid)
              sum += in[((static_cast<size_t>(b) * g.inH + y) * g.inW + x) * g.depth + c];
          sum += (w.divisor - valid) * zeroPoint;
          // Adding divisor/2 before the truncating division rounds halves up when the sum is
          // nonnegative. A divisor of 0 (an empty window without count-pad) gives the zero point
          // instead of dividing.
          const int32_t v = w.divisor > 0 ? (sum + w.divisor / 2) / w.divisor : zeroPoint;
          out[((static_cast<size_t>(b) * g.outH + oy) * g.outW + ox) * g.depth + c] =
              static_cast<uint8_t>(std::min(std::max(v, actMin), actMax));
        }
      }
  return out;
}

// Plain uint8 maximum: each channel's window from 0 (0 for an empty
// window), clamped to the activation range.
std::vector<uint8_t> plainMaxUint8(int batches, const PoolCase& g, const std::vector<uint8_t>& in, int32_t actMin,
                                   int32_t actMax) {
  std::vector<uint8_t> out(static_cast<size_t>(batches) * g.outH * g.outW * g.depth);
  for (int b = 0; b < batches; ++b)
    for (int oy = 0; oy < g.outH; ++oy)
      for (int ox = 0; ox < g.outW; ++ox) {
        const Window w = windowOf(g, oy, ox, false);
        for (int c = 0; c < g.depth; ++c) {
          // Starting from 0 makes an empty window 0 before the clamp, which raises it to 30 under
          // the 30..200 range.
          int32_t m = 0;
          for (int y = w.r0; y < w.r1; ++y)
            for (int x = w.c0; x < w.c1; ++x)
              m = std::max<int32_t>(m, in[((static_cast<size_t>(b) * g.inH + y) * g.inW + x) * g.depth + c]);
          out[((static_cast<size_t>(b) * g.outH + oy) * g.outW + ox) * g.depth + c] =
              static_cast<uint8_t>(std::min(std::max(m, actMin), actMax));
        }
      }
  return out;
}

TEST(AveragePoolUint8, MatchesAPlainLoopAcrossChannelTranches) {
  const PoolCase cases[] = {
      {5, 5, 300, 3, 3, 1, 1, 1, 1, 5, 5},      // more than 256 channels
      {4, 6, 3, 2, 3, 2, 1, 0, 1, 4, 3},        // asymmetric
      {3, 3, 2, 2, 2, 1, 1, 2, 2, 4, 4},        // windows wholly in the padding
      {3, 3, 600, 3, 3, 1, 1, 0, 0, 1, 1},      // global, small: on the calling thread
      {12, 12, 600, 12, 12, 1, 1, 0, 0, 1, 1},  // global: one pixel, channel blocks on the workers
      {90, 70, 20, 70, 90, 1, 1, 3, 2, 5, 7},   // divisors up to 6300, sums near 2^20
  };
  std::mt19937 rng(9);
  for (const PoolCase& g : cases) {
    const int batches = 2;
    std::vector<uint8_t> in(static_cast<size_t>(batches) * g.inH * g.inW * g.depth);
    for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 256);
    for (bool countPad : {false, true}) {
      for (auto range : {std::pair<int32_t, int32_t>{0, 255}, {30, 200}}) {
        for (int32_t zeroPoint : {0, 128}) {
          std::vector<uint8_t> out(static_cast<size_t>(batches) * g.outH * g.outW * g.depth, 77);
          // The braced values are given in the same order as the reference's actMin, actMax and
          // zeroPoint.
          averagePoolUint8(windowParams(g, countPad), shapeOf(g), batches, in.data(), out.data(),
                           {range.first, range.second, zeroPoint});
          EXPECT_EQ(out, plainAverageUint8(batches, g, in, countPad, range.first, range.second, zeroPoint))
              << g.depth << " " << countPad << " " << zeroPoint;
        }
      }
    }
  }
}

TEST(MaxPoolUint8Parallel, MatchesAPlainLoop) {
  const PoolCase cases[] = {
      {5, 5, 3, 3, 3, 1, 1, 1, 1, 5, 5},        // same padding
      {4, 6, 70, 2, 3, 2, 1, 0, 1, 4, 3},       // asymmetric
      {3, 3, 2, 2, 2, 1, 1, 2, 2, 4, 4},        // windows wholly in the padding
      {12, 12, 600, 12, 12, 1, 1, 0, 0, 1, 1},  // global: one pixel, channel blocks on the workers
  };
  std::mt19937 rng(10);
  for (const PoolCase& g : cases) {
    const int batches = 2;
    std::vector<uint8_t> in(static_cast<size_t>(batches) * g.inH * g.inW * g.depth);
    for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 256);
    for (auto range : {std::pair<int32_t, int32_t>{0, 255}, {30, 200}}) {
      // Computed once per range and compared after the kernel has written the 77-filled buffer.
      const std::vector<uint8_t> expected = plainMaxUint8(batches, g, in, range.first, range.second);
      std::vector<uint8_t> out(expected.size(), 77);
      maxPoolUint8Parallel(windowParams(g, false), shapeOf(g), batches, in.data(), out.data(), range.first,
                           range.second);
      EXPECT_EQ(out, expected) << g.depth << " " << range.first;
    }
  }
}

TEST(AveragePoolUint8, EmptyWindowGivesTheZeroPointInsteadOfDividingByZero) {
  const uint8_t in[4] = {10, 20, 30, 40};
  uint8_t out[1] = {99};
  const PoolCase g{2, 2, 1, 2, 2, 1, 1, 3, 3, 1, 1};
  // Pad 3 leaves the only window empty, with divisor 0, so the output is the zero point.
  averagePoolUint8(windowParams(g, false), shapeOf(g), 1, in, out, {0, 255, 0});
  EXPECT_EQ(out[0], 0);
  averagePoolUint8(windowParams(g, false), shapeOf(g), 1, in, out, {0, 255, 120});
  EXPECT_EQ(out[0], 120);
  averagePoolUint8(windowParams(g, false), shapeOf(g), 1, in, out, {5, 255, 0});
  EXPECT_EQ(out[0], 5);  // clamped to the activation range
}

// A padded cell counted by count-pad is the real value 0: with zero point
// 100 the top-left 3x3 window over four 130s averages toward 100.
TEST(AveragePoolUint8, CountedPaddingAddsTheZeroPoint) {
  const uint8_t in[4] = {130, 130, 130, 130};
  uint8_t out[1] = {};
  const PoolCase g{2, 2, 1, 3, 3, 1, 1, 1, 1, 1, 1};
  averagePoolUint8(windowParams(g, true), shapeOf(g), 1, in, out, {0, 255, 100});
  EXPECT_EQ(out[0], (4 * 130 + 5 * 100 + 4) / 9);  // 113, not the 58 of padding at byte 0
}

// Runs fn once under every instruction-set variant this processor has,
// then goes back to the detected one.
template <typename Fn>
void forEveryVariant(Fn fn) {
  struct DetectedVariantAfterwards {
    ~DetectedVariantAfterwards() { selectKernelIsa(detectedKernelIsa()); }
  } restore;
  for (KernelIsa isa : {KernelIsa::kBaseline, KernelIsa::kAvx2Fma, KernelIsa::kAvx512, KernelIsa::kNeonFma}) {
    if (!selectKernelIsa(isa)) continue;
    SCOPED_TRACE(hotLoops().name);
    // An ASSERT inside fn returns only from fn, so the loop continues with the next variant and
    // the restore still runs once at the end.
    fn();
  }
}

// Geometries that take the vector loops' every path: runs of interior
// pixels next to clipped edge ones, channel counts that leave every kind of
// tail, windows of 16-bit and of 32-bit sums, divisors with and without a
// reciprocal, and poolings large enough for the workers.
const PoolCase kRunCases[] = {
    {40, 40, 64, 3, 3, 2, 2, 1, 1, 20, 20},    // 3 x 3 stride 2, on the workers
    {80, 30, 24, 3, 3, 2, 2, 1, 1, 40, 15},    // many work items for every worker
    {23, 19, 33, 3, 3, 2, 2, 1, 1, 12, 10},    // odd sizes and channels
    {9, 11, 7, 3, 2, 1, 2, 1, 0, 5, 11},       // stride 1 across, few channels
    {13, 13, 129, 5, 5, 3, 3, 2, 2, 5, 5},     // 5 x 5 stride 3
    {8, 9, 300, 4, 4, 4, 4, 0, 0, 2, 2},       // 16 cells, many channels
    {7, 7, 1024, 7, 7, 1, 1, 0, 0, 1, 1},      // global 7 x 7
    {16, 32, 17, 32, 16, 32, 16, 0, 0, 1, 1},  // 512 cells: 32-bit sums
    {17, 17, 40, 17, 17, 1, 1, 0, 0, 1, 1},    // 289 cells: no reciprocal
    {30, 30, 100, 2, 2, 2, 2, 0, 0, 15, 15},   // 2 x 2 stride 2
};

TEST(AveragePoolUint8, EveryVariantMatchesAPlainLoop) {
  std::mt19937 rng(21);
  forEveryVariant([&] {
    for (const PoolCase& g : kRunCases) {
      const int batches = 2;
      std::vector<uint8_t> in(static_cast<size_t>(batches) * g.inH * g.inW * g.depth);
      // rng is shared across variants, so each variant sees different random input. Each is
      // checked against the reference computed from its own input.
      for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 256);
      for (bool countPad : {false, true}) {
        for (auto range : {std::pair<int32_t, int32_t>{0, 255}, {17, 201}}) {
          // Zero points outside a byte take the general path.
          for (int32_t zeroPoint : {0, 128, 255, -3, 300}) {
            std::vector<uint8_t> out(static_cast<size_t>(batches) * g.outH * g.outW * g.depth, 77);
            averagePoolUint8(windowParams(g, countPad), shapeOf(g), batches, in.data(), out.data(),
                             {range.first, range.second, zeroPoint});
            // ASSERT stops this variant's remaining cases at the first mismatch, which keeps the
            // output to one failure per variant.
            ASSERT_EQ(out, plainAverageUint8(batches, g, in, countPad, range.first, range.second, zeroPoint))
                << g.inH << "x" << g.inW << "x" << g.depth << " " << countPad << " " << zeroPoint;
          }
        }
      }
    }
  });
}

// All bytes 255: the largest sums and numerators every window reaches.
TEST(AveragePoolUint8, SaturatedInputsDivideExactly) {
  forEveryVariant([&] {
    for (const PoolCase& g : kRunCases) {
      // Zero point 255 makes counted padding add 255 too, so every numerator is divisor*255 +
      // divisor/2 and must divide back to exactly 255. For example, 512 cells give (130560 + 256)
      // / 512 = 255.
      const std::vector<uint8_t> in(static_cast<size_t>(g.inH) * g.inW * g.depth, 255);
      for (bool countPad : {false, true}) {
        std::vector<uint8_t> out(static_cast<size_t>(g.outH) * g.outW * g.depth, 77);
        averagePoolUint8(windowParams(g, countPad), shapeOf(g), 1, in.data(), out.data(), {0, 255, 255});
        ASSERT_EQ(out, plainAverageUint8(1, g, in, countPad, 0, 255, 255)) << g.inH << "x" << g.inW;
      }
    }
  });
}

TEST(MaxPoolUint8Parallel, EveryVariantMatchesAPlainLoop) {
  std::mt19937 rng(22);
  forEveryVariant([&] {
    for (const PoolCase& g : kRunCases) {
      // A single batch, unlike the two batches of the average test.
      std::vector<uint8_t> in(static_cast<size_t>(g.inH) * g.inW * g.depth);
      for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 256);
      for (auto range : {std::pair<int32_t, int32_t>{0, 255}, {30, 200}}) {
        const std::vector<uint8_t> expected = plainMaxUint8(1, g, in, range.first, range.second);
        std::vector<uint8_t> out(expected.size(), 77);
        maxPoolUint8Parallel(windowParams(g, false), shapeOf(g), 1, in.data(), out.data(), range.first, range.second);
        ASSERT_EQ(out, expected) << g.inH << "x" << g.inW << "x" << g.depth << " " << range.first;
      }
    }
  });
}

TEST(PoolFloatParallel, RunsOfPixelsMatchPlainLoops) {
  // The seed keeps increasing across variants and cases, so no two runs share an input.
  uint32_t seed = 40;
  forEveryVariant([&] {
    for (const PoolCase& g : kRunCases) {
      const std::vector<float> in = randomInput(g, seed++);
      // Reused by average, L2 and max in turn, so each call must overwrite every element.
      std::vector<float> out(static_cast<size_t>(g.outH) * g.outW * g.depth, 123.0f);
      for (bool countPad : {false, true}) {
        averagePoolFloatParallel(windowParams(g, countPad), shapeOf(g), in.data(), out.data());
        ASSERT_EQ(out, plainPool(Kind::Average, g, in, countPad)) << "average " << g.inH << "x" << g.inW;
        l2PoolFloatParallel(windowParams(g, countPad), shapeOf(g), in.data(), out.data());
        ASSERT_EQ(out, plainPool(Kind::L2, g, in, countPad)) << "l2 " << g.inH << "x" << g.inW;
      }
      maxPoolFloatParallel(windowParams(g, false), shapeOf(g), in.data(), out.data());
      ASSERT_EQ(out, plainPool(Kind::Max, g, in, false)) << "max " << g.inH << "x" << g.inW;
    }
  });
}

}  // namespace
