// Every 8-bit hot-loop variant this processor has writes exactly the bytes
// of the plain fixed-point loops: the u8 GEMM over the packed filter (and
// its uint8 × int8 form on byte dot products) and the uint8 × int8
// depthwise pixels, across tile edges, channel tails, odd depths and the
// rescaling's extreme multipliers and shifts; the
// element-wise uint8 sum, difference and product, and the conversions of
// uint8 from and to float, at extreme zero points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/HotLoopVariants.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/QuantizationHelpers.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"

namespace {

using tflite::ops::custom::ChannelRequantization;
using tflite::ops::custom::KernelIsa;
using tflite::ops::custom::QuantizedHotLoops;
using tflite::ops::custom::quantizedHotLoops;

using ume::test::supportedKernelIsas;
using DetectedVariantAfterwards = ume::test::DetectedKernelIsaAfterwards;

// The 8-bit tables this processor runs: each variant's, and on an AVX-512
// processor with dot products also the AVX-512 table without them, which
// the processor would otherwise never pick.
std::vector<const QuantizedHotLoops*> gemmTables() {
  // quantizedHotLoops() returns the table of whichever variant selectKernelIsa last chose, so the
  // loop gathers one table per supported variant while restore lives for the whole function.
  DetectedVariantAfterwards restore;
  std::vector<const QuantizedHotLoops*> tables;
  for (KernelIsa isa : supportedKernelIsas()) {
    tflite::ops::custom::selectKernelIsa(isa);
    tables.push_back(&quantizedHotLoops());
  }
#if defined(__x86_64__)
  // The AVX-512 table is added only if the processor supports it and it is not already listed, so
  // no table runs twice.
  const QuantizedHotLoops* plain = &tflite::ops::custom::quantizedHotLoopsAvx512();
  if (tflite::ops::custom::kernelIsaSupported(KernelIsa::kAvx512) &&
      std::find(tables.begin(), tables.end(), plain) == tables.end()) {
    tables.push_back(plain);
  }
#endif
  return tables;
}

// The channel's multiplier and shift scale the sum; the zero point is then added and the result
// clamped to [low, high].
uint8_t requantizeReference(int32_t sum, int32_t channel, const ChannelRequantization& rq) {
  return static_cast<uint8_t>(tflite::AddZeroPointClamped(
      tflite::MultiplyByQuantizedMultiplier(sum, rq.multipliers[channel], rq.shifts[channel]), rq.zeroPoint, rq.low,
      rq.high));
}

// Per-channel multipliers and shifts: the usual ranges, with channels at
// the ends of the 64-bit form and beyond it when `extreme`.
struct Rescaling {
  std::vector<int32_t> multipliers, shifts;
  // The result holds pointers into multipliers and shifts, so this Rescaling must outlive it and
  // must not grow its vectors meanwhile.
  ChannelRequantization rq(int32_t zeroPoint, int32_t low, int32_t high) const {
    return {multipliers.data(), shifts.data(), zeroPoint, low, high};
  }
};

// Multipliers lie in [2^30, INT32_MAX] and shifts in [-12, -1]. With extreme set, channels where c
// % 3 == 1 take extremes[c / 8 % 6]: channel 1 gets -31, channel 10 gets 30, channel 25 gets 35;
// those channels draw no random shift, so the random stream shifts too.
Rescaling rescalingFor(int32_t channels, bool extreme, std::mt19937& rng) {
  Rescaling r;
  std::uniform_int_distribution<int32_t> multiplier(1 << 30, INT32_MAX);
  std::uniform_int_distribution<int32_t> shift(-12, -1);
  const int32_t extremes[] = {-31, 30, -40, 35, -60, 0};
  for (int32_t c = 0; c < channels; ++c) {
    r.multipliers.push_back(multiplier(rng));
    // One extreme a block of eight channels, so that each block takes its
    // own path: every shift negative, some positive, some beyond the
    // 64-bit form.
    r.shifts.push_back(extreme && c % 3 == 1 ? extremes[c / 8 % 6] : shift(rng));
  }
  return r;
}

struct GemmCase {
  const char* label;
  int32_t M, N, K;
  bool uint8Weights;  // else int8
  bool extreme;
  bool saturating = false;  // biases at the ends of int32, added saturated
};

// Biases at and near the ends of int32, and small ones between them.
int32_t extremeBias(int32_t channel, std::mt19937& rng) {
  // Channels cycle through five cases: INT32_MIN, INT32_MAX, up to 2^20 above the minimum, up to
  // 2^20 below the maximum, and small values.
  std::uniform_int_distribution<int32_t> nearEnd(0, 1 << 20), small(-5000, 5000);
  switch (channel % 5) {
    case 0: return std::numeric_limits<int32_t>::min();
    case 1: return std::numeric_limits<int32_t>::max();
    case 2: return std::numeric_limits<int32_t>::min() + nearEnd(rng);
    case 3: return std::numeric_limits<int32_t>::max() - nearEnd(rng);
    default: return small(rng);
  }
}

// The sum is taken in 64 bits and clamped, so INT32_MAX + 5 gives INT32_MAX rather than wrapping.
int32_t addSaturatedReference(int32_t a, int32_t b) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

TEST(QuantizedHotLoops, U8GemmMatchesThePlainLoopInEveryVariant) {
  const GemmCase cases[] = {
      {"one row, one channel, depth 1", 1, 1, 1, false, false},
      {"tile edges: 7 rows, 17 channels, odd depth", 7, 17, 27, false, false},
      {"13 rows, 40 channels, uint8 weights", 13, 40, 32, true, false},
      {"deep: 20 rows, 33 channels, depth 961", 20, 33, 961, false, false},
      {"shifts beyond the 64-bit form", 11, 48, 9, false, true},
      {"biases at the int32 ends, added saturated", 13, 40, 30, true, false, true},
      {"biases at the int32 ends, int8 weights, deep", 9, 21, 300, false, false, true},
  };
  // One seeded engine serves all cases, so each case gets different data while every run repeats
  // the same data.
  std::mt19937 rng(17);
  for (const GemmCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::uniform_int_distribution<int32_t> byte(0, 255), bias(-200000, 200000);
    std::vector<uint8_t> input(static_cast<size_t>(c.M) * c.K);
    for (uint8_t& v : input) v = static_cast<uint8_t>(byte(rng));
    std::vector<int32_t> weights(static_cast<size_t>(c.N) * c.K);  // [channel][k]
    for (int32_t& w : weights) w = c.uint8Weights ? byte(rng) : byte(rng) - 128;
    // Offsets are negated zero points in [-255, 0]; int8 weights carry no offset.
    const int32_t inputOffset = -byte(rng), weightsOffset = c.uint8Weights ? -byte(rng) : 0;
    std::vector<int32_t> biases(c.N);
    for (int32_t o = 0; o < c.N; ++o) biases[o] = c.saturating ? extremeBias(o, rng) : bias(rng);
    const Rescaling rescaling = rescalingFor(c.N, c.extreme, rng);
    // A random output zero point with the clamp [3, 250] lets both ends of the clamp cut in.
    const ChannelRequantization rq = rescaling.rq(byte(rng), 3, 250);

    std::vector<uint8_t> expected(static_cast<size_t>(c.M) * c.N);
    for (int32_t i = 0; i < c.M; ++i) {
      for (int32_t o = 0; o < c.N; ++o) {
        int32_t sum = 0;
        for (int32_t k = 0; k < c.K; ++k) {
          // The reference applies both offsets per element and sums in int32.
          sum += (int32_t{input[i * c.K + k]} + inputOffset) * (weights[o * c.K + k] + weightsOffset);
        }
        // The bias is added saturated in every case; with the small biases it never reaches the
        // int32 ends, so it matches the kernel's plain folded add.
        expected[i * c.N + o] = requantizeReference(addSaturatedReference(sum, biases[o]), o, rq);
      }
    }

    // The operands as a caller prepares them: input rows widened to int16
    // and padded to whole pairs, the filter packed, the offset folded.
    const int32_t pairs = (c.K + 1) / 2;
    // The zero fill supplies the second element of the last pair when the depth is odd: depth 27
    // gives 14 pairs, a 28-value row ending in 0.
    std::vector<int16_t> widened(static_cast<size_t>(c.M) * pairs * 2, 0);
    for (int32_t i = 0; i < c.M; ++i) {
      for (int32_t k = 0; k < c.K; ++k) widened[i * pairs * 2 + k] = input[i * c.K + k];
    }
    std::vector<int16_t> packed(static_cast<size_t>(tflite::ops::custom::packedU8GemmSize(c.N, pairs)));
    std::vector<int32_t> sums(c.N), folded(c.N);
    // Uint8 weights are packed with weightsOffset applied; int8 weights are packed with offset 0.
    // Either way the packing writes one weight sum per channel into sums.
    if (c.uint8Weights) {
      std::vector<uint8_t> raw(weights.begin(), weights.end());
      tflite::ops::custom::packU8GemmWeights(raw.data(), c.K, c.K, c.N, weightsOffset, packed.data(), sums.data());
    } else {
      std::vector<int8_t> raw(weights.begin(), weights.end());
      tflite::ops::custom::packU8GemmWeights(raw.data(), c.K, c.K, c.N, 0, packed.data(), sums.data());
    }
    // An extreme bias is added saturated once the sums are done; the others
    // join the sums' start.
    for (int32_t o = 0; o < c.N; ++o) folded[o] = (c.saturating ? 0 : biases[o]) + inputOffset * sums[o];
    // A null pointer tells the loop the bias is already in folded; otherwise the raw biases follow
    // for the saturated add.
    const int32_t* saturatingBias = c.saturating ? biases.data() : nullptr;

    for (const QuantizedHotLoops* table : gemmTables()) {
      SCOPED_TRACE(table->name);
      // Row-major output with room on the right: nothing past N is written.
      const int64_t ldc = c.N + 5;
      std::vector<uint8_t> actual(static_cast<size_t>(c.M) * ldc, 0xA5);
      table->u8Gemm(c.M, c.N, pairs, widened.data(), pairs * 2, packed.data(), folded.data(), saturatingBias, rq,
                    actual.data(), ldc);
      for (int32_t i = 0; i < c.M; ++i) {
        for (int32_t o = 0; o < ldc; ++o) {
          const uint8_t want = o < c.N ? expected[i * c.N + o] : uint8_t{0xA5};
          ASSERT_EQ(actual[i * ldc + o], want) << "row " << i << " column " << o;
        }
      }
    }
  }
}

struct DotGemmCase {
  const char* label;
  int32_t M, N, K;
  int32_t rowSlack;         // bytes of A between rows beyond the whole quads
  bool extreme;             // shifts beyond the 64-bit form
  bool wrapping;            // biases near the ends of int32: the sums wrap
  bool saturating = false;  // biases at the ends of int32, added saturated
};

// The uint8 × int8 product on byte dot products, in the tables that have
// it: the same bytes as the plain loop, over whole and partial channel
// tiles, depths that end inside a quad, rows off the tile and sums that
// wrap as int32 does.
TEST(QuantizedHotLoops, U8S8GemmMatchesThePlainLoopInEveryVariantThatHasIt) {
  std::vector<const QuantizedHotLoops*> tables;
  for (const QuantizedHotLoops* table : gemmTables()) {
    if (table->u8s8Gemm != nullptr) tables.push_back(table);
  }
  if (tables.empty()) GTEST_SKIP() << "no variant this processor runs has byte dot products";
  const DotGemmCase cases[] = {
      {"one row, one channel, depth 1", 1, 1, 1, 0, false, false},
      {"depth 2, 3 rows, 16 channels", 3, 16, 2, 0, false, false},
      {"depth 3, 12 rows, 32 channels: whole tiles", 12, 32, 3, 0, false, false},
      {"7 rows, 17 channels, depth 27 (a 3x3 field of 3 channels)", 7, 17, 27, 0, false, false},
      {"13 rows, 33 channels, depth 32, rows apart", 13, 33, 32, 8, false, false},
      {"25 rows, 40 channels, depth 5", 25, 40, 5, 3, false, false},
      {"deep: 20 rows, 48 channels, depth 961", 20, 48, 961, 0, false, false},
      {"shifts beyond the 64-bit form", 11, 48, 12, 0, true, false},
      {"sums that wrap", 14, 24, 64, 0, false, true},
      {"biases at the int32 ends, added saturated", 14, 40, 27, 0, false, false, true},
  };
  std::mt19937 rng(23);
  for (const DotGemmCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::uniform_int_distribution<int32_t> byte(0, 255), bias(-200000, 200000);
    std::uniform_int_distribution<int32_t> nearEnd(0, 1 << 20);
    // Depth is rounded up to whole quads: depth 27 gives 7 quads, 28 bytes, and a row slack of 8
    // makes lda 36.
    const int32_t quads = (c.K + 3) / 4;
    const int64_t lda = int64_t{quads} * 4 + c.rowSlack;
    // Rows as a caller lays them: K bytes, then zeros to the whole quad and
    // whatever lies between rows (never read as a product's factor).
    std::vector<uint8_t> A(static_cast<size_t>(c.M * lda), 0);
    for (int32_t i = 0; i < c.M; ++i) {
      for (int64_t k = 0; k < lda; ++k) {
        // Bytes from K to the whole quad must be zero because the kernel multiplies them; bytes
        // past the quads are random, so reading them would change the result.
        A[i * lda + k] = k < c.K         ? static_cast<uint8_t>(byte(rng))
                         : k < quads * 4 ? 0
                                         : static_cast<uint8_t>(byte(rng));
      }
    }
    // The extremes of both factors in the first row and channel.
    for (int32_t k = 0; k < c.K; ++k) A[k] = 255;
    std::vector<int8_t> weights(static_cast<size_t>(c.N) * c.K);  // [channel][k]
    for (int8_t& w : weights) w = static_cast<int8_t>(byte(rng) - 128);
    for (int32_t k = 0; k < c.K; ++k) weights[k] = -128;
    const int32_t inputOffset = -byte(rng);
    std::vector<int32_t> biases(c.N);
    for (int32_t o = 0; o < c.N; ++o) {
      // Wrapping cases alternate biases just below INT32_MAX and just above INT32_MIN, so adding
      // products carries the sums past the int32 ends.
      biases[o] = c.saturating  ? extremeBias(o, rng)
                  : !c.wrapping ? bias(rng)
                  : o % 2 == 0  ? std::numeric_limits<int32_t>::max() - nearEnd(rng)
                                : std::numeric_limits<int32_t>::min() + nearEnd(rng);
    }
    const Rescaling rescaling = rescalingFor(c.N, c.extreme, rng);
    const ChannelRequantization rq = rescaling.rq(byte(rng), 3, 250);

    std::vector<uint8_t> expected(static_cast<size_t>(c.M) * c.N);
    for (int32_t i = 0; i < c.M; ++i) {
      for (int32_t o = 0; o < c.N; ++o) {
        // In unsigned arithmetic: the int32 sums wrap.
        auto sum = static_cast<uint32_t>(c.saturating ? 0 : biases[o]);
        for (int32_t k = 0; k < c.K; ++k) {
          sum += static_cast<uint32_t>((int32_t{A[i * lda + k]} + inputOffset) * weights[o * c.K + k]);
        }
        const auto wrapped = static_cast<int32_t>(sum);
        expected[i * c.N + o] =
            requantizeReference(c.saturating ? addSaturatedReference(wrapped, biases[o]) : wrapped, o, rq);
      }
    }

    std::vector<int8_t> packed(static_cast<size_t>(tflite::ops::custom::packedU8S8GemmSize(c.N, quads)));
    std::vector<int32_t> sums(c.N), folded(c.N);
    tflite::ops::custom::packU8S8GemmWeights(weights.data(), c.K, c.K, c.N, packed.data(), sums.data());
    for (int32_t o = 0; o < c.N; ++o) {
      // The fold is computed in uint32, so it wraps exactly as the kernel's int32 sums do.
      folded[o] = static_cast<int32_t>(static_cast<uint32_t>(c.saturating ? 0 : biases[o]) +
                                       static_cast<uint32_t>(inputOffset) * static_cast<uint32_t>(sums[o]));
    }
    const int32_t* saturatingBias = c.saturating ? biases.data() : nullptr;

    for (const QuantizedHotLoops* table : tables) {
      SCOPED_TRACE(table->name);
      const int64_t ldc = c.N + 5;
      std::vector<uint8_t> actual(static_cast<size_t>(c.M) * ldc, 0xA5);
      table->u8s8Gemm(c.M, c.N, quads, A.data(), lda, packed.data(), folded.data(), saturatingBias, rq, actual.data(),
                      ldc);
      for (int32_t i = 0; i < c.M; ++i) {
        for (int32_t o = 0; o < ldc; ++o) {
          const uint8_t want = o < c.N ? expected[i * c.N + o] : uint8_t{0xA5};
          ASSERT_EQ(actual[i * ldc + o], want) << "row " << i << " column " << o;
        }
      }
    }
  }
}

// The byte packing: each channel's weights in quads of k, zeros past the
// depth and the channel count, and each channel's weight sum.
TEST(QuantizedHotLoops, U8S8PackingLaysQuadsOfEachChannel) {
  // A row stride of 7 against depth 6 leaves one byte per row that must not be packed; 18 channels
  // round up to two tiles of 16.
  const int32_t K = 6, N = 18, quads = 2, rowStride = 7;
  std::vector<int8_t> weights(static_cast<size_t>(N) * rowStride);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<int8_t>(static_cast<int32_t>(i % 251) - 125);
  // The 99 fill shows any byte the packing fails to write; the assert checks the size is 2 tiles
  // times 16 channels times 2 quads times 4 bytes, which is 256.
  std::vector<int8_t> packed(static_cast<size_t>(tflite::ops::custom::packedU8S8GemmSize(N, quads)), 99);
  ASSERT_EQ(packed.size(), 2u * 16 * quads * 4);
  std::vector<int32_t> sums(N);
  tflite::ops::custom::packU8S8GemmWeights(weights.data(), rowStride, K, N, packed.data(), sums.data());
  for (int32_t c = 0; c < 32; ++c) {
    int32_t sum = 0;
    for (int32_t k = 0; k < quads * 4; ++k) {
      const int8_t want = c < N && k < K ? weights[c * rowStride + k] : 0;
      // Index of channel c, depth k: tile c / 16, quad k / 4 within the tile, then 16 channels of
      // 4 bytes; c 17, k 5 gives ((1*2 + 1) * 16 + 1) * 4 + 1 = 197.
      const size_t at = static_cast<size_t>(((c / 16 * quads + k / 4) * 16 + c % 16) * 4 + k % 4);
      EXPECT_EQ(packed[at], want) << "channel " << c << " depth " << k;
      sum += want;
    }
    if (c < N) {
      EXPECT_EQ(sums[c], sum) << "channel " << c;
    }
  }
}

struct DepthwiseCase {
  const char* label;
  int32_t pixels, channels, taps;
  bool withBias;
  bool extremeBias;  // biases at the ends of int32: the sum saturates
};

TEST(QuantizedHotLoops, DepthwiseU8PixelsMatchThePlainLoopInEveryVariant) {
  const DepthwiseCase cases[] = {
      {"4 pixels, 37 channels, 9 taps", 4, 37, 9, true, false},
      {"5 pixels, 29 channels (blocks of 16 and 8, a tail), 9 taps", 5, 29, 9, true, false},
      {"2 pixels, 16 channels, 4 taps", 2, 16, 4, true, false},
      {"3 pixels one by one, 7 channels, no bias", 3, 7, 6, false, false},
      {"4 pixels, 40 channels, saturating bias", 4, 40, 9, true, true},
      {"6 pixels, 24 channels, 49 taps, no bias", 6, 24, 49, false, false},
  };
  DetectedVariantAfterwards restore;
  std::mt19937 rng(23);
  for (const DepthwiseCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::uniform_int_distribution<int32_t> byte(0, 255), bias(-5000, 5000);
    // Output pixels advance two input pixels (pixelStep is 2 * channels), and the taps form rows
    // of three, so tap t sits t / 3 rows and t % 3 pixels from the pixel's start.
    const int64_t pixelStep = 2 * c.channels;  // stride 2
    const int64_t rowStride = (c.pixels + 3) * pixelStep;
    const int32_t rows = (c.taps + 2) / 3;  // the taps lie in rows of three
    // The buffer covers every row the taps reach plus one more pixel of channels; 9 taps need 3
    // rows.
    std::vector<uint8_t> input(static_cast<size_t>(rowStride * rows + c.channels));
    for (uint8_t& v : input) v = static_cast<uint8_t>(byte(rng));
    std::vector<int8_t> filter(static_cast<size_t>(c.taps) * c.channels);
    for (int8_t& w : filter) w = static_cast<int8_t>(byte(rng) - 128);
    std::vector<int64_t> tapInput, tapFilter;
    for (int32_t t = 0; t < c.taps; ++t) {
      tapInput.push_back(t / 3 * rowStride + t % 3 * c.channels);
      tapFilter.push_back(int64_t{t} * c.channels);
    }
    std::vector<int32_t> biases(c.channels);
    for (int32_t i = 0; i < c.channels; ++i) {
      // Biases 7 inside the int32 ends make the add of the tap sum saturate on one side or the
      // other.
      biases[i] = c.extremeBias ? (i % 2 == 0 ? INT32_MAX - 7 : INT32_MIN + 7) : bias(rng);
    }
    const int32_t inputOffset = -byte(rng);
    const Rescaling rescaling = rescalingFor(c.channels, false, rng);
    const ChannelRequantization rq = rescaling.rq(byte(rng), 0, 255);
    const int32_t* biasData = c.withBias ? biases.data() : nullptr;

    std::vector<uint8_t> expected(static_cast<size_t>(c.pixels) * c.channels);
    for (int32_t p = 0; p < c.pixels; ++p) {
      for (int32_t ch = 0; ch < c.channels; ++ch) {
        int32_t acc = 0;
        for (int32_t t = 0; t < c.taps; ++t) {
          acc += (int32_t{input[p * pixelStep + tapInput[t] + ch]} + inputOffset) * filter[tapFilter[t] + ch];
        }
        const int64_t sum = int64_t{acc} + (c.withBias ? biases[ch] : 0);
        // The 64-bit sum is clamped to int32 before requantizing, as the kernel's saturated add
        // must be.
        const auto saturated = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
        expected[p * c.channels + ch] = requantizeReference(saturated, ch, rq);
      }
    }
    for (const QuantizedHotLoops* table : gemmTables()) {
      SCOPED_TRACE(table->name);
      std::vector<uint8_t> actual(expected.size(), 0);
      table->depthwiseU8Pixels(c.pixels, input.data(), pixelStep, tapInput.data(), tapFilter.data(), c.taps,
                               filter.data(), c.channels, inputOffset, biasData, rq, actual.data());
      EXPECT_EQ(actual, expected);
    }
  }
}

}  // namespace

