// One block of a graph's memory pools: tensor memory or kernel scratch.
#pragma once

#include <cstdint>

namespace ume::cpu {

struct MemoryBlock {
  MemoryBlock() = default;
  MemoryBlock(uint64_t blockSize, void* blockData) : size(blockSize), data(blockData) {}

  uint64_t size = 0;
  void* data = nullptr;
  // Set by the manager that lists the block: its place in the manager's
  // table of blocks, and whether it was made on demand (freed when given
  // back) rather than pooled.
  uint32_t slot = kNoSlot;
  bool onDemand = false;

  static constexpr uint32_t kNoSlot = UINT32_MAX;
};

}  // namespace ume::cpu
