// What a graph costs per node as it grows: building it through the API
// (tensors and graphAddNode), finalizing it, executing it and, on the DSP
// backend, restoring its context from the saved binary. Three shapes on a
// [1, 64] float tensor: a chain of ElementWiseAdd (with a STATIC constant)
// and Relu, alternating; K Relu branches of one input joined by a Concat;
// and K Relu branches joined by a tree of ElementWiseAdds. The counters are
// microseconds per node; the cost per node should be the same at every
// size, so compare one size's counters against the smallest size's.
// plain_execute_us is the same arithmetic as plain loops on the same data:
// its growth is what the data alone costs as it outgrows the cache.
//
// finalize_faults is the page faults per node finalize took. A page the
// system hands out fresh is zeroed at its first touch, which on the
// virtual machine these figures come from costs about 10 us. The first
// graphs of a size in a process get fresh pages; once the heap has grown
// to that size and the allocator has raised its thresholds, graphs reuse
// what earlier ones freed. The median of five repetitions is a run in that
// steady state; the repetitions' own rows show the first ones.
//
//   bash scripts/bench.sh graph_scaling --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeInterface.h"

namespace {

constexpr uint32_t kElements = 64;
// Executes timed per graph: enough node runs that a small graph's figure
// is not one interruption's, and at least a few for the largest.
constexpr uint64_t kTimedNodeRuns = 64000;
constexpr uint64_t kLeastExecutes = 5;

enum class Shape { Chain, WideConcat, WideAddTree };
enum class Backend { Cpu, Dsp };

const UME_INTERFACE_VER_TYPE* cpuApi() {
  static const UME_INTERFACE_VER_TYPE* table = []() -> const UME_INTERFACE_VER_TYPE* {
    void* library = dlopen(UME_BENCH_LIBRARY_DIR "/libUmeCpu.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return nullptr;
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS || count == 0) return nullptr;
    return &list[0]->UME_INTERFACE_VER_NAME;
  }();
  return table;
}

std::string libraryDirectory() { return UME_BENCH_LIBRARY_DIR "/"; }
ume::dsp::DspSocInfo socOf26() { return {true, 26, 1026}; }

// Processor time of the calling thread, which runs the nodes and the
// simulated signal processor alike: on a machine shared with other work, wall time
// mostly measures the waits for a processor.
struct Stamp {
  timespec time{};
};
Stamp now() {
  Stamp stamp;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stamp.time);
  return stamp;
}
// Minor page faults of the calling thread so far.
long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}
double microsSince(const Stamp& start) {
  const Stamp end = now();
  return static_cast<double>(end.time.tv_sec - start.time.tv_sec) * 1e6 +
         static_cast<double>(end.time.tv_nsec - start.time.tv_nsec) / 1e3;
}

// One graph of the given shape and node count, built through an API table.
class ScalingGraph {
public:
  ScalingGraph(const UME_INTERFACE_VER_TYPE& api, Shape shape, uint32_t nodes) : m_api(api) {
    m_ok = api.backendCreate(0, nullptr, &m_backend) == UME_SUCCESS &&
           api.contextCreate(m_backend, 0, nullptr, &m_context) == UME_SUCCESS &&
           api.graphCreate(m_context, "scaling", nullptr, &m_graph) == UME_SUCCESS;
    m_input.assign(kElements, 0.0f);
    for (uint32_t i = 0; i < kElements; ++i) m_input[i] = static_cast<float>(i % 9) - 4.0f;
    m_constant.assign(kElements, 0.25f);
    const Stamp start = now();
    if (m_ok) build(shape, nodes);
    buildMicros = microsSince(start);
  }
  ~ScalingGraph() {
    if (m_context != 0) m_api.contextFree(m_context, 0);
    if (m_backend != 0) m_api.backendFree(m_backend);
  }
  bool ok() const { return m_ok; }
  uint32_t nodeCount() const { return m_nodes; }