namespace {

// Bytes drawn uniformly from the caller's engine, so consecutive calls give different data.
std::vector<uint8_t> randomBytes(int64_t count, std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> byte(0, 255);
  std::vector<uint8_t> v(static_cast<size_t>(count));
  for (uint8_t& x : v) x = static_cast<uint8_t>(byte(rng));
  return v;
}

// run(out) writes the selected variant's result; every variant writes
// exactly `expected` (floats compared bit for bit).
template <typename T, typename Run>
void expectInEveryVariant(const std::vector<T>& expected, Run run) {
  // Each supported variant is selected in turn and must write the same output; callers keep a
  // restore object alive across these calls.
  for (KernelIsa isa : supportedKernelIsas()) {
    ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
    SCOPED_TRACE(quantizedHotLoops().name);
    std::vector<T> actual(expected.size(), T{});
    run(actual.data());
    if constexpr (std::is_floating_point_v<T>) {
      // Floats are compared as bytes, so -0 against +0 or differing NaN bits count as mismatches.
      EXPECT_EQ(0, std::memcmp(actual.data(), expected.data(), expected.size() * sizeof(T)));
    } else {
      EXPECT_EQ(actual, expected);
    }
  }
}

TEST(QuantizedHotLoops, AddAndSubtractU8MatchTheElementFormulaInEveryVariant) {
  struct Case {
    const char* label;
    int32_t shift1, shift2, outputShift;
    int sign;  // 1 adds, -1 subtracts
  };
  const Case cases[] = {
      {"sum, usual shifts", -1, -2, -19, 1},
      {"sum, an output shift beyond the 64-bit form", -1, -1, -40, 1},
      {"sum, input shifts at the ends of the 64-bit form", -31, 0, -20, 1},
      {"difference, usual shifts", -1, -2, -19, -1},
      {"difference, an output shift beyond the 64-bit form", -2, -1, -40, -1},
      {"difference, input shifts at the ends of the 64-bit form", 0, -31, -20, -1},
  };
  DetectedVariantAfterwards restore;
  std::mt19937 rng(29);
  std::uniform_int_distribution<int32_t> byte(0, 255), multiplier(1 << 30, INT32_MAX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int64_t count = 77;  // vectors and a tail
    const std::vector<uint8_t> a = randomBytes(count, rng), b = randomBytes(count, rng);
    tflite::ArithmeticParams q{};
    q.input1_offset = -byte(rng);
    q.input2_offset = -byte(rng);
    q.left_shift = 20;
    q.input1_multiplier = multiplier(rng);
    q.input1_shift = c.shift1;
    q.input2_multiplier = multiplier(rng);
    q.input2_shift = c.shift2;
    q.output_multiplier = multiplier(rng);
    q.output_shift = c.outputShift;
    q.output_offset = byte(rng);
    q.quantized_activation_min = 5;
    q.quantized_activation_max = 240;
    // Both the loop's parameters and the reference formula come from the same q.
    const tflite::ops::custom::U8AddParams p = tflite::ops::custom::u8AddParamsOf(q);
    std::vector<uint8_t> expected(count);
    for (int64_t i = 0; i < count; ++i) {
      expected[i] = static_cast<uint8_t>(c.sign > 0 ? tflite::AddSubQuantizedElement<1>(q, a[i], b[i])
                                                    : tflite::AddSubQuantizedElement<-1>(q, a[i], b[i]));
    }
    expectInEveryVariant(expected, [&](uint8_t* out) {
      // The table is read inside the lambda, so each call uses the variant expectInEveryVariant
      // has just selected.
      const auto loop = c.sign > 0 ? quantizedHotLoops().addU8 : quantizedHotLoops().subtractU8;
      loop(count, a.data(), b.data(), p, out);
    });
  }
}

TEST(QuantizedHotLoops, MulU8MatchesTheElementFormulaInEveryVariant) {
  struct Case {
    const char* label;
    int32_t zeroPoint1, zeroPoint2, outputZeroPoint, shift;
    int32_t low, high;
  };
  // Products far beyond the output's range saturate; zero points whose
  // products leave int32 take the scalar form in every variant.
  const Case cases[] = {
      {"usual zero points", 128, 3, 120, -8, 0, 255},
      {"zero points at the byte's ends, a narrow clamp", 0, 255, 0, -7, 10, 200},
      {"an output shift beyond the 64-bit form", 100, 50, 128, -40, 0, 255},
      {"a positive shift: every product saturates", 90, 160, 128, 12, 0, 255},
      {"large zero points, products still in int32", -40000, 30000, 7, -30, 0, 255},
      {"zero points whose products leave int32", -300000, 200000, 9, -31, 0, 255},
      {"an output zero point beyond the bytes", 128, 128, 1000, -10, 0, 255},
  };
  DetectedVariantAfterwards restore;
  std::mt19937 rng(31);
  std::uniform_int_distribution<int32_t> multiplier(1 << 30, INT32_MAX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int64_t count = 83;  // vectors and a tail
    const std::vector<uint8_t> a = randomBytes(count, rng), b = randomBytes(count, rng);
    tflite::ArithmeticParams q{};
    q.input1_offset = -c.zeroPoint1;
    q.input2_offset = -c.zeroPoint2;
    q.output_multiplier = multiplier(rng);
    q.output_shift = c.shift;
    q.output_offset = c.outputZeroPoint;
    q.quantized_activation_min = c.low;
    q.quantized_activation_max = c.high;
    const tflite::ops::custom::U8MulParams p = tflite::ops::custom::u8MulParamsOf(q);
    // The kernel's formula, its product taken in 64 bits and wrapped to
    // int32 as the int32 multiply does.
    std::vector<uint8_t> expected(count);
    for (int64_t i = 0; i < count; ++i) {
      // The product is formed in 64 bits; zero points of -300000 and 200000 give products near
      // -6e10, far outside int32.
      const int64_t product = (int64_t{a[i]} + q.input1_offset) * (int64_t{b[i]} + q.input2_offset);
      // Truncating through uint64 and uint32 keeps the low 32 bits, the value an int32 multiply
      // wraps to.
      const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product)));
      expected[i] = static_cast<uint8_t>(tflite::AddZeroPointClamped(
          tflite::MultiplyByQuantizedMultiplier(wrapped, q.output_multiplier, q.output_shift), q.output_offset, c.low,
          c.high));
      // Where the product fits in int32, the formula here must agree with MulQuantizedElement
      // itself.
      if (product == wrapped) {
        ASSERT_EQ(expected[i], tflite::MulQuantizedElement(q, a[i], b[i]));
      }
    }
    expectInEveryVariant(expected, [&](uint8_t* out) { quantizedHotLoops().mulU8(count, a.data(), b.data(), p, out); });
  }
}

