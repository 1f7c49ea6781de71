// Every thread's cluster manager, tracked process-wide. A thread's manager
// and its workers are made at the thread's first use and kept across
// regions and performance objects, so a warm region only hands out work.
// They end when the thread ends, or when the library is unloaded: the
// unload joins every worker that is left (managers that workers made for
// nested regions included), and from then on a thread that ends runs no
// code of this library.
#pragma once

#include "ClusterMgr/src/Cluster.hpp"
#include "common/PerThread.hpp"

namespace ume::cluster {

using ThreadManagers = PerThread<ClusterMgr>;

// The process-wide tracker; built after the system topologies its
// managers refer to, so destroyed before them.
ThreadManagers& threadManagers();

}  // namespace ume::cluster
