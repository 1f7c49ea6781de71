// Everything the DSP backend sets up at load happens here, in one static
// object. Each step's object is a function-local static, so unloading
// destroys them in the reverse order. Nothing of the signal processor is
// touched at load: that starts with the first backend.
#include "DSP/src/LibraryLoad.hpp"

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLogger.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/NativeOps.hpp"
#include "common/DynamicLoading.hpp"
#include "common/Logger.hpp"
#include "common/soc/SocRecord.hpp"

namespace ume::dsp {

namespace {

// In load order; a step that failed runs again at the first entry.
constexpr LoadTimeSetUp::Step kSteps[] = {
    [] { dl::initializeLoaderState(); },
    [] { dspLoggerRegistry(); },
    [] { nativeOperations(nullptr); },
    [] { contextRegistry(); },
    // Nothing reads the result: without the record the library simply
    // offers no provider.
    [] { (void)registerDspInterface(makeDspInterfaceTable()); },
    [] { log::loggerRegistry(); },
    [] { soc::socFirmwareMap(); },
};

LoadTimeSetUp g_setUp(kSteps);

struct LibraryLoad {
  LibraryLoad() noexcept { (void)g_setUp.complete(); }
};

const LibraryLoad g_libraryLoad;

}  // namespace

LoadTimeSetUp& librarySetUp() { return g_setUp; }

}  // namespace ume::dsp
