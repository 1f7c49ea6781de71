// Layer normalization of 1x384x768 over the last axis: the row-parallel
// record beside the default single-threaded record in the same run. The
// counters give each record's GB/s (input plus output bytes) and
// "default/parallel", the default record's time over the parallel one's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CPU/CpuCustomOp/LayerNorm.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"

namespace {

// One layer normalization record over [1, 384, 768], prepared.
struct LayerNormHost {
  tflite::ops::custom::LayerNormParams params{1e-5f};
  ume::bench::KernelHost host;

  LayerNormHost(const TfLiteRegistration* record, int32_t* axis, float* input, float* output) : host(record) {
    const int axes = host.add(kTfLiteInt32, {1}, axis);
    const int in = host.add(kTfLiteFloat32, {1, 384, 768}, input);
    const int out = host.add(kTfLiteFloat32, {1, 384, 768}, output);
    host.wire({axes, in}, {out}, &params);
    if (host.prepare() != kTfLiteOk) std::abort();
  }
};

void BM_LayerNormLastAxis(benchmark::State& state) {
  const size_t count = 384 * 768;
  std::vector<float> input(count), general(count), parallel(count);
  for (size_t i = 0; i < count; ++i) input[i] = std::sin(0.013f * static_cast<float>(i)) * 2.0f;
  int32_t axis = 2;
  LayerNormHost defaultHost(tflite::ops::custom::Register_LAYERNORM(), &axis, input.data(), general.data());
  LayerNormHost parallelHost(tflite::ops::custom::Register_LAYERNORM_PARALLEL(), &axis, input.data(), parallel.data());
  double defaultSeconds = 0, parallelSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    defaultHost.host.invoke();
    auto t1 = std::chrono::steady_clock::now();
    parallelHost.host.invoke();
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(general.data());
    benchmark::DoNotOptimize(parallel.data());
    defaultSeconds += std::chrono::duration<double>(t1 - t0).count();
    parallelSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  if (general != parallel) state.SkipWithError("the records disagree");
  const double bytes = 2.0 * count * sizeof(float) * static_cast<double>(state.iterations());
  state.counters["default GB/s"] = bytes / defaultSeconds / 1e9;
  state.counters["parallel GB/s"] = bytes / parallelSeconds / 1e9;
  state.counters["default/parallel"] = defaultSeconds / parallelSeconds;
}

BENCHMARK(BM_LayerNormLastAxis)->Unit(benchmark::kMillisecond);

}  // namespace
