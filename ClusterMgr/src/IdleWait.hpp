// Waiting for a flag that another thread sets: poll for a while, then
// sleep on a condition variable. The sleeper announces itself before its
// last look at the flag and the setter looks for a sleeper after setting
// it (both sequentially consistent), so one of the two always sees the
// other: no wake-up is lost, and a setter with nobody asleep takes no lock.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ume::cluster {

inline int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One step of a busy poll: tells the processor the thread is spinning
// (saves power, and frees the core's shared units for a sibling thread).
inline void relaxProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

class IdleWait {
public:
  // How long a poll looks at the flag between yields: a yield is a system
  // call (a microsecond or more under a hypervisor), and a flag set during
  // one is seen only when it returns. As short as a yield: an idle worker
  // pinned to the core of a thread that is busy between regions takes that
  // long of its time at each turn.
  static constexpr int64_t kSpinNanos = 2 * 1000;
  // How long a wait polls without yielding: the next region of a graph
  // usually follows within a few microseconds, and a worker that yields
  // then starts late, by a whole time slice when another process takes the
  // core. The worker pinned to the dispatching thread's processor is sent
  // to sleep instead (ClusterWorker::sleepUntilPosted).
  static constexpr int64_t kEagerNanos = 20 * 1000;

  // Blocks until ready() is true. Polls until the monotonic clock reaches
  // pollUntilNanos, giving up the processor every kSpinNanos from
  // eagerUntilNanos on so that a thread sharing the core runs, then
  // sleeps; sleeps at once when sleepNow(), asked every kSpinNanos, is
  // true.
  template <typename Ready, typename SleepNow>
  void wait(Ready ready, int64_t eagerUntilNanos, int64_t pollUntilNanos, SleepNow sleepNow) {
    while (!ready()) {
      const int64_t now = monotonicNanos();
      if (now >= pollUntilNanos || sleepNow()) {
        sleepUntil(ready);
        return;
      }
      if (spinUntil(ready, std::min(now + kSpinNanos, pollUntilNanos))) return;
      if (monotonicNanos() >= eagerUntilNanos) sched_yield();
    }
  }

  // Sleeps at once until ready() is true.
  template <typename Ready>
  void sleepUntil(Ready ready) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sleeping.store(true, std::memory_order_seq_cst);
    while (!ready()) m_wakeup.wait(lock);
    m_sleeping.store(false, std::memory_order_relaxed);
  }

  // Called after the flag was set with a sequentially consistent write, or
  // with any write followed by a sequentially consistent fence.
  void wake() {
    if (!m_sleeping.load(std::memory_order_seq_cst)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeup.notify_one();
  }

private:
  // Looks until ready() or the clock reaches `until`; whether ready.
  template <typename Ready>
  static bool spinUntil(Ready& ready, int64_t until) {
    constexpr int kLooksPerClockRead = 16;
    while (monotonicNanos() < until) {
      for (int i = 0; i < kLooksPerClockRead; ++i) {
        if (ready()) return true;
        relaxProcessor();
      }
    }
    return false;
  }

  std::atomic<bool> m_sleeping{false};
  std::mutex m_mutex;
  std::condition_variable m_wakeup;
};

}  // namespace ume::cluster
