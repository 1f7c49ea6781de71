// One worker thread and its mailbox.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "ClusterMgr/src/IdleWait.hpp"
#include "ClusterMgr/src/ProcessorPlatform.hpp"
#include "ClusterMgr/src/RegionLatch.hpp"
#include "ClusterMgr/src/Task.hpp"

namespace ume::cluster {

// A worker that has been idle this long stops polling and sleeps, so that
// back-to-back regions find their workers awake.
constexpr int64_t kIdlePollNanos = 2000 * 1000;

class ClusterWorker {
public:
  // Pinned to one processor (unpinned when it is 32 or above).
  ClusterWorker(IProcessorPlatform& platform, int32_t core);
  // Restricted to a processor mask.
  ClusterWorker(IProcessorPlatform& platform, uint32_t mask);
  // Stops and joins the thread. No work may be in flight.
  ~ClusterWorker();

  ClusterWorker(const ClusterWorker&) = delete;
  ClusterWorker& operator=(const ClusterWorker&) = delete;

  // Posts work: task index of a shared list, which the worker then keeps
  // draining, or one single task. The worker counts the latch down once
  // when it is done with the work; until then the list, the task and the
  // latch must stay alive and nothing else may be posted to this worker.
  void assign(SharedTaskList& list, uint32_t index, RegionLatch& latch);
  void assign(Task& task, RegionLatch& latch);
  // After the latch: what the last work threw (null when nothing); the
  // worker forgets it, so a failure is reported once.
  std::exception_ptr takeException();

  int32_t pinnedCore() const { return m_pinnedCore; }
  uint32_t targetMask() const { return m_targetMask; }
  void setFallbackMask(uint32_t mask) { m_fallbackMask.store(mask, std::memory_order_relaxed); }

private:
  void start();
  void post(Task* task, SharedTaskList* list, RegionLatch* latch);
  void workerLoop();
  void runTasks();
  void setAffinity(uint32_t mask);

  IProcessorPlatform& m_platform;
  std::thread m_thread;
  // The mailbox: written by the posting thread while the worker is idle,
  // then published by incrementing m_posted.
  Task* m_task = nullptr;
  SharedTaskList* m_taskList = nullptr;
  RegionLatch* m_latch = nullptr;
  bool m_stop = false;
  std::atomic<uint32_t> m_posted{0};
  IdleWait m_idle;
  // Written by the worker before it counts the latch down.
  std::exception_ptr m_exception;
  const int32_t m_pinnedCore;
  const uint32_t m_targetMask;
  // Only the worker thread touches m_currentMask and m_acceptedMask.
  uint32_t m_currentMask = 0;
  uint32_t m_acceptedMask = 0;
  std::atomic<uint32_t> m_fallbackMask{0};
};

}  // namespace ume::cluster
