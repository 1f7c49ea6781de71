/*
 * Each ClusterWorker owns one thread that waits on its post counter through IdleWait, then
 * reapplies its affinity and works its slot of the shared Region. A post bumps the counter with a
 * release store, issues a sequentially consistent fence and wakes the worker if it sleeps. The
 * destructor sets the stop flag, posts and joins. When pinning is refused, the worker falls back
 * to a mask its owner sets and warns on stderr.
 */
#include "ClusterMgr/src/ClusterWorker.hpp"

#include <cstdio>

namespace ume::cluster {

namespace {

constexpr uint32_t kWarnableProcessors = 0xFFF;  // processors 0 to 11

// For a processor of 32 or above the mask is 0, which equals the initial m_currentMask, so
// setAffinity makes no call and the thread stays unpinned.
uint32_t coreMask(int32_t core) { return core >= 0 && core <= 31 ? uint32_t{1} << core : 0; }

}  // namespace

ClusterWorker::ClusterWorker(IProcessorPlatform& platform, Region& region, uint32_t slot, int32_t core)
    : m_platform(platform), m_region(region), m_slot(slot), m_pinnedCore(core), m_targetMask(coreMask(core)) {
  start();
}

ClusterWorker::ClusterWorker(IProcessorPlatform& platform, Region& region, uint32_t slot, uint32_t mask)
    : m_platform(platform), m_region(region), m_slot(slot), m_pinnedCore(-1), m_targetMask(mask) {
  start();
}

void ClusterWorker::start() {
  // std::thread raises std::system_error (resource_unavailable_try_again)
  // when the system refuses a thread.
  m_thread = std::thread([this] { workerLoop(); });
}

ClusterWorker::~ClusterWorker() {
  // Set before the post's release store, so a worker whose acquire load sees the bumped counter
  // also sees the stop and returns without working.
  m_stop.store(true, std::memory_order_relaxed);
  post();
  m_thread.join();
}

void ClusterWorker::post() {
  markPosted();
  publishPosts();
  wakeIfSleeping();
}

// A plain store, not an atomic increment: an increment waits for the
// worker's cache line before the next instruction runs, and a dispatch
// posting to every worker would wait for each line in turn.
void ClusterWorker::markPosted() {
  m_sleepRequested.store(false, std::memory_order_relaxed);
  // Load and store without a lost count rely on only one thread posting to a worker at a time.
  m_posted.store(m_posted.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void ClusterWorker::workerLoop() {
  setAffinity(m_targetMask);
  uint32_t seen = 0;
  int64_t idleSince = monotonicNanos();
  for (;;) {
    // The wait ends when the counter differs from the last value seen; a pending sleep request is
    // consumed by the exchange and sends the worker to sleep at once.
    m_idle.wait([&] { return m_posted.load(std::memory_order_seq_cst) != seen; }, idleSince + IdleWait::kEagerNanos,
                idleSince + kIdlePollNanos,
                [&] { return m_sleepRequested.exchange(false, std::memory_order_relaxed); });
    // Several posts that arrived during one wait are taken in a single pass of work.
    seen = m_posted.load(std::memory_order_acquire);
    if (m_stop.load(std::memory_order_relaxed)) return;
    // Retried on every pass because a refused target leaves m_currentMask different from it.
    setAffinity(m_targetMask);
    m_region.work(m_slot);
    idleSince = monotonicNanos();
  }
}

void ClusterWorker::setAffinity(uint32_t mask) {
  if (mask == m_currentMask) return;
  int error = 0;
  if (m_platform.setThreadAffinity(mask, &error)) {
    m_acceptedMask = mask;
  } else {
    const uint32_t fallback = m_fallbackMask.load(std::memory_order_relaxed);
    // Warns and retries only when the fallback covers a processor from 0 to 11 and is not already
    // in place; otherwise the previous accepted mask stays.
    if ((fallback & kWarnableProcessors) != 0 && fallback != m_currentMask) {
      std::fprintf(stderr, "WARNING: ");
      std::fprintf(stderr,
                   "Failed to set thread affinity for cpuset %02x. errno = %d. Setting the thread affinity to cpuset "
                   "%02x instead. ",
                   mask & kWarnableProcessors, error, fallback & kWarnableProcessors);
      std::fprintf(stderr, "\n");
      if (m_platform.setThreadAffinity(fallback, &error)) m_acceptedMask = fallback;
    }
  }
  m_currentMask = m_acceptedMask;
}

}  // namespace ume::cluster
