// A library that runs parallel regions the way the CPU backend does, for
// tests that load it, run work on a thread of their own and unload it while
// that thread is still alive.
#include <atomic>
#include <cstdint>

#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

// Runs `outer` tasks on the calling thread's workers, each of which runs a
// region of `inner` tasks on its own worker's manager. Returns the number
// of inner calls made, or -1 when a region failed.
extern "C" __attribute__((visibility("default"))) int64_t ParallelLibrary_runNested(int32_t outer, int32_t inner) {
  std::atomic<int64_t> calls{0};
  std::atomic<bool> failed{false};
  ume::core::CpuPerfInfrastructure perf;
  const auto status = perf.parallelFor(0, outer, [&](int32_t) {
    ume::core::CpuPerfInfrastructure nested;
    if (nested.parallelFor(0, inner, [&](int32_t) { calls.fetch_add(1); }) != ume::core::kPerfSuccess)
      failed.store(true);
  });
  return status != ume::core::kPerfSuccess || failed.load() ? -1 : calls.load();
}
