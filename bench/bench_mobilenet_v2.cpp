// MobileNet-v2 (1.0, 224x224) float32 and uint8 through the C API of the CPU
// backend, against the same network on the same weights built with XNNPACK's
// subgraph API directly; both on a pool of 4 threads, one inference after the
// other in the same process. Reports the median execute time of each side,
// their ratio, the heap allocations per execute, the finalize time and the
// bytes of the NATIVE tensors' pool (native_pool_bytes).
// The per-channel variant (int8 convolution weights, one scale per output
// channel) has no direct XNNPACK form with uint8 activations: its peer is the
// per-tensor uint8 model through the API, whose convolutions XNNPACK runs.
// BM_MobileNetV2Processors: each of the three models through the API alone,
// on 4, 2 and 1 of the processors the process may run on.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthreadpool.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/NetRun/models/XnnpackDirectModel.hpp"
#include "bench/support/ApiSession.hpp"

// Every heap allocation of the process, the backend's and XNNPACK's included:
// the executable exports these, so the libraries it loads call them.
namespace {
std::atomic<uint64_t> g_allocations{0};
// While a graph is finalized: the largest block calloc gave. The pools of
// NATIVE tensors and kernel scratch are zero-filled allocations of their
// own, the NATIVE pool the largest allocation finalize makes.
std::atomic<bool> g_finalizing{false};
std::atomic<uint64_t> g_finalizeLargestCalloc{0};
void startFinalize() {
  g_finalizeLargestCalloc = 0;
  g_finalizing = true;
}
void endFinalize() { g_finalizing = false; }
}  // namespace
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_finalizing.load(std::memory_order_relaxed) && count * size > g_finalizeLargestCalloc) {
    g_finalizeLargestCalloc = count * size;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(size_t alignment, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
}

namespace {

using ume::bench::ApiSession;
using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 5;
constexpr int kInferences = 60;
constexpr size_t kThreads = 4;  // the CPU graph's own XNNPACK pool

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

void BM_MobileNetV2(benchmark::State& state, const char* variant) {
  const std::string stem = std::string(UME_BENCH_MODEL_DIR) + "/mobilenet_v2_1.0_224_";
  std::string error;
  ApiSession api;
  api.watchFinalize(startFinalize, endFinalize);
  if (!api.open(UME_BENCH_BACKEND,
                std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_" + variant + ".so", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto manifest = ume::models::loadModelManifest(stem + variant + ".json", &error);
  pthreadpool_t pool = pthreadpool_create(kThreads);
  auto direct = manifest ? ume::models::XnnpackDirectModel::create(manifest->graphs.at(0), pool, &error) : nullptr;
  if (direct == nullptr) {
    pthreadpool_destroy(pool);
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> input = readFile(stem + "sample_" + variant + ".raw");
  api.bindInput(input);
  std::vector<std::vector<uint8_t>> peerOutputs = api.outputs();
  std::vector<void*> peerPointers;
  for (auto& o : peerOutputs) peerPointers.push_back(o.data());

  for (int i = 0; i < kWarmUp; ++i) {
    if (!api.execute() || !direct->run(input.data(), peerPointers, &error)) {
      state.SkipWithError("warm-up inference failed");
      direct.reset();
      pthreadpool_destroy(pool);
      return;
    }
  }
  std::vector<double> apiMillis, directMillis;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    Clock::time_point start = Clock::now();
    const bool ok = api.execute();
    const Clock::time_point end = Clock::now();
    allocations += g_allocations.load() - before;
    apiMillis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    start = Clock::now();
    const bool peerOk = direct->run(input.data(), peerPointers, &error);
    directMillis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ok || !peerOk) {
      state.SkipWithError("inference failed");
      break;
    }
  }
  direct.reset();
  pthreadpool_destroy(pool);
  const double apiMedian = medianOf(apiMillis), directMedian = medianOf(directMillis);
  state.counters["api_ms"] = apiMedian;
  state.counters["xnnpack_ms"] = directMedian;
  state.counters["ratio"] = directMedian > 0 ? apiMedian / directMedian : 0.0;
  state.counters["allocs_per_execute"] = apiMillis.empty() ? 0.0 : double(allocations) / apiMillis.size();
  state.counters["finalize_ms"] = api.finalizeMillis();
  state.counters["native_pool_bytes"] = static_cast<double>(g_finalizeLargestCalloc.load());
}

// The per-channel model against the per-tensor uint8 model, both through
// the API on the same sample input, in alternating blocks: the pool
// workers one graph leaves spinning after its run would otherwise share the
// processors with the other graph's first nodes, which an application
// running one model never sees.
constexpr int kBlock = 20;

void BM_MobileNetV2PerChannel(benchmark::State& state) {
  const std::string stem = std::string(UME_BENCH_MODEL_DIR) + "/mobilenet_v2_1.0_224_";
  const std::string library = std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_";
  std::string error;
  ApiSession perChannel, perTensor;
  if (!perChannel.open(UME_BENCH_BACKEND, library + "per_channel.so", &error) ||
      !perTensor.open(UME_BENCH_BACKEND, library + "uint8.so", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> input = readFile(stem + "sample_per_channel.raw");
  perChannel.bindInput(input);
  perTensor.bindInput(input);
  for (int i = 0; i < kWarmUp; ++i) {
    if (!perChannel.execute() || !perTensor.execute()) {
      state.SkipWithError("warm-up inference failed");
      return;
    }
  }
  std::vector<double> perChannelMillis, perTensorMillis;
  uint64_t allocations = 0;
  bool ok = true;
  for (auto _ : state) {
    for (int i = 0; i < kBlock && ok; ++i) {
      const uint64_t before = g_allocations.load();
      const Clock::time_point start = Clock::now();
      ok = perChannel.execute();
      const Clock::time_point end = Clock::now();
      allocations += g_allocations.load() - before;
      perChannelMillis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    for (int i = 0; i < kBlock && ok; ++i) {
      const Clock::time_point start = Clock::now();
      ok = perTensor.execute();
      perTensorMillis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (!ok) {
      state.SkipWithError("inference failed");
      break;
    }
  }
  const double perChannelMedian = medianOf(perChannelMillis), perTensorMedian = medianOf(perTensorMillis);
  state.counters["api_ms"] = perChannelMedian;
  state.counters["uint8_api_ms"] = perTensorMedian;
  state.counters["ratio"] = perTensorMedian > 0 ? perChannelMedian / perTensorMedian : 0.0;
  state.counters["allocs_per_execute"] = perChannelMillis.empty() ? 0.0 : double(allocations) / perChannelMillis.size();
  state.counters["finalize_ms"] = perChannel.finalizeMillis();
}

// The per-channel model, whose convolutions run on the backend's own kernels
// and whose additions on XNNPACK, with a profile of per-node times: the
// median execute against the sum of its nodes' mean times. What passes
// between the nodes (the switches between the XNNPACK pool and the
// backend's workers) is the difference; "ratio" stays close to 1.
constexpr UmeProfile_Level_t kNodeProfileLevel = 2;

void BM_MobileNetV2PerChannelNodeSum(benchmark::State& state) {
  const std::string stem = std::string(UME_BENCH_MODEL_DIR) + "/mobilenet_v2_1.0_224_";
  std::string error;
  ApiSession api;
  if (!api.open(UME_BENCH_BACKEND,
                std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_per_channel.so", &error) ||
      !api.profile(kNodeProfileLevel)) {
    state.SkipWithError(error.empty() ? "profileCreate" : error.c_str());
    return;
  }
  std::vector<uint8_t> input = readFile(stem + "sample_per_channel.raw");
  api.bindInput(input);
  for (int i = 0; i < kWarmUp; ++i) {
    if (!api.execute()) {
      state.SkipWithError("warm-up inference failed");
      return;
    }
  }
  std::vector<double> executeMicros;
  std::vector<double> nodeTotals;  // per node, over the inferences
  std::vector<uint64_t> nodeMicros;
  for (auto _ : state) {
    uint64_t micros = 0;
    if (!api.execute() || !api.lastTimes(&micros, &nodeMicros)) {
      state.SkipWithError("inference failed");
      return;
    }
    executeMicros.push_back(static_cast<double>(micros));
    nodeTotals.resize(nodeMicros.size(), 0.0);
    for (size_t n = 0; n < nodeMicros.size(); ++n) nodeTotals[n] += static_cast<double>(nodeMicros[n]);
  }
  double nodeSum = 0.0;
  for (double total : nodeTotals) nodeSum += executeMicros.empty() ? 0.0 : total / executeMicros.size();
  const double executeMedian = medianOf(executeMicros);
  state.counters["execute_us"] = executeMedian;
  state.counters["node_sum_us"] = nodeSum;
  state.counters["ratio"] = nodeSum > 0 ? executeMedian / nodeSum : 0.0;
}

// Each model on the first 4, 2 and 1 processors the process may run on, as
// `taskset` would leave it: the mask is set before the backend and the graph
// are created, which read it then, and the threads they start inherit it.
// The counts take turns in blocks, each in a session of its own, so that a
// change in the machine's load reaches all three alike. "ratio_2" and
// "ratio_1": the median on 2 and on 1 processor over the median on 4.
constexpr size_t kProcessorCounts[] = {4, 2, 1};
constexpr int kProcessorRounds = 3;
constexpr int kProcessorBlock = 10;
constexpr int kProcessorWarmUp = 2;

// The calling thread's mask narrowed to its first `count` processors.
bool firstProcessors(const cpu_set_t& whole, size_t count, cpu_set_t* narrow) {
  CPU_ZERO(narrow);
  size_t kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
    if (CPU_ISSET(cpu, &whole)) {
      CPU_SET(cpu, narrow);
      ++kept;
    }
  }
  return kept == count;
}

// One block on `count` processors: a session opened under the narrowed mask,
// warmed up, then kProcessorBlock timed executes appended to `millis`.
bool runBlock(const std::string& variant, const cpu_set_t& narrow, std::vector<double>& millis, std::string* error) {
  if (sched_setaffinity(0, sizeof narrow, &narrow) != 0) {
    *error = "sched_setaffinity";
    return false;
  }
  const std::string stem = std::string(UME_BENCH_MODEL_DIR) + "/mobilenet_v2_1.0_224_";
  ApiSession api;
  if (!api.open(UME_BENCH_BACKEND,
                std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_" + variant + ".so", error)) {
    return false;
  }
  std::vector<uint8_t> input = readFile(stem + "sample_" + variant + ".raw");
  api.bindInput(input);
  for (int i = 0; i < kProcessorWarmUp + kProcessorBlock; ++i) {
    const Clock::time_point start = Clock::now();
    if (!api.execute()) {
      *error = "inference failed";
      return false;
    }
    if (i >= kProcessorWarmUp)
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return true;
}

void BM_MobileNetV2Processors(benchmark::State& state, const char* variant) {
  // The process's mask is its main thread's, which the backend reads.
  if (gettid() != getpid()) {
    state.SkipWithError("must run on the main thread");
    return;
  }
  cpu_set_t whole;
  if (sched_getaffinity(0, sizeof whole, &whole) != 0) {
    state.SkipWithError("sched_getaffinity");
    return;
  }
  cpu_set_t narrow[std::size(kProcessorCounts)];
  for (size_t k = 0; k < std::size(kProcessorCounts); ++k) {
    if (!firstProcessors(whole, kProcessorCounts[k], &narrow[k])) {
      state.SkipWithError("the process may run on fewer than 4 processors");
      return;
    }
  }
  std::vector<double> millis[std::size(kProcessorCounts)];
  std::string error;
  bool ok = true;
  for (auto _ : state) {
    for (size_t k = 0; k < std::size(kProcessorCounts) && ok; ++k) ok = runBlock(variant, narrow[k], millis[k], &error);
    if (!ok) break;
  }
  sched_setaffinity(0, sizeof whole, &whole);
  if (!ok) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double on4 = medianOf(millis[0]), on2 = medianOf(millis[1]), on1 = medianOf(millis[2]);
  state.counters["ms_4"] = on4;
  state.counters["ms_2"] = on2;
  state.counters["ms_1"] = on1;
  state.counters["ratio_2"] = on4 > 0 ? on2 / on4 : 0.0;
  state.counters["ratio_1"] = on4 > 0 ? on1 / on4 : 0.0;
}

BENCHMARK_CAPTURE(BM_MobileNetV2, float32, "float")->Iterations(kInferences)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MobileNetV2, uint8, "uint8")->Iterations(kInferences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MobileNetV2PerChannel)
    ->Name("BM_MobileNetV2/per_channel")
    ->Iterations(kInferences / kBlock)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MobileNetV2PerChannelNodeSum)
    ->Name("BM_MobileNetV2/per_channel_node_sum")
    ->Iterations(5 * kInferences)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_MobileNetV2Processors, float32, "float")
    ->Iterations(kProcessorRounds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MobileNetV2Processors, uint8, "uint8")
    ->Iterations(kProcessorRounds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MobileNetV2Processors, per_channel, "per_channel")
    ->Iterations(kProcessorRounds)
    ->Unit(benchmark::kMillisecond);

}  // namespace
