// The graph executor takes and releases the performance mode on every
// execute, and kernels run regions back to back: once a thread's workers
// exist, neither may touch the heap.
// This binary counts C++ heap allocations, so it holds only these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"
#include "support/HeapAllocationCounter.hpp"

namespace {
std::atomic<int64_t> g_calls{0};
}

namespace ume::core {
namespace {

using cluster::ClusterMgr;

// One execute's worth of performance-mode traffic.
void takeAndReleasePerfMode() {
  CpuPerfInfrastructure perf;
  const uint64_t run = 20000;
  const uint64_t released = 0;
  ASSERT_EQ(perf.setPerfMode(1, &run), kPerfSuccess);
  ASSERT_EQ(perf.setPerfMode(0, &released), kPerfSuccess);
}

TEST(PerfModeAllocation, EmptyManagerCostsNoHeapAllocation) {
  takeAndReleasePerfMode();  // builds the process-wide topology once
  const uint64_t before = ume::testing::heapAllocations();
  for (int i = 0; i < 100; ++i) takeAndReleasePerfMode();
  EXPECT_EQ(ume::testing::heapAllocations() - before, 0u);
}

void countTask(int32_t) { g_calls.fetch_add(1, std::memory_order_relaxed); }

TEST(PerfModeAllocation, WarmRegionsAllocateNothing) {
  // The kernels' pattern: an object per region. The first region of a size
  // sets up the workers and the task storage.
  for (int32_t count : {8, 64, 4096}) {
    CpuPerfInfrastructure().parallelFor(0, count, countTask);
  }
  g_calls.store(0);
  const uint64_t before = ume::testing::heapAllocations();
  for (int round = 0; round < 20; ++round) {
    for (int32_t count : {8, 64, 4096}) {
      auto perf = std::make_unique<CpuPerfInfrastructure>();
      ASSERT_EQ(perf->parallelFor(0, count, countTask), kPerfSuccess);
      const uint64_t run = 20000;
      ASSERT_EQ(perf->setPerfMode(1, &run), kPerfSuccess);
    }
  }
  // Only the objects themselves.
  EXPECT_EQ(ume::testing::heapAllocations() - before, 60u);
  EXPECT_EQ(g_calls.load(), 20 * (8 + 64 + 4096));
  EXPECT_EQ(ClusterMgr::getThreadState()->clusterCount(), cluster::clusterTopology().size());
}

}  // namespace
}  // namespace ume::core
