// Hints that start loading memory a run reads soon. A graph of thousands of
// nodes does not fit the cache: each node's records come from memory, and
// fetched one after another they cost more than the node's own work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CPU/src/IUmeNode.hpp"

namespace ume::cpu {

constexpr size_t kCacheLineBytes = 64;
// How many places on a loop over a node's many tensors fetches.
constexpr size_t kBindAhead = 8;

// Hints only: never a fault, whatever the address. The compiler may drop a
// loop whose only effect is a hint; the empty volatile statement, which
// emits nothing, keeps each hint where it is written.
inline void prefetchForRead(const void* address) {
  __builtin_prefetch(address, 0, 3);
  asm volatile("" : : "r"(address));
}
inline void prefetchForWrite(const void* address) {
  __builtin_prefetch(address, 1, 3);
  asm volatile("" : : "r"(address));
}

// The lines of a region, up to `maxBytes` of it.
inline void prefetchRegion(const MemoryRegion& region, size_t maxBytes) {
  const auto* begin = static_cast<const unsigned char*>(region.begin);
  const size_t bytes = region.bytes < maxBytes ? region.bytes : maxBytes;
  for (size_t offset = 0; offset < bytes; offset += kCacheLineBytes) prefetchForRead(begin + offset);
}

}  // namespace ume::cpu
