// One parallel region at a time: its tasks, handed out to the workers, and
// the count of tasks not yet finished, which the dispatching thread waits
// on.
//
// Hand-out: the task list is cut into one contiguous run per worker taking
// part (a slot; the dispatching thread may take one in a worker's stead).
// A worker takes the tasks of its own slot in order, each with an atomic
// step on a cache line no other worker touches while it has work, then
// takes what is left in the other slots. One shared counter for every
// task made the workers fight over one cache line on every claim.
//
// The region ends when its last task has finished, not when every worker
// has looked in: a worker that the system schedules late finds its slot
// emptied by the others and goes back to idling, so one busy core does not
// hold up the region. A worker counts its finished tasks and reports them
// once, when it finds nothing left to take. A worker only reads the task
// list after claiming a task of the open region, and the list is replaced
// only once every task has finished (so every slot is empty), so a late
// worker never reads a list being rewritten.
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
  Region();

  // One slot per worker that may be posted. Only while no worker runs.
  void setSlotCount(uint32_t count);
  uint32_t slotCount() const { return static_cast<uint32_t>(m_slots.size()); }

  // Dispatching thread: publishes the tasks (which must stay alive until
  // wait returns), cut into runs for the first `workers` slots (at least 1,
  // at most slotCount).
  void open(Task* const* tasks, uint32_t count, uint32_t workers);
  // Worker (or the dispatching thread in a worker's stead): runs the tasks
  // of its slot, then any left in the other slots.
  void work(uint32_t slot);
  // Dispatching thread: polls (yielding now and then after
  // IdleWait::kEagerNanos) for as long as an idle worker does (a region of
  // a few hundred microseconds, common for a kernel, ends before the caller
  // falls asleep: waking a sleeper costs a system call and a scheduling
  // round), then sleeps. Returns what the first failing task, in task
  // order, threw (null when none); a failure is returned once.
  std::exception_ptr wait();

private:
  // As long as an idle worker polls (kIdlePollNanos).
  static constexpr int64_t kCallerPollNanos = 2000 * 1000;
  static constexpr size_t kCacheLine = 64;

  // Next task to hand out (low 32 bits) and the end of the slot's run
  // (high 32 bits), in one word so that a claim also checks the end of the
  // same region.
  struct alignas(kCacheLine) Slot {
    std::atomic<uint64_t> range{0};
  };

  // Runs the tasks left in one slot; returns how many it ran.
  uint32_t drain(Slot& slot);

  std::vector<Slot> m_slots;
  Task* const* m_tasks = nullptr;
  alignas(kCacheLine) std::atomic<uint32_t> m_unfinished{0};
  // One slot per task, written by the worker that ran it.
  std::vector<std::exception_ptr> m_failures;
  IdleWait m_idle;
};

}  // namespace ume::cluster
