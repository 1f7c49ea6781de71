/*
 * The CPU graph's lifetime and bookkeeping: it is built with a thread pool capped by the processor
 * count and with XNNPACK set up, then bound to a name and context, configured, given tensors, and
 * finally released. Tensor lookups try the context first, then the graph's own map or index. Steps
 * that change or free the graph take its mutex through Hold, which records the holding thread in
 * m_holder and bumps a thread-local count, so a call back into the API from a callback can be
 * recognised. holdForStep waits for the mutex normally but only tries it from inside a callback,
 * and release refuses on a thread that already holds it.
 */
#include "CPU/src/CpuGraph.hpp"

#include <algorithm>
#include <cstdarg>
#include <new>

#include <pthreadpool.h>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/NodeFactory.hpp"
#include "CPU/src/PoolBinding.hpp"
#include "CPU/src/XnnpackSetup.hpp"
#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {
constexpr size_t kGraphPoolThreads = 4;

// Graph mutexes this thread holds through a Hold. Trivially destructible,
// so it keeps no library mapped past an unload.
thread_local unsigned t_graphsHeld = 0;

// No more threads than the processors the process may run on, read as the
// backend's own workers read them: a pool larger than that makes every
// XNNPACK operator wait for threads that take turns on the processors.
size_t graphPoolThreads(size_t processors) {
  // Zero means the count is unknown and gives the full 4; otherwise the smaller wins, e.g. 2
  // processors give 2 threads and 8 give 4.
  return processors == 0 ? kGraphPoolThreads : std::min(kGraphPoolThreads, processors);
}
}  // namespace

CpuGraph::CpuGraph() : CpuGraph(cluster::processProcessors().size()) {}

CpuGraph::CpuGraph(size_t processors)
    : m_threadPool(pthreadpool_create(graphPoolThreads(processors)), pthreadpool_destroy),
      m_systemPool(boundPool() == BoundPool::System),
      m_nodeFactory(std::make_shared<NodeFactory>()),
      m_processors(processors) {
  // A graph whose XNNPACK nodes could never be made is not handed out: the
  // graph-create entry answers UME_COMMON_ERROR_MEM_ALLOC instead.
  if (!initializeXnnpack()) throw std::bad_alloc();
}

// While m_nodesOnCaller is set, null is returned so XNNPACK nodes run on the calling thread alone.
pthreadpool* CpuGraph::nodePool() const { return m_nodesOnCaller ? nullptr : m_threadPool.get(); }

CpuGraph::~CpuGraph() = default;

Ume_ErrorHandle_t CpuGraph::init(std::string name, Ume_ContextHandle_t context) {
  m_name = std::move(name);
  m_context = lookupContext(context);
  createExternalCpuBackendContext(m_externalContext);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuGraph::setConfig(const UmeGraph_Config_t** config) {
  // Only the first entry is read; a null list or a null first entry leaves every setting as it
  // was.
  if (config == nullptr || config[0] == nullptr) return UME_SUCCESS;
  const UmeGraph_Config_t& first = *config[0];
  switch (first.option) {
    // Mode, user data and callback are replaced together from one custom record.
    case UME_GRAPH_CONFIG_OPTION_CUSTOM: {
      const auto* custom = static_cast<const UmeCpuGraph_CustomConfig_t*>(first.customConfig);
      if (custom == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      m_customMode = custom->mode;
      m_callbackData = custom->userData;
      m_nodeCallback = custom->nodeCallback;
      return UME_SUCCESS;
    }
    case UME_GRAPH_CONFIG_OPTION_CONTINUOUS_PROFILING_HANDLE:
    case UME_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE:
    case UME_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS: return UME_COMMON_ERROR_NOT_SUPPORTED;
    // Any other option is accepted without effect.
    default: return UME_SUCCESS;
  }
}

Ume_ErrorHandle_t CpuGraph::addTensor(uint32_t tensorId, std::shared_ptr<CpuTensor> tensor) {
  Hold hold;
  const Ume_ErrorHandle_t held = holdForStep(hold, "changed");
  if (held != UME_SUCCESS) return held;
  // After release no tensor is taken, so nothing is indexed into cleared maps.
  if (m_released) return UME_TENSOR_ERROR_INVALID_HANDLE;
  // Room first: once the map holds the tensor, indexing it cannot fail.
  m_tensorIndex.reserve(m_tensorIndex.size() + 1);
  // Taken before the move, since tensor is empty once it has been moved into the map.
  CpuTensor* indexed = tensor.get();
  // A duplicate id is refused with the first tensor kept and the index untouched.
  if (!m_tensors.emplace(tensorId, std::move(tensor)).second) return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  m_tensorIndex.add(tensorId, indexed);
  return UME_SUCCESS;
}

std::shared_ptr<CpuTensor> CpuGraph::getTensor(uint32_t tensorId) const {
  if (m_context) {
    // A context tensor shadows a graph tensor with the same id.
    if (std::shared_ptr<CpuTensor> tensor = m_context->getTensor(tensorId)) return tensor;
  }
  auto it = m_tensors.find(tensorId);
  return it == m_tensors.end() ? nullptr : it->second;
}

CpuTensor* CpuGraph::findTensor(uint32_t tensorId) const {
  if (m_context) {
    if (std::shared_ptr<CpuTensor> tensor = m_context->getTensor(tensorId)) return tensor.get();
  }
  return m_tensorIndex.find(tensorId);
}

Ume_ErrorHandle_t CpuGraph::invokeNodeCallback(const Ume_OpConfig_t* opConfig) {
  // Without node-callback mode or without a callback set, the call is a success that does nothing.
  if (m_customMode != UME_CPU_GRAPH_MODE_NODE_CALLBACK || m_nodeCallback == nullptr) return UME_SUCCESS;
  return m_nodeCallback(opConfig, m_callbackData);
}

CpuGraph::Hold::Hold(CpuGraph& graph, std::unique_lock<std::mutex> lock) : m_graph(&graph), m_lock(std::move(lock)) {
  // An empty lock (a failed try) marks no holder and counts nothing.
  if (!m_lock.owns_lock()) return;
  graph.m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Counted per thread rather than per graph, so anyHeldOnThisThread sees a hold on any graph.
  ++t_graphsHeld;
}

// The moved-from lock no longer owns the mutex, so its reset does nothing and the holder mark and
// count pass over unchanged.
CpuGraph::Hold::Hold(Hold&& other) noexcept : m_graph(other.m_graph), m_lock(std::move(other.m_lock)) {}

CpuGraph::Hold& CpuGraph::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Lets go of whatever this Hold held before taking over the other's lock.
    reset();
    m_graph = other.m_graph;
    m_lock = std::move(other.m_lock);
  }
  return *this;
}

