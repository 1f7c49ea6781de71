#include "CPU/CpuCustomOp/ParallelFor.hpp"

#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

namespace tflite::ops::custom {

void runParallel(int32_t count, const std::function<void(int32_t)>& fn) {
  if (count <= 0) return;
  // The object holds nothing: on the stack, it costs no allocation.
  ume::core::CpuPerfInfrastructure perf;
  perf.parallelFor(0, count, fn);
}

int32_t parallelWorkerCount() {
  int32_t count = 1;
  ume::core::CpuPerfInfrastructure().getCoreCount(&count);
  return count;
}

}  // namespace tflite::ops::custom
