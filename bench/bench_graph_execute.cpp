// Graph execute overhead, heap allocations per execute and memory-plan
// quality of the CPU core, driven by trivial pass-through nodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/NodeSource.hpp"
#include "common/profiling/UmeProfileGeneric.hpp"

// Counts C++ heap allocations so a run can report how many an execute makes.
namespace {
std::atomic<uint64_t> g_allocations{0};
}
// The replacement pair allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ume::cpu {
namespace {

// Reads its input and writes its output once: the cheapest node that
// still takes and gives back NATIVE memory like a real one.
class PassNode : public IUmeNode {
public:
  ~PassNode() override { freeNodeOpConfigArrays(m_config, m_allocator); }
  Ume_ErrorHandle_t setOpConfig(const Ume_OpConfig_t& c, Ume_GraphHandle_t g) override {
    m_graph = g;
    return copyOpConfigToNode(c, m_config, g, m_allocator);
  }
  Ume_ErrorHandle_t prepare() override {
    for (uint32_t i = 0; i < m_config.numOfInputs; ++i)
      m_inputs.push_back(getGraphTensor(m_graph, m_config.inputTensors[i].v1.id));
    for (uint32_t i = 0; i < m_config.numOfOutputs; ++i)
      m_outputs.push_back(getGraphTensor(m_graph, m_config.outputTensors[i].v1.id));
    return UME_SUCCESS;
  }
  Ume_ErrorHandle_t execute() override {
    for (const auto& output : m_outputs) {
      if (output->getType() != UME_TENSOR_TYPE_NATIVE) continue;
      if (Ume_ErrorHandle_t s = output->acquireMemory(m_graph)) return s;
    }
    for (const auto& output : m_outputs) {
      static_cast<float*>(output->getData())[0] = static_cast<const float*>(m_inputs[0]->getData())[0] + 1.0f;
    }
    std::shared_ptr<CpuGraph> graph = lookupGraph(m_graph);
    if (graph->wantsNodeCallback()) {
      Ume_OpConfig_t rebuilt{};
      copyNodeToOpConfig(rebuilt, m_config, m_graph, m_allocator);
      graph->invokeNodeCallback(&rebuilt);
      freeOpConfigArrays(rebuilt, m_allocator);
    }
    for (const auto& input : m_inputs) input->releaseConsumer(m_graph);
    return UME_SUCCESS;
  }
  Ume_ErrorHandle_t release() override { return UME_SUCCESS; }
  std::string getName() override { return m_config.name; }
  std::string getTypeName() override { return m_config.typeName; }
  Ume_ErrorHandle_t validate(Ume_OpConfig_t) override { return UME_SUCCESS; }
  Ume_ErrorHandle_t configure() override { return UME_SUCCESS; }
  NodeOpConfig* getOpConfig() override { return &m_config; }
  Ume_DataType_t getInputDataType() override { return UME_DATATYPE_FLOAT_32; }
  void setId(uint64_t id) override { m_id = id; }
  uint64_t getId() override { return m_id; }
  void addConsumer(std::shared_ptr<IUmeNode> c) override { m_consumers.push_back(std::move(c)); }
  std::string getPackageName() override { return m_config.packageName; }
  std::vector<std::shared_ptr<IUmeNode>>& getConsumers() override { return m_consumers; }

private:
  Ume_GraphHandle_t m_graph = 0;
  NodeOpConfig m_config;
  MallocDataAllocator m_allocator;
  std::vector<std::shared_ptr<CpuTensor>> m_inputs;
  std::vector<std::shared_ptr<CpuTensor>> m_outputs;
  std::vector<std::shared_ptr<IUmeNode>> m_consumers;
  uint64_t m_id = 0;
};

// Every node of the benchmark graphs is a pass-through node.
util::Return<std::shared_ptr<IUmeNode>> passNodeSource(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  auto node = std::make_shared<PassNode>();
  if (Ume_ErrorHandle_t s = node->setOpConfig(opConfig, graph)) return {s};
  return {UME_SUCCESS, node};
}

// A backend, context and graph registered as the API entries do it.
struct BenchGraph {
  BenchGraph() {
    setNodeSource(passNodeSource);
    backend = std::make_shared<CpuBackend>();
    backend->initialize(nullptr, 0);
    backendHandle = backendRegistry().insert(backend);
    context = std::make_shared<CpuContext>();
    context->attachBackend(backend);
    contextHandle = contextRegistry().insert(context);
    backend->addContext(contextHandle);
    graph = std::make_shared<CpuGraph>();
    graph->init("bench", contextHandle);
    graphHandle = graphRegistry().insert(graph);
    context->addGraph("bench", graphHandle);
  }
  ~BenchGraph() { backend->free(backendHandle); }

