// The only symbol libUmeCpu.so exports.
#include "CPU/LibraryLoad.hpp"
#include "api/UmeInterface.h"
#include "common/EntryBoundary.hpp"
#include "common/ProviderRegistry.hpp"

namespace {

// Passes the CPU backend's load-time set-up to ume::getProviders along with the caller's output
// pointers.
Ume_ErrorHandle_t getCpuProviders(const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::getProviders(ume::cpu::librarySetUp(), providerList, numProviders);
}

}  // namespace

// C linkage and default visibility make this the exported entry; the work runs through AtBoundary
// around getCpuProviders.
extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::AtBoundary<&getCpuProviders>::call(providerList, numProviders);
}