  double finalize() {
    const long faultsBefore = pageFaults();
    const Stamp start = now();
    m_ok = m_ok && m_api.graphFinalize(m_graph, 0, 0) == UME_SUCCESS;
    const double micros = microsSince(start);
    finalizeFaults = pageFaults() - faultsBefore;
    return micros;
  }
  // Microseconds per execute, over several of them after a first one.
  double execute(Ume_GraphHandle_t graph) {
    m_ok = m_ok && runOnce(graph);
    const uint64_t executes = std::max<uint64_t>(kLeastExecutes, kTimedNodeRuns / std::max<uint32_t>(m_nodes, 1));
    const Stamp start = now();
    for (uint64_t i = 0; i < executes && m_ok; ++i) m_ok = runOnce(graph);
    return microsSince(start) / static_cast<double>(executes);
  }
  Ume_GraphHandle_t graph() const { return m_graph; }
  // The context as a binary; empty when the backend cannot save it.
  std::vector<uint8_t> saveContext() {
    Ume_ContextBinarySize_t size = 0;
    if (m_api.contextGetBinarySize(m_context, &size) != UME_SUCCESS) return {};
    std::vector<uint8_t> binary(size);
    Ume_ContextBinarySize_t written = 0;
    if (m_api.contextGetBinary(m_context, binary.data(), size, &written) != UME_SUCCESS) return {};
    binary.resize(written);
    return binary;
  }
  Ume_BackendHandle_t backend() const { return m_backend; }

  double buildMicros = 0;
  long finalizeFaults = 0;

private:
  Ume_Tensor_t& tensor(Ume_TensorType_t type, uint32_t elements = kElements) {
    m_names.push_back("t" + std::to_string(m_names.size()));
    m_dims.push_back({1, elements});
    Ume_Tensor_t& t = m_tensors.emplace_back();
    t.version = UME_TENSOR_VERSION_1;
    t.v1.name = m_names.back().c_str();
    t.v1.type = type;
    t.v1.dataType = UME_DATATYPE_FLOAT_32;
    t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
    t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
    t.v1.rank = 2;
    t.v1.dimensions = m_dims.back().data();
    if (type == UME_TENSOR_TYPE_STATIC) t.v1.clientBuf = {m_constant.data(), kElements * 4};
    m_ok = m_ok && m_api.tensorCreateGraphTensor(m_graph, &t) == UME_SUCCESS;
    return t;
  }
  void addNode(const char* type, std::vector<Ume_Tensor_t> inputs, const Ume_Tensor_t& output) {
    const std::string name = "n" + std::to_string(m_nodes++);
    Ume_Tensor_t out = output;
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {name.c_str(), UME_OP_PACKAGE_NAME_BUILTIN,          type,          0,
                 nullptr,      static_cast<uint32_t>(inputs.size()), inputs.data(), 1,
                 &out};
    m_ok = m_ok && m_api.graphAddNode(m_graph, config) == UME_SUCCESS;
  }
  Ume_TensorType_t between(bool last) const { return last ? UME_TENSOR_TYPE_APP_READ : UME_TENSOR_TYPE_NATIVE; }

  void build(Shape shape, uint32_t nodes) {
    m_in = &tensor(UME_TENSOR_TYPE_APP_WRITE);
    switch (shape) {
      case Shape::Chain: {
        Ume_Tensor_t* previous = m_in;
        for (uint32_t i = 0; i < nodes && m_ok; ++i) {
          Ume_Tensor_t& next = tensor(between(i + 1 == nodes));
          if (i % 2 == 0) {
            addNode("ElementWiseAdd", {*previous, tensor(UME_TENSOR_TYPE_STATIC)}, next);
          } else {
            addNode("Relu", {*previous}, next);
          }
          previous = &next;
        }
        m_out = previous;
        break;
      }
      case Shape::WideConcat: {
        const uint32_t branches = nodes - 1;
        std::vector<Ume_Tensor_t> joined;
        for (uint32_t i = 0; i < branches && m_ok; ++i) {
          Ume_Tensor_t& branch = tensor(UME_TENSOR_TYPE_NATIVE);
          addNode("Relu", {*m_in}, branch);
          joined.push_back(branch);
        }
        m_out = &tensor(UME_TENSOR_TYPE_APP_READ, kElements * branches);
        addNode("Concat", joined, *m_out);
        break;
      }
      case Shape::WideAddTree: {
        const uint32_t branches = (nodes + 1) / 2;
        std::vector<Ume_Tensor_t*> level;
        for (uint32_t i = 0; i < branches && m_ok; ++i) {
          Ume_Tensor_t& branch = tensor(UME_TENSOR_TYPE_NATIVE);
          addNode("Relu", {*m_in}, branch);
          level.push_back(&branch);
        }
        while (level.size() > 1 && m_ok) {
          std::vector<Ume_Tensor_t*> next;
          for (size_t i = 0; i + 1 < level.size(); i += 2) {
            Ume_Tensor_t& sum = tensor(between(level.size() == 2));
            addNode("ElementWiseAdd", {*level[i], *level[i + 1]}, sum);
            next.push_back(&sum);
          }
          if (level.size() % 2 == 1) next.push_back(level.back());
          level = std::move(next);
        }
        m_out = level.front();
        break;
      }
    }
    m_result.assign(m_out->v1.dimensions[1], 0.0f);
  }
  bool runOnce(Ume_GraphHandle_t graph) {
    Ume_Tensor_t input = *m_in;
    input.v1.clientBuf = {m_input.data(), kElements * 4};
    Ume_Tensor_t output = *m_out;
    output.v1.clientBuf = {m_result.data(), static_cast<uint32_t>(m_result.size() * 4)};
    return m_api.graphExecute(graph, &input, 1, &output, 1, 0, 0) == UME_SUCCESS;
  }

