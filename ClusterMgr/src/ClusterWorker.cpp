#include "ClusterMgr/src/ClusterWorker.hpp"

#include <cstdio>

namespace ume::cluster {

namespace {

constexpr uint32_t kWarnableProcessors = 0xFFF;  // processors 0 to 11

uint32_t coreMask(int32_t core) { return core >= 0 && core <= 31 ? uint32_t{1} << core : 0; }

}  // namespace

ClusterWorker::ClusterWorker(IProcessorPlatform& platform, int32_t core)
    : m_platform(platform), m_pinnedCore(core), m_targetMask(coreMask(core)) {
  start();
}

ClusterWorker::ClusterWorker(IProcessorPlatform& platform, uint32_t mask)
    : m_platform(platform), m_pinnedCore(-1), m_targetMask(mask) {
  start();
}

void ClusterWorker::start() {
  // std::thread raises std::system_error (resource_unavailable_try_again)
  // when the system refuses a thread.
  m_thread = std::thread([this] { workerLoop(); });
}

ClusterWorker::~ClusterWorker() {
  m_task = nullptr;
  m_taskList = nullptr;
  m_latch = nullptr;
  m_stop = true;
  m_posted.fetch_add(1, std::memory_order_seq_cst);
  m_idle.wake();
  m_thread.join();
}

void ClusterWorker::assign(SharedTaskList& list, uint32_t index, RegionLatch& latch) {
  post(index < list.count ? list.tasks[index] : nullptr, &list, &latch);
}

void ClusterWorker::assign(Task& task, RegionLatch& latch) { post(&task, nullptr, &latch); }

void ClusterWorker::post(Task* task, SharedTaskList* list, RegionLatch* latch) {
  m_task = task;
  m_taskList = list;
  m_latch = latch;
  m_posted.fetch_add(1, std::memory_order_seq_cst);
  m_idle.wake();
}

std::exception_ptr ClusterWorker::takeException() {
  std::exception_ptr error = std::move(m_exception);
  m_exception = nullptr;
  return error;
}

void ClusterWorker::workerLoop() {
  setAffinity(m_targetMask);
  uint32_t seen = 0;
  int64_t idleSince = monotonicNanos();
  for (;;) {
    m_idle.wait([&] { return m_posted.load(std::memory_order_seq_cst) != seen; }, idleSince + kIdlePollNanos);
    seen = m_posted.load(std::memory_order_acquire);
    if (m_stop) return;
    setAffinity(m_targetMask);
    runTasks();
    idleSince = monotonicNanos();
  }
}

void ClusterWorker::runTasks() {
  RegionLatch* latch = m_latch;
  try {
    if (Task* task = m_task) task->run();
    Task* next = nullptr;
    while (m_taskList != nullptr && m_taskList->takeNext(next)) next->run();
  } catch (...) {
    // A failure ends this worker's runs; the others drain the list.
    m_exception = std::current_exception();
  }
  // The list and the tasks live in the dispatching call: never reach them
  // again once the latch is counted down.
  m_task = nullptr;
  m_taskList = nullptr;
  m_latch = nullptr;
  latch->countDown();
}

void ClusterWorker::setAffinity(uint32_t mask) {
  if (mask == m_currentMask) return;
  int error = 0;
  if (m_platform.setThreadAffinity(mask, &error)) {
    m_acceptedMask = mask;
  } else {
    const uint32_t fallback = m_fallbackMask.load(std::memory_order_relaxed);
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
