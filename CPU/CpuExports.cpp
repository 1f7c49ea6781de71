// The only symbol libUmeCpu.so exports.
#include "api/UmeInterface.h"
#include "common/ProviderRegistry.hpp"

extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::getProviders(providerList, numProviders);
}
