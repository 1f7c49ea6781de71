/*
 * Maps the performance interface onto cluster managers and turns exceptions into status codes:
 * parallelFor uses the calling thread's manager, runTask a temporary one, and setThreadAffinity
 * pins through the system platform directly.
 */
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

#include "ClusterMgr/src/Cluster.hpp"

namespace ume::core {

namespace {

uint32_t logicalProcessorCount() {
  // Read once, from the platform current at the first call; later topology refreshes leave the
  // count unchanged.
  static const uint32_t count = cluster::processorPlatform().logicalProcessorCount();
  return count;
}

}  // namespace

PerfStatus CpuPerfInfrastructure::setPerfMode(uint8_t, const uint64_t*) {
  try {
    // getThreadState may create the manager, so a failure there also reports the mode as
    // unavailable.
    return cluster::ClusterMgr::getThreadState() != nullptr ? kPerfSuccess : kPerfModeUnavailable;
  } catch (...) {
    return kPerfModeUnavailable;
  }
}

PerfStatus CpuPerfInfrastructure::setThreadAffinity(uint8_t clusterSet) {
  int error = 0;
  const cluster::SystemTopology& system = cluster::systemTopology();
  // The platform's answer is ignored: a refused pinning still reports success.
  system.platform->setThreadAffinity(cluster::clusterMask(system.clusters, clusterSet, logicalProcessorCount()),
                                     &error);
  return kPerfSuccess;
}

PerfStatus CpuPerfInfrastructure::runTask(const std::function<void()>& task) {
  try {
    // A manager of its own: the calling thread's is neither used nor made.
    cluster::ClusterMgr manager(cluster::systemTopology());
    manager.runTask(task, cluster::kClusterSetAll);
    return kPerfSuccess;
  } catch (...) {
    return kPerfWorkFailed;
  }
}

PerfStatus CpuPerfInfrastructure::parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) {
  try {
    cluster::ClusterMgr::getThreadState()->parallelFor(start, count, fn);
    return kPerfSuccess;
  } catch (...) {
    return kPerfWorkFailed;
  }
}

PerfStatus CpuPerfInfrastructure::getCoreCount(int32_t* count) {
  // A null pointer is skipped and still reports success.
  if (count != nullptr) *count = static_cast<int32_t>(logicalProcessorCount());
  return kPerfSuccess;
}

}  // namespace ume::core