// Floats spread over the quantized range and beyond it, with ties (x.5
// steps) and the special values every fifth element.
std::vector<float> quantizeInputs(int64_t count, float scale, std::mt19937& rng) {
  static const float kSpecials[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    -0.0f,
                                    std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::lowest(),
                                    3e9f,
                                    -3e9f};
  std::uniform_real_distribution<float> steps(-400.0f, 400.0f);
  std::uniform_int_distribution<int32_t> tie(-300, 300);
  std::vector<float> v(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Every fifth element, starting at index 4, is a special value taken in turn. Index 2 of each
    // five is a tie: an integer plus one half, times the scale, so the quotient by the scale lands
    // on a half step.
    if (i % 5 == 4) {
      v[i] = kSpecials[(i / 5) % std::size(kSpecials)];
    } else if (i % 5 == 2) {
      v[i] = (static_cast<float>(tie(rng)) + 0.5f) * scale;
    } else {
      v[i] = steps(rng) * scale;
    }
  }
  return v;
}

TEST(QuantizedHotLoops, QuantizeU8MatchesTheElementFormulaInEveryVariant) {
  struct Case {
    const char* label;
    float scale;
    int32_t zeroPoint;
  };
  const Case cases[] = {
      {"usual scale and zero point", 0.05f, 128},
      {"zero point 0", 0.5f, 0},
      {"zero point at the vector form's end", 1.0f, 1 << 23},
      {"zero point below the vector form's end", 1.0f, -(1 << 23)},
      {"zero point beyond the vector form", 0.25f, (1 << 23) + 1},
      {"extreme zero points", 1.0f, INT32_MIN},
      {"extreme zero points, upper", 1.0f, INT32_MAX},
      {"scale 0: every quotient infinite or NaN", 0.0f, 100},
  };
  DetectedVariantAfterwards restore;
  std::mt19937 rng(37);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int64_t count = 101;
    // Scale 0 still draws inputs at scale 1, and then dividing by 0 gives infinities or NaN.
    const std::vector<float> in = quantizeInputs(count, c.scale == 0.0f ? 1.0f : c.scale, rng);
    std::vector<uint8_t> expected(count);
    for (int64_t i = 0; i < count; ++i) {
      // The expected byte is QuantizeValue of the quotient, with the given zero point, clamped to
      // [0, 255].
      expected[i] = static_cast<uint8_t>(tflite::ops::custom::QuantizeValue(in[i] / c.scale, c.zeroPoint, 0, 255));
    }
    expectInEveryVariant(
        expected, [&](uint8_t* out) { quantizedHotLoops().quantizeU8(count, in.data(), c.scale, c.zeroPoint, out); });
  }
}

