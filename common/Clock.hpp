// Time sources: the precise wall clock for log timestamps and the monotonic
// counter for profiling.
#pragma once

#include <cstdint>

namespace ume::clock {

// Nanoseconds since 1970-01-01, at 100 ns resolution.
uint64_t wallClockNanos();

// Whole microseconds of the monotonic counter.
uint64_t steadyClockMicros();

// Converts a counter reading at the given frequency (ticks per second) to
// nanoseconds without overflowing for long uptimes.
uint64_t ticksToNanos(uint64_t ticks, uint64_t frequency);

}  // namespace ume::clock
