/*
 * Replaces the global operator new and delete so that every allocation through them bumps one
 * atomic counter, which heapAllocations reads. Every new form funnels into the nothrow scalar
 * form, which counts and calls malloc; every delete form calls free.
 */
#include "support/HeapAllocationCounter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};
}

namespace ume::testing {

uint64_t heapAllocations() { return g_allocations.load(); }

}  // namespace ume::testing

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for 1 byte, so a successful new of size 0 does not hand back
  // null.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size) {
  // Counted once, through the nothrow form; a null from it becomes std::bad_alloc.
  if (void* p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
// An array allocation counts as one, however many elements it holds.
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
