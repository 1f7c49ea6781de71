// Work items handed out one by one to a region's workers, for kernels
// whose items differ in cost or whose workers may be held up.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "CPU/CpuCustomOp/ParallelFor.hpp"

namespace tflite::ops::custom {

// Items [0, count) handed out one by one to the workers: the items are cut
// into contiguous shares, a task takes its own share (or, once that has an
// owner, the next share nobody took) and walks it front to back, then
// takes the last items of the others' shares. A region's tasks are few (a
// handful per worker), and a worker that starts late or is held up by
// another thread kept a whole task of them; here the others finish its
// share item by item. Owners walking their shares in order, as the same
// worker takes the same share call after call, keep their input rows in
// their own caches.
class ItemShares {
public:
  // The most shares: more workers than this share them.
  static constexpr int32_t kMaxShares = 64;

  ItemShares(int32_t count, int32_t sharers) : m_count(std::max(1, std::min({sharers, count, kMaxShares}))) {
    for (int32_t s = 0; s < m_count; ++s) {
      const auto begin = static_cast<uint32_t>(int64_t{s} * count / m_count);
      const auto end = static_cast<uint32_t>(int64_t{s + 1} * count / m_count);
      m_shares[s].range.store(pack(begin, end), std::memory_order_relaxed);
      m_shares[s].owned.store(false, std::memory_order_relaxed);
    }
  }

  int32_t count() const { return m_count; }

  // Runs item(i) for every item left, share `home` first.
  template <typename Item>
  void work(int32_t home, const Item& item) {
    for (int32_t k = 0; k < m_count; ++k) {
      Share& share = m_shares[(home + k) % m_count];
      if (share.owned.load(std::memory_order_relaxed) || share.owned.exchange(true, std::memory_order_relaxed)) {
        continue;
      }
      for (int32_t i; (i = takeFirst(share)) >= 0;) item(i);
    }
    for (int32_t k = 1; k < m_count; ++k) {
      Share& other = m_shares[(home + k) % m_count];
      for (int32_t i; (i = takeLast(other)) >= 0;) item(i);
    }
  }

private:
  // The next item in the low half, the end in the high half: the owner
  // steps the low half with one add, another worker lowers the end.
  struct alignas(64) Share {
    std::atomic<uint64_t> range;
    std::atomic<bool> owned;
  };

  static uint64_t pack(uint32_t next, uint32_t end) { return uint64_t{end} << 32 | next; }

  // The claims only need to be unique: every item's writes reach the
  // caller through the region's end.
  static int32_t takeFirst(Share& share) {
    // Stepping past the end is harmless: the owner steps once more at most.
    const uint64_t word = share.range.fetch_add(1, std::memory_order_relaxed);
    const auto next = static_cast<uint32_t>(word);
    return next < static_cast<uint32_t>(word >> 32) ? static_cast<int32_t>(next) : -1;
  }

  static int32_t takeLast(Share& share) {
    uint64_t word = share.range.load(std::memory_order_relaxed);
    for (;;) {
      const auto next = static_cast<uint32_t>(word);
      const auto end = static_cast<uint32_t>(word >> 32);
      if (next >= end) return -1;
      if (share.range.compare_exchange_weak(word, pack(next, end - 1), std::memory_order_relaxed)) {
        return static_cast<int32_t>(end - 1);
      }
    }
  }

  int32_t m_count;
  Share m_shares[kMaxShares];
};

// Runs item(i) for every i in [0, count) on `sharers` workers at once (one
// share each, at most ItemShares::kMaxShares), allocating nothing.
template <typename Item>
void runInShares(int32_t count, int32_t sharers, const Item& item) {
  if (count <= 0) return;
  ItemShares shares(count, sharers);
  runParallel(shares.count(), [&](int32_t home) { shares.work(home, item); });
}

}  // namespace tflite::ops::custom
