#include "support/AllocationFailure.hpp"

#include "support/LiveHeapBytes.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// The allocator underneath: the sanitizer's where one runs (its interceptors
// are what malloc would have been), glibc's otherwise.
extern "C" {
#if defined(__SANITIZE_ADDRESS__)
size_t __sanitizer_get_current_allocated_bytes();
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void* __interceptor_malloc(size_t);
void* __interceptor_calloc(size_t, size_t);
void* __interceptor_realloc(void*, size_t);
int __interceptor_posix_memalign(void**, size_t, size_t);
void* __interceptor_aligned_alloc(size_t, size_t);
void* __interceptor_memalign(size_t, size_t);
#define UME_REAL(fn) __interceptor_##fn
#else
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
#define UME_REAL(fn) __libc_##fn
// The live bytes are counted as blocks come and go (support/LiveHeapBytes).
#define UME_COUNT_LIVE_BYTES 1
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void __interceptor_free(void*);
#endif
}

namespace {

// Plain data only: read from inside malloc, so touching it must not allocate.
struct ThreadState {
  bool armed;
  bool paused;
  bool failed;
  ume::testing::AllocationFailureMode mode;
  uint64_t failAt;  // 0: count only
  uint64_t count;
};
thread_local ThreadState t_state{};

// The allocation functions run before the sanitizer's runtime has mapped
// its shadow memory, so nothing on their path may be instrumented.
#define UME_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

// Counts one allocation of the calling thread; true when it is to fail.
UME_UNINSTRUMENTED bool failThisAllocation() {
  ThreadState& s = t_state;
  if (!s.armed || s.paused) return false;
  ++s.count;
  if (s.failAt == 0) return false;
  const bool fail = s.mode == ume::testing::AllocationFailureMode::kOnce ? s.count == s.failAt : s.count >= s.failAt;
  if (fail) s.failed = true;
  return fail;
}

// Counts a block just allocated (null: none) into the live bytes.
UME_UNINSTRUMENTED void* counted(void* p, size_t requested) {
#if defined(UME_COUNT_LIVE_BYTES)
  ume::testing::live_heap::allocated(p, requested);
#else
  (void)requested;
#endif
  return p;
}

UME_UNINSTRUMENTED void* realAlignedAlloc(size_t alignment, size_t size) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return UME_REAL(aligned_alloc)(alignment, size);
#else
  return __libc_memalign(alignment, size);
#endif
}

}  // namespace

namespace ume::testing {

void armAllocationFailure(uint64_t n, AllocationFailureMode mode) {
  t_state = ThreadState{true, false, false, mode, n, 0};
}

uint64_t disarmAllocationFailure() {
  t_state.armed = false;
  return t_state.count;
}

uint64_t allocationsSinceArmed() { return t_state.count; }

void countAllocations() { armAllocationFailure(0, AllocationFailureMode::kOnce); }

bool allocationWasFailed() { return t_state.failed; }

size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(UME_COUNT_LIVE_BYTES)
  return live_heap::bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::vector<uint64_t> sweepPoints(uint64_t total, uint64_t budget) {
  std::vector<uint64_t> points;
  if (total <= budget) {
    for (uint64_t n = 1; n <= total; ++n) points.push_back(n);
    return points;
  }
  for (uint64_t i = 0; i < budget; ++i) points.push_back(1 + i * (total - 1) / (budget - 1));
  return points;
}

namespace detail {
PauseAllocationFailure::PauseAllocationFailure() : m_wasPaused(t_state.paused) { t_state.paused = true; }
PauseAllocationFailure::~PauseAllocationFailure() { t_state.paused = m_wasPaused; }
}  // namespace detail

}  // namespace ume::testing

extern "C" {

UME_UNINSTRUMENTED void* malloc(size_t size) {
  if (failThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return counted(UME_REAL(malloc)(size), size);
}

UME_UNINSTRUMENTED void* calloc(size_t count, size_t size) {
  if (failThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return counted(UME_REAL(calloc)(count, size), count * size);
}

UME_UNINSTRUMENTED void* realloc(void* p, size_t size) {
  if (size != 0 && failThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
#if defined(UME_COUNT_LIVE_BYTES)
  const size_t old = ume::testing::live_heap::released(p);
  void* moved = UME_REAL(realloc)(p, size);
  // Null with a size: p is still allocated; null without one: p was freed.
  if (moved == nullptr && size != 0) {
    ume::testing::live_heap::kept(p, old);
  } else {
    counted(moved, size);
  }
  return moved;
#else
  return UME_REAL(realloc)(p, size);
#endif
}

UME_UNINSTRUMENTED int posix_memalign(void** out, size_t alignment, size_t size) {
  if (failThisAllocation()) return ENOMEM;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return UME_REAL(posix_memalign)(out, alignment, size);
#else
  void* p = counted(__libc_memalign(alignment, size), size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
#endif
}

UME_UNINSTRUMENTED void* aligned_alloc(size_t alignment, size_t size) {
  if (failThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return counted(realAlignedAlloc(alignment, size), size);
}

UME_UNINSTRUMENTED void* memalign(size_t alignment, size_t size) {
  if (failThisAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return counted(UME_REAL(memalign)(alignment, size), size);
}

UME_UNINSTRUMENTED void free(void* p) {
#if defined(UME_COUNT_LIVE_BYTES)
  ume::testing::live_heap::released(p);
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  __interceptor_free(p);
#else
  __libc_free(p);
#endif
}

// Thread creation's own allocations (the new thread's TLS) are neither
// failed nor counted: pthreadpool_create waits forever for a worker that
// could not start, a hang no caller can answer (the README's limits).
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  ume::testing::detail::PauseAllocationFailure pause;
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

}  // extern "C"

// operator new counts once, then takes the real allocator directly, so one
// C++ allocation is one count, not two.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (failThisAllocation()) return nullptr;
  return counted(UME_REAL(malloc)(size == 0 ? 1 : size), size);
}
void* operator new(size_t size) {
  if (void* p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  if (failThisAllocation()) return nullptr;
  const size_t a = static_cast<size_t>(alignment);
  return counted(realAlignedAlloc(a, (size + a - 1) / a * a), size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  if (void* p = operator new(size, alignment, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return operator new(size, alignment, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
