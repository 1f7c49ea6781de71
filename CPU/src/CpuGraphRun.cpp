// Finalize (prepare and plan every node) and execute (bind the application's
// buffers and run every node once, in order).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#include <pthreadpool.h>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CacheSize.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/GraphFusion.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/PoolCrowding.hpp"
#include "CPU/src/Prefetch.hpp"
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

constexpr uint32_t kProfileLevelGraph = 1;
constexpr uint32_t kProfileLevelNode = 2;
constexpr uint8_t kPerfModeRun = 1;
constexpr uint64_t kPerfModeRunValue = 20000;
constexpr uint8_t kPerfModeRelease = 0;

// Lines for log handle 0 name no logger; their arguments (node names) are
// only built when a logger could take them.
bool nullHandleLogs(uint32_t level) { return log::mayAdmit(0, level); }

// The listed tensor of that id, or null; the list keeps it alive (no
// reference count is taken per binding).
CpuTensor* findById(const std::vector<std::shared_ptr<CpuTensor>>& list, uint32_t id) {
  for (const auto& tensor : list) {
    if (tensor->getId() == id) return tensor.get();
  }
  return nullptr;
}

// A tensor record's lines at most that a node's records are fetched ahead
// by: those of a node of many tensors are read in order, which the
// processor fetches ahead by itself.
constexpr size_t kRecordBytesAhead = 4 * sizeof(Ume_Tensor_t);
// The tensors of a node fetched ahead.
constexpr uint32_t kTensorsAhead = 4;

// A large graph's nodes are not in the cache: what finalize reads of the
// next ones is fetched while this one is worked on, each from what was
// fetched the node before: the object of the node three places on, the
// records of the one two places on, the tensors of the next. Hints only:
// what fusion changes later is read where it then is.
void fetchAhead(const std::vector<std::shared_ptr<IUmeNode>>& nodes, const TensorIndex& tensors, size_t position) {
  if (position + 3 < nodes.size()) prefetchBytes(nodes[position + 3].get(), kNodeObjectBytes);
  if (position + 2 < nodes.size() && nodes[position + 2]) {
    if (const NodeOpConfig* config = nodes[position + 2]->getOpConfig()) {
      prefetchBytes(config->inputTensors,
                    std::min<size_t>(config->numOfInputs * sizeof(Ume_Tensor_t), kRecordBytesAhead));
      prefetchBytes(config->outputTensors,
                    std::min<size_t>(config->numOfOutputs * sizeof(Ume_Tensor_t), kRecordBytesAhead));
    }
  }
  if (position + 1 < nodes.size() && nodes[position + 1]) {
    if (const NodeOpConfig* config = nodes[position + 1]->getOpConfig()) {
      for (uint32_t i = 0; config->inputTensors != nullptr && i < std::min(config->numOfInputs, kTensorsAhead); ++i) {
        prefetchBytes(tensors.find(recordId(config->inputTensors[i])), kTensorHeadBytes);
      }
      for (uint32_t i = 0; config->outputTensors != nullptr && i < std::min(config->numOfOutputs, kTensorsAhead); ++i) {
        prefetchBytes(tensors.find(recordId(config->outputTensors[i])), kTensorHeadBytes);
      }
    }
  }
}

// Holds the performance mode for the duration of a run, released on every
// path.
class PerfModeScope {
public:
  PerfModeScope() { (void)m_perf.setPerfMode(kPerfModeRun, &kPerfModeRunValue); }
  ~PerfModeScope() {
    const uint64_t released = 0;
    (void)m_perf.setPerfMode(kPerfModeRelease, &released);
  }
  PerfModeScope(const PerfModeScope&) = delete;
  PerfModeScope& operator=(const PerfModeScope&) = delete;

private:
  core::CpuPerfInfrastructure m_perf;
};

// The graph running nodes on this thread (see runningOnThisThread).
// Trivially destructible, so it keeps no library mapped past an unload.
thread_local CpuGraph* t_runningGraph = nullptr;

