// The kernels' parallel-for helper: every index runs once, and a region
// that did not complete is raised to the kernel instead of passing for done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/IPerfInfrastructure.hpp"

namespace {

using tflite::ops::custom::ParallelRegionFailed;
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

// Kernels cut their work for the threads their regions get: a thread whose
// manager covers fewer cores than the machine has (a smaller thread budget)
// is told so, and the system's manager covers every core again afterwards.
TEST(ParallelWorkerCount, FollowsTheCallingThreadsManager) {
  using ume::cluster::ClusterMgr;
  using ume::cluster::CoreCluster;
  int32_t machineCores = 0;
  for (const CoreCluster& cluster : ume::cluster::clusterTopology())
    machineCores += static_cast<int32_t>(cluster.cores.size());
  EXPECT_EQ(tflite::ops::custom::parallelWorkerCount(), std::max(machineCores, 1));
  std::vector<CoreCluster> oneCore;
  for (const CoreCluster& cluster : ume::cluster::clusterTopology()) {
    if (cluster.cores.empty()) continue;
    CoreCluster kept;
    kept.type = cluster.type;
    kept.weight = cluster.weight;
    kept.cores.push_back(cluster.cores.front());
    oneCore.push_back(std::move(kept));
    break;
  }
  ClusterMgr::useThreadState(oneCore, ume::cluster::processorPlatform());
  EXPECT_EQ(tflite::ops::custom::parallelWorkerCount(), 1);
  ClusterMgr::resetThreadState();
  EXPECT_EQ(tflite::ops::custom::parallelWorkerCount(), std::max(machineCores, 1));
}

}  // namespace