  const UME_INTERFACE_VER_TYPE& m_api;
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
  // Deques: records keep their address while more are added.
  std::deque<Ume_Tensor_t> m_tensors;
  std::deque<std::string> m_names;
  std::deque<std::vector<uint32_t>> m_dims;
  std::vector<float> m_input, m_constant, m_result;
  Ume_Tensor_t* m_in = nullptr;
  Ume_Tensor_t* m_out = nullptr;
  uint32_t m_nodes = 0;
  bool m_ok = false;
};

// The peer of execute: the same arithmetic on the same data, written as
// plain loops with no runtime state. Each constant and each branch output
// is a buffer of its own, as in the graph; a chain's activations go back
// and forth between two buffers, as the memory plan reuses blocks. At 250
// nodes the data stays in the mid-level cache and at 16,000 it does not:
// how much the peer's cost per node grows is the floor of execute's.
class PlainLoops {
public:
  PlainLoops(Shape shape, uint32_t nodes) : m_shape(shape), m_nodes(nodes) {
    m_input.resize(kElements);
    for (uint32_t i = 0; i < kElements; ++i) m_input[i] = static_cast<float>(i % 9) - 4.0f;
    const uint32_t buffers =
        shape == Shape::Chain ? nodes / 2 + nodes % 2 : (shape == Shape::WideConcat ? nodes - 1 : (nodes + 1) / 2);
    m_buffers.reserve(buffers);
    for (uint32_t i = 0; i < buffers; ++i) m_buffers.emplace_back(kElements, 0.25f);
    m_result.assign(shape == Shape::WideConcat ? kElements * buffers : kElements, 0.0f);
  }

  // Microseconds per run over as many runs as the graph's execute times.
  double execute() {
    run();
    const uint64_t executes = std::max<uint64_t>(kLeastExecutes, kTimedNodeRuns / std::max<uint32_t>(m_nodes, 1));
    const Stamp start = now();
    for (uint64_t i = 0; i < executes; ++i) run();
    const double micros = microsSince(start) / static_cast<double>(executes);
    benchmark::DoNotOptimize(m_result.data());
    return micros;
  }

private:
  static void add(const float* a, const float* b, float* out) {
    for (uint32_t i = 0; i < kElements; ++i) out[i] = a[i] + b[i];
  }
  static void relu(const float* in, float* out) {
    for (uint32_t i = 0; i < kElements; ++i) out[i] = std::max(in[i], 0.0f);
  }

  void run() {
    switch (m_shape) {
      case Shape::Chain: {
        float* from = m_input.data();
        for (uint32_t i = 0; i < m_nodes; ++i) {
          float* to = m_pingPong[i % 2].data();
          if (i % 2 == 0) {
            add(from, m_buffers[i / 2].data(), to);
          } else {
            relu(from, to);
          }
          from = to;
        }
        std::copy(from, from + kElements, m_result.begin());
        break;
      }
      case Shape::WideConcat:
        for (std::vector<float>& branch : m_buffers) relu(m_input.data(), branch.data());
        for (size_t k = 0; k < m_buffers.size(); ++k) {
          std::copy(m_buffers[k].begin(), m_buffers[k].end(), m_result.begin() + static_cast<ptrdiff_t>(k * kElements));
        }
        break;
      case Shape::WideAddTree: {
        for (std::vector<float>& branch : m_buffers) relu(m_input.data(), branch.data());
        // Each level's sums go to the left operand's buffer, as the plan
        // hands a consumed block to the next output.
        for (size_t step = 1; step < m_buffers.size(); step *= 2) {
          for (size_t i = 0; i + step < m_buffers.size(); i += 2 * step) {
            add(m_buffers[i].data(), m_buffers[i + step].data(), m_buffers[i].data());
          }
        }
        std::copy(m_buffers[0].begin(), m_buffers[0].end(), m_result.begin());
        break;
      }
    }
  }

  Shape m_shape;
  uint32_t m_nodes;
  std::vector<float> m_input, m_result;
  std::vector<std::vector<float>> m_buffers;
  std::vector<float> m_pingPong[2] = {std::vector<float>(kElements), std::vector<float>(kElements)};
};

