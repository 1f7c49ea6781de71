#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ClusterMgr/src/Cluster.hpp"
#include "ClusterMgr/src/CpuPerfInfrastructure.hpp"
#include "ClusterMgr/src/ThreadManagers.hpp"

namespace ume::core {
namespace {

using cluster::ClusterMgr;
using cluster::clusterTopology;

size_t topologyCores() {
  size_t cores = 0;
  for (const auto& c : clusterTopology()) cores += c.cores.size();
  return cores;
}

class CpuPerfInfrastructureTest : public ::testing::Test {
protected:
  // Each test starts without a manager on the test thread.
  void SetUp() override { ClusterMgr::resetThreadState(); }
  void TearDown() override { ClusterMgr::resetThreadState(); }
};

TEST_F(CpuPerfInfrastructureTest, KernelPatternCoversEveryIndexOnce) {
  for (int32_t count : {1, 8, 64, 1000, 4096}) {
    std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
    auto perf = std::make_unique<CpuPerfInfrastructure>();
    EXPECT_EQ(perf->parallelFor(0, count, [&](int32_t i) { calls[i].fetch_add(1); }), kPerfSuccess);
    perf.reset();
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << "count " << count << " index " << i;
  }
}

TEST_F(CpuPerfInfrastructureTest, CountZeroStartsWorkersAndCallsNothing) {
  CpuPerfInfrastructure perf;
  bool called = false;
  EXPECT_EQ(perf.parallelFor(0, 0, [&](int32_t) { called = true; }), kPerfSuccess);
  EXPECT_FALSE(called);
  EXPECT_EQ(ClusterMgr::getThreadState()->workerCount(), topologyCores());
  EXPECT_EQ(perf.parallelFor(0, -1, [&](int32_t) { called = true; }), kPerfSuccess);
  EXPECT_FALSE(called);
}

TEST_F(CpuPerfInfrastructureTest, TaskFailureIsAStatusAfterAllCallsFinished) {
  std::atomic<int> finished{0};
  const int32_t count = 64;
  CpuPerfInfrastructure perf;
  const PerfStatus status = perf.parallelFor(0, count, [&](int32_t i) {
    if (i == 0) throw std::runtime_error("kernel failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished.fetch_add(1);
  });
  EXPECT_EQ(status, kPerfWorkFailed);
  // Index 0 shares its chunk only when chunks hold several indices; every
  // other chunk ran to its end before the status came back.
  const auto chunks = cluster::makeChunks(0, count, static_cast<uint32_t>(clusterTopology().size()),
                                          static_cast<uint32_t>(topologyCores()));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(finished.load(), count - static_cast<int>(chunks.front().end - chunks.front().begin));
  EXPECT_EQ(perf.parallelFor(0, 4, [](int32_t) {}), kPerfSuccess);
}

TEST_F(CpuPerfInfrastructureTest, EmptyFunctionIsAStatus) {
  CpuPerfInfrastructure perf;
  EXPECT_EQ(perf.parallelFor(0, 3, std::function<void(int32_t)>()), kPerfWorkFailed);
  EXPECT_EQ(perf.runTask(std::function<void()>()), kPerfWorkFailed);
}

TEST_F(CpuPerfInfrastructureTest, SetPerfModeMakesAManagerWithoutWorkers) {
  CpuPerfInfrastructure perf;
  const uint64_t value = 20000;
  EXPECT_EQ(perf.setPerfMode(1, &value), kPerfSuccess);
  EXPECT_EQ(ClusterMgr::getThreadState()->workerCount(), 0u);
}

// Threads of this process right now.
int processThreads() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

TEST_F(CpuPerfInfrastructureTest, WorkersOutliveThePerfObjects) {
  std::mutex mutex;
  std::set<std::thread::id> ranOn;
  auto kernel = [&] {
    auto perf = std::make_unique<CpuPerfInfrastructure>();
    EXPECT_EQ(perf->parallelFor(0, 256,
                                [&](int32_t) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  ranOn.insert(std::this_thread::get_id());
                                }),
              kPerfSuccess);
  };
  kernel();
  ClusterMgr* manager = ClusterMgr::getThreadState();
  const int threads = processThreads();
  // Kernel after kernel, each with its own object: the same manager and
  // the same worker threads, none started or ended: calls ran on those
  // workers and on the caller (which stands in for the worker on its
  // processor), and on nothing else.
  for (int k = 0; k < 5; ++k) kernel();
  EXPECT_EQ(ClusterMgr::getThreadState(), manager);
  EXPECT_EQ(manager->workerCount(), topologyCores());
  EXPECT_EQ(processThreads(), threads);
  EXPECT_LE(ranOn.size(), topologyCores() + 1);
}

TEST_F(CpuPerfInfrastructureTest, EndingThreadReleasesItsManagersWithNestedOnes) {
  const size_t live = cluster::threadManagers().liveCount();
  std::atomic<int> calls{0};
  // The first outer tasks wait until as many have started as there are
  // threads to run them, so that workers run some of them (the caller would
  // otherwise take every one that a late worker leaves).
  const int together = static_cast<int>(std::min<size_t>(4, topologyCores()));
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::thread([&] {
    CpuPerfInfrastructure perf;
    // An outer task on a worker runs a region of its own on that worker's
    // manager; one on the caller runs its region in place.
    EXPECT_EQ(perf.parallelFor(0, 4,
                               [&](int32_t) {
                                 {
                                   std::unique_lock<std::mutex> lock(mutex);
                                   ++started;
                                   changed.notify_all();
                                   changed.wait_for(lock, std::chrono::seconds(30),
                                                    [&] { return started >= together; });
                                 }
                                 CpuPerfInfrastructure inner;
                                 inner.parallelFor(0, 8, [&](int32_t) { calls.fetch_add(1); });
                               }),
              kPerfSuccess);
    if (together > 1) {
      EXPECT_GT(cluster::threadManagers().liveCount(), live + 1);
    }
  }).join();
  EXPECT_EQ(calls.load(), 32);
  // The thread's end joined its workers, and theirs ended their own.
  EXPECT_EQ(cluster::threadManagers().liveCount(), live);
}

TEST_F(CpuPerfInfrastructureTest, ThreadsHaveTheirOwnWorkers) {
  std::vector<std::thread> threads;
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        CpuPerfInfrastructure perf;
        if (perf.parallelFor(0, 100, [&](int32_t) { calls.fetch_add(1); }) != kPerfSuccess) failures.fetch_add(1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(calls.load(), 3 * 5 * 100);
}

TEST_F(CpuPerfInfrastructureTest, RunTaskRunsOnceAndReportsFailure) {
  CpuPerfInfrastructure perf;
  std::thread::id ranOn;
  EXPECT_EQ(perf.runTask([&] { ranOn = std::this_thread::get_id(); }), kPerfSuccess);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(perf.runTask([] { throw std::runtime_error("task failed"); }), kPerfWorkFailed);
}

TEST_F(CpuPerfInfrastructureTest, CoreCountIsEveryLogicalProcessor) {
  CpuPerfInfrastructure perf;
  int32_t count = 0;
  EXPECT_EQ(perf.getCoreCount(&count), kPerfSuccess);
  EXPECT_EQ(count, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(CpuPerfInfrastructureTest, SetThreadAffinityAlwaysSucceeds) {
  std::thread([] {
    CpuPerfInfrastructure perf;
    EXPECT_EQ(perf.setThreadAffinity(3), kPerfSuccess);
    EXPECT_EQ(perf.setThreadAffinity(7), kPerfSuccess);
  }).join();
}

TEST_F(CpuPerfInfrastructureTest, PerfInterfaceIsUsableThroughTheBase) {
  std::unique_ptr<IPerfInfrastructure> perf = std::make_unique<CpuPerfInfrastructure>();
  std::atomic<int64_t> sum{0};
  EXPECT_EQ(perf->parallelFor(0, 100, [&](int32_t i) { sum.fetch_add(i); }), kPerfSuccess);
  EXPECT_EQ(sum.load(), 4950);
}

}  // namespace
}  // namespace ume::core
