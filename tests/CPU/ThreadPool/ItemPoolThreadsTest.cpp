// The item pool waits for no worker that has not joined a run, keeps runs
// of concurrent callers apart, flushes denormals on every thread that runs
// items when asked, and closes a run whose task throws on the caller.
#include "CPU/ThreadPool/ItemPool.hpp"

#include <pthreadpool.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using ume::threadpool::ItemPool;
using ume::threadpool::RunGrid;

// Bounds a wait that would otherwise hang the suite.
constexpr std::chrono::seconds kWatchdog{120};

struct Tally {
  std::vector<std::atomic<int>> counts;
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  explicit Tally(size_t items) : counts(items) {}
};

RunGrid tallyGrid(Tally& tally) {
  RunGrid grid;
  grid.invoke = [](const RunGrid& g, const size_t* index) {
    auto* t = static_cast<Tally*>(g.context);
    t->counts[index[5]].fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(t->mutex);
    t->threads.push_back(std::this_thread::get_id());
  };
  grid.context = &tally;
  grid.count[5] = tally.counts.size();
  return grid;
}

void expectEachOnce(const Tally& tally) {
  for (size_t item = 0; item < tally.counts.size(); ++item) {
    EXPECT_EQ(tally.counts[item].load(), 1) << "item " << item;
  }
}

TEST(ItemPoolHeldWorkers, TheCallerDoesEveryItemAndReturns) {
  // The workers stay where the scheduler would hold a thread it does not
  // run, until the run is over.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::unique_ptr<ItemPool> pool(ItemPool::create(4, [released] { released.wait(); }));
  ASSERT_NE(pool, nullptr);
  Tally tally(103);
  const std::thread::id caller = std::this_thread::get_id();
  auto run = std::async(std::launch::async, [&] {
    const RunGrid grid = tallyGrid(tally);
    pool->run(grid, 0);
    return std::this_thread::get_id();
  });
  const bool returned = run.wait_for(kWatchdog) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(returned) << "the run waited for workers that never ran";
  const std::thread::id runner = run.get();
  expectEachOnce(tally);
  for (const std::thread::id& thread : tally.threads) EXPECT_EQ(thread, runner);
  EXPECT_NE(runner, caller);
}

TEST(ItemPoolConcurrentCallers, EachRunGetsEveryItemOnce) {
  std::unique_ptr<ItemPool> pool(ItemPool::create(4));
  ASSERT_NE(pool, nullptr);
  constexpr size_t kCallers = 4;
  constexpr size_t kRuns = 100;
  constexpr size_t kItems = 257;
  std::promise<void> start;
  std::shared_future<void> started = start.get_future().share();
  std::vector<std::unique_ptr<Tally>> tallies;
  std::vector<std::thread> callers;
  for (size_t c = 0; c < kCallers; ++c) {
    for (size_t r = 0; r < kRuns; ++r) tallies.push_back(std::make_unique<Tally>(kItems));
  }
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      started.wait();
      for (size_t r = 0; r < kRuns; ++r) {
        const RunGrid grid = tallyGrid(*tallies[c * kRuns + r]);
        pool->run(grid, 0);
      }
    });
  }
  start.set_value();
  for (std::thread& caller : callers) caller.join();
  for (const auto& tally : tallies) expectEachOnce(*tally);
}

TEST(ItemPoolRuns, ManySmallRunsInARowEachGetEveryItemOnce) {
  std::unique_ptr<ItemPool> pool(ItemPool::create(3));
  ASSERT_NE(pool, nullptr);
  for (size_t items : {size_t{2}, size_t{3}, size_t{5}, size_t{64}}) {
    for (int run = 0; run < 200; ++run) {
      Tally tally(items);
      pool->run(tallyGrid(tally), run % 2 == 0 ? 0 : PTHREADPOOL_FLAG_YIELD_WORKERS);
      expectEachOnce(tally);
    }
  }
}

#if defined(__SSE__)
constexpr unsigned kFlushBits = 0x8040u;  // flush-to-zero and denormals-are-zero

struct FlushSeen {
  std::atomic<int> flushed{0};
  std::atomic<int> kept{0};
};

TEST(ItemPoolDenormals, EveryThreadThatRunsItemsFlushesAndTheCallerIsRestored) {
  std::unique_ptr<ItemPool> pool(ItemPool::create(4));
  ASSERT_NE(pool, nullptr);
  const unsigned before = _mm_getcsr();
  FlushSeen seen;
  RunGrid grid;
  grid.invoke = [](const RunGrid& g, const size_t*) {
    auto* s = static_cast<FlushSeen*>(g.context);
    ((_mm_getcsr() & kFlushBits) == kFlushBits ? s->flushed : s->kept).fetch_add(1);
  };
  grid.context = &seen;
  grid.count[5] = 1000;
  pool->run(grid, PTHREADPOOL_FLAG_DISABLE_DENORMALS);
  EXPECT_EQ(seen.flushed.load(), 1000);
  EXPECT_EQ(seen.kept.load(), 0);
  EXPECT_EQ(_mm_getcsr(), before);

  FlushSeen unflagged;
  grid.context = &unflagged;
  pool->run(grid, 0);
  EXPECT_EQ(unflagged.kept.load(), 1000) << "a worker kept the last run's setting";
}
#endif

// Whether thread `tid` of this process is blocked in a futex wait, as an
// idle worker is once it has found no run to join.
bool blockedInFutex(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return static_cast<bool>(file >> number) && number == std::to_string(SYS_futex);
}

struct ThrowingRun {
  std::atomic<bool> workerItemRan{false};
};

// A task that throws on the caller's thread ends its run: the exception
// comes out with the run closed, so a worker that comes by afterwards
// finds no item of it to take, and the pool runs the next grid whole. The
// worker is held at its start until the exception is out, then watched
// until it sleeps: by then it has joined whatever run it found open.
TEST(ItemPoolThrowingTask, TheRunIsClosedWhenTheExceptionComesOut) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<pid_t> worker{0};
  std::unique_ptr<ItemPool> pool(ItemPool::create(2, [released, &worker] {
    released.wait();
    worker.store(static_cast<pid_t>(syscall(SYS_gettid)));
  }));
  ASSERT_NE(pool, nullptr);

  ThrowingRun seen;
  RunGrid grid;
  // Item 0 is the caller's share, item 1 the worker's.
  grid.invoke = [](const RunGrid& g, const size_t* index) {
    if (index[5] == 0) throw std::runtime_error("task failed");
    static_cast<ThrowingRun*>(g.context)->workerItemRan.store(true);
  };
  grid.context = &seen;
  grid.count[5] = 2;
  EXPECT_THROW(pool->run(grid, 0), std::runtime_error);

  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (worker.load() == 0 || !blockedInFutex(worker.load())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never went idle";
    std::this_thread::yield();
  }
  EXPECT_FALSE(seen.workerItemRan.load()) << "an item of the run that threw ran after the exception came out";

  Tally tally(64);
  pool->run(tallyGrid(tally), 0);
  expectEachOnce(tally);
}

}  // namespace
