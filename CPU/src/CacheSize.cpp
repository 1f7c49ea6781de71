/*
 * Reports the first L2 cache's size from cpuinfo, read once on the first call and then reused; 1
 * MiB when cpuinfo fails, reports no L2, or gives size 0.
 */
#include "CPU/src/CacheSize.hpp"

#include <cpuinfo.h>

namespace ume::cpu {

size_t midLevelCacheBytes() {
  constexpr size_t kUnknown = size_t{1} << 20;
  static const size_t bytes = [] {
    if (!cpuinfo_initialize() || cpuinfo_get_l2_caches_count() == 0) return kUnknown;
    const cpuinfo_cache* cache = cpuinfo_get_l2_cache(0);
    return cache != nullptr && cache->size != 0 ? static_cast<size_t>(cache->size) : kUnknown;
  }();
  return bytes;
}

}  // namespace ume::cpu
