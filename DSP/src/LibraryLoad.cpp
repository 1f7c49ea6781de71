// Everything the DSP backend sets up at load happens here, in one static
// object. Each step's object is a function-local static, so unloading
// destroys them in the reverse order. Nothing of the signal processor is
// touched at load: that starts with the first backend.
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLogger.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/NativeOps.hpp"
#include "common/DynamicLoading.hpp"
#include "common/Logger.hpp"
#include "common/soc/SocRecord.hpp"

namespace ume::dsp {

namespace {

struct LibraryLoad {
  LibraryLoad() {
    dl::initializeLoaderState();
    dspLoggerRegistry();
    nativeOperations(nullptr);
    contextRegistry();
    // Nothing reads the result: without the record the library simply
    // offers no provider.
    registered = registerDspInterface(makeDspInterfaceTable());
    log::loggerRegistry();
    soc::socFirmwareMap();
  }
  bool registered = false;
};

const LibraryLoad g_libraryLoad;

}  // namespace

}  // namespace ume::dsp
