// The graph's XNNPACK pool is sent to sleep before an own kernel only when
// a run since the last time used its workers: series of pool nodes that run
// on the calling thread alone leave the sleeping workers alone.
#include <gtest/gtest.h>
#include <pthreadpool.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CPU/src/PoolWorkerWatch.hpp"

namespace ume::cpu::test {
namespace {

using PoolPtr = std::unique_ptr<pthreadpool, decltype(&pthreadpool_destroy)>;

// What one series of pool nodes runs on the pool.
enum class Series {
  kNothing,       // no run at all
  kCallerOnly,    // a run of one item: pthreadpool runs it on the caller
  kWorkers,       // a run over many items, which wakes every worker
  kWorkersYield,  // the same, and the workers sleep right after it
};

// The items touch nothing: pthreadpool's hand-over is not visible to the
// race detector; only the run's shape matters.
void runSeries(pthreadpool* pool, Series series) {
  auto item = [](void*, size_t) {};
  switch (series) {
    case Series::kNothing: break;
    case Series::kCallerOnly: pthreadpool_parallelize_1d(pool, item, nullptr, 1, 0); break;
    case Series::kWorkers: pthreadpool_parallelize_1d(pool, item, nullptr, 256, 0); break;
    case Series::kWorkersYield:
      pthreadpool_parallelize_1d(pool, item, nullptr, 256, PTHREADPOOL_FLAG_YIELD_WORKERS);
      break;
  }
}

struct WatchCase {
  std::string label;
  size_t threads;
  std::vector<Series> series;
  // For each series: whether the workers are sent to sleep after it.
  std::vector<bool> sent;
};

TEST(PoolWorkerWatchTest, SendsTheWorkersToSleepOnlyWhenARunUsedThem) {
  using S = Series;
  const std::vector<WatchCase> cases = {
      // The first series finds the worker to watch; that search is itself
      // a run that sends the workers to sleep.
      {"series on the caller alone",
       4,
       {S::kCallerOnly, S::kCallerOnly, S::kCallerOnly, S::kNothing, S::kCallerOnly},
       {true, false, false, false, false}},
      {"series that use the workers", 4, {S::kWorkers, S::kWorkers, S::kWorkers}, {true, true, true}},
      {"both, in turns",
       4,
       {S::kCallerOnly, S::kWorkers, S::kCallerOnly, S::kCallerOnly, S::kWorkers, S::kNothing},
       {true, true, false, false, true, false}},
      // A run that used the workers counts, also when they slept right after.
      {"a run whose workers sleep after it",
       4,
       {S::kCallerOnly, S::kWorkersYield, S::kCallerOnly},
       {true, true, false}},
      {"two threads", 2, {S::kCallerOnly, S::kWorkers, S::kCallerOnly}, {true, true, false}},
      {"no worker", 1, {S::kWorkers, S::kCallerOnly, S::kWorkers}, {false, false, false}},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    PoolPtr pool(pthreadpool_create(c.threads), &pthreadpool_destroy);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(c.series.size(), c.sent.size());
    PoolWorkerWatch watch;
    uint64_t expectedSleeps = 0;
    for (size_t i = 0; i < c.series.size(); ++i) {
      watch.beforePoolNodes(pool.get());
      runSeries(pool.get(), c.series[i]);
      EXPECT_EQ(watch.afterPoolNodes(pool.get()), c.sent[i]) << "series " << i;
      expectedSleeps += c.sent[i] ? 1 : 0;
      // The own kernels between two series: long enough for workers sent
      // to sleep to have got there.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(watch.sleepsSent(), expectedSleeps);
  }
}

TEST(PoolWorkerWatchTest, ANullPoolIsNeverSentToSleep) {
  PoolWorkerWatch watch;
  watch.beforePoolNodes(nullptr);
  EXPECT_FALSE(watch.afterPoolNodes(nullptr));
  EXPECT_EQ(watch.sleepsSent(), 0u);
}

}  // namespace
}  // namespace ume::cpu::test
