/*
 * Wraps the C library's __cxa_atexit: each registration is forwarded to the next definition found
 * by dlsym, and any growth in live heap bytes across that call is added to a counter that
 * exitHandlerBytes reads.
 */
#include "ExitHandlerBytes.hpp"

#include <dlfcn.h>

#include <atomic>

#include "support/AllocationFailure.hpp"

namespace {
std::atomic<size_t> g_exitHandlerBytes{0};
}  // namespace

namespace ume::saver::test {

size_t exitHandlerBytes() { return g_exitHandlerBytes.load(); }

}  // namespace ume::saver::test

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  // Looked up only on the first registration, because a function-local static is initialised once.
  static const Register next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  const size_t before = ume::testing::liveHeapBytes();
  const int result = next(function, argument, dso);
  const size_t after = ume::testing::liveHeapBytes();
  // Only growth is counted, because after - before is unsigned and would wrap if the registration
  // freed memory.
  if (after > before) g_exitHandlerBytes += after - before;
  return result;
}
