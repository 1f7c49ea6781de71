#include "ClusterMgr/src/ThreadManagers.hpp"

namespace ume::cluster {

namespace {

std::unique_ptr<ClusterMgr> makeSystemManager() {
  return std::make_unique<ClusterMgr>(clusterTopology(), processorPlatform());
}

}  // namespace

ThreadManagers& threadManagers() {
  // The topology and the platform first, so that they outlive the tracker.
  clusterTopology();
  processorPlatform();
  static ThreadManagers tracker(&makeSystemManager);
  return tracker;
}

}  // namespace ume::cluster
