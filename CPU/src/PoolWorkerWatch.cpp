#include "CPU/src/PoolWorkerWatch.hpp"

#include <pthread.h>
#include <pthreadpool.h>
#include <sched.h>

#include <atomic>
#include <chrono>

namespace ume::cpu {

namespace {

// How long the calling thread holds its share of the search for a worker
// to take one: far longer than any wake-up; a pool whose workers do not
// answer in that time is not watched.
constexpr std::chrono::milliseconds kSearchPatience{200};

struct WorkerSearch {
  pthread_t caller;
  std::atomic<bool> claimed{false};
  std::atomic<bool> found{false};
  pthread_t worker{};
};

// One item per thread of the pool. The caller keeps its own until a worker
// has taken one, so the other items go to the workers.
void searchItem(void* context, size_t) {
  auto* search = static_cast<WorkerSearch*>(context);
  if (pthread_equal(pthread_self(), search->caller)) {
    const auto deadline = std::chrono::steady_clock::now() + kSearchPatience;
    while (!search->found.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
      sched_yield();
    }
    return;
  }
  if (search->claimed.exchange(true, std::memory_order_relaxed)) return;
  search->worker = pthread_self();
  search->found.store(true, std::memory_order_release);
}

void emptyItem(void*, size_t) {}

}  // namespace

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
  // With the yield flag the workers sleep as soon as the run is over.
  pthreadpool_parallelize_1d(pool, &searchItem, &search, pthreadpool_get_threads_count(pool),
                             PTHREADPOOL_FLAG_YIELD_WORKERS);
  if (!search.found.load(std::memory_order_acquire)) return;
  m_watching = pthread_getcpuclockid(search.worker, &m_workerClock) == 0;
}

void PoolWorkerWatch::sendToSleep(pthreadpool* pool) {
  pthreadpool_parallelize_1d(pool, &emptyItem, nullptr, pthreadpool_get_threads_count(pool),
                             PTHREADPOOL_FLAG_YIELD_WORKERS);
}

int64_t PoolWorkerWatch::workerNanos() const {
  timespec time{};
  if (clock_gettime(m_workerClock, &time) != 0) return -1;
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

}  // namespace ume::cpu
