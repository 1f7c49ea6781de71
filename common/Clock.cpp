/*
 * Reads the realtime and monotonic clocks through clock_gettime, and scales counter ticks to
 * nanoseconds.
 */
#include "common/Clock.hpp"

#include <ctime>

namespace ume::clock {

uint64_t wallClockNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Truncates to 100 ns: tv_nsec 123456789 gives 1234567 hundreds, returned as 123456700 ns.
  const uint64_t hundreds = static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
  return hundreds * 100;
}

uint64_t ticksToNanos(uint64_t ticks, uint64_t frequency) {
  constexpr uint64_t kNanosPerSecond = 1000000000ULL;
  if (frequency == 10000000ULL) return ticks * 100;
  if (frequency == 0) return 0;
  // Seconds and remainder are scaled apart so ticks times 1e9 is never formed; 25 ticks at 10 Hz
  // give 2e9 + 5e8.
  return (ticks / frequency) * kNanosPerSecond + (ticks % frequency) * kNanosPerSecond / frequency;
}

uint64_t steadyClockMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t nanos = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
  return nanos / 1000;
}

}  // namespace ume::clock
