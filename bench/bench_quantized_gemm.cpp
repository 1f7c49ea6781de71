// The 8-bit block kernels of the convolutions on one thread, on the
// MobileNet-v2 layer shapes (M output pixels, N output channels, K = taps ×
// input channels): u8Gemm over int16 rows and, where the table has it,
// u8s8Gemm over the bytes themselves. The operands are packed once; each
// iteration is one product with the per-channel rescaling. Beside them,
// the 3x3 depthwise loop on the same layers' shapes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"

namespace {

using tflite::ops::custom::ChannelRequantization;
using tflite::ops::custom::quantizedHotLoops;

struct Problem {
  int32_t M, N, K;
  std::vector<uint8_t> bytes;     // M rows of whole quads
  std::vector<int16_t> widened;   // the same rows in int16, whole pairs
  std::vector<int8_t> weights;    // [N][K]
  std::vector<int16_t> packed16;  // for u8Gemm
  std::vector<int8_t> packed8;    // for u8s8Gemm
  std::vector<int32_t> sums, bias, multipliers, shifts;
  std::vector<uint8_t> C;

  Problem(int32_t m, int32_t n, int32_t k) : M(m), N(n), K(k) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> byte(0, 255), shift(-10, -6);
    const int32_t quads = (K + 3) / 4, pairs = (K + 1) / 2;
    bytes.assign(size_t(M) * quads * 4, 0);
    widened.assign(size_t(M) * pairs * 2, 0);
    for (int32_t i = 0; i < M; ++i) {
      for (int32_t j = 0; j < K; ++j) {
        const auto v = static_cast<uint8_t>(byte(rng));
        bytes[size_t(i) * quads * 4 + j] = v;
        widened[size_t(i) * pairs * 2 + j] = v;
      }
    }
    weights.resize(size_t(N) * K);
    for (int8_t& w : weights) w = static_cast<int8_t>(byte(rng) - 128);
    sums.resize(N);
    packed16.resize(size_t(tflite::ops::custom::packedU8GemmSize(N, pairs)));
    tflite::ops::custom::packU8GemmWeights(weights.data(), K, K, N, 0, packed16.data(), sums.data());
    packed8.resize(size_t(tflite::ops::custom::packedU8S8GemmSize(N, quads)));
    tflite::ops::custom::packU8S8GemmWeights(weights.data(), K, K, N, packed8.data(), sums.data());
    bias.resize(N);
    multipliers.assign(N, 1 << 30);
    shifts.resize(N);
    for (int32_t c = 0; c < N; ++c) {
      bias[c] = -128 * sums[c];
      shifts[c] = shift(rng);
    }
    C.resize(size_t(M) * N);
  }
  ChannelRequantization rq() const { return {multipliers.data(), shifts.data(), 128, 0, 255}; }
};

void setRate(benchmark::State& state, const Problem& p) {
  state.counters["MACs"] = benchmark::Counter(double(p.M) * p.N * p.K, benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
}

void BM_U8Gemm(benchmark::State& state) {
  Problem p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
            static_cast<int32_t>(state.range(2)));
  const int32_t pairs = (p.K + 1) / 2;
  const ChannelRequantization rq = p.rq();
  for (auto _ : state) {
    quantizedHotLoops().u8Gemm(p.M, p.N, pairs, p.widened.data(), pairs * 2, p.packed16.data(), p.bias.data(), nullptr,
                               rq, p.C.data(), p.N);
    benchmark::DoNotOptimize(p.C.data());
  }
  setRate(state, p);
}

void BM_U8S8Gemm(benchmark::State& state) {
  if (quantizedHotLoops().u8s8Gemm == nullptr) {
    state.SkipWithError("no byte dot products in the selected variant");
    return;
  }
  Problem p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
            static_cast<int32_t>(state.range(2)));
  const int32_t quads = (p.K + 3) / 4;
  const ChannelRequantization rq = p.rq();
  for (auto _ : state) {
    quantizedHotLoops().u8s8Gemm(p.M, p.N, quads, p.bytes.data(), quads * 4, p.packed8.data(), p.bias.data(), nullptr,
                                 rq, p.C.data(), p.N);
    benchmark::DoNotOptimize(p.C.data());
  }
  setRate(state, p);
}

// A 3x3 depthwise convolution (stride 1, channel multiplier 1) over the
// interior of a size × size × channels input, one output row a call, as
// the driver walks it.
void BM_DepthwiseU8(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto channels = static_cast<int32_t>(state.range(1));
  const int32_t outSize = size - 2;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> byte(0, 255), shift(-10, -6);
  std::vector<uint8_t> input(size_t(size) * size * channels);
  for (uint8_t& v : input) v = static_cast<uint8_t>(byte(rng));
  std::vector<int8_t> filter(size_t(9) * channels);
  for (int8_t& w : filter) w = static_cast<int8_t>(byte(rng) - 128);
  std::vector<int32_t> bias(channels), multipliers(channels, 1 << 30), shifts(channels);
  for (int32_t c = 0; c < channels; ++c) {
    bias[c] = byte(rng) * 16 - 2048;
    shifts[c] = shift(rng);
  }
  int64_t tapInput[9], tapFilter[9];
  for (int32_t t = 0; t < 9; ++t) {
    tapInput[t] = (int64_t{t / 3} * size + t % 3) * channels;
    tapFilter[t] = int64_t{t} * channels;
  }
  const ChannelRequantization rq{multipliers.data(), shifts.data(), 128, 0, 255};
  std::vector<uint8_t> out(size_t(outSize) * outSize * channels);
  const auto loop = quantizedHotLoops().depthwiseU8Pixels;
  for (auto _ : state) {
    for (int32_t y = 0; y < outSize; ++y) {
      loop(outSize, input.data() + int64_t{y} * size * channels, channels, tapInput, tapFilter, 9, filter.data(),
           channels, -128, bias.data(), rq, out.data() + int64_t{y} * outSize * channels);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MACs"] =
      benchmark::Counter(double(outSize) * outSize * channels * 9, benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::kIs1000);
}

// M, N, K of MobileNet-v2 (224): the first 3x3 layer, projections and
// expansions at each resolution, the last 1x1 layer.
void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"M", "N", "K"});
  b->Args({12544, 32, 27});  // conv_0
  b->Args({12544, 16, 32});  // block 1 project
  b->Args({12544, 96, 16});  // block 2 expand (before its stride)
  b->Args({3136, 24, 144});  // block 2 project
  b->Args({3136, 144, 24});  // block 3 expand
  b->Args({784, 192, 32});   // block 5 expand
  b->Args({196, 64, 384});   // block 10 project
  b->Args({49, 960, 160});   // block 15 expand
  b->Args({49, 320, 960});   // block 16 project
  b->Args({49, 1280, 320});  // conv_last
}

BENCHMARK(BM_U8Gemm)->Apply(shapes);
// The stride-1 depthwise layers of MobileNet-v2 (224), with 24 channels for
// a block of eight beside the blocks of sixteen.
BENCHMARK(BM_DepthwiseU8)
    ->ArgNames({"size", "channels"})
    ->Args({112, 32})
    ->Args({56, 144})
    ->Args({56, 24})
    ->Args({28, 192})
    ->Args({14, 384})
    ->Args({7, 960});
BENCHMARK(BM_U8S8Gemm)->Apply(shapes);

}  // namespace