// Marks a graph as running on this thread for a scope; the one it replaces
// (a graph run from inside a node's execute) is restored after.
class RunningGraphScope {
public:
  explicit RunningGraphScope(CpuGraph* graph) : m_previous(t_runningGraph) { t_runningGraph = graph; }
  ~RunningGraphScope() { t_runningGraph = m_previous; }
  RunningGraphScope(const RunningGraphScope&) = delete;
  RunningGraphScope& operator=(const RunningGraphScope&) = delete;

private:
  CpuGraph* m_previous;
};

// Whether [buffer, buffer + size) shares a byte with an output record's
// buffer.
bool overlapsAnOutput(const void* buffer, uint64_t size, uint32_t numOutputs, const Ume_Tensor_t* outputs) {
  const auto begin = reinterpret_cast<uintptr_t>(buffer);
  for (uint32_t i = 0; outputs != nullptr && i < numOutputs; ++i) {
    const Ume_Tensor_t& output = outputs[i];
    if (output.version != UME_TENSOR_VERSION_1 || output.v1.clientBuf.data == nullptr) continue;
    const auto outBegin = reinterpret_cast<uintptr_t>(output.v1.clientBuf.data);
    if (begin < outBegin + output.v1.clientBuf.dataSize && outBegin < begin + size) return true;
  }
  return false;
}

std::unordered_set<uint32_t> idsOf(const std::vector<std::shared_ptr<CpuTensor>>& list) {
  std::unordered_set<uint32_t> ids;
  for (const auto& tensor : list) ids.insert(tensor->getId());
  return ids;
}

}  // namespace

CpuGraph* CpuGraph::runningOnThisThread() { return t_runningGraph; }

void CpuGraph::closePoolSeries() {
  if (!m_poolSeriesOpen) return;
  m_poolSeriesOpen = false;
  (void)m_poolWatch.afterPoolNodes(m_threadPool.get());
}

CpuGraph* CpuGraph::forRun(Ume_GraphHandle_t handle, std::shared_ptr<CpuGraph>& held) {
  CpuGraph* running = t_runningGraph;
  if (running != nullptr && handleOf(running) == handle) return running;
  held = lookupGraph(handle);
  return held.get();
}

class CpuGraph::BindingPlanner {
public:
  explicit BindingPlanner(CpuGraph& graph)
      : m_graph(graph), m_inputIds(idsOf(graph.m_inputTensors)), m_outputIds(idsOf(graph.m_outputTensors)) {
    m_graph.m_inPlaceInputIds.clear();
    m_graph.m_wholeWrittenOutputs.clear();
  }

  // The node at that position of the list, once.
  void add(size_t position, IUmeNode& node) {
    if (m_unknownNode) return;
    const NodeOpConfig* config = node.getOpConfig();
    // A node whose tensors are unknown could read or write anything.
    if (config == nullptr) {
      m_unknownNode = true;
      return;
    }
    // An op package's node gets the tensor's pointer and might write it.
    if (node.getPackageName() != UME_OP_PACKAGE_NAME_BUILTIN) {
      for (uint32_t i = 0; i < config->numOfInputs; ++i) {
        const uint32_t id = recordId(config->inputTensors[i]);
        if (m_inputIds.count(id) != 0) m_copiedInputs.insert(id);
      }
    }
    for (uint32_t i = 0; i < config->numOfOutputs; ++i) {
      const uint32_t id = recordId(config->outputTensors[i]);
      // Only the graph's outputs are bound: the sets stay as small as they.
      if (m_outputIds.count(id) == 0) continue;
      if (node.writesWholeOutputs() && m_graph.m_wholeWrittenOutputs.count(id) == 0) {
        m_graph.m_wholeWrittenOutputs.emplace(id, position);
      } else {
        m_partlyWritten.insert(id);
      }
    }
  }

