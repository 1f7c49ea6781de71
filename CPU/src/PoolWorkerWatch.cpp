#include "CPU/src/PoolWorkerWatch.hpp"

#include <pthread.h>
#include <pthreadpool.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <utility>

namespace ume::cpu {

namespace {

// pthreadpool hands the items over through its own atomics, which a race
// detector running over this library does not see: `opened` and `finished`
// order the caller's set-up before the items and the items before the
// caller's return in a way it does.
struct WorkerSearch {
  pthread_t caller{};
  std::chrono::milliseconds patience{};
  std::atomic<bool> opened{false};
  std::atomic<bool> claimed{false};
  std::atomic<bool> found{false};
  pthread_t worker{};
  std::atomic<uint32_t> finished{0};
};

// One item per thread of the pool. The caller keeps its own until a worker
// has taken one, so the other items go to the workers.
void searchItem(void* context, size_t) {
  auto* search = static_cast<WorkerSearch*>(context);
  (void)search->opened.load(std::memory_order_acquire);
  if (pthread_equal(pthread_self(), search->caller)) {
    const auto deadline = std::chrono::steady_clock::now() + search->patience;
    while (!search->found.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
  } else if (!search->claimed.exchange(true, std::memory_order_relaxed)) {
    search->worker = pthread_self();
    search->found.store(true, std::memory_order_release);
  }
  search->finished.fetch_add(1, std::memory_order_release);
}

void emptyItem(void*, size_t) {}

}  // namespace

int64_t PoolWorkerWatch::readCpuClock(clockid_t clock) {
  timespec time{};
  if (clock_gettime(clock, &time) != 0) return -1;
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

PoolWorkerWatch::PoolWorkerWatch(ClockReader readClock, std::chrono::milliseconds searchPatience)
    : m_readClock(std::move(readClock)), m_searchPatience(searchPatience) {}

void PoolWorkerWatch::beforePoolNodes(pthreadpool* pool) {
  if (pool == nullptr || !m_watching || !m_asleepNanosDue) return;
  m_asleepNanos = workerNanos();
  m_asleepNanosDue = false;
}

bool PoolWorkerWatch::afterPoolNodes(pthreadpool* pool) {
  // A pool without workers runs everything on the calling thread.
  if (pool == nullptr || pthreadpool_get_threads_count(pool) <= 1) return false;
  if (!m_searched) {
    findWorker(pool);
  } else {
    if (m_watching && !m_asleepNanosDue) {
      const int64_t now = workerNanos();
      if (now >= 0 && now == m_asleepNanos) return false;
    }
    sendToSleep(pool);
  }
  m_asleepNanosDue = true;
  ++m_sleepsSent;
  return true;
}

void PoolWorkerWatch::findWorker(pthreadpool* pool) {
  m_searched = true;
  WorkerSearch search;
  search.caller = pthread_self();
  search.patience = m_searchPatience;
  search.opened.store(true, std::memory_order_release);
  // With the yield flag the workers sleep as soon as the run is over.
  pthreadpool_parallelize_1d(pool, &searchItem, &search, pthreadpool_get_threads_count(pool),
                             PTHREADPOOL_FLAG_YIELD_WORKERS);
  (void)search.finished.load(std::memory_order_acquire);
  if (!search.found.load(std::memory_order_acquire)) return;
  m_watching = pthread_getcpuclockid(search.worker, &m_workerClock) == 0;
}

void PoolWorkerWatch::sendToSleep(pthreadpool* pool) {
  pthreadpool_parallelize_1d(pool, &emptyItem, nullptr, pthreadpool_get_threads_count(pool),
                             PTHREADPOOL_FLAG_YIELD_WORKERS);
}

int64_t PoolWorkerWatch::workerNanos() const { return m_readClock(m_workerClock); }

}  // namespace ume::cpu
