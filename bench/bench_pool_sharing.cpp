// One MobileNet-v2 graph through the CPU backend, timed inference by
// inference: the unit that scripts/pool_sharing.py runs as several
// processes on a few processors, beside busy loops, and with the system
// pthreadpool preloaded (LD_PRELOAD) in turn with the backend's own pool.
// Reports the median and worst inference, which pool the backend got, and
// a digest of the outputs (byte-identical across pools and loads).
// UME_POOL_BENCH_MODEL picks the model (default mobilenet_v2_1.0_224_float)
// and UME_POOL_BENCH_INFERENCES the count (default 60).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/ApiSession.hpp"

namespace {

using ume::bench::ApiSession;
using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 3;

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a over every output, folded to 32 bits so that a double holds it.
double outputDigest(const std::vector<std::vector<uint8_t>>& outputs) {
  uint64_t hash = 1469598103934665603ull;
  for (const auto& output : outputs) {
    for (uint8_t byte : output) hash = (hash ^ byte) * 1099511628211ull;
  }
  return static_cast<double>(static_cast<uint32_t>(hash ^ (hash >> 32)));
}

// 1 when the pthreadpool this process bound is the backend's own.
// The loader found the pool by its soname; the marker is the own pool's.
double ownPoolBound() {
  void* pool = dlopen("libpthreadpool.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (pool == nullptr) return 0.0;
  const bool own = dlsym(pool, "UmeThreadPool_isItemPool") != nullptr;
  dlclose(pool);
  return own ? 1.0 : 0.0;
}

void BM_PoolInference(benchmark::State& state) {
  const std::string model = envOr("UME_POOL_BENCH_MODEL", "mobilenet_v2_1.0_224_float");
  const int inferences = std::max(1, std::atoi(envOr("UME_POOL_BENCH_INFERENCES", "60").c_str()));
  const std::string dir = UME_BENCH_MODEL_DIR;
  const std::string variant = model.substr(model.rfind('_') + 1);
  const std::string stem = model.substr(0, model.rfind('_'));
  std::string error;
  ApiSession api;
  if (!api.open(UME_BENCH_BACKEND, dir + "/libume_model_" + model + ".so", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> input = readFile(dir + "/" + stem + "_sample_" + variant + ".raw");
  api.bindInput(input);
  for (int i = 0; i < kWarmUp; ++i) {
    if (!api.execute()) {
      state.SkipWithError("warm-up inference failed");
      return;
    }
  }
  std::vector<double> millis;
  for (auto _ : state) {
    for (int i = 0; i < inferences; ++i) {
      const Clock::time_point start = Clock::now();
      if (!api.execute()) {
        state.SkipWithError("inference failed");
        return;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = (millis[(millis.size() - 1) / 2] + millis[millis.size() / 2]) / 2;
  state.counters["worst_ms"] = millis.back();
  state.counters["own_pool"] = ownPoolBound();
  state.counters["digest"] = outputDigest(api.outputs());
}

BENCHMARK(BM_PoolInference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