  // After every node of the list was added.
  void finish() {
    if (m_unknownNode) {
      m_graph.m_wholeWrittenOutputs.clear();
      return;
    }
    for (uint32_t id : m_partlyWritten) m_graph.m_wholeWrittenOutputs.erase(id);
    for (const auto& tensor : m_graph.m_inputTensors) {
      if (m_copiedInputs.count(tensor->getId()) == 0) m_graph.m_inPlaceInputIds.push_back(tensor->getId());
    }
  }

private:
  CpuGraph& m_graph;
  const std::unordered_set<uint32_t> m_inputIds;
  const std::unordered_set<uint32_t> m_outputIds;
  std::unordered_set<uint32_t> m_copiedInputs;
  std::unordered_set<uint32_t> m_partlyWritten;
  bool m_unknownNode = false;
};

Ume_ErrorHandle_t CpuGraph::finalize(uint64_t profileHandle, Ume_GraphHandle_t graph) {
  Hold hold;
  const Ume_ErrorHandle_t held = holdForStep(hold, "changed");
  if (held != UME_SUCCESS) return held;
  if (m_released) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if (m_finalizeBroken) {
    logError("Graph %s ran out of memory in an earlier finalize and cannot be finalized", m_name.c_str());
    return UME_GRAPH_ERROR_FINALIZE_FAILED;
  }
  try {
    return finalizeLocked(profileHandle, graph);
  } catch (...) {
    m_finalized = false;
    m_finalizeBroken = true;
    throw;
  }
}

