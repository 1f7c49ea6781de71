// Runs the calling thread's kernel regions on the workers of the first
// `cores` cores only, so that a kernel and a peer pool of as many threads
// compare on the same thread budget. The system's own workers come back
// when the scope ends.
#pragma once

#include <pthreadpool.h>
#include <sched.h>

#include <cstdint>
#include <vector>

#include "ClusterMgr/src/Cluster.hpp"

namespace ume::bench {

class KernelWorkerLimit {
public:
  explicit KernelWorkerLimit(int32_t cores) {
    int32_t left = cores;
    for (const cluster::CoreCluster& cluster : cluster::clusterTopology()) {
      if (left <= 0) break;
      cluster::CoreCluster kept;
      kept.type = cluster.type;
      kept.weight = cluster.weight;
      for (size_t i = 0; i < cluster.cores.size() && left > 0; ++i, --left) kept.cores.push_back(cluster.cores[i]);
      m_topology.push_back(std::move(kept));
    }
    cluster::ClusterMgr::useThreadState(m_topology, cluster::processorPlatform());
  }
  ~KernelWorkerLimit() { cluster::ClusterMgr::resetThreadState(); }

  // A peer pool of `threads` threads on the same cores as the kernel's
  // workers: they are pinned to their cores, while a pool's threads would
  // otherwise move to whichever processors are fastest at the moment (on a
  // virtual machine, processors differ by a quarter or more), and the two
  // sides would not run on the same threads. The pool's threads inherit
  // the calling thread's processors, which are restored afterwards.
  pthreadpool_t peerPoolOnTheSameCores(size_t threads) const {
    cpu_set_t saved;
    const bool confined = sched_getaffinity(0, sizeof saved, &saved) == 0 && confineToCores();
    pthreadpool_t pool = pthreadpool_create(threads);
    if (confined) sched_setaffinity(0, sizeof saved, &saved);
    return pool;
  }
  KernelWorkerLimit(const KernelWorkerLimit&) = delete;
  KernelWorkerLimit& operator=(const KernelWorkerLimit&) = delete;

private:
  bool confineToCores() const {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (const cluster::CoreCluster& cluster : m_topology) {
      for (int32_t core : cluster.cores) {
        if (core >= 0 && core < CPU_SETSIZE) CPU_SET(core, &cores);
      }
    }
    return CPU_COUNT(&cores) > 0 && sched_setaffinity(0, sizeof cores, &cores) == 0;
  }

  std::vector<cluster::CoreCluster> m_topology;
};

}  // namespace ume::bench