  uint32_t tensor(Ume_TensorType_t type, uint32_t elements) {
    const std::string name = "t" + std::to_string(counter++);
    uint32_t dims[1] = {elements};
    Ume_Tensor_t record{};
    record.version = UME_TENSOR_VERSION_1;
    record.v1.name = name.c_str();
    record.v1.type = type;
    record.v1.dataType = UME_DATATYPE_FLOAT_32;
    record.v1.rank = 1;
    record.v1.dimensions = dims;
    record.v1.memType = UME_TENSORMEMTYPE_RAW;
    auto t = std::make_shared<CpuTensor>();
    t->initGraphTensor(record, graph);
    graph->addTensor(record.v1.id, t);
    if (type == UME_TENSOR_TYPE_NATIVE) nativeBytes += uint64_t{elements} * 4;
    return record.v1.id;
  }
  // A node's record of a tensor: as the graph describes it, since the two
  // must match.
  Ume_Tensor_t recordOf(uint32_t id) const {
    Ume_Tensor_t record{};
    record.version = UME_TENSOR_VERSION_1;
    record.v1.id = id;
    graph->getTensor(id)->getApiTensor(record);
    return record;
  }
  void node(const std::vector<uint32_t>& inputs, uint32_t output) { node(inputs, std::vector<uint32_t>{output}); }
  void node(const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs) {
    std::vector<Ume_Tensor_t> in(inputs.size()), out(outputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) in[i] = recordOf(inputs[i]);
    for (size_t i = 0; i < outputs.size(); ++i) out[i] = recordOf(outputs[i]);
    const std::string name = "n" + std::to_string(counter++);
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1.name = name.c_str();
    config.v1.packageName = "bench";
    config.v1.typeName = "Pass";
    config.v1.numOfInputs = static_cast<uint32_t>(in.size());
    config.v1.inputTensors = in.data();
    config.v1.numOfOutputs = static_cast<uint32_t>(out.size());
    config.v1.outputTensors = out.data();
    if (graph->addNode(config, graphHandle) != UME_SUCCESS) addNodeFailed = true;
    order.push_back({inputs, outputs});
  }
  // Peak of live NATIVE bytes when the nodes run in order and a tensor dies
  // after its last reader (a reference for the plan).
  uint64_t peakLiveBytes() const {
    std::unordered_map<uint32_t, int> readers;
    for (const auto& n : order)
      for (uint32_t id : n.first) ++readers[id];
    std::unordered_map<uint32_t, uint64_t> live;
    uint64_t peak = 0;
    for (const auto& n : order) {
      for (uint32_t id : n.second) {
        auto t = graph->getTensor(id);
        if (t->getType() == UME_TENSOR_TYPE_NATIVE) live[id] = t->getByteSize();
      }
      uint64_t sum = 0;
      for (const auto& e : live) sum += e.second;
      peak = std::max(peak, sum);
      for (uint32_t id : n.first)
        if (--readers[id] == 0) live.erase(id);
    }
    return peak;
  }

