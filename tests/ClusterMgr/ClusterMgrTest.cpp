#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ClusterMgr/FakeProcessorPlatform.hpp"
#include "ClusterMgr/ThreadAffinity.hpp"
#include "ClusterMgr/src/Cluster.hpp"

namespace ume::cluster {
namespace {

using testing::FakeProcessorPlatform;

// A manager over a machine the test describes.
struct FakeMachine {
  explicit FakeMachine(std::vector<std::vector<uint32_t>> modules)
      : platform(std::move(modules)), topology(discoverClusters(platform)), manager(topology, platform) {}
  FakeProcessorPlatform platform;
  std::vector<CoreCluster> topology;
  ClusterMgr manager;
};

// Counts the calls per index of [0, size).
struct IndexCounter {
  explicit IndexCounter(size_t size) : calls(size) {}
  std::function<void(int32_t)> fn() {
    return [this](int32_t i) { calls.at(static_cast<size_t>(i)).fetch_add(1); };
  }
  bool eachOnce() const {
    for (const auto& c : calls)
      if (c.load() != 1) return false;
    return true;
  }
  std::vector<std::atomic<int>> calls;
};

TEST(ClusterMgr, CountZeroStartsTheWorkersAndRunsNothing) {
  FakeMachine machine({{0, 1, 2}, {3, 4, 5}});
  EXPECT_EQ(machine.manager.workerCount(), 0u);
  // Kernels cut their work for the threads a region will get, before the
  // first region has started them.
  EXPECT_EQ(machine.manager.regionThreadCount(), 6u);
  bool called = false;
  machine.manager.parallelFor(0, 0, [&](int32_t) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(machine.manager.clusterCount(), 2u);
  EXPECT_EQ(machine.manager.workerCount(), 6u);
  EXPECT_EQ(machine.manager.regionThreadCount(), 6u);
}

TEST(ClusterMgr, NegativeCountRunsNothing) {
  FakeMachine machine({{0, 1}});
  bool called = false;
  machine.manager.parallelFor(0, -3, [&](int32_t) { called = true; });
  EXPECT_FALSE(called);
}

class EveryIndexOnce : public ::testing::TestWithParam<int32_t> {};

TEST_P(EveryIndexOnce, OnTwoClusters) {
  FakeMachine machine({{0, 1, 2}, {3, 4, 5}});
  const int32_t count = GetParam();
  IndexCounter counter(static_cast<size_t>(count));
  machine.manager.parallelFor(0, count, counter.fn());
  EXPECT_TRUE(counter.eachOnce());
}

TEST_P(EveryIndexOnce, FromAnOffsetOnOneCluster) {
  FakeMachine machine({{0, 1}});
  const int32_t count = GetParam();
  IndexCounter counter(static_cast<size_t>(count) + 7);
  machine.manager.parallelFor(7, count, counter.fn());
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(counter.calls[i].load(), 0);
  for (int32_t i = 7; i < count + 7; ++i) EXPECT_EQ(counter.calls[i].load(), 1) << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, EveryIndexOnce, ::testing::Values(1, 5, 9, 36, 37, 100, 4096));

class RegionsAcrossTheIdleThreshold : public ::testing::TestWithParam<int32_t> {};

TEST_P(RegionsAcrossTheIdleThreshold, EveryRegionIsPickedUp) {
  // Regions posted while workers poll, while they go to sleep and after
  // they blocked: every one must be picked up (no lost wake-up). The
  // parameter is the caller's processor: the caller runs the share of the
  // worker pinned there, which is not posted.
  FakeMachine machine({{0, 1}, {2, 3}});
  machine.platform.callerProcessor = GetParam();
  for (int round = 0; round < 120; ++round) {
    IndexCounter counter(64);
    machine.manager.parallelFor(0, 64, counter.fn());
    ASSERT_TRUE(counter.eachOnce()) << round;
    std::this_thread::sleep_for(std::chrono::microseconds((round % 6) * 700));
  }
}

INSTANTIATE_TEST_SUITE_P(CallerProcessors, RegionsAcrossTheIdleThreshold, ::testing::Values(-1, 0, 3));

struct CallerShareCase {
  const char* name;
  int32_t callerProcessor;
  size_t indexOnCaller;
  // Where the caller ran an earlier region (-1: none): the worker there
  // was asked to sleep, and must wake for this one.
  int32_t earlierCallerProcessor;
};

class CallerShare : public ::testing::TestWithParam<CallerShareCase> {};

TEST_P(CallerShare, TheCallerRunsOneWorkersShare) {
  // Four one-index tasks on four slots, each held until all four have
  // started, so none can take another's: they run at once, on four
  // threads, and the caller runs one of them.
  const CallerShareCase& c = GetParam();
  FakeMachine machine({{0, 1}, {2, 3}});
  if (c.earlierCallerProcessor >= 0) {
    machine.platform.callerProcessor = c.earlierCallerProcessor;
    IndexCounter counter(8);
    machine.manager.parallelFor(0, 8, counter.fn());
    ASSERT_TRUE(counter.eachOnce());
    // Time for the displaced worker to see the request and fall asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  machine.platform.callerProcessor = c.callerProcessor;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool allStarted = true;
  std::vector<std::thread::id> ranOn(4);
  machine.manager.parallelFor(0, 4, [&](int32_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    ranOn[static_cast<size_t>(i)] = std::this_thread::get_id();
    ++started;
    changed.notify_all();
    // Bounded, so that a fault fails the test instead of hanging it.
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == 4; })) allStarted = false;
  });
  EXPECT_TRUE(allStarted);
  const std::thread::id caller = std::this_thread::get_id();
  EXPECT_EQ(ranOn[c.indexOnCaller], caller);
  EXPECT_EQ(std::set<std::thread::id>(ranOn.begin(), ranOn.end()).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(CallerProcessors, CallerShare,
                         ::testing::Values(
                             // The worker pinned to the caller's processor is not posted.
                             CallerShareCase{"OnAWorkersProcessor", 2, 2, -1},
                             // A caller on no worker's processor takes the last share instead of
                             // waiting idle.
                             CallerShareCase{"OnNoWorkersProcessor", -1, 3, -1},
                             // The worker that slept while the caller had its processor is back.
                             CallerShareCase{"AfterTheCallerLeftAWorkersProcessor", -1, 3, 2}),
                         [](const ::testing::TestParamInfo<CallerShareCase>& info) { return info.param.name; });

TEST(ClusterMgr, ARegionStartedFromTheCallersShareRunsInPlace) {
  // The caller runs outer index 0; the manager is busy with the outer
  // region, so the inner one runs there on the caller. The worker's index
  // waits for it, so that the worker cannot take index 0 first.
  FakeMachine machine({{0, 1}});
  machine.platform.callerProcessor = 0;
  IndexCounter counter(6);
  std::mutex mutex;
  std::condition_variable changed;
  bool innerDone = false;
  std::set<std::thread::id> innerOnCaller;
  const std::thread::id caller = std::this_thread::get_id();
  machine.manager.parallelFor(0, 2, [&](int32_t outer) {
    if (outer == 1) {
      std::unique_lock<std::mutex> lock(mutex);
      // Bounded, so that a fault fails the test instead of hanging it.
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return innerDone; });
      return;
    }
    EXPECT_EQ(std::this_thread::get_id(), caller);
    machine.manager.parallelFor(0, 6, [&](int32_t i) {
      counter.calls[static_cast<size_t>(i)].fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      innerOnCaller.insert(std::this_thread::get_id());
    });
    std::lock_guard<std::mutex> lock(mutex);
    innerDone = true;
    changed.notify_all();
  });
  EXPECT_TRUE(counter.eachOnce());
  EXPECT_EQ(innerOnCaller, std::set<std::thread::id>{caller});
  // And the manager still runs regions of its own afterwards.
  IndexCounter after(64);
  machine.manager.parallelFor(0, 64, after.fn());
  EXPECT_TRUE(after.eachOnce());
}

TEST(ClusterMgr, TasksOfAWorkerHeldUpAreTakenByTheOthers) {
  // Two workers, six one-index tasks: each worker starts on a run of three.
  // The first task holds its worker until every other task has run, which
  // only happens if the other worker takes the rest of the first run.
  FakeMachine machine({{0, 1}});
  std::mutex mutex;
  std::condition_variable changed;
  int othersDone = 0;
  bool heldUntilTheEnd = false;
  machine.manager.parallelFor(0, 6, [&](int32_t i) {
    std::unique_lock<std::mutex> lock(mutex);
    if (i != 0) {
      ++othersDone;
      changed.notify_all();
      return;
    }
    // Bounded, so that a fault fails the test instead of hanging it.
    heldUntilTheEnd = changed.wait_for(lock, std::chrono::seconds(30), [&] { return othersDone == 5; });
  });
  EXPECT_TRUE(heldUntilTheEnd);
}

TEST(ClusterMgr, TaskFailureIsRaisedAfterEveryWorkerFinished) {
  FakeMachine machine({{0, 1, 2, 3}});
  std::atomic<int> finished{0};
  auto fn = [&](int32_t i) {
    if (i == 0) throw std::runtime_error("index 0 failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished.fetch_add(1);
  };
  // Four indices on four workers: index 0 fails at once, the others are slow.
  try {
    machine.manager.parallelFor(0, 4, fn);
    FAIL() << "the task's exception did not leave parallelFor";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 0 failed");
  }
  EXPECT_EQ(finished.load(), 3);

  // The failure is reported once: the next region is clean.
  IndexCounter counter(8);
  EXPECT_NO_THROW(machine.manager.parallelFor(0, 8, counter.fn()));
  EXPECT_TRUE(counter.eachOnce());

  // The last worker fails; a one-task region that leaves it idle must not
  // raise that old failure again.
  EXPECT_THROW(machine.manager.parallelFor(0, 4,
                                           [](int32_t i) {
                                             if (i == 3) throw std::runtime_error("index 3 failed");
                                           }),
               std::runtime_error);
  EXPECT_NO_THROW(machine.manager.parallelFor(0, 1, [](int32_t) {}));
}

TEST(ClusterMgr, EmptyFunctionRaisesBadFunctionCall) {
  FakeMachine machine({{0, 1}});
  EXPECT_THROW(machine.manager.parallelFor(0, 3, std::function<void(int32_t)>()), std::bad_function_call);
}

TEST(ClusterMgr, WithoutClustersTheRangeRunsOnTheCaller) {
  FakeMachine machine(std::vector<std::vector<uint32_t>>{});
  IndexCounter counter(5);
  std::set<std::thread::id> threads;
  std::mutex mutex;
  ::testing::internal::CaptureStderr();
  machine.manager.parallelFor(0, 5, [&](int32_t i) {
    counter.calls[i].fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: ClusterMgr/src/Cluster 484\n");
  EXPECT_TRUE(counter.eachOnce());
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(machine.manager.workerCount(), 0u);
  EXPECT_EQ(machine.manager.regionThreadCount(), 1u);
}

TEST(ClusterMgr, NestedParallelForUsesTheWorkersOwnManager) {
  FakeMachine machine({{0, 1}});
  IndexCounter counter(16);
  machine.manager.parallelFor(0, 4, [&](int32_t outer) {
    ClusterMgr inner(machine.topology, machine.platform);
    inner.parallelFor(0, 4, [&](int32_t i) { counter.calls[outer * 4 + i].fetch_add(1); });
  });
  EXPECT_TRUE(counter.eachOnce());
}

TEST(ClusterMgr, DestroyingIdleWorkersEndsThem) {
  for (int sleepMs : {0, 5}) {
    FakeMachine machine({{0, 1, 2}});
    machine.manager.parallelFor(0, 3, [](int32_t) {});
    // Polling (0 ms) or blocked (5 ms) workers both stop when asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
}

struct PinCase {
  const char* name;
  std::vector<uint32_t> cores;
  uint32_t refusedMask;
  const char* warning;
  uint32_t fallbackApplied;  // 0: none
};

class RefusedPinning : public ::testing::TestWithParam<PinCase> {};

TEST_P(RefusedPinning, FallsBackToTheClusterWithAWarning) {
  const PinCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  std::multiset<uint32_t> accepted;
  {
    FakeMachine machine({c.cores});
    machine.platform.refuse(c.refusedMask, 22);
    // The caller runs the share of the first core's worker, so that the
    // worker whose pinning is refused is posted (a worker retries its pin
    // when posted).
    machine.platform.callerProcessor = static_cast<int32_t>(c.cores.front());
    // A region ends as soon as its tasks are done, whoever ran them: these
    // tasks wait until every worker has taken one, so each worker runs.
    std::mutex mutex;
    std::set<std::thread::id> workers;
    auto everyWorkerTakesPart = [&](int32_t) {
      for (bool first = true;; first = false) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (first) workers.insert(std::this_thread::get_id());
          if (workers.size() == c.cores.size()) return;
        }
        std::this_thread::yield();
      }
    };
    machine.manager.parallelFor(0, 6, everyWorkerTakesPart);
    machine.manager.parallelFor(0, 6, [](int32_t) {});
    EXPECT_EQ(workers.size(), c.cores.size());
    accepted = machine.platform.acceptedMasks();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
  if (c.fallbackApplied != 0) {
    EXPECT_EQ(accepted.count(c.fallbackApplied), 1u);
  }
  EXPECT_EQ(accepted.count(c.refusedMask), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, RefusedPinning,
    ::testing::Values(
        PinCase{"FallbackWithinTwelveProcessors",
                {0, 1},
                0x02,
                "WARNING: Failed to set thread affinity for cpuset 02. errno = 22. Setting the thread affinity to "
                "cpuset 03 instead. \n",
                0x03},
        // Processors 12 and up cannot be named in the warning: stay unpinned.
        PinCase{"FallbackAboveElevenIsSilent", {12, 13}, 0x2000, "", 0}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

TEST(ClusterMgr, RunTaskRunsOnceOnAnotherThread) {
  FakeMachine machine({{0, 1}});
  std::thread::id ranOn;
  int calls = 0;
  EXPECT_TRUE(machine.manager.runTask(
      [&] {
        ++calls;
        ranOn = std::this_thread::get_id();
      },
      kClusterSetAll));
  EXPECT_EQ(calls, 1);
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(machine.manager.workerCount(), 0u);
  EXPECT_EQ(machine.platform.acceptedMasks().count(0b11), 1u);
}

TEST(ClusterMgr, RunTaskRaisesWhatTheTaskThrew) {
  FakeMachine machine(std::vector<std::vector<uint32_t>>{{0}});
  EXPECT_THROW(machine.manager.runTask([] { throw std::logic_error("bad"); }, kClusterSetAll), std::logic_error);
  EXPECT_THROW(machine.manager.runTask(std::function<void()>(), kClusterSetAll), std::bad_function_call);
}

size_t coreCount(const std::vector<CoreCluster>& topology) {
  size_t cores = 0;
  for (const CoreCluster& cluster : topology) cores += cluster.cores.size();
  return std::max<size_t>(cores, 1);
}

// The system topology is read again when asked (as each backend's creation
// does); a thread's manager over the system is then remade over it at its
// next use, but not under a task of its own open region.
TEST(SystemTopology, AThreadsManagerFollowsTheProcessMaskReadAgain) {
  const std::set<uint32_t> whole = processProcessors();
  if (whole.size() < 2) GTEST_SKIP() << "needs two processors to narrow the mask";
  const std::set<uint32_t> narrow = {*whole.rbegin()};

  ASSERT_TRUE(testing::setOwnAffinity(narrow));
  refreshSystemTopology();
  EXPECT_EQ(systemTopology().allowed, narrow);
  ClusterMgr* narrowManager = ClusterMgr::getThreadState();
  EXPECT_EQ(narrowManager->regionThreadCount(), 1u);

  ASSERT_TRUE(testing::setOwnAffinity(whole));
  refreshSystemTopology();
  EXPECT_EQ(systemTopology().allowed, whole);
  // One task on one worker: the caller runs it, in the region.
  size_t underTheRegion = 0;
  narrowManager->parallelFor(0, 1,
                             [&](int32_t) { underTheRegion = ClusterMgr::getThreadState()->regionThreadCount(); });
  EXPECT_EQ(underTheRegion, 1u);
  EXPECT_EQ(ClusterMgr::getThreadState()->regionThreadCount(), coreCount(clusterTopology()));

  ASSERT_TRUE(testing::setOwnAffinity(narrow));
  refreshSystemTopology();
  EXPECT_EQ(ClusterMgr::getThreadState()->regionThreadCount(), 1u);

  ASSERT_TRUE(testing::setOwnAffinity(whole));
  refreshSystemTopology();
  ClusterMgr::resetThreadState();
}

}  // namespace
}  // namespace ume::cluster
