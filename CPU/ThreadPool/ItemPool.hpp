// The pool behind the pthreadpool C interface that XNNPACK calls.
//
// A run is a grid of items. The caller publishes it, wakes workers only if
// some sleep, and takes items itself; each thread owns a contiguous share and
// steals from the others' shares when its own is done. A worker joins a run
// only while it is open, and once no item is left the caller closes it and
// waits only for the workers that joined, each finishing at most the one
// item it holds: a worker the scheduler has not run costs nothing. Idle
// workers poll briefly, then sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ume::threadpool {

constexpr size_t kMaxDims = 6;

// One parallelize call: `count[d]` items along each of six dimensions,
// outermost first (unused leading ones hold 1). `invoke` hands the item at
// `index` to the task, turning tile indices into ranges.
struct RunGrid {
  using Invoke = void (*)(const RunGrid& grid, const size_t* index);
  Invoke invoke = nullptr;
  void* task = nullptr;
  void* context = nullptr;
  size_t count[kMaxDims] = {1, 1, 1, 1, 1, 1};
  size_t range[kMaxDims] = {1, 1, 1, 1, 1, 1};
  size_t tile[kMaxDims] = {1, 1, 1, 1, 1, 1};
  uint32_t uarch = 0;

  size_t items() const;
  // The index of item `item` (row-major).
  void decode(size_t item, size_t* index) const;
  // Moves `index` to the next item without a division.
  void step(size_t* index) const {
    for (size_t d = kMaxDims; d-- > 0;) {
      if (++index[d] < count[d]) return;
      index[d] = 0;
    }
  }
};

// Runs every item of `grid` on the calling thread, in order.
void runOnCaller(const RunGrid& grid, uint32_t flags);

class ItemPool {
public:
  // Called by each worker as it starts, before it looks for a run; tests
  // hold workers there as the scheduler holds a thread it does not run.
  using WorkerStart = std::function<void()>;
  // `threads` counts the caller; nullptr when a worker cannot be started
  // or the pool's bookkeeping cannot be allocated.
  static ItemPool* create(size_t threads, WorkerStart workerStart = {}) noexcept;
  ~ItemPool();
  ItemPool(const ItemPool&) = delete;
  ItemPool& operator=(const ItemPool&) = delete;

  size_t threads() const { return m_threads; }
  // Every item once; returns when all are done. Calls on one pool take
  // turns. A task that throws on the calling thread ends the run: the items
  // nobody took are dropped, and the exception comes out once no worker is
  // in the run any more (one that throws on a worker ends the process).
  void run(const RunGrid& grid, uint32_t flags);

private:
  ItemPool(size_t threads, WorkerStart workerStart) noexcept;
  bool startWorkers() noexcept;

  // One thread's part of a run: the items [next, end) of which `left` are
  // not yet taken. The owner takes from the front, thieves from the back.
  struct alignas(64) Share {
    std::atomic<size_t> left{0};
    std::atomic<size_t> end{0};
    size_t next = 0;
  };

  // Closes the open run and waits for the workers that joined it.
  void closeRun();
  void workerMain(size_t self);
  // Waits for an open run newer than `seen`; returns its state word, or 0
  // when the pool stops.
  uint64_t awaitRun(uint32_t& seen, bool& sleepNow);
  bool runOpen(uint64_t state, uint32_t seen) const;
  // Takes items of its own share, then of the others', until none is left.
  void work(size_t self);
  bool takeOwn(Share& share);
  bool steal(Share& victim, size_t& item);

  size_t m_threads;
  std::unique_ptr<Share[]> m_shares;
  std::unique_ptr<std::thread[]> m_workers;  // m_threads - 1, the first m_started running
  size_t m_started = 0;
  WorkerStart m_workerStart;
  std::mutex m_runLock;
  RunGrid m_grid;
  uint32_t m_flags = 0;
  uint32_t m_generation = 0;

  // generation << 32 | open << 31 | workers that joined.
  alignas(64) std::atomic<uint64_t> m_state{0};
  // The flags of the latest run, for workers that missed it.
  std::atomic<uint32_t> m_lastFlags{0};
  alignas(64) std::atomic<uint32_t> m_wakeWord{0};
  std::atomic<uint32_t> m_sleepers{0};
  std::atomic<bool> m_stop{false};
};

}  // namespace ume::threadpool
