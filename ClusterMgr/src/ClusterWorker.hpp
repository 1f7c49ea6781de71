// One worker thread and its mailbox.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "ClusterMgr/src/Task.hpp"

namespace ume::cluster {

// A worker that has been idle this long stops polling and blocks.
constexpr int64_t kIdlePollNanos = 2000 * 1000;

class ClusterWorker {
public:
  // Pinned to one processor (unpinned when it is 32 or above).
  ClusterWorker(IProcessorPlatform& platform, int32_t core);
  // Restricted to a processor mask.
  ClusterWorker(IProcessorPlatform& platform, uint32_t mask);
  // Stops and joins the thread.
  ~ClusterWorker();

  ClusterWorker(const ClusterWorker&) = delete;
  ClusterWorker& operator=(const ClusterWorker&) = delete;

  // Posts one task of a shared list (index into it) or one single task.
  void assign(SharedTaskList* list, uint32_t index);
  void assign(Task* task);
  // Blocks until the posted work is done and hands over what it threw
  // (null when nothing); the worker forgets it.
  std::exception_ptr wait();

  int32_t pinnedCore() const { return m_pinnedCore; }
  uint32_t targetMask() const { return m_targetMask; }
  void setFallbackMask(uint32_t mask) { m_fallbackMask.store(mask, std::memory_order_relaxed); }

private:
  void start();
  void post(Task* task, SharedTaskList* list);
  void workerLoop();
  void runTasks();
  void setAffinity(uint32_t mask);
  static int64_t nowNanos();

  IProcessorPlatform& m_platform;
  std::thread m_thread;
  Task* m_task = nullptr;
  SharedTaskList* m_taskList = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_wakeup;
  std::atomic<bool> m_pending{false};
  bool m_done = true;
  // Set by the worker, under the mutex, for as long as it waits on m_wakeup:
  // the poster notifies exactly when it is set, so no wake-up is lost.
  bool m_blocked = false;
  std::exception_ptr m_exception;
  const int32_t m_pinnedCore;
  const uint32_t m_targetMask;
  // Only the worker thread touches m_currentMask and m_acceptedMask.
  uint32_t m_currentMask = 0;
  uint32_t m_acceptedMask = 0;
  std::atomic<uint32_t> m_fallbackMask{0};
  bool m_stop = false;
  // When the worker last became idle; only the worker thread uses it.
  int64_t m_lastActivity = 0;
};

}  // namespace ume::cluster
