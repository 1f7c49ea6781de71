// The object behind a CPU context handle: context tensors and the graphs
// created in the context, by name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "api/UmeConfig.h"
#include "api/UmeError.h"

namespace ume::cpu {

class CpuBackend;
class CpuTensor;

class CpuContext {
public:
  Ume_ErrorHandle_t setConfig(const UmeContext_Config_t** config);
  Ume_ErrorHandle_t attachBackend(std::shared_ptr<CpuBackend> backend);
  // UME_TENSOR_ERROR_INVALID_HANDLE once the context is being released.
  Ume_ErrorHandle_t addTensor(uint32_t tensorId, std::shared_ptr<CpuTensor> tensor);
  std::shared_ptr<CpuTensor> getTensor(uint32_t tensorId) const;
  // A duplicate name gives UME_GRAPH_ERROR_INVALID_NAME and unregisters the
  // graph handle that was offered, so no graph outside every context stays
  // reachable. Once the context is being released: UME_GRAPH_ERROR_INVALID_HANDLE.
  Ume_ErrorHandle_t addGraph(std::string name, uint64_t graphHandle);
  Ume_ErrorHandle_t getGraphHandle(std::string name, uint64_t& graphHandle) const;
  // Releases the graphs, each after a run in flight on another thread, then
  // the context tensors those runs read. Refused
  // (UME_COMMON_ERROR_OPERATION_NOT_PERMITTED, nothing released) from inside
  // a run of one of the context's graphs.
  Ume_ErrorHandle_t release(uint64_t profileHandle);

  const std::shared_ptr<CpuBackend>& getBackend() const { return m_backend; }
  const UmeContext_Config_t** getConfig() const { return m_config; }

private:
  // Whether a run of one of the context's graphs is on this thread's stack.
  bool aGraphRunsOnThisThread() const;

  std::shared_ptr<CpuBackend> m_backend;
  std::unordered_map<std::string, uint64_t> m_graphHandles;
  std::unordered_map<uint32_t, std::shared_ptr<CpuTensor>> m_tensors;
  const UmeContext_Config_t** m_config = nullptr;
  // Guards the two maps and m_released: tensors and graphs may be created,
  // and graphs may run, while another thread frees the context. Never held
  // while a graph's lock is taken.
  mutable std::mutex m_mutex;
  bool m_released = false;
};

// The log handle of the backend that owns the context (0 without one).
uint64_t getOwnerHandle(const CpuContext& context);
uint64_t getOwnerHandle(const std::shared_ptr<CpuContext>& context);

}  // namespace ume::cpu
