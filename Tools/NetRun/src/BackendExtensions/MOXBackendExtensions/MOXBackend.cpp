#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXBackend.hpp"

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MultiTensorSharedBuffer.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::mox {

using tools::netrun::extensionLog;

bool MOXBackend::initialize(void* backendLibraryHandle) {
  if (backendLibraryHandle == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "backend handle is nullptr");
    return false;
  }
  m_backendHandle = backendLibraryHandle;
  auto getProviders =
      reinterpret_cast<UmeInterface_GetProvidersFn_t>(dl::dlsym(backendLibraryHandle, "UmeInterface_getProviders"));
  if (getProviders == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Unable to find symbols. dlerror(): %s", dl::dlerror());
    return false;
  }
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  getProviders(&providers, &count);  // its status says nothing the list does not
  const UmeInterface_t* provider = nullptr;
  for (uint32_t i = 0; providers != nullptr && i < count && provider == nullptr; ++i) {
    if (providers[i] != nullptr && providers[i]->backendId == kMoxBackendId) provider = providers[i];
  }
  if (provider == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Unable to find MOX interface provider.");
    return false;
  }
  m_interface = *provider;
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
