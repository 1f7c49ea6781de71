// The end of one parallel region: each worker that was given work counts
// down once when it has finished with the region; the dispatching thread
// waits for zero. It lives as long as the workers that count it down (the
// manager's, or the call's in runTask), never in a finished region, so a
// worker may still touch it after the count reached zero.
#pragma once

#include <atomic>
#include <cstdint>

#include "ClusterMgr/src/IdleWait.hpp"

namespace ume::cluster {

class RegionLatch {
public:
  // Before the work is posted.
  void arm(uint32_t workers) { m_remaining.store(workers, std::memory_order_relaxed); }

  // A worker's last touch of the region. The decrements form one release
  // sequence, so the waiter sees every worker's writes.
  void countDown() {
    if (m_remaining.fetch_sub(1, std::memory_order_seq_cst) == 1) m_idle.wake();
  }

  // Polls briefly (a short region ends before the caller would fall
  // asleep), then sleeps so that a long region does not occupy the caller's
  // core.
  void wait() {
    m_idle.wait([this] { return m_remaining.load(std::memory_order_seq_cst) == 0; },
                monotonicNanos() + kCallerPollNanos);
  }

private:
  // Long enough for a region of small tasks on warm workers, short against
  // a kernel's work.
  static constexpr int64_t kCallerPollNanos = 50 * 1000;

  std::atomic<uint32_t> m_remaining{0};
  IdleWait m_idle;
};

}  // namespace ume::cluster
