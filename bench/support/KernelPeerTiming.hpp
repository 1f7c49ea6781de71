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

inline void report(benchmark::State& state, double kernelMs, double peerMs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["kernel_ms"] = kernelMs / n;
  state.counters["peer_ms"] = peerMs / n;
  state.counters["kernel/peer"] = kernelMs / peerMs;
}

}  // namespace ume::bench
