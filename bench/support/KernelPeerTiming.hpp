// Times a kernel and its peer call by call within one benchmark loop, so
// both see the same machine state, and reports each side's ms per call
// and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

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

inline void report(benchmark::State& state, double kernelMs, double peerMs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["kernel_ms"] = kernelMs / n;
  state.counters["peer_ms"] = peerMs / n;
  state.counters["kernel/peer"] = kernelMs / peerMs;
}

}  // namespace ume::bench
