// The reductions: a global sum and max over 16M floats folded in 1 to
// all-worker slices (GB/s of input read; the 1-slice run is the peer, so
// the speed-up is the ratio of the rates), and the mean over H and W of a
// 1x56x56x256 tensor by the spatial-mean path beside the general axes path
// of the same reduction in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/ReduceParallel.hpp"
#include "TfLiteCompat/ReduceOps.hpp"

namespace {

constexpr int kGlobalCount = 16 * 1024 * 1024;

const std::vector<float>& globalInput() {
  static const std::vector<float> input = [] {
    std::vector<float> v(kGlobalCount);
    for (int i = 0; i < kGlobalCount; ++i) v[static_cast<size_t>(i)] = std::sin(0.001f * static_cast<float>(i));
    return v;
  }();
  return input;
}

struct SumReducer {
  float operator()(float a, float b) const { return a + b; }
};
struct MaxReducer {
  float operator()(float a, float b) const { return a < b ? b : a; }
};

template <typename Reducer>
void globalReduction(benchmark::State& state, Reducer reducer, float init) {
  const std::vector<float>& input = globalInput();
  const int dims[] = {kGlobalCount};
  const int slices = static_cast<int>(state.range(0));
  float out = 0;
  for (auto _ : state) {
    tflite::ops::custom::reduce::reduceGenericParallel<float>(input.data(), dims, 1, &out, init, reducer, slices);
    benchmark::DoNotOptimize(out);
  }
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kGlobalCount * sizeof(float) / 1e9, benchmark::Counter::kIsRate);
  state.counters["slices"] = slices;
}

void BM_GlobalSum(benchmark::State& state) { globalReduction(state, SumReducer(), 0.0f); }
void BM_GlobalMax(benchmark::State& state) { globalReduction(state, MaxReducer(), -3.40282347e38f); }

void sliceCounts(benchmark::internal::Benchmark* b) {
  const int workers = tflite::ops::custom::parallelWorkerCount();
  for (int s = 1; s < workers; s *= 2) b->Arg(s);
  b->Arg(workers);
}

BENCHMARK(BM_GlobalSum)->Apply(sliceCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalMax)->Apply(sliceCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

// Mean over H and W of [1, 56, 56, 256]: the spatial path (kept dims, axes
// {1, 2}) against the general path over the same axes; the counter
// "general/spatial" is the general path's time over the spatial one's.
void BM_SpatialMean(benchmark::State& state) {
  const int dims[] = {1, 56, 56, 256};
  const int outDims[] = {1, 1, 1, 256};
  const int axes[] = {1, 2};
  std::vector<float> input(56 * 56 * 256), output(256), sums(256);
  for (size_t i = 0; i < input.size(); ++i) input[i] = std::cos(0.01f * static_cast<float>(i));
  const tflite::RuntimeShape inShape(4, dims), outShape(4, outDims);
  int tempIndex[4], resolved[2];
  double spatialSeconds = 0, generalSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    tflite::reference_ops::Mean(tflite::MeanParams{2, {1, 2, 1, 1}}, inShape, input.data(), outShape, output.data());
    auto t1 = std::chrono::steady_clock::now();
    tflite::optimized_ops::MeanGeneral(input.data(), dims, 4, output.data(), outDims, 4, axes, 2, true, tempIndex,
                                       resolved, sums.data());
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(output.data());
    spatialSeconds += std::chrono::duration<double>(t1 - t0).count();
    generalSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double bytes = static_cast<double>(input.size() * sizeof(float)) * static_cast<double>(state.iterations());
  state.counters["spatial GB/s"] = bytes / spatialSeconds / 1e9;
  state.counters["general GB/s"] = bytes / generalSeconds / 1e9;
  state.counters["general/spatial"] = generalSeconds / spatialSeconds;
}

BENCHMARK(BM_SpatialMean)->Unit(benchmark::kMillisecond);

}  // namespace
