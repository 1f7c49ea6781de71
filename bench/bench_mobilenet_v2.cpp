// MobileNet-v2 (1.0, 224x224) float32 and uint8 through the C API of the CPU
// backend, against the same network on the same weights built with XNNPACK's
// subgraph API directly; both on a pool of 4 threads, one inference after the
// other in the same process. Reports the median execute time of each side,
// their ratio, the heap allocations per execute and the finalize time.
// The per-channel variant (int8 convolution weights, one scale per output
// channel) has no direct XNNPACK form with uint8 activations: its peer is the
// per-tensor uint8 model through the API, whose convolutions XNNPACK runs.
// BM_MobileNetV2Processors: each of the three models through the API alone,
// on 4, 2 and 1 of the processors the process may run on.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthreadpool.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/NetRun/TensorBytes.hpp"
#include "Platform/NetRun/UmeModelLibrary.h"
#include "Platform/NetRun/models/XnnpackDirectModel.hpp"

// Every heap allocation of the process, the backend's and XNNPACK's included:
// the executable exports these, so the libraries it loads call them.
namespace {
std::atomic<uint64_t> g_allocations{0};
}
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

// One graph composed by the model library and finalized through the table.
class ApiSession {
public:
  bool open(const std::string& modelLibrary, std::string* error) {
    m_backendLib = dlopen(UME_BENCH_BACKEND, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    m_modelLib = dlopen(modelLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_backendLib == nullptr || m_modelLib == nullptr) return fail(dlerror(), error);
    auto getProviders =
        reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_backendLib, "UmeInterface_getProviders"));
    auto compose = reinterpret_cast<UmeModel_ComposeGraphsFn_t>(dlsym(m_modelLib, UME_MODEL_COMPOSE_GRAPHS_SYMBOL));
    m_freeInfo = reinterpret_cast<UmeModel_FreeGraphsInfoFn_t>(dlsym(m_modelLib, UME_MODEL_FREE_GRAPHS_INFO_SYMBOL));
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    if (getProviders == nullptr || compose == nullptr || m_freeInfo == nullptr ||
        getProviders(&providers, &count) != UME_SUCCESS || count == 0) {
      return fail("missing entry points", error);
    }
    m_api = &providers[0]->UME_INTERFACE_VER_NAME;
    if (m_api->backendCreate(0, nullptr, &m_backend) != UME_SUCCESS) return fail("backendCreate", error);
    if (m_api->contextCreate(m_backend, 0, nullptr, &m_context) != UME_SUCCESS) return fail("contextCreate", error);
    if (compose(m_backend, m_api, m_context, nullptr, 0, nullptr, UME_LOG_LEVEL_ERROR, &m_info, &m_numGraphs) !=
            UME_MODEL_NO_ERROR ||
        m_numGraphs != 1) {
      return fail("the model library could not compose its graph", error);
    }
    const Clock::time_point start = Clock::now();
    if (m_api->graphFinalize(m_info->graph, 0, 0) != UME_SUCCESS) return fail("graphFinalize", error);
    m_finalizeMillis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    m_inputs.assign(m_info->inputs, m_info->inputs + m_info->numInputs);
    m_outputs.assign(m_info->outputs, m_info->outputs + m_info->numOutputs);
    for (Ume_Tensor_t& t : m_outputs) {
      m_outputData.emplace_back(ume::tools::tensorBytes(t));
      t.v1.clientBuf = {m_outputData.back().data(), static_cast<uint32_t>(m_outputData.back().size())};
    }
    return true;
  }

  ~ApiSession() {
    if (m_profile != 0) m_api->profileFree(m_profile);
    if (m_info != nullptr) m_freeInfo(m_info, m_numGraphs);
    if (m_api != nullptr && m_backend != 0) m_api->backendFree(m_backend);
    if (m_modelLib != nullptr) dlclose(m_modelLib);
    if (m_backendLib != nullptr) dlclose(m_backendLib);
  }

  void bindInput(std::vector<uint8_t>& input) {
    m_inputs[0].v1.clientBuf = {input.data(), static_cast<uint32_t>(input.size())};
  }

  bool execute() {
    return m_api->graphExecute(m_info->graph, m_inputs.data(), 1, m_outputs.data(),
                               static_cast<uint32_t>(m_outputs.size()), m_profile, 0) == UME_SUCCESS;
  }

  // Executes from now on record into a profile of that level.
  bool profile(UmeProfile_Level_t level) { return m_api->profileCreate(m_backend, level, &m_profile) == UME_SUCCESS; }

  // The last execute's time and its nodes' times, in microseconds, from
  // the profile.
  bool lastTimes(uint64_t* executeMicros, std::vector<uint64_t>* nodeMicros) const {
    const UmeProfile_EventId_t* events = nullptr;
    uint32_t numEvents = 0;
    if (m_api->profileGetEvents(m_profile, &events, &numEvents) != UME_SUCCESS || numEvents != 1) return false;
    const UmeProfile_EventId_t* nodes = nullptr;
    uint32_t numNodes = 0;
    if (!eventMicros(events[0], executeMicros) ||
        m_api->profileGetSubEvents(events[0], &nodes, &numNodes) != UME_SUCCESS) {
      return false;
    }
    nodeMicros->resize(numNodes);
    for (uint32_t n = 0; n < numNodes; ++n) {
      if (!eventMicros(nodes[n], &(*nodeMicros)[n])) return false;
    }
    return true;
  }

  std::vector<void*> outputPointers() {
    std::vector<void*> p;
    for (auto& o : m_outputData) p.push_back(o.data());
    return p;
  }
  const std::vector<std::vector<uint8_t>>& outputs() const { return m_outputData; }
  double finalizeMillis() const { return m_finalizeMillis; }

private:
  // An event's duration: a 64-bit scalar in microseconds.
  bool eventMicros(UmeProfile_EventId_t event, uint64_t* micros) const {
    UmeProfile_ExtendedEventData_t data{};
    if (m_api->profileGetExtendedEventData(event, &data) != UME_SUCCESS) return false;
    std::memcpy(micros, reinterpret_cast<const char*>(&data.v1.scalarValue) + 8, sizeof *micros);
    return true;
  }

  static bool fail(const std::string& what, std::string* error) {
    *error = what;
    return false;
  }

  void* m_backendLib = nullptr;
  void* m_modelLib = nullptr;
  const UME_INTERFACE_VER_TYPE* m_api = nullptr;
  UmeModel_FreeGraphsInfoFn_t m_freeInfo = nullptr;
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  UmeModel_GraphInfo_t* m_info = nullptr;
  uint32_t m_numGraphs = 0;
  Ume_ProfileHandle_t m_profile = 0;
  std::vector<Ume_Tensor_t> m_inputs;
  std::vector<Ume_Tensor_t> m_outputs;
  std::vector<std::vector<uint8_t>> m_outputData;
  double m_finalizeMillis = 0.0;
};

void BM_MobileNetV2(benchmark::State& state, const char* variant) {
  const std::string stem = std::string(UME_BENCH_MODEL_DIR) + "/mobilenet_v2_1.0_224_";
  std::string error;
  ApiSession api;
  if (!api.open(std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_" + variant + ".so", &error)) {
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
  if (!perChannel.open(library + "per_channel.so", &error) || !perTensor.open(library + "uint8.so", &error)) {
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
  if (!api.open(std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_per_channel.so", &error) ||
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
  if (!api.open(std::string(UME_BENCH_MODEL_DIR) + "/libume_model_mobilenet_v2_1.0_224_" + variant + ".so", error)) {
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
