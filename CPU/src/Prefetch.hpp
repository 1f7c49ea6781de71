// Hints that start loading memory a run reads soon. A graph of thousands of
// nodes does not fit the cache: each node's records come from memory, and
// fetched one after another they cost more than the node's own work.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The lines of `bytes` bytes from `begin`; nothing for null.
inline void prefetchBytes(const void* begin, size_t bytes) {
  if (begin == nullptr) return;
  const auto* first = static_cast<const unsigned char*>(begin);
  for (size_t offset = 0; offset < bytes; offset += kCacheLineBytes) prefetchForRead(first + offset);
}

// What finalize reads of objects far apart in a large graph, fetched ahead:
// a node's object as far as the node classes' objects reach (a hint past
// the end of a smaller one costs nothing), and the head of a tensor's,
// where its type, size, rank and dimensions lie.
constexpr size_t kNodeObjectBytes = 512;
constexpr size_t kTensorHeadBytes = 136;

}  // namespace ume::cpu
