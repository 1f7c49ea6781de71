// The performance interface through which the graph executor and the CPU
// kernels reach the core-cluster worker threads. No operation throws:
// failures come back as a status that a node turns into its own.
#pragma once

#include <cstdint>
#include <functional>

namespace ume::core {

using PerfStatus = uint64_t;

constexpr PerfStatus kPerfSuccess = 0;
// Returned by setPerfMode when the calling thread has no cluster manager.
constexpr PerfStatus kPerfModeUnavailable = 1999;
// Returned by parallelFor and runTask when the work did not complete: a
// call of the function threw, or no thread could be started for it.
constexpr PerfStatus kPerfWorkFailed = 1998;

class IPerfInfrastructure {
public:
  virtual ~IPerfInfrastructure() = default;
  virtual PerfStatus setPerfMode(uint8_t mode, const uint64_t* value) = 0;
  virtual PerfStatus setThreadAffinity(uint8_t clusterSet) = 0;
  // Runs task once on a temporary thread and waits for it.
  virtual PerfStatus runTask(const std::function<void()>& task) = 0;
  // Calls fn(i) once for every i in [start, start + count) on the calling
  // thread's workers (the calling thread takes one worker's share: the
  // share of the worker on its own processor, if any) and returns after
  // every call has finished. A count of 0 or less calls nothing.
  virtual PerfStatus parallelFor(int32_t start, int32_t count, const std::function<void(int32_t)>& fn) = 0;
  virtual PerfStatus getCoreCount(int32_t* count) = 0;
};

}  // namespace ume::core
