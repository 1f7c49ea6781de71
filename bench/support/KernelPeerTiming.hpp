// Times a kernel and its peer call by call within one benchmark loop, so
// both see the same machine state, and reports each side's ms per call
// and their ratio. Sides that spread over worker threads are timed in
// turns instead (timeInTurns).
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <thread>
#include <vector>

namespace ume::bench {

template <typename Fn>
double millis(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Seconds each side took over the whole benchmark loop, kernel then peer
// in every iteration; their outputs are published to the optimizer after
// both ran, outside the timed spans.
struct SideBySideSeconds {
  double kernel = 0.0;
  double peer = 0.0;
};

template <typename Kernel, typename Peer>
SideBySideSeconds timeSideBySide(benchmark::State& state, Kernel kernel, Peer peer) {
  using Clock = std::chrono::steady_clock;
  SideBySideSeconds seconds;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    kernel();
    const auto t1 = Clock::now();
    peer();
    const auto t2 = Clock::now();
    benchmark::ClobberMemory();
    seconds.kernel += std::chrono::duration<double>(t1 - t0).count();
    seconds.peer += std::chrono::duration<double>(t2 - t1).count();
  }
  return seconds;
}

// Processor seconds of the calling thread.
inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The time of one side's blocks: wall seconds, the fastest block's seconds
// per call, each block's seconds per call, and the calling thread's
// processor seconds.
struct BlockTime {
  double seconds = 0;
  double fastest = std::numeric_limits<double>::infinity();
  std::vector<double> blocks;
  double threadSeconds = 0;

  // The median block's seconds per call: unlike the total, not moved by the
  // few blocks another process or a busy host core disturbed.
  double median() const {
    if (blocks.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sorted = blocks;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
  }
};

// Times `runs` calls of `run` into `time`, after as many untimed ones: a
// block follows a sleep (waitForIdleWorkers), and the first calls after it
// run on cold caches and on workers still waking up. False when a call
// fails.
template <typename Run>
bool timeBlock(const Run& run, int runs, BlockTime& time) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < runs; ++i) {
    if (!run()) return false;
  }
  const double threadStart = threadSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    if (!run()) return false;
    benchmark::ClobberMemory();
  }
  const double block = std::chrono::duration<double>(Clock::now() - start).count();
  time.threadSeconds += threadSeconds() - threadStart;
  time.seconds += block;
  time.fastest = std::min(time.fastest, block / runs);
  time.blocks.push_back(block / runs);
  return true;
}

// Processor seconds of the whole process.
inline double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sleeps until no other thread of this process runs: both sides' pool
// workers spin for a while after a run before they sleep (a million pause
// instructions, ~20 ms on an idle core and longer on a shared one, and
// a new pool's workers spin as they start), and a spinning worker of one
// pool takes a core from the other pool's run, which then waits for the
// scheduler's time slice. Gives up after a second.
inline void waitForIdleWorkers() {
  constexpr auto kLook = std::chrono::milliseconds(10);
  constexpr double kIdleShare = 0.02;  // of one core over a look
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  double others = processSeconds() - threadSeconds();
  for (;;) {
    std::this_thread::sleep_for(kLook);
    const double now = processSeconds() - threadSeconds();
    const bool idle = now - others < kIdleShare * std::chrono::duration<double>(kLook).count();
    others = now;
    if (idle || std::chrono::steady_clock::now() > giveUp) return;
  }
}

// Two sides that each spread over their own worker threads, timed in turns:
// a block of warm calls (about 5 ms, judged from one call of each) of one
// side once the other side's workers have gone idle, then the same for the
// other side; the side that goes first alternates between iterations. Call
// by call, each side would run while the other's idle workers still hold
// the processors: XNNPACK's pool workers spin after a call, and the side
// that follows gets the cores only when the scheduler takes them from the
// spinners. `first` and `second` return false when a call fails; the
// result is false then, after the state was told. `afterTurns` runs after
// both sides' blocks of each iteration (the caller's own measurements);
// when it returns false the loop stops with false (it tells the state).
inline bool noMoreTurns() { return true; }

template <typename First, typename Second, typename After = bool (*)()>
bool timeInTurns(benchmark::State& state, const First& first, const Second& second, BlockTime& firstTime,
                 BlockTime& secondTime, int& runs, const After& afterTurns = noMoreTurns) {
  using Clock = std::chrono::steady_clock;
  const auto probeStart = Clock::now();
  if (!first() || !second()) {
    state.SkipWithError("a call failed");
    return false;
  }
  const double probe = std::chrono::duration<double>(Clock::now() - probeStart).count() / 2;
  runs = static_cast<int>(std::max(1.0, std::min(1000.0, 5e-3 / probe)));
  bool firstGoesFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      waitForIdleWorkers();
      const bool isFirst = (side == 0) == firstGoesFirst;
      if (!(isFirst ? timeBlock(first, runs, firstTime) : timeBlock(second, runs, secondTime))) {
        state.SkipWithError("a call failed");
        return false;
      }
    }
    firstGoesFirst = !firstGoesFirst;
    if (!afterTurns()) return false;
  }
  return true;
}

inline void report(benchmark::State& state, double kernelMs, double peerMs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["kernel_ms"] = kernelMs / n;
  state.counters["peer_ms"] = peerMs / n;
  state.counters["kernel/peer"] = kernelMs / peerMs;
}

}  // namespace ume::bench