TEST(QuantizedHotLoops, DequantizeU8MatchesBothFormulasInEveryVariant) {
  struct Case {
    const char* label;
    int64_t offset;
    float scale;
  };
  const Case cases[] = {
      {"usual offset", -128, 0.0371f},
      {"offset 0", 0, 1.7e-3f},
      {"offset at the int32 lanes' lower end", INT32_MIN, 0.5f},
      {"offset at the int32 lanes' upper end", int64_t{INT32_MAX} - 255, 3.0f},
      {"offset beyond the int32 lanes", int64_t{INT32_MAX}, 0.3f},
      {"negated lowest zero point", -int64_t{INT32_MIN}, 1e-9f},
  };
  DetectedVariantAfterwards restore;
  std::vector<uint8_t> in(77);  // every byte value passes through
  // Multiplying by the odd 97 is one-to-one modulo 256, so the 77 bytes are distinct: index 3
  // gives 294, which is 38.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 97 + 3);
  const auto count = static_cast<int64_t>(in.size());
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (wide ? ", double" : ", float"));
      std::vector<float> expected(in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        // The 64-bit sum holds offsets beyond int32, such as INT32_MAX plus a byte. The float form
        // rounds that sum to float and multiplies in float; the double form sums and multiplies in
        // double and rounds only at the end.
        const int64_t value = in[i] + c.offset;
        expected[i] = wide ? static_cast<float>((static_cast<double>(in[i]) + static_cast<double>(c.offset)) *
                                                static_cast<double>(c.scale))
                           : static_cast<float>(value) * c.scale;
      }
      expectInEveryVariant(expected, [&](float* out) {
        quantizedHotLoops().dequantizeU8(count, in.data(), c.offset, c.scale, wide, out);
      });
    }
  }
}

}  // namespace
