#include "ClusterMgr/src/ClusterWorker.hpp"

#include <sched.h>

#include <cstdio>

#include "common/Clock.hpp"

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
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_task = nullptr;
    m_taskList = nullptr;
    m_stop = true;
    m_done = true;
    m_pending.store(true, std::memory_order_release);
  }
  m_wakeup.notify_one();
  m_thread.join();
}

int64_t ClusterWorker::nowNanos() { return static_cast<int64_t>(clock::steadyClockMicros()) * 1000; }

void ClusterWorker::assign(SharedTaskList* list, uint32_t index) {
  if (list == nullptr || index >= list->count) return;
  post(list->tasks[index], list);
}

void ClusterWorker::assign(Task* task) {
  if (task == nullptr) return;
  post(task, nullptr);
}

void ClusterWorker::post(Task* task, SharedTaskList* list) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taskList = list;
    m_task = task;
    m_done = false;
    m_pending.store(true, std::memory_order_release);
    // A worker still polling sees m_pending by itself.
    wake = m_blocked;
  }
  if (wake) m_wakeup.notify_one();
}

std::exception_ptr ClusterWorker::wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wakeup.wait(lock, [this] { return m_done; });
  std::exception_ptr error = std::move(m_exception);
  m_exception = nullptr;
  return error;
}

void ClusterWorker::workerLoop() {
  setAffinity(m_targetMask);
  m_lastActivity = nowNanos();
  for (;;) {
    if (m_pending.load(std::memory_order_acquire)) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_pending.store(false, std::memory_order_relaxed);
      m_exception = nullptr;
      if (m_stop) return;
      if (m_task != nullptr || m_taskList != nullptr) {
        setAffinity(m_targetMask);
        runTasks();
      }
      m_done = true;
      lock.unlock();
      m_wakeup.notify_one();
      m_lastActivity = nowNanos();
      continue;
    }
    if (nowNanos() - m_lastActivity >= kIdlePollNanos) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_blocked = true;
      m_wakeup.wait(lock, [this] { return m_pending.load(std::memory_order_relaxed); });
      m_blocked = false;
    } else {
      sched_yield();
    }
  }
}

// Runs with m_mutex held.
void ClusterWorker::runTasks() {
  try {
    if (Task* task = m_task) {
      m_task = nullptr;
      task->run();
    }
    Task* next = nullptr;
    while (m_taskList != nullptr && m_taskList->takeNext(next)) next->run();
  } catch (...) {
    m_exception = std::current_exception();
  }
  // The list lives in the dispatching call; never reach it again.
  m_task = nullptr;
  m_taskList = nullptr;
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
