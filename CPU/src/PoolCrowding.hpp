// Whether the XNNPACK pools of the graphs executing at once fit on the
// processors.
//
// pthreadpool's workers poll for the next run for tens of milliseconds
// after each one, and a caller polls just as long for a worker that has not
// finished its share. With more pool threads than processors, a worker that
// another pool's poll keeps off its processor holds its caller for a whole
// time slice, at every operator: latency grows by orders of magnitude, not
// by the graphs' share of the processors. While the pools of the executing
// graphs add up to more threads than the processors, each graph runs its
// XNNPACK operators on its calling thread alone: nothing polls, and the
// scheduler shares the processors among the callers.
#pragma once

#include <atomic>
#include <cstddef>

namespace ume::cpu {

class PoolCrowding {
public:
  // The one every graph of the process counts in.
  static PoolCrowding& process();

  // Counts an execute's pool threads for as long as it lives. A run nested
  // in another on the same thread (a graph executed from inside a node)
  // counts nothing more: the outer run waits for it.
  class Claim {
  public:
    Claim(PoolCrowding& crowding, size_t threads);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

  private:
    PoolCrowding& m_crowding;
    size_t m_threads;
  };

  // Whether the pools counted now want more threads than `processors`; an
  // unknown count (0) is never crowded.
  bool crowded(size_t processors) const {
    return processors != 0 && m_threads.load(std::memory_order_relaxed) > processors;
  }
  // Whether pools other than the caller's `own` threads are counted now.
  bool othersCounted(size_t own) const { return m_threads.load(std::memory_order_relaxed) > own; }

private:
  std::atomic<size_t> m_threads{0};
};

}  // namespace ume::cpu
