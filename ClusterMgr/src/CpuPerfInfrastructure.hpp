// The CPU backend's performance interface. The object holds nothing: every
// operation works on the calling thread's cluster manager, which outlives
// the object (a kernel makes one per call), so the workers stay warm
// between kernels until the thread ends or the library is unloaded.
#pragma once

#include "ClusterMgr/src/IPerfInfrastructure.hpp"

namespace ume::core {

class CpuPerfInfrastructure final : public IPerfInfrastructure {
public:
  CpuPerfInfrastructure() = default;
  ~CpuPerfInfrastructure() override = default;

  PerfStatus setPerfMode(uint8_t mode, const uint64_t* value) override;
  PerfStatus setThreadAffinity(uint8_t clusterSet) override;
  PerfStatus runTask(const std::function<void()>& task) override;
  PerfStatus parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) override;
  PerfStatus getCoreCount(int32_t* count) override;
};

}  // namespace ume::core