Ume_ErrorHandle_t CpuGraph::finalizeLocked(uint64_t profileHandle, Ume_GraphHandle_t graph) {
  log::logMessage(logHandle(), UME_LOG_LEVEL_INFO, "CpuGraph::%s", "ume::cpu::CpuGraph::finalize");
  auto timer = makeScopedMetrics(profileHandle, kProfileLevelGraph, "GRAPH_FINALIZE", kEventGraphFinalize,
                                 kProfileSource, ume_profile::kUnitMicroseconds);
  if (m_nodes.empty()) {
    logError("Graph cannot contain zero nodes");
    return UME_GRAPH_ERROR_FINALIZE_FAILED;
  }
  // Blocks in a pool: an earlier finalize planned the graph. Planning again
  // would stack a second plan on the first and leave neither usable; the
  // graph keeps the plan it has, and still runs when that plan covers
  // every node.
  if ((m_tensorMemMgr && !m_tensorMemMgr->blocks().empty()) || (m_kernelMemMgr && !m_kernelMemMgr->blocks().empty())) {
    logError("Graph %s is planned already: finalized again, it keeps its plan", m_name.c_str());
    return UME_GRAPH_ERROR_FINALIZE_FAILED;
  }
  std::optional<FinalizeFusion> fusion;
  if (m_customMode != UME_CPU_GRAPH_MODE_NODE_CALLBACK) fusion.emplace(*this, graph);
  // A manager of an earlier plan that pooled nothing keeps the NATIVE
  // counts that plan was made with (see connectNode): tensors added since
  // would find no block at execute, so the graph is planned afresh.
  if (m_tensorMemMgr) m_tensorMemMgr->deallocateAll();
  m_tensorMemMgr = std::make_shared<NativeMemoryManager>(&m_nativeConsumers);
  if (!m_kernelMemMgr) m_kernelMemMgr = std::make_shared<NativeMemoryManager>();

  m_finalized = false;
  Ume_ErrorHandle_t result = UME_SUCCESS;
  BindingPlanner bindings(*this);
  // The run plans are made as each node is prepared, while it and its
  // tensors are in the cache: a pass of their own over a large graph after
  // the loop would fetch them all from memory again.
  m_arming.begin(m_nodes.size(), m_nativeConsumers);
  m_prefetch.begin(m_nodes.size());
  m_program.begin(m_nodes.size());
  // The node's tensors, inputs then outputs, found once for the plans.
  std::vector<CpuTensor*> tensors;
  // A node's place in the list once the places of fused activations are
  // dropped.
  size_t place = 0;
  size_t position = 0;
  for (; position < m_nodes.size(); ++position) {
    fetchAhead(m_nodes, m_tensorIndex, position);
    if (fusion) fusion->fetchAhead(position);
    if (fusion) fusion->fuseAt(position);
    if (!m_nodes[position]) continue;  // fused into its producer
    const std::shared_ptr<IUmeNode>& node = m_nodes[position];
    if (nullHandleLogs(UME_LOG_LEVEL_VERBOSE)) {
      log::logMessage(0, UME_LOG_LEVEL_VERBOSE, "CpuGraph::%s Node-Type : %s", "ume::cpu::CpuGraph::finalize",
                      node->getName().c_str());
    }
    std::shared_ptr<ume_profile::ScopedMetrics> nodeTimer;
    if (timer) {
      nodeTimer = makeScopedSubMetrics(timer, profileHandle, kProfileLevelNode, "", node->getName().c_str(), kEventNode,
                                       kProfileSource, ume_profile::kUnitMicroseconds);
    }
    const Ume_ErrorHandle_t status = node->prepare();
    if (status != UME_SUCCESS) {
      result = status;
      break;
    }
    const NodeOpConfig& config = *node->getOpConfig();
    tensors.clear();
    findNodeTensors(config.inputTensors, config.numOfInputs, tensors);
    findNodeTensors(config.outputTensors, config.numOfOutputs, tensors);
    (void)m_tensorMemMgr->planTensorMemory(config, *this, tensors.data());
    m_arming.addNode(&config, tensors.data());
    m_prefetch.addNode(*node, tensors.data(), tensors.size());
    m_program.addNode(*node, config, tensors.data());
    bindings.add(place++, *node);
  }
  // After a node that failed to prepare, the rest are still fused and count
  // for the bindings.
  if (position < m_nodes.size()) {
    bindings.add(place++, *m_nodes[position]);
    for (++position; position < m_nodes.size(); ++position) {
      if (fusion) fusion->fuseAt(position);
      if (m_nodes[position]) bindings.add(place++, *m_nodes[position]);
    }
  }
  if (fusion) fusion->closeGaps();
  if (!m_tensorMemMgr->allocateTensorBlocks() || !m_kernelMemMgr->allocateKernelBlocks()) {
    result = UME_GRAPH_ERROR_FINALIZE_FAILED;
  }
  bindings.finish();
  if (result == UME_SUCCESS) {
    m_arming.finish([this](uint32_t id) { return findTensor(id); });
    m_prefetch.finish(midLevelCacheBytes());
    m_program.finish(m_nativeConsumers, *m_tensorMemMgr);
  } else {
    m_arming.clear();
    m_prefetch.clear();
    m_program.clear();
  }
  m_finalized = result == UME_SUCCESS;
  return result;
}

void CpuGraph::findNodeTensors(const Ume_Tensor_t* records, uint32_t count, std::vector<CpuTensor*>& found) const {
  const size_t first = found.size();
  found.resize(first + count, nullptr);
  if (m_context) m_context->findTensors(records, count, found.data() + first);
  for (uint32_t i = 0; i < count; ++i) {
    if (found[first + i] != nullptr) continue;
    found[first + i] = m_tensorIndex.find(recordId(records[i]));
  }
}

void CpuGraph::clearUnwrittenOutputs(size_t failed) {
  for (const auto& [id, producer] : m_wholeWrittenOutputs) {
    if (producer < failed) continue;
    CpuTensor* tensor = findById(m_outputTensors, id);
    if (tensor && tensor->getData() != nullptr) std::memset(tensor->getData(), 0, tensor->getByteSize());
  }
}

