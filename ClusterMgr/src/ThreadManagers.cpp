#include "ClusterMgr/src/ThreadManagers.hpp"

namespace ume::cluster {

namespace {

std::unique_ptr<ClusterMgr> makeSystemManager() {
  return std::make_unique<ClusterMgr>(clusterTopology(), processorPlatform());
}

}  // namespace

ThreadManagers& threadManagers() {
  // The topology and the platform first, so that they outlive the tracker.
  // Done once: every execute looks the tracker up twice (the performance
  // mode's request and release), and then only reads the reference.
  static ThreadManagers& tracker = *[] {
    clusterTopology();
    processorPlatform();
    static ThreadManagers built(&makeSystemManager);
    return &built;
  }();
  return tracker;
}

}  // namespace ume::cluster
