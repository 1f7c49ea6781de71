// The sizes of the memory blocks a graph's NATIVE tensors are planned into,
// grown as tensors become live in execution order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace ume::cpu {

// Each time a tensor becomes live, the k-th smallest live size is paired
// with the k-th largest block and the block grows to the pair's larger
// size; a live set larger than the plan adds its largest size as a block.
// Kept in ordered sets updated per tensor: a step costs the blocks it grows,
// not a sort of every live tensor and block.
class BlockSizePlan {
public:
  void addLive(uint64_t size);
  // A tensor whose last consumer ran; `size` must be live.
  void removeLive(uint64_t size);
  size_t blockCount() const { return m_low.count() + m_high.count(); }
  // The block sizes in the order the last pairing leaves them: the blocks it
  // kept (largest first), those it grew (smallest first), the blocks beyond
  // the live count (largest first), then the block it added.
  const std::vector<uint64_t>& sizes() const;

private:
  // A multiset kept as each distinct size with its number of copies: a
  // graph has few distinct tensor sizes, so the tree stays small however
  // many tensors share them.
  class CountedSizes {
  public:
    using Entries = std::map<uint64_t, size_t>;
    // One copy, seen from the smallest (ascending) or the largest.
    struct Cursor {
      Entries::const_iterator entry;
      size_t copy = 0;
    };
    void insert(uint64_t size);
    // False when the size is not there.
    bool eraseOne(uint64_t size);
    uint64_t smallest() const { return m_entries.begin()->first; }
    uint64_t largest() const { return m_entries.rbegin()->first; }
    size_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The n-th largest copy (0: the largest); n must be below count().
    Cursor fromLargest(size_t n) const;
    Cursor smallestCopy() const { return {m_entries.begin(), 0}; }
    // The next smaller and next larger copy; the cursor must have one.
    void stepDown(Cursor& cursor) const;
    void stepUp(Cursor& cursor) const;
    // Every copy, smallest first.
    void appendAscending(std::vector<uint64_t>& out) const;

  private:
    Entries m_entries;
    size_t m_count = 0;
  };

  CountedSizes m_live;
  // The blocks: the largest min(live, blocks) of them in m_high, the rest in
  // m_low, so the pairing starts at m_high's smallest.
  CountedSizes m_high;
  CountedSizes m_low;
  // What the last pairing did, to give the order of sizes().
  std::vector<uint64_t> m_lastGrown;  // the sizes grown to, smallest first
  std::vector<uint64_t> m_lastAdded;  // none or the one block added
  size_t m_lastBeyondLive = 0;        // blocks beyond the live count then
  mutable std::vector<uint64_t> m_sizes;
  mutable bool m_sizesStale = false;
};

}  // namespace ume::cpu