Ume_ErrorHandle_t CpuGraph::setInputs(uint32_t count, const Ume_Tensor_t* records, uint32_t numOutputs,
                                      const Ume_Tensor_t* outputs) {
  if (count != m_inputTensors.size()) {
    logError("Expected number of inputs for Graph is %d instead %d provided", static_cast<int>(m_inputTensors.size()),
             static_cast<int>(count));
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  if (count > 0 && records == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i) {
    const Ume_Tensor_t& record = records[i];
    const bool v1 = record.version == UME_TENSOR_VERSION_1;
    if (v1 && (record.v1.type == UME_TENSOR_TYPE_STATIC || record.v1.type == UME_TENSOR_TYPE_NULL)) {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
    const void* buffer = v1 ? record.v1.clientBuf.data : nullptr;
    if (buffer == nullptr) return UME_GRAPH_ERROR_INVALID_TENSOR;
    const uint32_t id = recordId(record);
    CpuTensor* tensor = findById(m_inputTensors, id);
    if (!tensor) {
      logError("Input Tensor with ID %u not registered with the Backend", id);
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
    // The whole tensor is copied from the buffer: it must hold that much.
    if (record.v1.clientBuf.dataSize < tensor->getByteSize()) {
      logError("Input Tensor with ID %u: buffer of %u bytes is smaller than the tensor's %llu bytes", id,
               record.v1.clientBuf.dataSize, static_cast<unsigned long long>(tensor->getByteSize()));
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
    // A buffer only built-in nodes read, with the slack they may read past
    // its end, needs no copy, unless an output is written over it.
    const bool inPlace = record.v1.clientBuf.dataSize - tensor->getByteSize() >= kInputSlackBytes &&
                         std::find(m_inPlaceInputIds.begin(), m_inPlaceInputIds.end(), id) != m_inPlaceInputIds.end() &&
                         !overlapsAnOutput(buffer, record.v1.clientBuf.dataSize, numOutputs, outputs);
    UME_API_ENSURE_STATUS(inPlace ? tensor->readInPlace(buffer) : tensor->copyDataIn(buffer),
                          "status == UME_GRAPH_NO_ERROR");
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuGraph::setOutputs(uint32_t count, const Ume_Tensor_t* records) {
  if (count != m_outputTensors.size()) {
    logError("Expected number of outputs for Graph is %d instead %d provided", static_cast<int>(m_outputTensors.size()),
             static_cast<int>(count));
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  if (count > 0 && records == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < count; ++i) {
    const Ume_Tensor_t& record = records[i];
    const uint32_t id = recordId(record);
    CpuTensor* tensor = findById(m_outputTensors, id);
    if (!tensor) {
      logError("Output Tensor with ID %u not registered", id);
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
    const bool v1 = record.version == UME_TENSOR_VERSION_1;
    void* data = v1 ? record.v1.clientBuf.data : nullptr;
    const uint32_t dataSize = v1 ? record.v1.clientBuf.dataSize : 0;
    // Kernels write the whole tensor into the buffer: it must hold that much.
    if (data != nullptr && dataSize < tensor->getByteSize()) {
      logError("Output Tensor with ID %u: buffer of %u bytes is smaller than the tensor's %llu bytes", id, dataSize,
               static_cast<unsigned long long>(tensor->getByteSize()));
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
    // An APP_READWRITE tensor some node reads is bound as an input too: the
    // nodes read it where they write it, from this buffer, which takes the
    // input's values (bound first, into the tensor's own copy or a buffer
    // apart from every output). The input buffer is never written.
    const void* inputValues = nullptr;
    if (tensor->getType() == UME_TENSOR_TYPE_APP_READWRITE && findById(m_inputTensors, id) != nullptr) {
      inputValues = tensor->getData();
    }
    if (data != nullptr) {
      // Cleared where no run writes: past the tensor always, and the tensor
      // itself unless its producer writes it whole (a failed run clears it
      // then, see clearUnwrittenOutputs) or it holds the input's values.
      const bool filled = inputValues != nullptr || m_wholeWrittenOutputs.count(id) != 0;
      const uint64_t written = filled ? tensor->getByteSize() : 0;
      if (dataSize > written) std::memset(static_cast<char*>(data) + written, 0, dataSize - written);
      if (inputValues != nullptr && inputValues != data) std::memcpy(data, inputValues, tensor->getByteSize());
    }
    UME_API_ENSURE_STATUS(tensor->setDataPointer(data), "status == UME_GRAPH_NO_ERROR");
  }
  return UME_SUCCESS;
}

bool CpuGraph::logsTensorLines() const {
  if (!log::anyLoggerMayAdmit(UME_LOG_LEVEL_DEBUG)) return false;
  const std::shared_ptr<log::Logger> logger = log::lookupLogger(logHandle());
  return logger && logger->admits(UME_LOG_LEVEL_DEBUG);
}

void CpuGraph::logExecuteLine() const {
  // The owner chain is only walked when a logger could take the line.
  if (log::anyLoggerMayAdmit(UME_LOG_LEVEL_INFO)) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_INFO, "CpuGraph::%s", "ume::cpu::CpuGraph::execute");
  }
}

Ume_ErrorHandle_t CpuGraph::execute(uint64_t profileHandle) {
  logExecuteLine();
  Hold hold;
  const Ume_ErrorHandle_t held = holdForStep(hold, "executed");
  if (held != UME_SUCCESS) return held;
  if (m_released) return UME_GRAPH_ERROR_INVALID_HANDLE;
  return runNodes(profileHandle);
}

Ume_ErrorHandle_t CpuGraph::execute(uint64_t profileHandle, uint32_t numInputs, const Ume_Tensor_t* inputs,
                                    uint32_t numOutputs, const Ume_Tensor_t* outputs) {
  Hold hold;
  Ume_ErrorHandle_t status = holdForStep(hold, "executed");
  if (status != UME_SUCCESS) return status;
  // Looked up before its context was freed: nothing is left to run.
  if (m_released) {
    logError("Graph %s was freed with its context", m_name.c_str());
    return UME_GRAPH_ERROR_INVALID_HANDLE;
  }
  status = checkBindings(numInputs, inputs, numOutputs, outputs);
  if (status != UME_SUCCESS) return status;
  status = setInputs(numInputs, inputs, numOutputs, outputs);
  if (status != UME_SUCCESS) return status;
  status = setOutputs(numOutputs, outputs);
  if (status != UME_SUCCESS) return status;
  // Logged once the buffers are bound: a refused binding never starts a run.
  logExecuteLine();
  size_t failed = 0;
  status = runNodes(profileHandle, &failed);
  if (status != UME_SUCCESS) clearUnwrittenOutputs(failed);
  return status;
}

Ume_ErrorHandle_t CpuGraph::runNodes(uint64_t profileHandle, size_t* failedNode) {
  auto timer = makeScopedMetrics(profileHandle, kProfileLevelGraph, "GRAPH_EXECUTE", kEventGraphExecute, kProfileSource,
                                 ume_profile::kUnitMicroseconds);
  // The program with fixed blocks runs the plain nodes without their
  // framing: only when nothing watches the nodes one by one (node times, a
  // node callback, the lines logged per tensor).
  const bool program =
      !timer && m_program.ready(m_nodes.size()) && !wantsNodeCallback() && !logsTensorLines() && m_program.bind();
  // Every NATIVE tensor starts without memory: one left pointing at a block
  // by an earlier failed run would share that block with another tensor.
  // Armed before the first node that names it, when the plan covers the
  // nodes; all here otherwise. The program arms the tensors of the nodes it
  // leaves their execute, with their fixed blocks; the plain nodes' tensors
  // it never touches.
  const bool armPerNode = m_arming.covers(m_nodes.size());
  const bool prefetch = armPerNode && m_prefetch.active();
  // Whether the node at a position runs its execute, and on the pool.
  const auto runsOnPool = [&](size_t position) {
    return !(program && m_program.isPlain(position)) && m_nodes[position]->runsOnGraphThreadPool();
  };
  // What the node steps ahead read, fetched unless a plain step is there.
  const auto fetchNodeAhead = [&](size_t position) {
    const size_t ahead = position + RunPrefetchPlan::kNodesAhead;
    if (prefetch && (!program || (ahead < m_nodes.size() && !m_program.isPlain(ahead)))) {
      m_prefetch.fetchAhead(position);
    }
  };
  if (prefetch && !program) m_prefetch.fetchFirst();
  if (armPerNode && !program) {
    m_arming.armAtStart();
  } else if (!program) {
    for (const auto& [id, count] : m_nativeConsumers) {
      if (std::shared_ptr<CpuTensor> tensor = getTensor(id)) {
        tensor->setConsumerCount(static_cast<int32_t>(count));
        tensor->clearDataPointer();
      }
    }
  }
  if (m_tensorMemMgr) m_tensorMemMgr->reset();
  if (m_kernelMemMgr) m_kernelMemMgr->reset();

  Ume_ErrorHandle_t result = UME_SUCCESS;
  {
    PerfModeScope perfMode;
    RunningGraphScope running(this);
    // The own pool waits for no worker the scheduler has not run: only the
    // system pool's runs count in the crowding and send workers to sleep.
    PoolCrowding& crowding = PoolCrowding::process();
    const size_t poolThreads = pthreadpool_get_threads_count(m_threadPool.get());
    std::optional<PoolCrowding::Claim> claim;
    if (m_systemPool) claim.emplace(crowding, poolThreads);
    m_nodesOnCaller = false;
    for (size_t position = 0; position < m_nodes.size(); ++position) {
      if (program && m_program.isPlain(position)) {
        fetchNodeAhead(position);
        m_program.fetchAhead(position);
        m_program.runPlain(position);
        continue;
      }
      const std::shared_ptr<IUmeNode>& node = m_nodes[position];
      if (nullHandleLogs(UME_LOG_LEVEL_VERBOSE)) {
        log::logMessage(0, UME_LOG_LEVEL_VERBOSE, "CpuGraph::%s Node-Type : %s", "ume::cpu::CpuGraph::execute",
                        node->getTypeName().c_str());
      }
      const bool onPool = node->runsOnGraphThreadPool();
      // Once crowded, the rest of the run stays on this thread: switching
      // back and forth would wake and stop the workers each time.
      if (m_systemPool && onPool && !m_nodesOnCaller && crowding.crowded(m_processors)) {
        m_nodesOnCaller = true;
        closePoolSeries();
      }
      if (m_systemPool && onPool && !m_nodesOnCaller && !m_poolSeriesOpen) {
        m_poolWatch.beforePoolNodes(m_threadPool.get());
        m_poolSeriesOpen = true;
      }
      std::shared_ptr<ume_profile::ScopedMetrics> nodeTimer;
      if (timer) {
        nodeTimer = makeScopedSubMetrics(timer, profileHandle, kProfileLevelNode, "", node->getName().c_str(),
                                         kEventNode, kProfileSource, ume_profile::kUnitMicroseconds);
      }
      if (program) {
        m_program.armBefore(position);
        m_program.fetchAhead(position);
      } else if (armPerNode) {
        m_arming.armBefore(position);
      }
      fetchNodeAhead(position);
      result = node->execute();
      nodeTimer.reset();
      if (result != UME_SUCCESS) {
        if (failedNode != nullptr) *failedNode = position;
        break;
      }
      // The pool's workers may poll for the next XNNPACK run: not beside
      // the backend's own workers. After the last node the next to run is
      // the first, at the next execute (the pool is the graph's own).
      const size_t next = position + 1 < m_nodes.size() ? position + 1 : 0;
      if (onPool && !runsOnPool(next)) closePoolSeries();
    }
    // Left polling for this graph's next execute only while no other
    // graph's execute wants the processors.
    if (m_systemPool && crowding.othersCounted(poolThreads)) closePoolSeries();
    m_nodesOnCaller = false;
  }
  timer.reset();
  return result;
}

}  // namespace ume::cpu
