#include "support/LiveHeapBytes.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace ume::testing::live_heap {
namespace {

#define UME_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

// Open addressing with linear probing. The table is static (16 MiB of zero
// pages, touched only where entries land): it must not allocate.
struct Entry {
  void* block;
  size_t requested;
};
constexpr unsigned kSlotBits = 20;
constexpr size_t kSlots = size_t{1} << kSlotBits;
Entry g_table[kSlots];
size_t g_entries = 0;
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::atomic<size_t> g_bytes{0};

class TableLock {
public:
  UME_UNINSTRUMENTED TableLock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  UME_UNINSTRUMENTED ~TableLock() { g_lock.clear(std::memory_order_release); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

UME_UNINSTRUMENTED size_t slotOf(const void* block) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ULL >> (64 - kSlotBits));
}

UME_UNINSTRUMENTED void insert(void* block, size_t requested) {
  TableLock lock;
  if (++g_entries > kSlots / 4 * 3) {
    static const char kFull[] = "live heap bytes: more live blocks than the table follows\n";
    (void)!write(2, kFull, sizeof kFull - 1);
    abort();
  }
  size_t i = slotOf(block);
  while (g_table[i].block != nullptr) i = (i + 1) % kSlots;
  g_table[i] = {block, requested};
}

// The size kept for the block, its entry removed; 0 when it has none.
UME_UNINSTRUMENTED size_t remove(void* block) {
  TableLock lock;
  size_t i = slotOf(block);
  while (g_table[i].block != block) {
    if (g_table[i].block == nullptr) return 0;
    i = (i + 1) % kSlots;
  }
  const size_t requested = g_table[i].requested;
  --g_entries;
  // Later entries of the run move up into the hole, unless their own slot
  // lies after it.
  for (size_t j = (i + 1) % kSlots; g_table[j].block != nullptr; j = (j + 1) % kSlots) {
    const size_t home = slotOf(g_table[j].block);
    const bool homeAfterHole = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (homeAfterHole) continue;
    g_table[i] = g_table[j];
    i = j;
  }
  g_table[i].block = nullptr;
  return requested;
}

}  // namespace

UME_UNINSTRUMENTED void allocated(void* block, size_t requested) {
  if (block == nullptr) return;
  insert(block, requested);
  g_bytes.fetch_add(requested, std::memory_order_relaxed);
}

UME_UNINSTRUMENTED size_t released(void* block) {
  if (block == nullptr) return 0;
  const size_t requested = remove(block);
  g_bytes.fetch_sub(requested, std::memory_order_relaxed);
  return requested;
}

UME_UNINSTRUMENTED void kept(void* block, size_t requested) { allocated(block, requested); }

size_t bytes() { return g_bytes.load(std::memory_order_relaxed); }

}  // namespace ume::testing::live_heap
