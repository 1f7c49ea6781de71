// Sends the workers of a graph's XNNPACK pool to sleep before the backend's
// own kernels run, and only when they are awake.
//
// pthreadpool's workers poll for the next run for milliseconds after each
// run that used them; beside the backend's own workers, which are pinned one
// per core, they would take turns with them on the cores. Sending them to
// sleep takes one more run on the pool, which waits until every worker has
// answered: a few microseconds while they poll, but a wake-up of every
// worker (tens of microseconds under a hypervisor) when they already sleep,
// only for them to sleep again. Many XNNPACK operators (element-wise ones,
// the smaller ones) run on the calling thread alone and leave the workers
// as they were, so in a graph that alternates the two kinds of node the
// workers mostly sleep already.
//
// A run that uses the workers wakes every one of them, so one worker's
// processor time tells whether any ran: unchanged since they were last sent
// to sleep, they still sleep.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>

struct pthreadpool;

namespace ume::cpu {

class PoolWorkerWatch {
public:
  // Reads a thread's processor time in nanoseconds from its CPU-time clock;
  // -1 when it cannot.
  using ClockReader = std::function<int64_t(clockid_t)>;
  static int64_t readCpuClock(clockid_t clock);

  // How long the calling thread holds its share of the search for a worker
  // to take one: far longer than any wake-up; a pool whose workers do not
  // answer in that time is not watched.
  static constexpr std::chrono::milliseconds kSearchPatience{200};

  // Tests hand in the watched worker's readings, and wait for the search as
  // long as it takes: on a loaded machine the real clock also moves while
  // the workers are still on their way to sleep, and the workers may not
  // get a processor within the patience.
  explicit PoolWorkerWatch(ClockReader readClock = &readCpuClock,
                           std::chrono::milliseconds searchPatience = kSearchPatience);

  // Before the first of a series of nodes that run on `pool`.
  void beforePoolNodes(pthreadpool* pool);
  // After the last of them, before a node that runs elsewhere: sends the
  // workers to sleep unless none of them ran since they were last sent.
  // Returns whether it sent them.
  bool afterPoolNodes(pthreadpool* pool);

  // How many times the workers were sent to sleep.
  uint64_t sleepsSent() const { return m_sleepsSent; }

private:
  // Finds a worker thread of the pool to watch; the search is itself a run
  // that sends the workers to sleep.
  void findWorker(pthreadpool* pool);
  void sendToSleep(pthreadpool* pool);
  // The watched worker's processor time in nanoseconds, -1 when unknown.
  int64_t workerNanos() const;

  ClockReader m_readClock;
  std::chrono::milliseconds m_searchPatience;
  bool m_searched = false;
  // A worker was found; without one the workers are always sent to sleep.
  bool m_watching = false;
  clockid_t m_workerClock{};
  // The watched worker's time once it was asleep; taken before the next
  // series of pool nodes, when the workers have long finished going to
  // sleep.
  int64_t m_asleepNanos = -1;
  bool m_asleepNanosDue = true;
  uint64_t m_sleepsSent = 0;
};

}  // namespace ume::cpu
