// The graph's XNNPACK pool is sent to sleep before an own kernel only when
// a run since the last time used its workers: series of pool nodes that run
// on the calling thread alone leave the sleeping workers alone.
//
// Whether the workers ran is read from one worker's processor time. The real
// clock also moves while the workers are on their way to sleep, for as long
// as the machine's load keeps them from it, so the decisions are tested on
// scripted readings; the real clock is tested only where a run decides it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pthreadpool.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/PoolBinding.hpp"
#include "CPU/src/PoolWorkerWatch.hpp"

namespace ume::cpu::test {
namespace {

using PoolPtr = std::unique_ptr<pthreadpool, decltype(&pthreadpool_destroy)>;

// Each worker takes its own item of the search in the end, however long the
// machine's load keeps it from a processor: the tests wait for it rather
// than give up after the watch's own patience.
constexpr std::chrono::hours kWaitForAWorker{1};

clockid_t ownClock() {
  clockid_t clock{};
  EXPECT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
  return clock;
}

// The watched worker's clock as the test scripts it; keeps the clocks read.
struct ScriptedClock {
  int64_t nanos = 1000;
  bool readable = true;
  std::vector<clockid_t> clocksRead;

  PoolWorkerWatch::ClockReader reader() {
    return [this](clockid_t clock) {
      clocksRead.push_back(clock);
      return readable ? nanos : int64_t{-1};
    };
  }
};

// What the watched worker's clock does around one series of pool nodes.
enum class Worker {
  kStill,     // unchanged: the series ran on the caller alone, or not at all
  kRan,       // moves during the series: a run used the workers
  kSettling,  // moves before the series only: the workers were still on
              // their way to sleep after the previous one
  kUnread,    // cannot be read during the series
};

struct WatchCase {
  std::string label;
  std::vector<Worker> series;
  // For each series: whether the workers are sent to sleep after it.
  std::vector<bool> sent;
};

TEST(PoolWorkerWatchTest, SendsTheWorkersToSleepOnlyWhenARunUsedThem) {
  using W = Worker;
  // The first series finds the worker to watch, whatever it ran: that
  // search is itself a run that sends the workers to sleep.
  const std::vector<WatchCase> cases = {
      {"series on the caller alone", {W::kStill, W::kStill, W::kStill, W::kStill}, {true, false, false, false}},
      {"series that use the workers", {W::kRan, W::kRan, W::kRan}, {true, true, true}},
      {"both, in turns",
       {W::kStill, W::kRan, W::kStill, W::kStill, W::kRan, W::kStill},
       {true, true, false, false, true, false}},
      // The asleep reading is taken before the next series, not when the
      // workers were sent.
      {"workers still going to sleep after being sent",
       {W::kStill, W::kSettling, W::kRan, W::kSettling, W::kStill},
       {true, false, true, false, false}},
      {"a clock that cannot be read", {W::kStill, W::kUnread, W::kStill, W::kUnread}, {true, true, false, true}},
  };
  const clockid_t callerClock = ownClock();
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(c.series.size(), c.sent.size());
    PoolPtr pool(pthreadpool_create(4), &pthreadpool_destroy);
    ASSERT_NE(pool, nullptr);
    ScriptedClock clock;
    PoolWorkerWatch watch(clock.reader(), kWaitForAWorker);
    uint64_t expectedSleeps = 0;
    for (size_t i = 0; i < c.series.size(); ++i) {
      if (c.series[i] == Worker::kSettling) clock.nanos += 700;
      clock.readable = c.series[i] != Worker::kUnread;
      watch.beforePoolNodes(pool.get());
      if (c.series[i] == Worker::kRan) clock.nanos += 300;
      EXPECT_EQ(watch.afterPoolNodes(pool.get()), c.sent[i]) << "series " << i;
      expectedSleeps += c.sent[i] ? 1 : 0;
    }
    EXPECT_EQ(watch.sleepsSent(), expectedSleeps);
    // The search found a worker, and only that worker's clock is read.
    ASSERT_FALSE(clock.clocksRead.empty());
    for (clockid_t read : clock.clocksRead) {
      EXPECT_EQ(read, clock.clocksRead.front());
    }
    EXPECT_NE(clock.clocksRead.front(), callerClock);
  }
}

// A run over more items than threads hands every worker its share and
// waits for all of them, so it moves the watched worker's real clock.
TEST(PoolWorkerWatchTest, ARunThatUsesTheWorkersMovesTheWatchedWorkersClock) {
  // The watch serves the system pool only: the own pool's caller waits for
  // no worker, so a run may be over before a woken worker has run at all.
  if (boundPool() == BoundPool::Own) GTEST_SKIP() << "this program bound the own pool, which has no watch";
  struct RealCase {
    std::string label;
    size_t threads;
    uint32_t flags;
  };
  const std::vector<RealCase> cases = {
      {"two threads", 2, 0},
      {"four threads", 4, 0},
      {"four threads, workers sleep right after", 4, PTHREADPOOL_FLAG_YIELD_WORKERS},
  };
  const clockid_t callerClock = ownClock();
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.label);
    PoolPtr pool(pthreadpool_create(c.threads), &pthreadpool_destroy);
    ASSERT_NE(pool, nullptr);
    std::vector<clockid_t> clocksRead;
    std::vector<int64_t> readings;
    PoolWorkerWatch watch(
        [&](clockid_t clock) {
          clocksRead.push_back(clock);
          readings.push_back(PoolWorkerWatch::readCpuClock(clock));
          return readings.back();
        },
        kWaitForAWorker);
    watch.beforePoolNodes(pool.get());
    EXPECT_TRUE(watch.afterPoolNodes(pool.get())) << "the search";
    for (int run = 0; run < 3; ++run) {
      watch.beforePoolNodes(pool.get());
      pthreadpool_parallelize_1d(
          pool.get(), [](void*, size_t) {}, nullptr, 256, c.flags);
      EXPECT_TRUE(watch.afterPoolNodes(pool.get())) << "run " << run;
    }
    // One reading before and one after each run, of a worker's clock.
    ASSERT_EQ(readings.size(), 6u);
    for (size_t i = 0; i < readings.size(); i += 2) {
      EXPECT_GE(readings[i], 0) << "reading " << i;
      EXPECT_GT(readings[i + 1], readings[i]) << "reading " << i + 1;
    }
    for (clockid_t read : clocksRead) {
      EXPECT_EQ(read, clocksRead.front());
    }
    EXPECT_NE(clocksRead.front(), callerClock);
  }
}

