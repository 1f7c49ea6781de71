/*
 * Hands out the library's one provider registry and lists its records, the second entry doing so
 * only once the load-time set-up has completed.
 */
#include "common/ProviderRegistry.hpp"

#include "common/LoadTimeSetUp.hpp"

namespace ume {

ProviderRegistry& getProviderRegistry() {
  // Built on its first call, so a load-time registration that runs before any getProviders finds
  // the registry ready.
  static ProviderRegistry registry;
  return registry;
}

Ume_ErrorHandle_t getProviders(const UmeInterface_t*** providerList, uint32_t* numProviders) {
  if (providerList == nullptr || numProviders == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  ProviderRegistry& registry = getProviderRegistry();
  *providerList = registry.pointers.data();
  *numProviders = static_cast<uint32_t>(registry.pointers.size());
  return UME_SUCCESS;
}

Ume_ErrorHandle_t getProviders(LoadTimeSetUp& setUp, const UmeInterface_t*** providerList, uint32_t* numProviders) {
  if (providerList == nullptr || numProviders == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  // Arguments are checked first, so null out-pointers are refused even while a set-up step still
  // fails; a failed step returns its status with nothing written.
  const Ume_ErrorHandle_t status = setUp.complete();
  if (status != UME_SUCCESS) return status;
  return getProviders(providerList, numProviders);
}

}  // namespace ume
