#include "CPU/CpuCustomOp/ParallelFor.hpp"

#include <memory>
#include <string>

#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

namespace tflite::ops::custom {

ParallelRegionFailed::ParallelRegionFailed(uint64_t status)
    : std::runtime_error("parallel region failed with status " + std::to_string(status)), m_status(status) {}

void runParallel(int32_t count, const std::function<void(int32_t)>& fn) {
  if (count <= 0) return;
  auto perf = std::make_unique<ume::core::CpuPerfInfrastructure>();
  const ume::core::PerfStatus status = perf->parallelFor(0, count, fn);
  if (status != ume::core::kPerfSuccess) throw ParallelRegionFailed(status);
}

int32_t parallelWorkerCount() {
  int32_t count = 1;
  ume::core::CpuPerfInfrastructure().getCoreCount(&count);
  return count;
}

}  // namespace tflite::ops::custom
