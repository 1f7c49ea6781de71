// Everything the CPU backend sets up happens here, in one static object
// built while the library loads. Each step's object is a function-local
// static, so unloading destroys them in the reverse order. This is where
// the layers meet: the node layer and the op support checker register into
// the core's registry and seam, so the core depends on neither.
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
  // provider record goes out.
  registerBuiltinOps();
  registerOpSupport();
  registerCpuInterface();
}

struct LibraryLoad {
  LibraryLoad() {
    dl::initializeLoaderState();
    registerAllOps();
    contextRegistry();
    contextListMutex();
    backendRegistry();
    graphRegistry();
    proposalDeltaClamp();
    profileRegistry();
    soc::socFirmwareMap();
    cluster::systemTopology();
    // Unloading joins the workers that threads still hold, before the
    // topologies they were made from go.
    cluster::threadManagers();
    log::loggerRegistry();
  }
};

const LibraryLoad g_libraryLoad;

}  // namespace

}  // namespace ume::cpu
