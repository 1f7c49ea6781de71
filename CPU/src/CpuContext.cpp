#include "CPU/src/CpuContext.hpp"

#include <utility>
#include <vector>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t CpuContext::setConfig(const UmeContext_Config_t** config) {
  m_config = config;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuContext::attachBackend(std::shared_ptr<CpuBackend> backend) {
  m_backend = std::move(backend);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuContext::addTensor(uint32_t tensorId, std::shared_ptr<CpuTensor> tensor) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // A tensor kept after the release would keep the context alive with it.
  if (m_released) return UME_TENSOR_ERROR_INVALID_HANDLE;
  if (!m_tensors.emplace(tensorId, std::move(tensor)).second) return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  return UME_SUCCESS;
}

std::shared_ptr<CpuTensor> CpuContext::getTensor(uint32_t tensorId) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_tensors.find(tensorId);
  return it == m_tensors.end() ? nullptr : it->second;
}

void CpuContext::findTensors(const Ume_Tensor_t* records, uint32_t count, CpuTensor** found) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_tensors.empty()) return;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = m_tensors.find(recordId(records[i]));
    if (it != m_tensors.end()) found[i] = it->second.get();
  }
}

Ume_ErrorHandle_t CpuContext::addGraph(std::string name, uint64_t graphHandle) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A graph listed after the release took its list would never be released.
    if (m_released) return UME_GRAPH_ERROR_INVALID_HANDLE;
    auto it = m_graphHandles.find(name);
    if (it == m_graphHandles.end()) {
      m_graphHandles.emplace(std::move(name), graphHandle);
      return UME_SUCCESS;
    }
    if (it->second == graphHandle) return UME_GRAPH_ERROR_INVALID_NAME;
  }
  // The graph was registered before it was offered here; a graph that no
  // context lists would never be released. Dropped outside the lock, as the
  // graph may be destroyed with it.
  graphRegistry().erase(graphHandle);
  return UME_GRAPH_ERROR_INVALID_NAME;
}

Ume_ErrorHandle_t CpuContext::getGraphHandle(std::string name, uint64_t& graphHandle) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_graphHandles.find(name);
  if (it == m_graphHandles.end()) return UME_GRAPH_ERROR_GRAPH_DOES_NOT_EXIST;
  graphHandle = it->second;
  return UME_SUCCESS;
}

bool insideBackendCallback() { return CpuGraph::anyHeldOnThisThread() || log::inCallbackOnThisThread(); }

void HeldGraphs::letGo() {
  graphs.clear();
  for (const std::shared_ptr<CpuContext>& context : marked) {
    const std::lock_guard<std::mutex> lock(context->m_mutex);
    context->m_released = false;
  }
  marked.clear();
}

bool CpuContext::holdGraphs(const std::shared_ptr<CpuContext>& context, HeldGraphs& held) {
  std::vector<uint64_t> handles;
  bool wasReleased = false;
  {
    // Marked with the list read, so that no graph joins the context after.
    const std::lock_guard<std::mutex> lock(context->m_mutex);
    wasReleased = std::exchange(context->m_released, true);
    for (const auto& entry : context->m_graphHandles) handles.push_back(entry.second);
  }
  if (!wasReleased) held.marked.push_back(context);
  for (uint64_t handle : handles) {
    std::shared_ptr<CpuGraph> graph = lookupGraph(handle);
    if (!graph) continue;
    CpuGraph::Hold hold = CpuGraph::Hold::tryTake(*graph);
    if (!hold.holds()) {
      held.letGo();
      return false;
    }
    held.graphs.push_back(HeldGraphs::Graph{std::move(graph), std::move(hold)});
  }
  return true;
}

Ume_ErrorHandle_t CpuContext::release(uint64_t profileHandle) {
  if (profileHandle != 0) {
    // Marks the call; the event covers none of the release work.
    makeScopedMetrics(profileHandle, 1, "", kEventContextRelease, kProfileSource, ume_profile::kUnitMicroseconds);
  }
  HeldGraphs held;
  // From a callback the graph's run may be this thread's own, or one whose
  // callback waits for this thread: waiting could never end.
  if (insideBackendCallback() && !holdGraphs(shared_from_this(), held)) {
    log::logMessage(getOwnerHandle(*this), UME_LOG_LEVEL_ERROR,
                    "A context cannot be freed from a callback while one of its graphs is in use");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  return releaseHeld(held);
}

Ume_ErrorHandle_t CpuContext::releaseHeld(HeldGraphs& held) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
  }
  // Graphs first: each release waits for a run of the graph in flight on
  // another thread, and that run reads the context tensors freed below.
  // One entry at a time, under the lock only to read and erase it, since a
  // graph's lock is never taken under this one.
  for (;;) {
    std::string name;
    uint64_t handle = 0;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_graphHandles.empty()) break;
      name = m_graphHandles.begin()->first;
      handle = m_graphHandles.begin()->second;
    }
    if (std::shared_ptr<CpuGraph> graph = lookupGraph(handle)) {
      CpuGraph::Hold hold;
      for (HeldGraphs::Graph& entry : held.graphs) {
        if (entry.graph == graph) hold = std::move(entry.hold);
      }
      const Ume_ErrorHandle_t status = graph->release(std::move(hold));
      if (status != UME_SUCCESS) return status;
      graphRegistry().erase(handle);
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_graphHandles.erase(name);
  }
  const std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_tensors) {
    UME_API_ENSURE_STATUS(entry.second->freeData(), "status == UME_CONTEXT_NO_ERROR");
  }
  m_tensors.clear();
  return UME_SUCCESS;
}

uint64_t getOwnerHandle(const CpuContext& context) {
  const std::shared_ptr<CpuBackend>& backend = context.getBackend();
  return backend ? backend->getLogHandle() : 0;
}

uint64_t getOwnerHandle(const std::shared_ptr<CpuContext>& context) { return context ? getOwnerHandle(*context) : 0; }

}  // namespace ume::cpu