  std::shared_ptr<CpuBackend> backend;
  std::shared_ptr<CpuContext> context;
  std::shared_ptr<CpuGraph> graph;
  uint64_t backendHandle = 0, contextHandle = 0, graphHandle = 0;
  uint64_t nativeBytes = 0;
  bool addNodeFailed = false;
  int counter = 0;
  std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> order;
};

void runChain(benchmark::State& state, uint32_t profileLevel) {
  const int nodes = static_cast<int>(state.range(0));
  BenchGraph g;
  const uint32_t in = g.tensor(UME_TENSOR_TYPE_APP_WRITE, 16);
  uint32_t previous = in;
  for (int i = 0; i + 1 < nodes; ++i) {
    const uint32_t next = g.tensor(UME_TENSOR_TYPE_NATIVE, 16);
    g.node({previous}, next);
    previous = next;
  }
  const uint32_t out = g.tensor(UME_TENSOR_TYPE_APP_READ, 16);
  g.node({previous}, out);
  uint64_t profileHandle = 0;
  std::shared_ptr<ume_profile::UmeProfileGeneric> profile;
  if (profileLevel > 0) {
    profile = std::make_shared<ume_profile::UmeProfileGeneric>(profileLevel);
    profileHandle = profileRegistry().insert(profile);
  }
  if (g.addNodeFailed || g.graph->finalize(0, g.graphHandle) != UME_SUCCESS) {
    state.SkipWithError("the graph could not be built and finalized");
    return;
  }
  float input[16] = {}, output[16] = {};
  // Execute checks each record against the graph's tensor, as for a node.
  Ume_Tensor_t inRecord = g.recordOf(in), outRecord = g.recordOf(out);
  inRecord.v1.clientBuf = {input, sizeof input};
  outRecord.v1.clientBuf = {output, sizeof output};
  // The warm-up's status decides whether the loop times runs or refusals.
  if (g.graph->execute(profileHandle, 1, &inRecord, 1, &outRecord) != UME_SUCCESS) {
    state.SkipWithError("the graph's execute failed");
    if (profileHandle != 0) profileRegistry().erase(profileHandle);
    return;
  }
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    if (profile) profile->clear();
    benchmark::DoNotOptimize(g.graph->execute(profileHandle, 1, &inRecord, 1, &outRecord));
  }
  state.counters["allocs_per_execute"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  // Seconds per node, printed with an SI prefix (u = microseconds).
  state.counters["s_per_node"] = benchmark::Counter(static_cast<double>(state.iterations()) * nodes,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (profileHandle != 0) profileRegistry().erase(profileHandle);
}

void BM_ExecuteChainProfilingOff(benchmark::State& state) { runChain(state, 0); }
void BM_ExecuteChainProfilingLevel2(benchmark::State& state) { runChain(state, 2); }
BENCHMARK(BM_ExecuteChainProfilingOff)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteChainProfilingLevel2)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Plan quality: planned pool bytes against the sum of NATIVE bytes and the
// peak of live bytes.
void reportPlan(benchmark::State& state, BenchGraph& g) {
  for (auto _ : state) benchmark::DoNotOptimize(g.graph->nodeCount());
  if (g.addNodeFailed || g.graph->finalize(0, g.graphHandle) != UME_SUCCESS) {
    state.SkipWithError("the graph could not be built and finalized");
    return;
  }
  state.counters["planned_bytes"] = static_cast<double>(g.graph->m_tensorMemMgr->plannedBytes());
  state.counters["native_bytes"] = static_cast<double>(g.nativeBytes);
  state.counters["peak_live_bytes"] = static_cast<double>(g.peakLiveBytes());
}

void BM_PlanChain(benchmark::State& state) {
  BenchGraph g;
  uint32_t previous = g.tensor(UME_TENSOR_TYPE_APP_WRITE, 256);
  const uint32_t sizes[] = {256, 1024, 64, 512, 128, 2048, 32, 256};
  for (uint32_t size : sizes) {
    const uint32_t next = g.tensor(UME_TENSOR_TYPE_NATIVE, size);
    g.node({previous}, next);
    previous = next;
  }
  g.node({previous}, g.tensor(UME_TENSOR_TYPE_APP_READ, 256));
  reportPlan(state, g);
}

void BM_PlanDiamond(benchmark::State& state) {
  BenchGraph g;
  const uint32_t in = g.tensor(UME_TENSOR_TYPE_APP_WRITE, 256);
  const uint32_t top = g.tensor(UME_TENSOR_TYPE_NATIVE, 512);
  g.node({in}, top);
  const uint32_t left = g.tensor(UME_TENSOR_TYPE_NATIVE, 1024);
  g.node({top}, left);
  const uint32_t right = g.tensor(UME_TENSOR_TYPE_NATIVE, 256);
  g.node({top}, right);
  const uint32_t join = g.tensor(UME_TENSOR_TYPE_NATIVE, 512);
  g.node({left, right}, join);
  g.node({join}, g.tensor(UME_TENSOR_TYPE_APP_READ, 512));
  reportPlan(state, g);
}

void BM_PlanSkipConnections(benchmark::State& state) {
  BenchGraph g;
  uint32_t previous = g.tensor(UME_TENSOR_TYPE_APP_WRITE, 256);
  std::vector<uint32_t> skips;
  for (int block = 0; block < 4; ++block) {
    const uint32_t skip = g.tensor(UME_TENSOR_TYPE_NATIVE, 1024);
    g.node({previous}, skip);
    skips.push_back(skip);
    previous = skip;
    for (int i = 0; i < 3; ++i) {
      const uint32_t next = g.tensor(UME_TENSOR_TYPE_NATIVE, 256);
      g.node({previous}, next);
      previous = next;
    }
  }
  // Each skip is read again only at the end.
  for (uint32_t skip : skips) {
    const uint32_t next = g.tensor(UME_TENSOR_TYPE_NATIVE, 256);
    g.node({previous, skip}, next);
    previous = next;
  }
  g.node({previous}, g.tensor(UME_TENSOR_TYPE_APP_READ, 256));
  reportPlan(state, g);
}

// Small tensors that stay live to the end beside a 1 MiB one that lives
// for two nodes at a time: the pool needs one large block.
void BM_PlanLargeBesideSmall(benchmark::State& state) {
  constexpr uint32_t kSmall = 256, kLarge = 262144;  // 1 KiB and 1 MiB of floats
  BenchGraph g;
  uint32_t previous = g.tensor(UME_TENSOR_TYPE_APP_WRITE, kSmall);
  std::vector<uint32_t> smalls;
  for (int64_t round = 0; round < state.range(0); ++round) {
    const uint32_t large = g.tensor(UME_TENSOR_TYPE_NATIVE, kLarge);
    g.node({previous}, large);
    previous = g.tensor(UME_TENSOR_TYPE_NATIVE, kSmall);
    g.node({large}, previous);
    smalls.push_back(previous);
  }
  g.node(smalls, g.tensor(UME_TENSOR_TYPE_APP_READ, kSmall));
  reportPlan(state, g);
}

// `nodes` nodes joining one to six tensors (mostly recent ones, some far
// back) into one to three of `elements` << 0 to sizeSteps - 1 floats; about
// one output in ten is never read, the others not read otherwise are joined
// at the end.
void addRandomDag(BenchGraph& g, uint32_t seed, int nodes, uint32_t elements, size_t sizeSteps) {
  std::mt19937 random(seed);
  const auto below = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<uint32_t> readable = {g.tensor(UME_TENSOR_TYPE_APP_WRITE, 256)};
  std::unordered_map<uint32_t, bool> read;
  for (int n = 0; n < nodes; ++n) {
    std::vector<uint32_t> inputs, outputs;
    const size_t count = below(8) == 0 ? 4 + below(3) : 1 + below(2);
    for (size_t k = 0; k < count; ++k) {
      const size_t recent = readable.size() - 1 - below(std::min<size_t>(4, readable.size()));
      inputs.push_back(readable[below(10) < 3 ? below(readable.size()) : recent]);
      read[inputs.back()] = true;
    }
    const size_t made = below(8) == 0 ? 3 : 1 + below(2);
    for (size_t j = 0; j < made; ++j) {
      // Spread evenly over the powers of two.
      outputs.push_back(g.tensor(UME_TENSOR_TYPE_NATIVE, (elements << below(sizeSteps)) + 4 * below(16)));
      if (below(10) == 0) {
        read[outputs.back()] = true;  // never read, not joined either
      } else {
        readable.push_back(outputs.back());
      }
    }
    g.node(inputs, outputs);
  }
  std::vector<uint32_t> last;
  for (uint32_t id : readable) {
    if (!read[id]) last.push_back(id);
  }
  g.node(last, g.tensor(UME_TENSOR_TYPE_APP_READ, 256));
}

// 150 nodes of 1 KiB to 2 MiB tensors; the argument is the seed.
void BM_PlanRandomDag(benchmark::State& state) {
  BenchGraph g;
  addRandomDag(g, static_cast<uint32_t>(state.range(0)), 150, 256, 12);
  reportPlan(state, g);
}

// Finalize's time per node as random graphs of 64 B to 128 KiB tensors
// grow: planning their pool stays about as cheap per node at every size.
void BM_FinalizeRandomDag(benchmark::State& state) {
  const auto nodes = static_cast<int>(state.range(0));
  BenchGraph g;
  addRandomDag(g, 1, nodes, 16, 12);
  for (auto _ : state) benchmark::DoNotOptimize(g.graph->nodeCount());
  const auto start = std::chrono::steady_clock::now();
  if (g.addNodeFailed || g.graph->finalize(0, g.graphHandle) != UME_SUCCESS) {
    state.SkipWithError("the graph could not be built and finalized");
    return;
  }
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["finalize_us_per_node"] = micros / nodes;
  state.counters["planned_bytes"] = static_cast<double>(g.graph->m_tensorMemMgr->plannedBytes());
  state.counters["native_bytes"] = static_cast<double>(g.nativeBytes);
}

BENCHMARK(BM_PlanChain)->Iterations(1);
BENCHMARK(BM_PlanDiamond)->Iterations(1);
BENCHMARK(BM_PlanSkipConnections)->Iterations(1);
BENCHMARK(BM_PlanLargeBesideSmall)->Arg(16)->Iterations(1);
BENCHMARK(BM_PlanRandomDag)->DenseRange(1, 8)->Iterations(1);
BENCHMARK(BM_FinalizeRandomDag)->Arg(1000)->Arg(4000)->Arg(16000)->Iterations(1);

}  // namespace
}  // namespace ume::cpu
