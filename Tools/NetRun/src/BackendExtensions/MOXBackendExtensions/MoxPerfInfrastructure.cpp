/*
 * Finds the accelerator's provider record in a loaded backend library, fetches that provider's
 * performance infrastructure, and supplies the one mutex that serialises calls into it.
 * bindMoxProvider copies the record once into caller-owned storage. lookupPerfInfrastructure then
 * reads that copy each time a driver needs the infrastructure, so no infrastructure pointer is
 * kept between calls.
 */
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxPerfInfrastructure.hpp"

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::mox {

using tools::netrun::extensionLog;

const MoxPerfInfrastructure* lookupPerfInfrastructure(const UmeInterface_t& provider) {
  UmeDevice_Infrastructure_t infrastructure = nullptr;
  // Both a missing slot and a failed call lead to the same error message and a null result.
  const auto getInfrastructure = provider.UME_INTERFACE_VER_NAME.deviceGetInfrastructure;
  // A provider without the slot is treated like one whose call failed.
  if (getInfrastructure == nullptr || getInfrastructure(&infrastructure) != UME_SUCCESS) {
    extensionLog(UME_LOG_LEVEL_ERROR, "deviceInfra is nullptr");
    return nullptr;
  }
  if (infrastructure == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "UmeDevice_getInfrastructure returned nullptr\n");
    return nullptr;
  }
  extensionLog(UME_LOG_LEVEL_INFO, "UmeDevice_getInfrastructure passed\n");
  // The handle is read through the MoxPerfInfrastructure layout declared in the header.
  return static_cast<const MoxPerfInfrastructure*>(infrastructure);
}

std::mutex& moxPerformanceMutex() {
  // A function-local static, so every driver in the process shares this one mutex, created on
  // first use.
  static std::mutex mutex;
  return mutex;
}

bool bindMoxProvider(void* backendModuleHandle, UmeInterface_t* provider) {
  const auto getProviders =
      reinterpret_cast<UmeInterface_GetProvidersFn_t>(dl::dlsym(backendModuleHandle, "UmeInterface_getProviders"));
  if (getProviders == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Unable to find symbols. dlerror(): %s", dl::dlerror());
    return false;
  }
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  // A null list is treated like an empty one, and null entries are skipped.
  getProviders(&providers, &count);  // its status is not used: an empty list says enough
  for (uint32_t i = 0; providers != nullptr && i < count; ++i) {
    if (providers[i] != nullptr && providers[i]->backendId == kMoxBackendId) {
      *provider = *providers[i];
      return true;
    }
  }
  extensionLog(UME_LOG_LEVEL_ERROR, "Unable to find MOX interface provider.");
  return false;
}

}  // namespace ume::mox
