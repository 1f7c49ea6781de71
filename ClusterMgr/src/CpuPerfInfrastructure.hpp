// The CPU backend's performance interface. The object holds nothing: every
// operation works on the calling thread's cluster manager, and deleting any
// such object releases that manager and joins its workers.
#pragma once

#include "ClusterMgr/src/IPerfInfrastructure.hpp"

namespace ume::core {

class CpuPerfInfrastructure final : public IPerfInfrastructure {
public:
  CpuPerfInfrastructure() = default;
  ~CpuPerfInfrastructure() override;

  PerfStatus setPerfMode(uint8_t mode, const uint64_t* value) override;
  PerfStatus setThreadAffinity(uint8_t clusterSet) override;
  PerfStatus runTask(const std::function<void()>& task) override;
  PerfStatus parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) override;
  PerfStatus getCoreCount(int32_t* count) override;
};

}  // namespace ume::core
