#include "CPU/src/CpuContext.hpp"

#include <vector>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"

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

bool CpuContext::aGraphRunsOnThisThread() const {
  std::vector<uint64_t> handles;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_graphHandles) handles.push_back(entry.second);
  }
  for (uint64_t handle : handles) {
    std::shared_ptr<CpuGraph> graph = lookupGraph(handle);
    if (graph && graph->runsOnThisThread()) return true;
  }
  return false;
}

Ume_ErrorHandle_t CpuContext::release(uint64_t profileHandle) {
  if (profileHandle != 0) {
    // Marks the call; the event covers none of the release work.
    makeScopedMetrics(profileHandle, 1, "", kEventContextRelease, kProfileSource, ume_profile::kUnitMicroseconds);
  }
  // Waiting for that run would never end.
  if (aGraphRunsOnThisThread()) {
    log::logMessage(getOwnerHandle(*this), UME_LOG_LEVEL_ERROR,
                    "A context cannot be freed from inside a run of one of its graphs");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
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
      const Ume_ErrorHandle_t status = graph->release();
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
