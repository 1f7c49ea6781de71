// Runs the calling thread's kernel regions on the workers of the first
// `cores` cores only, so that a kernel and a peer pool of as many threads
// compare on the same thread budget. The system's own workers come back
// when the scope ends.
#pragma once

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
  KernelWorkerLimit(const KernelWorkerLimit&) = delete;
  KernelWorkerLimit& operator=(const KernelWorkerLimit&) = delete;

private:
  std::vector<cluster::CoreCluster> m_topology;
};

}  // namespace ume::bench
