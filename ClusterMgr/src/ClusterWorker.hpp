// One worker thread and its mailbox.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "ClusterMgr/src/IdleWait.hpp"
#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "ClusterMgr/src/Region.hpp"

namespace ume::cluster {

// A worker that has been idle this long stops polling and sleeps, so that
// back-to-back regions find their workers awake.
constexpr int64_t kIdlePollNanos = 2000 * 1000;

// Between marking posts and waking sleepers: the sequentially consistent
// fence that pairs with a sleeper's announcement (IdleWait), so that either
// the poster sees the sleeper or the sleeper sees the post. ThreadSanitizer
// does not model fences; the data a post publishes goes through the
// release store and the worker's acquire load, which it does model.
inline void publishPosts() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wtsan"
  std::atomic_thread_fence(std::memory_order_seq_cst);
#pragma GCC diagnostic pop
}

class ClusterWorker {
public:
  // Works on the tasks of `region`, which must outlive the worker, starting
  // with those of its slot there. Pinned to one processor (unpinned when it
  // is 32 or above).
  ClusterWorker(IProcessorPlatform& platform, Region& region, uint32_t slot, int32_t core);
  // Restricted to a processor mask.
  ClusterWorker(IProcessorPlatform& platform, Region& region, uint32_t slot, uint32_t mask);
  // Stops and joins the thread. No work may be in flight.
  ~ClusterWorker();

  ClusterWorker(const ClusterWorker&) = delete;
  ClusterWorker& operator=(const ClusterWorker&) = delete;

  // Wakes the worker to take tasks from its region.
  void post();
  // post in two halves, so that one thread can post to several workers
  // without waiting for each: mark each, then one sequentially consistent
  // fence, then wake each. Only one thread posts to a worker at a time.
  void markPosted();
  void wakeIfSleeping() { m_idle.wake(); }
  // Asks an idle worker to stop polling and sleep until its next post: the
  // dispatching thread runs on its processor, and a poll there would take
  // turns with it on the core.
  void sleepUntilPosted() { m_sleepRequested.store(true, std::memory_order_relaxed); }

  int32_t pinnedCore() const { return m_pinnedCore; }
  uint32_t slot() const { return m_slot; }
  uint32_t targetMask() const { return m_targetMask; }
  void setFallbackMask(uint32_t mask) { m_fallbackMask.store(mask, std::memory_order_relaxed); }

private:
  void start();
  void workerLoop();
  void setAffinity(uint32_t mask);

  IProcessorPlatform& m_platform;
  Region& m_region;
  const uint32_t m_slot;
  std::thread m_thread;
  // Bumped for every post and for the stop; m_stop is set before.
  std::atomic<uint32_t> m_posted{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_sleepRequested{false};
  IdleWait m_idle;
  const int32_t m_pinnedCore;
  const uint32_t m_targetMask;
  // Only the worker thread touches m_currentMask and m_acceptedMask.
  uint32_t m_currentMask = 0;
  uint32_t m_acceptedMask = 0;
  std::atomic<uint32_t> m_fallbackMask{0};
};

}  // namespace ume::cluster
