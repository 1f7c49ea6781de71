// The function libUmeDsp.so exports besides its one data export.
#include "DSP/src/LibraryLoad.hpp"
#include "api/UmeInterface.h"
#include "common/EntryBoundary.hpp"
#include "common/ProviderRegistry.hpp"

namespace {

// Hands the result of the library's one-time setup to the shared provider lookup, which fills the
// list and count.
Ume_ErrorHandle_t getDspProviders(const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::getProviders(ume::dsp::librarySetUp(), providerList, numProviders);
}

}  // namespace

// The exported C entry point; the call goes through AtBoundary rather than reaching
// getDspProviders directly.
extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::AtBoundary<&getDspProviders>::call(providerList, numProviders);
}
