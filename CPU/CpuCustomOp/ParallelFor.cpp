/*
 * runParallel hands the range [0, count) to the performance infrastructure's parallelFor and turns
 * any non-success status into ParallelRegionFailed.
 */
#include "CPU/CpuCustomOp/ParallelFor.hpp"

#include <string>

#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

namespace tflite::ops::custom {

ParallelRegionFailed::ParallelRegionFailed(uint64_t status)
    : std::runtime_error("parallel region failed with status " + std::to_string(status)), m_status(status) {}

void runParallel(int32_t count, const std::function<void(int32_t)>& fn) {
  // A zero or negative count runs nothing and cannot throw.
  if (count <= 0) return;
  // The object holds nothing: on the stack, it costs no allocation.
  ume::core::CpuPerfInfrastructure perf;
  const ume::core::PerfStatus status = perf.parallelFor(0, count, fn);
  if (status != ume::core::kPerfSuccess) throw ParallelRegionFailed(status);
}

int32_t parallelWorkerCount() {
  // This starting value of 1 is what gets returned unless getCoreCount overwrites it.
  int32_t count = 1;
  ume::core::CpuPerfInfrastructure().getCoreCount(&count);
  return count;
}

int32_t regionWorkerCount() {
  const ume::cluster::ClusterMgr* manager = ume::cluster::ClusterMgr::getThreadState();
  const size_t workers = manager != nullptr ? manager->workerCount() : 0;
  // A thread with no cluster manager, or one reporting zero workers, falls back to the processor
  // count.
  return workers > 0 ? static_cast<int32_t>(workers) : parallelWorkerCount();
}

}  // namespace tflite::ops::custom
