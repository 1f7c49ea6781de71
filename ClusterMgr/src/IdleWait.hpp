// Waiting for a flag that another thread sets: poll for a while, then
// sleep on a condition variable. The sleeper announces itself before its
// last look at the flag and the setter looks for a sleeper after setting
// it (both sequentially consistent), so one of the two always sees the
// other: no wake-up is lost, and a setter with nobody asleep takes no lock.
#pragma once

#include <sched.h>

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

class IdleWait {
public:
  // Blocks until ready() is true. Polls until the monotonic clock reaches
  // pollUntilNanos, giving up the processor between looks so that a thread
  // sharing the core runs, then sleeps.
  template <typename Ready>
  void wait(Ready ready, int64_t pollUntilNanos) {
    while (!ready()) {
      if (monotonicNanos() >= pollUntilNanos) {
        sleepUntil(ready);
        return;
      }
      sched_yield();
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

  // Called after the flag was set with a sequentially consistent write.
  void wake() {
    if (!m_sleeping.load(std::memory_order_seq_cst)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeup.notify_one();
  }

private:
  std::atomic<bool> m_sleeping{false};
  std::mutex m_mutex;
  std::condition_variable m_wakeup;
};

}  // namespace ume::cluster