void CpuGraph::Hold::reset() {
  if (!m_lock.owns_lock()) return;
  // Cleared before unlocking so it cannot overwrite the id of the next thread to take the mutex.
  m_graph->m_holder.store(std::thread::id(), std::memory_order_relaxed);
  --t_graphsHeld;
  m_lock.unlock();
}

CpuGraph::Hold CpuGraph::Hold::wait(CpuGraph& graph) {
  return Hold(graph, std::unique_lock<std::mutex>(graph.m_mutex));
}

CpuGraph::Hold CpuGraph::Hold::tryTake(CpuGraph& graph) {
  // try_lock on a mutex this thread holds would be undefined.
  if (graph.heldByThisThread()) return {};
  return Hold(graph, std::unique_lock<std::mutex>(graph.m_mutex, std::try_to_lock));
}

bool CpuGraph::anyHeldOnThisThread() { return t_graphsHeld != 0; }

Ume_ErrorHandle_t CpuGraph::holdForStep(Hold& hold, const char* step) {
  if (!insideBackendCallback()) {
    hold = Hold::wait(*this);
    return UME_SUCCESS;
  }
  // Inside a callback only a try is made: waiting could block on this thread's own hold or on a
  // run waiting for this callback.
  hold = Hold::tryTake(*this);
  if (hold.holds()) return UME_SUCCESS;
  logError("Graph %s cannot be %s from a callback while it is in use", m_name.c_str(), step);
  return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
}

uint64_t CpuGraph::logHandle() const { return getOwnerHandle(m_context); }

void CpuGraph::logError(const char* fmt, ...) const {
  va_list args;
  va_start(args, fmt);
  log::logMessageVa(logHandle(), UME_LOG_LEVEL_ERROR, fmt, args);
  va_end(args);
}

Ume_ErrorHandle_t CpuGraph::release() {
  // Waiting here would block forever on a mutex this thread already holds.
  if (heldByThisThread()) {
    logError("Graph %s cannot be freed from inside one of its own runs", m_name.c_str());
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  const Hold hold = Hold::wait(*this);
  return releaseHeld();
}

Ume_ErrorHandle_t CpuGraph::release(Hold hold) {
  // An empty hold, or one on another graph, falls back to taking this graph's mutex; the passed
  // hold is let go only when this returns.
  if (!hold.holds() || hold.graph() != this) return release();
  return releaseHeld();
}

Ume_ErrorHandle_t CpuGraph::releaseHeld() {
  // Set first, under the mutex, so every later step sees the graph as gone.
  m_released = true;
  m_finalized = false;
  if (m_tensorMemMgr) {
    m_tensorMemMgr->deallocateAll();
    m_tensorMemMgr.reset();
  }
  if (m_kernelMemMgr) {
    m_kernelMemMgr->deallocateAll();
    m_kernelMemMgr.reset();
  }
  Ume_ErrorHandle_t nodeStatus = UME_SUCCESS;
  for (const auto& node : m_nodes) {
    nodeStatus = node->release();
    if (nodeStatus != UME_SUCCESS) break;
  }
  for (auto& entry : m_tensors) {
    UME_API_ENSURE_STATUS(entry.second->freeData(), "status == UME_GRAPH_NO_ERROR");
  }
  m_nodes.clear();
  m_tensors.clear();
  m_tensorIndex.clear();
  m_nativeConsumers.clear();
  m_arming.clear();
  m_prefetch.clear();
  m_program.clear();
  // A failing node release is reported; the context then keeps the graph.
  return nodeStatus;
}

}  // namespace ume::cpu