// Restores the saved context and executes its graph; false when any step
// fails. Microseconds of the restore and per execute.
bool restoreAndExecute(const UME_INTERFACE_VER_TYPE& api, ScalingGraph& saved, const std::vector<uint8_t>& binary,
                       double& restoreMicros, double& executeMicros) {
  Ume_ContextHandle_t context = 0;
  const Stamp start = now();
  if (api.contextCreateFromBinary(saved.backend(), 0, nullptr, binary.data(), binary.size(), &context, 0) !=
      UME_SUCCESS) {
    return false;
  }
  restoreMicros = microsSince(start);
  Ume_GraphHandle_t graph = 0;
  bool ok = api.graphRetrieve(context, "scaling", &graph) == UME_SUCCESS;
  if (ok) executeMicros = saved.execute(graph);
  ok = ok && saved.ok();
  api.contextFree(context, 0);
  return ok;
}

void runScaling(benchmark::State& state, Backend backend, Shape shape) {
  const UME_INTERFACE_VER_TYPE* cpu = cpuApi();
  if (cpu == nullptr) {
    state.SkipWithError("libUmeCpu.so cannot be loaded");
    return;
  }
  ume::dsp::setLibraryDirectorySource(&libraryDirectory);
  ume::dsp::setDspSocSource(&socOf26);
  DspSim_reset();
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  const UME_INTERFACE_VER_TYPE dspTable = ume::dsp::makeDspInterfaceTable();
  const UME_INTERFACE_VER_TYPE& api = backend == Backend::Cpu ? *cpu : dspTable;
  const auto nodes = static_cast<uint32_t>(state.range(0));
  double build = 0, finalize = 0, execute = 0, plain = 0, restore = 0, restoredExecute = 0;
  long finalizeFaults = 0;
  uint32_t count = 0;
  for (auto _ : state) {
    ScalingGraph graph(api, shape, nodes);
    build = graph.buildMicros;
    finalize = graph.finalize();
    finalizeFaults = graph.finalizeFaults;
    execute = graph.execute(graph.graph());
    count = graph.nodeCount();
    plain = PlainLoops(shape, nodes).execute();
    if (!graph.ok()) {
      state.SkipWithError("the graph could not be built, finalized or executed");
      break;
    }
    if (backend == Backend::Dsp) {
      const std::vector<uint8_t> binary = graph.saveContext();
      if (binary.empty() || !restoreAndExecute(api, graph, binary, restore, restoredExecute)) {
        state.SkipWithError("the context could not be saved or restored");
        break;
      }
    }
  }
  const double perNode = count > 0 ? 1.0 / count : 0.0;
  state.counters["nodes"] = count;
  state.counters["build_us"] = build * perNode;
  state.counters["finalize_us"] = finalize * perNode;
  state.counters["finalize_faults"] = static_cast<double>(finalizeFaults) * perNode;
  state.counters["execute_us"] = execute * perNode;
  state.counters["plain_execute_us"] = plain * perNode;
  if (backend == Backend::Dsp) {
    state.counters["restore_us"] = restore * perNode;
    state.counters["restored_execute_us"] = restoredExecute * perNode;
  }
  ume::dsp::setDspSocSource(nullptr);
  ume::dsp::setLibraryDirectorySource(nullptr);
}

void BM_CpuChain(benchmark::State& state) { runScaling(state, Backend::Cpu, Shape::Chain); }
void BM_CpuWideConcat(benchmark::State& state) { runScaling(state, Backend::Cpu, Shape::WideConcat); }
void BM_CpuWideAddTree(benchmark::State& state) { runScaling(state, Backend::Cpu, Shape::WideAddTree); }
void BM_DspChain(benchmark::State& state) { runScaling(state, Backend::Dsp, Shape::Chain); }
void BM_DspWideConcat(benchmark::State& state) { runScaling(state, Backend::Dsp, Shape::WideConcat); }
void BM_DspWideAddTree(benchmark::State& state) { runScaling(state, Backend::Dsp, Shape::WideAddTree); }

// Node counts from a small network to a very large one.
void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {250, 1000, 4000, 16000}) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_CpuChain)->Apply(sizes);
BENCHMARK(BM_CpuWideConcat)->Apply(sizes);
BENCHMARK(BM_CpuWideAddTree)->Apply(sizes);
BENCHMARK(BM_DspChain)->Apply(sizes);
BENCHMARK(BM_DspWideConcat)->Apply(sizes);
BENCHMARK(BM_DspWideAddTree)->Apply(sizes);

}  // namespace
