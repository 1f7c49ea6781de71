#include "CPU/src/PoolBinding.hpp"

#include <dlfcn.h>
#include <pthreadpool.h>

namespace ume::cpu {

namespace {
// Defined by the own pool only (CPU/ThreadPool/PthreadpoolEntries.cpp).
constexpr const char* kOwnPoolMarker = "UmeThreadPool_isItemPool";
}  // namespace

BoundPool poolDefining(const void* poolFunction) {
  Dl_info info{};
  if (dladdr(poolFunction, &info) == 0 || info.dli_fname == nullptr) return BoundPool::System;
  void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return BoundPool::System;
  // The library itself, not what it depends on: the system pool depends on
  // nothing that defines the marker, and the own pool defines it.
  const bool own = dlsym(library, kOwnPoolMarker) != nullptr;
  dlclose(library);
  return own ? BoundPool::Own : BoundPool::System;
}

BoundPool boundPool() {
  static const BoundPool bound = poolDefining(reinterpret_cast<const void*>(&pthreadpool_create));
  return bound;
}

}  // namespace ume::cpu
