// The function libUmeDsp.so exports besides its one data export.
#include "api/UmeInterface.h"
#include "common/EntryBoundary.hpp"
#include "common/ProviderRegistry.hpp"

extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::AtBoundary<&ume::getProviders>::call(providerList, numProviders);
}
