#include "CPU/src/CpuBackend.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuOpPackageMgr.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/OpSupport.hpp"
#include "ClusterMgr/src/Cluster.hpp"
#include "common/Logger.hpp"
#include "common/RecordFields.hpp"

namespace ume::cpu {

namespace {
constexpr const char* kBuiltinPackage = UME_OP_PACKAGE_NAME_BUILTIN;
constexpr const char* kCpuTarget = "CPU";
}  // namespace

Ume_ErrorHandle_t CpuBackend::initialize(const UmeBackend_Config_t** config, uint64_t logHandle) {
  m_logHandle = logHandle;
  // The CPU backend takes no backend configuration at all.
  if (config != nullptr && config[0] != nullptr) return UME_BACKEND_ERROR_NOT_SUPPORTED;
  // The kernels' workers use the processors the process may use now, not
  // those it could when the library was loaded.
  cluster::refreshSystemTopology();
  m_opPackageMgr = std::make_shared<CpuOpPackageMgr>();
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuBackend::addContext(uint64_t contextHandle) {
  std::lock_guard<std::mutex> lock(contextListMutex());
  if (m_freesInProgress != 0 || m_freed) return UME_BACKEND_ERROR_INVALID_HANDLE;
  if (std::find(m_contextHandles.begin(), m_contextHandles.end(), contextHandle) != m_contextHandles.end()) {
    return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  }
  m_contextHandles.push_back(contextHandle);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuBackend::removeContext(uint64_t contextHandle) {
  std::lock_guard<std::mutex> lock(contextListMutex());
  auto it = std::find(m_contextHandles.begin(), m_contextHandles.end(), contextHandle);
  if (it == m_contextHandles.end()) return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  m_contextHandles.erase(it);
  return UME_SUCCESS;
}

std::vector<uint64_t> CpuBackend::getContextHandles() const {
  std::lock_guard<std::mutex> lock(contextListMutex());
  return m_contextHandles;
}

namespace {

// Counts a free in progress on the backend for its scope.
class FreeInProgress {
public:
  explicit FreeInProgress(unsigned& count) : m_count(count) {
    std::lock_guard<std::mutex> lock(contextListMutex());
    ++m_count;
  }
  ~FreeInProgress() {
    std::lock_guard<std::mutex> lock(contextListMutex());
    --m_count;
  }
  FreeInProgress(const FreeInProgress&) = delete;
  FreeInProgress& operator=(const FreeInProgress&) = delete;

private:
  unsigned& m_count;
};

}  // namespace

Ume_ErrorHandle_t CpuBackend::free(uint64_t backendHandle) {
  const FreeInProgress inProgress(m_freesInProgress);
  // From a callback every graph is taken before anything is released, so
  // that a graph in use leaves every context as it was.
  HeldGraphs held;
  if (insideBackendCallback()) {
    for (uint64_t handle : getContextHandles()) {
      std::shared_ptr<CpuContext> context = lookupContext(handle);
      if (context && !CpuContext::holdGraphs(context, held)) {
        log::logMessage(m_logHandle, UME_LOG_LEVEL_ERROR,
                        "A backend cannot be freed from a callback while one of its graphs is in use");
        return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
      }
    }
  }
  // The list is read under its lock one handle at a time: a context of this
  // backend may be freed on another thread meanwhile, and a release waits
  // for the runs of the context's graphs.
  for (;;) {
    uint64_t handle = 0;
    {
      std::lock_guard<std::mutex> lock(contextListMutex());
      if (m_contextHandles.empty()) {
        m_freed = true;
        break;
      }
      handle = m_contextHandles.front();
    }
    if (std::shared_ptr<CpuContext> context = lookupContext(handle)) {
      const Ume_ErrorHandle_t status = context->releaseHeld(held);
      if (status != UME_SUCCESS) {
        log::logCheckFailed("status == UME_BACKEND_NO_ERROR");
        // Released contexts have left the list; this one and later ones stay,
        // usable again.
        held.letGo();
        return status;
      }
    }
    contextRegistry().erase(handle);
    (void)removeContext(handle);
  }
  backendRegistry().erase(backendHandle);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuBackend::getSupportedOperations(uint32_t* count, const UmeBackend_OperationName_t** operations) {
  if (count == nullptr || operations == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  m_supportedOpNames = builtinOpTypeNames();
  m_supportedOps.clear();
  m_supportedOps.reserve(m_supportedOpNames.size());
  for (const std::string& name : m_supportedOpNames) {
    m_supportedOps.push_back(UmeBackend_OperationName_t{kBuiltinPackage, name.c_str(), kCpuTarget});
  }
  *count = static_cast<uint32_t>(m_supportedOps.size());
  *operations = m_supportedOps.empty() ? nullptr : m_supportedOps.data();
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuBackend::registerOpPackage(const char* libraryPath, const char* interfaceProvider) {
  if (libraryPath == nullptr || interfaceProvider == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  if (!m_opPackageMgr) return UME_BACKEND_ERROR_CANNOT_INITIALIZE;
  UME_API_ENSURE_STATUS(m_opPackageMgr->createPackage(libraryPath, interfaceProvider),
                        "status == UME_BACKEND_NO_ERROR");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuBackend::validateOpConfig(Ume_OpConfig_t opConfig) {
  // Checked as words before any package reads a field as its enum.
  if (const char* field = unknownOpConfigField(opConfig)) {
    log::logMessage(m_logHandle, UME_LOG_LEVEL_ERROR, "opConfig has an undefined value in field %s", field);
    return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  }
  if (!isOpConfigV1(opConfig) || opConfig.v1.packageName == nullptr || opConfig.v1.typeName == nullptr) {
    log::logMessage(m_logHandle, UME_LOG_LEVEL_ERROR, "opConfig packageName or typeName is NULL");
    return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  }
  if (std::strcmp(opConfig.v1.packageName, kBuiltinPackage) == 0) {
    const Ume_ErrorHandle_t status = validateOpSupport(opConfig);
    if (status != UME_SUCCESS) {
      log::logMessage(m_logHandle, UME_LOG_LEVEL_ERROR, "OpConfig validation failed for %s", opConfig.v1.typeName);
    }
    return status;
  }
  util::Return<std::shared_ptr<CpuOpPackage>> package =
      m_opPackageMgr ? m_opPackageMgr->findByName(opConfig.v1.packageName)
                     : util::Return<std::shared_ptr<CpuOpPackage>>{UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND};
  if (package.status != UME_SUCCESS || !package.value || package.value->interface().validateOpConfig == nullptr) {
    log::logMessage(m_logHandle, UME_LOG_LEVEL_ERROR, "Invalid OpPackage %s", opConfig.v1.typeName);
    return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  }
  return package.value->interface().validateOpConfig(opConfig);
}

}  // namespace ume::cpu
