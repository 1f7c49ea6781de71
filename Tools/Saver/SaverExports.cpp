// The two symbols libUmeSaver.so exports, and its load-time set-up: the
// provider record first, then the log-handle registry. No file is opened
// until an entry needs one.
#include <mutex>

#include "Tools/Saver/Saver.hpp"
#include "Tools/Saver/SaverEntries.hpp"
#include "Tools/Saver/UmeSaver.h"
#include "api/UmeInterface.h"
#include "common/EntryBoundary.hpp"
#include "common/LoadTimeSetUp.hpp"
#include "common/Logger.hpp"
#include "common/ProviderRegistry.hpp"

namespace ume::saver {
namespace {

// In load order; a step that failed runs again at the first entry.
constexpr LoadTimeSetUp::Step kSteps[] = {
    [] { getProviderRegistry().add(makeSaverInterface()); },
    [] { log::loggerRegistry(); },
};

LoadTimeSetUp g_setUp(kSteps);

struct LibraryLoad {
  LibraryLoad() noexcept { (void)g_setUp.complete(); }
};

const LibraryLoad g_libraryLoad;

Ume_ErrorHandle_t getSaverProviders(const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return getProviders(g_setUp, providerList, numProviders);
}

}  // namespace
}  // namespace ume::saver

extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  return ume::AtBoundary<&ume::saver::getSaverProviders>::call(providerList, numProviders);
}

extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeSaver_initialize(
    const UmeSaver_Config_t** config) {
  return ume::runAtBoundary([&] {
    std::lock_guard<std::mutex> lock(ume::saver::Saver::entryMutex());
    return ume::saver::Saver::getInstance().applyConfig(config);
  });
}
