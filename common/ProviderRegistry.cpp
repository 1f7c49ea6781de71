#include "common/ProviderRegistry.hpp"

namespace ume {

ProviderRegistry& getProviderRegistry() {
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

}  // namespace ume
