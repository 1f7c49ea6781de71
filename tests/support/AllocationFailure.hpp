// Makes an allocation of the calling thread fail on purpose: linking this
// replaces operator new (every form) and malloc, calloc, realloc,
// posix_memalign, aligned_alloc and memalign of the whole binary, the
// libraries it loads included, and free to keep the live bytes. Only the
// thread that armed it is counted, so the nth allocation of a flow is the
// same one on every run whatever the backend's worker threads do.
// Allocations made inside pthread_create are never failed. A binary that
// links it holds only allocation-failure tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ume::testing {

enum class AllocationFailureMode {
  kOnce,       // the nth allocation fails, later ones succeed
  kFromThenOn  // the nth allocation and every later one fail
};

// From now on the calling thread's nth allocation (n >= 1) fails as `mode` says.
void armAllocationFailure(uint64_t n, AllocationFailureMode mode);

// Stops failing; returns how many allocations the calling thread made
// since it armed.
uint64_t disarmAllocationFailure();

// Counts the calling thread's allocations without failing any (arm with n 0).
void countAllocations();

// How many allocations the calling thread made since it armed, without
// disarming.
uint64_t allocationsSinceArmed();

// Whether an allocation was failed since the thread last armed.
bool allocationWasFailed();

// Bytes held by live heap blocks of the whole process: the sanitizer's
// count where one runs, else the usable bytes of the blocks allocated and
// not yet freed.
size_t liveHeapBytes();

// The n to sweep when a flow makes `total` allocations: every one when
// there are at most `budget`, else `budget` spread evenly from 1 to total.
std::vector<uint64_t> sweepPoints(uint64_t total, uint64_t budget);

// Runs `body` with the calling thread's allocations neither failed nor
// counted (a test's own bookkeeping inside an armed stretch).
template <typename Body>
auto withoutAllocationFailure(Body&& body) -> decltype(body());

namespace detail {
struct PauseAllocationFailure {
  PauseAllocationFailure();
  ~PauseAllocationFailure();
  PauseAllocationFailure(const PauseAllocationFailure&) = delete;
  PauseAllocationFailure& operator=(const PauseAllocationFailure&) = delete;

private:
  bool m_wasPaused;
};
}  // namespace detail

template <typename Body>
auto withoutAllocationFailure(Body&& body) -> decltype(body()) {
  detail::PauseAllocationFailure pause;
  return body();
}

}  // namespace ume::testing
