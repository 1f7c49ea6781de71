#include "CPU/src/CpuContext.hpp"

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
  if (!m_tensors.emplace(tensorId, std::move(tensor)).second) return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  return UME_SUCCESS;
}

std::shared_ptr<CpuTensor> CpuContext::getTensor(uint32_t tensorId) const {
  auto it = m_tensors.find(tensorId);
  return it == m_tensors.end() ? nullptr : it->second;
}

Ume_ErrorHandle_t CpuContext::addGraph(std::string name, uint64_t graphHandle) {
  auto it = m_graphHandles.find(name);
  if (it != m_graphHandles.end()) {
    // The graph was registered before it was offered here; a graph that no
    // context lists would never be released.
    if (it->second != graphHandle) graphRegistry().erase(graphHandle);
    return UME_GRAPH_ERROR_INVALID_NAME;
  }
  m_graphHandles.emplace(std::move(name), graphHandle);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuContext::getGraphHandle(std::string name, uint64_t& graphHandle) const {
  auto it = m_graphHandles.find(name);
  if (it == m_graphHandles.end()) return UME_GRAPH_ERROR_GRAPH_DOES_NOT_EXIST;
  graphHandle = it->second;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuContext::release(uint64_t profileHandle) {
  if (profileHandle != 0) {
    // Marks the call; the event covers none of the release work.
    makeScopedMetrics(profileHandle, 1, "", kEventContextRelease, kProfileSource, ume_profile::kUnitMicroseconds);
  }
  for (auto& entry : m_tensors) {
    UME_API_ENSURE_STATUS(entry.second->freeData(), "status == UME_CONTEXT_NO_ERROR");
  }
  m_tensors.clear();
  for (auto it = m_graphHandles.begin(); it != m_graphHandles.end();) {
    std::shared_ptr<CpuGraph> graph = lookupGraph(it->second);
    if (graph) {
      const Ume_ErrorHandle_t status = graph->release();
      if (status != UME_SUCCESS) return status;
      graphRegistry().erase(it->second);
    }
    it = m_graphHandles.erase(it);
  }
  m_graphHandles.clear();
  return UME_SUCCESS;
}

uint64_t getOwnerHandle(const CpuContext& context) {
  const std::shared_ptr<CpuBackend>& backend = context.getBackend();
  return backend ? backend->getLogHandle() : 0;
}

uint64_t getOwnerHandle(const std::shared_ptr<CpuContext>& context) { return context ? getOwnerHandle(*context) : 0; }

}  // namespace ume::cpu
