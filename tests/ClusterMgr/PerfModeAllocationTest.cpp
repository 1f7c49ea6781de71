// The graph executor takes and releases the performance mode on every
// execute; with no parallel region in between that must not touch the heap.
// This binary counts C++ heap allocations, so it holds only these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// Every plain form is replaced, all on malloc and free, so no allocation
// made by one runtime is released by another.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size) {
  if (void* p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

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
  const uint64_t before = g_allocations.load();
  for (int i = 0; i < 100; ++i) takeAndReleasePerfMode();
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

TEST(PerfModeAllocation, ReleasedManagerStartsEmptyAndStillRunsWork) {
  {
    CpuPerfInfrastructure perf;
    std::atomic<int> calls{0};
    ASSERT_EQ(perf.parallelFor(0, 16, [&](int32_t) { calls.fetch_add(1); }), kPerfSuccess);
    EXPECT_EQ(calls.load(), 16);
    EXPECT_EQ(ClusterMgr::getThreadState()->clusterCount(), cluster::clusterTopology().size());
  }
  // Deleting the object joined the workers; the next mode makes an empty one.
  CpuPerfInfrastructure perf;
  const uint64_t run = 20000;
  ASSERT_EQ(perf.setPerfMode(1, &run), kPerfSuccess);
  EXPECT_EQ(ClusterMgr::getThreadState()->workerCount(), 0u);
  std::atomic<int> calls{0};
  ASSERT_EQ(perf.parallelFor(0, 16, [&](int32_t) { calls.fetch_add(1); }), kPerfSuccess);
  EXPECT_EQ(calls.load(), 16);
}

}  // namespace
}  // namespace ume::core