// Without workers everything runs on the calling thread: nothing to watch
// and nothing to send to sleep.
TEST(PoolWorkerWatchTest, APoolWithoutWorkersIsNeverSentToSleep) {
  struct NoWorkerCase {
    std::string label;
    size_t threads;  // 0: no pool at all
  };
  const std::vector<NoWorkerCase> cases = {{"no pool", 0}, {"one thread", 1}};
  for (const NoWorkerCase& c : cases) {
    SCOPED_TRACE(c.label);
    PoolPtr pool(c.threads == 0 ? nullptr : pthreadpool_create(c.threads), &pthreadpool_destroy);
    ASSERT_EQ(pool == nullptr, c.threads == 0);
    ScriptedClock clock;
    PoolWorkerWatch watch(clock.reader());
    for (int series = 0; series < 3; ++series) {
      watch.beforePoolNodes(pool.get());
      pthreadpool_parallelize_1d(
          pool.get(), [](void*, size_t) {}, nullptr, 256, 0);
      clock.nanos += 300;
      EXPECT_FALSE(watch.afterPoolNodes(pool.get())) << "series " << series;
    }
    EXPECT_EQ(watch.sleepsSent(), 0u);
    EXPECT_TRUE(clock.clocksRead.empty());
  }
}

}  // namespace
}  // namespace ume::cpu::test
