// The sizes of the memory blocks a graph's NATIVE tensors are planned into,
// grown as tensors become live in execution order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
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
  size_t blockCount() const { return m_low.size() + m_high.size(); }
  // The block sizes in the order the last pairing leaves them: the blocks it
  // kept (largest first), those it grew (smallest first), the blocks beyond
  // the live count (largest first), then the block it added.
  const std::vector<uint64_t>& sizes() const;

private:
  std::multiset<uint64_t> m_live;
  // The blocks: the largest min(live, blocks) of them in m_high, the rest in
  // m_low, so the pairing starts at m_high's smallest.
  std::multiset<uint64_t> m_high;
  std::multiset<uint64_t> m_low;
  // What the last pairing did, to give the order of sizes().
  std::vector<uint64_t> m_lastGrown;  // the sizes grown to, smallest first
  std::vector<uint64_t> m_lastAdded;  // none or the one block added
  size_t m_lastBeyondLive = 0;        // blocks beyond the live count then
  mutable std::vector<uint64_t> m_sizes;
  mutable bool m_sizesStale = false;
};

}  // namespace ume::cpu
