// The kernels' parallel-for helper: every index runs once, and a region
// that did not complete is raised to the kernel instead of passing for done.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "ClusterMgr/FakeProcessorPlatform.hpp"
#include "ClusterMgr/src/IPerfInfrastructure.hpp"

namespace {

using tflite::ops::custom::ParallelRegionFailed;
using tflite::ops::custom::parallelWorkerCount;
using tflite::ops::custom::regionWorkerCount;
using tflite::ops::custom::runParallel;

TEST(RunParallel, EveryIndexRunsOnce) {
  for (int32_t count : {0, 1, 5, 1000}) {
    std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
    runParallel(count, [&](int32_t i) { calls[static_cast<size_t>(i)]++; });
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)].load(), 1) << count << " " << i;
  }
}

// Whichever task throws, the region is reported failed with the perf
// infrastructure's status.
TEST(RunParallel, ATaskThatThrowsFailsTheRegion) {
  for (int32_t failing : {0, 37, 999}) {
    try {
      runParallel(1000, [failing](int32_t i) {
        if (i == failing) throw std::runtime_error("injected");
      });
      ADD_FAILURE() << "task " << failing << " threw, yet the region passed";
    } catch (const ParallelRegionFailed& e) {
      EXPECT_EQ(e.status(), ume::core::kPerfWorkFailed) << failing;
    }
  }
}

// A region started inside a task fails that task, and so the outer region.
TEST(RunParallel, ANestedFailureFailsTheOuterRegion) {
  std::atomic<int> outerTasks{0};
  EXPECT_THROW(runParallel(4,
                           [&](int32_t outer) {
                             outerTasks++;
                             runParallel(8, [outer](int32_t inner) {
                               if (outer == 2 && inner == 5) throw std::runtime_error("injected");
                             });
                           }),
               ParallelRegionFailed);
  EXPECT_EQ(outerTasks.load(), 4) << "the other tasks still ran";
  // The thread's workers are usable afterwards.
  std::atomic<int> calls{0};
  runParallel(16, [&](int32_t) { calls++; });
  EXPECT_EQ(calls.load(), 16);
}

// A thread given a machine of three cores runs its regions on three
// workers, whatever the processors of the system; until its first region
// has set them up, the processors are the guess.
TEST(RegionWorkerCount, FollowsTheCallingThreadsWorkers) {
  using ume::cluster::ClusterMgr;
  ume::cluster::testing::FakeProcessorPlatform platform({{0, 1, 2}});
  const std::vector<ume::cluster::CoreCluster> topology = ume::cluster::discoverClusters(platform);
  ClusterMgr::useThreadState(topology, platform);
  EXPECT_EQ(regionWorkerCount(), parallelWorkerCount());
  std::atomic<int> calls{0};
  runParallel(6, [&](int32_t) { calls++; });
  EXPECT_EQ(calls.load(), 6);
  EXPECT_EQ(regionWorkerCount(), 3);
  ClusterMgr::resetThreadState();
}

}  // namespace
