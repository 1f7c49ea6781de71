// The performance interface through which the graph executor and the CPU
// kernels reach the core-cluster worker threads.
#pragma once

#include <cstdint>
#include <functional>

namespace ume::core {

using PerfStatus = uint64_t;

// Returned by setPerfMode when the calling thread has no cluster manager.
constexpr PerfStatus kPerfModeUnavailable = 1999;

class IPerfInfrastructure {
public:
  virtual ~IPerfInfrastructure() = default;
  virtual PerfStatus setPerfMode(uint8_t mode, const uint64_t* value) = 0;
  virtual PerfStatus setThreadAffinity(uint8_t clusterSet) = 0;
  virtual PerfStatus runTask(const std::function<void()>& task) = 0;
  // Calls fn(i) once for every i in [start, start + count) on the calling
  // thread's workers and returns after every call has finished.
  virtual PerfStatus parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) = 0;
  virtual PerfStatus getCoreCount(int32_t* count) = 0;
};

}  // namespace ume::core
