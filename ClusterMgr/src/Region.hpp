// One parallel region at a time: its tasks, taken in index order through
// one counter by whichever worker asks first, and the count of tasks not
// yet finished, which the dispatching thread waits on.
//
// The region ends when its last task has finished, not when every worker
// has looked in: a worker that the system schedules late finds nothing
// left and goes back to idling, so one busy core does not hold up the
// region. A worker only reads the task list after claiming an unfinished
// task, and the list is replaced only once every task has finished, so a
// late worker never reads a list being rewritten.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "ClusterMgr/src/IdleWait.hpp"
#include "ClusterMgr/src/Task.hpp"

namespace ume::cluster {

class Region {
public:
  // Dispatching thread: publishes the tasks (which must stay alive until
  // wait returns).
  void open(Task* const* tasks, uint32_t count);
  // Worker: runs tasks of the open region while any is left unclaimed.
  void work();
  // Dispatching thread: polls briefly (a short region ends before the
  // caller would fall asleep), then sleeps so that a long region does not
  // occupy the caller's core. Returns what the first failing task, in task
  // order, threw (null when none); a failure is returned once.
  std::exception_ptr wait();

private:
  // Long enough for a region of small tasks on warm workers, short against
  // a kernel's work.
  static constexpr int64_t kCallerPollNanos = 50 * 1000;

  // Next task to hand out (low 32 bits) and the task count (high 32 bits),
  // in one word so that a claim also checks the count of the same region.
  std::atomic<uint64_t> m_claim{0};
  Task* const* m_tasks = nullptr;
  std::atomic<uint32_t> m_unfinished{0};
  // One slot per task, written by the worker that ran it.
  std::vector<std::exception_ptr> m_failures;
  IdleWait m_idle;
};

}  // namespace ume::cluster
