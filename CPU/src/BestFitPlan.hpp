// Block sizes for a graph's NATIVE tensors that execute's hand-out serves
// as planned: each tensor, when its producer runs, takes the smallest free
// block that holds it (FreeBlockList), and gives it back after its last
// reader. The sizes are found by playing the tensors' lifetimes, in run
// order, through that same hand-out: a pool whose every request finds a
// block in the play finds one at execute too, so execute makes no block on
// demand.
//
// The plan never costs more than a block per tensor: with one block per
// tensor the hand-out always finds a block of the tensor's own size (by
// induction from the smallest size up, no tensor takes a larger one), so
// that pool is served, and blocks the play never held are dropped from it.
// Two more pools start empty and grow by a block of the request's size at
// each miss, then are played again until a play has none; the smallest
// served pool is the plan. Blocks of one size are alike to the hand-out, so
// a play counts free blocks per size, not which block is which.
//
// Only finalize records lifetimes, node by node; what runs between (a
// node's prepare, the graph's log callback) cannot reach the plan. The
// sizes are read once planning is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ume::cpu {

class BestFitPlan {
public:
  // A tensor of `size` bytes becomes live; returns its lifetime's number.
  uint32_t begin(uint64_t size);
  // The tensor of the lifetime had its last reader; a lifetime never ended
  // lasts to the end of the run.
  void end(uint32_t lifetime);
  void clear();
  bool empty() const { return m_sizes.empty(); }
  // The bytes of one block per lifetime.
  uint64_t perTensorBytes() const { return m_perTensorBytes; }
  // The sizes of the pool, largest first; empty without lifetimes.
  std::vector<uint64_t> blockSizes() const;

private:
  // The free blocks of each size class, and the first class at or above a
  // given one that has any, a few word steps away however many classes:
  // one bit per class, and above each level of words one bit per word.
  class FreeClasses {
  public:
    explicit FreeClasses(const std::vector<uint32_t>& blocks);
    bool take(size_t sizeClass);
    void give(size_t sizeClass);
    // The first class at or above `sizeClass` with a free block; SIZE_MAX
    // when none has one.
    size_t firstFrom(size_t sizeClass) const;

  private:
    void mark(size_t sizeClass, bool hasFree);
    size_t firstSetFrom(size_t level, size_t position) const;

    std::vector<uint32_t> m_free;
    std::vector<std::vector<uint64_t>> m_levels;
  };

  // The distinct sizes ascending, and each lifetime's place among them.
  struct Classes {
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> ofLifetime;
  };

  enum class Fit {
    // The smallest free block that holds the request, as execute takes it.
    Best,
    // The same, but a block of more than twice the request counts as a
    // miss: a small tensor that stays live then does not take the block a
    // large one will want again. Used only to grow a pool.
    Close,
  };

  // Plays the lifetimes through free blocks of `blocks` (a count per size
  // class); a request that finds none makes a block of its own size, which
  // joins the pool. Leaves in `held` the most blocks of each class held at
  // once, the pool the play needs, and returns the number of misses.
  size_t play(const Classes& classes, const std::vector<uint32_t>& blocks, Fit fit, std::vector<uint32_t>& held) const;
  // From `blocks`, plays until a play has no miss and leaves the pool that
  // play held; false when that takes more than a few plays.
  bool settle(const Classes& classes, std::vector<uint32_t>& blocks) const;
  static uint64_t bytesOf(const Classes& classes, const std::vector<uint32_t>& blocks);

  // Each lifetime's size; the lifetimes' starts and ends in run order, a
  // lifetime's number shifted up by one, the low bit set for an end.
  std::vector<uint64_t> m_sizes;
  std::vector<uint32_t> m_events;
  uint64_t m_perTensorBytes = 0;
};

}  // namespace ume::cpu
