// The object behind a CPU backend handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/UmeConfig.h"
#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuOpPackageMgr;

// Names of the built-in op types the backend lists as supported; filled by
// the op-type registry once it is linked in.
std::vector<std::string> builtinOpTypeNames();

class CpuBackend {
public:
  Ume_ErrorHandle_t initialize(const UmeBackend_Config_t** config, uint64_t logHandle);
  // Releases the contexts in the order they were created, then the backend.
  // From inside a callback of the backend it waits for no graph: while one
  // of its graphs is in use it is refused with
  // UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and releases nothing. A context
  // release that fails otherwise stops the free there, with the earlier
  // contexts released.
  Ume_ErrorHandle_t free(uint64_t backendHandle);
  // Refused (UME_BACKEND_ERROR_INVALID_HANDLE) while a free is in progress
  // and after one succeeded: such a context would outlive the backend.
  Ume_ErrorHandle_t addContext(uint64_t contextHandle);
  Ume_ErrorHandle_t removeContext(uint64_t contextHandle);
  Ume_ErrorHandle_t getSupportedOperations(uint32_t* count, const UmeBackend_OperationName_t** operations);
  Ume_ErrorHandle_t registerOpPackage(const char* libraryPath, const char* interfaceProvider);
  Ume_ErrorHandle_t validateOpConfig(Ume_OpConfig_t opConfig);

  uint64_t getLogHandle() const { return m_logHandle; }
  void setBackendHandle(uint64_t handle) { m_backendHandle = handle; }
  uint64_t getBackendHandle() const { return m_backendHandle; }
  const std::shared_ptr<CpuOpPackageMgr>& getOpPackageMgr() const { return m_opPackageMgr; }
  // The profile most recently created on this backend.
  void setProfileHandle(uint64_t handle) { m_profileHandle = handle; }
  uint64_t getProfileHandle() const { return m_profileHandle; }
  std::vector<uint64_t> getContextHandles() const;

private:
  uint64_t m_logHandle = 0;  // first member: reached through the owner chain
  std::shared_ptr<CpuOpPackageMgr> m_opPackageMgr;
  std::vector<uint64_t> m_contextHandles;
  // Under contextListMutex: frees in progress, and whether one succeeded.
  unsigned m_freesInProgress = 0;
  bool m_freed = false;
  uint64_t m_backendHandle = 0;
  std::vector<std::string> m_supportedOpNames;
  std::vector<UmeBackend_OperationName_t> m_supportedOps;
  uint64_t m_profileHandle = 0;
};

}  // namespace ume::cpu
