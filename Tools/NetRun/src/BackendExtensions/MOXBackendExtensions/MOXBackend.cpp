#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxPerfInfrastructure.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MultiTensorSharedBuffer.hpp"

namespace ume::mox {

using tools::netrun::extensionLog;

// The power config id goes before the driver does; the config lists, then
// the settings with the driver, follow as members. Both the backend's
// infrastructure and the log may run out of memory: nothing of that leaves
// the destructor, and the id goes with the backend's own teardown then.
MOXBackend::~MOXBackend() {
  try {
    MOXDevicePerfDriver* driver = m_deviceSettings.cores.perfDriver.get();
    if (driver != nullptr && !driver->destroyPowerConfigId()) {
      extensionLog(UME_LOG_LEVEL_ERROR, "PerfDriver destroy PowerConfigId failed");
    }
  } catch (...) {
  }
}

bool MOXBackend::initialize(void* backendLibraryHandle) {
  if (backendLibraryHandle == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "backend handle is nullptr");
    return false;
  }
  m_backendHandle = backendLibraryHandle;
  if (!bindMoxProvider(backendLibraryHandle, &m_interface)) return false;
  // A backend that cannot say its version is taken for a mismatched one.
  Ume_ApiVersion_t version{};
  const auto getApiVersion = m_interface.UME_INTERFACE_VER_NAME.backendGetApiVersion;
  if (getApiVersion != nullptr && getApiVersion(&version) != UME_SUCCESS) version = Ume_ApiVersion_t{};
  if (version.backendApiVersion.major == kBackendApiMajor && version.backendApiVersion.minor >= kMinBackendApiMinor) {
    return true;
  }
  extensionLog(UME_LOG_LEVEL_ERROR,
               "Backend version mismatch. Please use version of backend that matchescurrent backend API Definition "
               "version.");
  return false;
}

std::unique_ptr<tools::iotensor::IBufferAlloc> MOXBackend::getBufferAllocator() {
  if (m_memType != UME_MOX_MEM_SHARED_BUFFER) return nullptr;
  return std::make_unique<MultiTensorSharedBuffer>();
}

}  // namespace ume::mox
