#include "ClusterMgr/src/ThreadManagers.hpp"

namespace ume::cluster {

namespace {

std::unique_ptr<ClusterMgr> makeSystemManager() { return std::make_unique<ClusterMgr>(systemTopology()); }

}  // namespace

ThreadManagers& threadManagers() {
  // The system topologies first, so that they outlive the tracker. Done
  // once: every execute looks the tracker up twice (the performance mode's
  // request and release), and then only reads the reference.
  static ThreadManagers& tracker = *[] {
    systemTopology();
    static ThreadManagers built(&makeSystemManager);
    return &built;
  }();
  return tracker;
}

}  // namespace ume::cluster
