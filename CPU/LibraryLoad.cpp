// Everything the CPU backend sets up happens here, in one static object
// built while the library loads. Each step's object is a function-local
// static, so unloading destroys them in the reverse order. This is where
// the layers meet: the node layer and the op support checker register into
// the core's registry and seam, so the core depends on neither.
#include "CPU/LibraryLoad.hpp"

#include "CPU/nodes/BuiltinOps.hpp"
#include "CPU/opsupport/OpSupportRegistration.hpp"
#include "CPU/src/CpuInterface.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/ThreadManagers.hpp"
#include "common/DynamicLoading.hpp"
#include "common/Logger.hpp"
#include "common/soc/SocRecord.hpp"

namespace ume::cpu {

namespace {

void registerAllOps() {
  // The op-type registry and the op-support check are in place before the
  // provider record goes out. Run again after a failure, the op types
  // already registered are kept and the record is added once.
  registerBuiltinOps();
  registerOpSupport();
  registerCpuInterface();
}

// In load order; a step that failed runs again at the first entry.
constexpr LoadTimeSetUp::Step kSteps[] = {
    [] { dl::initializeLoaderState(); },
    registerAllOps,
    [] { contextRegistry(); },
    [] { contextListMutex(); },
    [] { backendRegistry(); },
    [] { graphRegistry(); },
    [] { proposalDeltaClamp(); },
    [] { profileRegistry(); },
    [] { soc::socFirmwareMap(); },
    [] { cluster::systemTopology(); },
    // Unloading joins the workers that threads still hold, before the
    // topologies they were made from go.
    [] { cluster::threadManagers(); },
    [] { log::loggerRegistry(); },
};

LoadTimeSetUp g_setUp(kSteps);

struct LibraryLoad {
  LibraryLoad() noexcept { (void)g_setUp.complete(); }
};

const LibraryLoad g_libraryLoad;

}  // namespace

LoadTimeSetUp& librarySetUp() { return g_setUp; }

}  // namespace ume::cpu
