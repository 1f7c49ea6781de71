// LSTM and GRU cells over T = 50 steps of I = 256 inputs with H = 512 units,
// batch 1 and 8, beside the blocked sgemm in the same run. A cell's
// arithmetic is its matrix products: T * B * 2 * gates * H * (I + H)
// flops. The peer multiplies [T * B, I + H] by [I + H, gates * H], the same
// flops in one product, which bounds what the cell can reach. Counters:
// "cell GFLOP/s", "sgemm GFLOP/s" and "cell/sgemm", the cell's rate over
// the product's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/RecurrentCells.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"

namespace {

namespace custom = tflite::ops::custom;

constexpr int32_t kTime = 50;
constexpr int32_t kInput = 256;
constexpr int32_t kHidden = 512;

std::vector<float> spread(size_t count, float scale) {
  std::vector<float> values(count);
  for (size_t k = 0; k < count; ++k) values[k] = scale * std::sin(0.37f * static_cast<float>(k));
  return values;
}

// Times `cell` and the equivalent single product alternately and reports
// both rates and their ratio.
template <typename Cell>
void runAgainstSgemm(benchmark::State& state, int32_t batch, int32_t gates, Cell cell) {
  const int32_t M = kTime * batch, N = gates * kHidden, K = kInput + kHidden;
  const std::vector<float> a = spread(static_cast<size_t>(M) * K, 0.5f);
  const std::vector<float> b = spread(static_cast<size_t>(K) * N, 0.05f);
  std::vector<float> c(static_cast<size_t>(M) * N);
  double cellSeconds = 0, sgemmSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    cell();
    const auto t1 = std::chrono::steady_clock::now();
    custom::sgemmBlocked(M, N, K, a.data(), K, b.data(), N, c.data(), 0.0f, N);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c.data());
    cellSeconds += std::chrono::duration<double>(t1 - t0).count();
    sgemmSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double flops = 2.0 * M * N * K * static_cast<double>(state.iterations());
  state.counters["cell GFLOP/s"] = flops / cellSeconds / 1e9;
  state.counters["sgemm GFLOP/s"] = flops / sgemmSeconds / 1e9;
  state.counters["cell/sgemm"] = sgemmSeconds / cellSeconds;
}

void BM_Lstm(benchmark::State& state) {
  const auto batch = static_cast<int32_t>(state.range(0));
  const custom::LstmShape shape{kTime, batch, kInput, kHidden, kHidden};
  std::vector<std::vector<float>> weights;
  custom::LstmWeights w;
  for (int32_t g = 0; g < custom::kLstmGates; ++g) {
    w.inputWeights[g] = weights.emplace_back(spread(size_t{kHidden} * kInput, 0.05f)).data();
    w.recurrentWeights[g] = weights.emplace_back(spread(size_t{kHidden} * kHidden, 0.05f)).data();
    w.bias[g] = weights.emplace_back(spread(kHidden, 0.1f)).data();
  }
  const std::vector<float> input = spread(static_cast<size_t>(kTime) * batch * kInput, 1.0f);
  std::vector<float> h(static_cast<size_t>(batch) * kHidden), c(h.size());
  std::vector<float> output(static_cast<size_t>(kTime) * batch * kHidden);
  std::vector<float> scratch(custom::lstmScratchFloats(shape, false, false));
  custom::LstmBuffers buffers;
  buffers.input = input.data();
  buffers.outputState = h.data();
  buffers.cellState = c.data();
  buffers.output = output.data();
  buffers.scratch = scratch.data();
  runAgainstSgemm(state, batch, custom::kLstmGates, [&] {
    std::fill(h.begin(), h.end(), 0.0f);
    std::fill(c.begin(), c.end(), 0.0f);
    custom::runLstm(shape, w, custom::LstmOptions{}, buffers);
    benchmark::DoNotOptimize(output.data());
  });
}

void BM_Gru(benchmark::State& state) {
  const auto batch = static_cast<int32_t>(state.range(0));
  const custom::GruShape shape{kTime, batch, kInput, kHidden};
  std::vector<std::vector<float>> weights;
  custom::GruWeights w;
  for (int32_t g = 0; g < custom::kGruGates; ++g) {
    w.inputWeights[g] = weights.emplace_back(spread(size_t{kHidden} * kInput, 0.05f)).data();
    w.recurrentWeights[g] = weights.emplace_back(spread(size_t{kHidden} * kHidden, 0.05f)).data();
    w.inputBias[g] = weights.emplace_back(spread(kHidden, 0.1f)).data();
    w.recurrentBias[g] = weights.emplace_back(spread(kHidden, 0.1f)).data();
  }
  const std::vector<float> input = spread(static_cast<size_t>(kTime) * batch * kInput, 1.0f);
  const std::vector<float> h0(static_cast<size_t>(batch) * kHidden);
  std::vector<float> final(h0.size());
  std::vector<float> output(static_cast<size_t>(kTime) * batch * kHidden);
  std::vector<float> scratch(custom::gruScratchFloats(shape));
  custom::GruBuffers buffers;
  buffers.input = input.data();
  buffers.initialState = h0.data();
  buffers.output = output.data();
  buffers.finalState = final.data();
  buffers.scratch = scratch.data();
  runAgainstSgemm(state, batch, custom::kGruGates, [&] {
    custom::runGru(shape, w, buffers);
    benchmark::DoNotOptimize(output.data());
  });
}

BENCHMARK(BM_Lstm)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gru)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
