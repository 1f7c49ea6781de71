// Pools of memory blocks for a graph's NATIVE tensors and kernel scratch
// memory, planned at finalize and recycled at every execute.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CPU/src/BestFitPlan.hpp"
#include "CPU/src/BlockSizePlan.hpp"
#include "CPU/src/DataAllocator.hpp"
#include "CPU/src/FreeBlockList.hpp"
#include "CPU/src/IdTable.hpp"
#include "CPU/src/MemoryBlock.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "api/UmeError.h"

namespace ume::cpu {

class CpuGraph;
class CpuTensor;

class NativeMemoryManager {
public:
  // Tensor manager: keeps the graph's NATIVE consumer counts.
  explicit NativeMemoryManager(std::unordered_map<uint32_t, uint32_t> consumerCounts);
  // Tensor manager reading the graph's counts where they are, with no pass
  // over them: the graph calls keepOwnCounts before it changes them.
  explicit NativeMemoryManager(const std::unordered_map<uint32_t, uint32_t>* graphCounts);
  // Kernel scratch manager.
  NativeMemoryManager();
  NativeMemoryManager(const NativeMemoryManager&) = delete;
  NativeMemoryManager& operator=(const NativeMemoryManager&) = delete;

  Ume_ErrorHandle_t planTensorMemory(const NodeOpConfig& opConfig, Ume_GraphHandle_t graph);
  // The same for a graph at hand with the node's tensors found already, as
  // finalize has them: `tensors` holds the
  // graph's tensor of each input, then of each output, null for none.
  Ume_ErrorHandle_t planTensorMemory(const NodeOpConfig& opConfig, const CpuGraph& graph,
                                     const CpuTensor* const* tensors);
  // From here on the counts as they are now, whatever the graph does to its
  // own.
  void keepOwnCounts();
  Ume_ErrorHandle_t addKernelRequirement(std::string name, uint64_t bytes);
  // False when the pool does not hold exactly the planned blocks or any
  // block could not be allocated.
  bool allocateTensorBlocks();
  bool allocateKernelBlocks();
  void reset();
  // The smallest free block of at least `size` bytes; a block made on
  // demand when every free block is smaller; null when no block is free.
  std::shared_ptr<MemoryBlock> acquireBlock(uint64_t size);
  // Gives back the block holding `data`: a pool block is free again, with
  // its real size whatever `size` says; one made on demand is freed.
  void returnBlock(void* data, uint64_t size);
  // The same for a block this manager handed out, without looking its
  // address up.
  void returnBlock(const std::shared_ptr<MemoryBlock>& block);
  // acquireBlock and returnBlock for a holder that takes no reference (a
  // run's tensors): no reference count changes hands. The block stays the
  // manager's, valid until given back or the next reset.
  MemoryBlock* takeBlock(uint64_t size);
  void giveBack(MemoryBlock* block);
  bool hasFreeBlocks() const { return !m_freeBlocks.empty(); }
  void pushFreeBlock(std::shared_ptr<MemoryBlock> block);
  void deallocateAll();

  // Inspection for planning reports and tests: the pairing's block sizes
  // and count (the tensor manager's most tensors live at once), and the
  // sizes the tensor pool gets.
  const std::vector<uint64_t>& blockSizes() const { return m_blockPlan.sizes(); }
  uint64_t blockCount() const { return m_blockCount; }
  // The pairing's blocks, unless they add up to more than a block per
  // tensor: then the sizes execute's hand-out was played with.
  const std::vector<uint64_t>& tensorPoolSizes() const;
  uint64_t kernelBlockSize() const { return m_kernelBlockSize; }
  const std::vector<std::shared_ptr<MemoryBlock>>& blocks() const { return m_blocks; }
  size_t freeBlockCount() const { return m_freeBlocks.count(); }
  size_t onDemandBlockCount() const { return m_onDemandBlocks.size(); }
  // The planned bytes of the tensor pool.
  uint64_t plannedBytes() const;

private:
  // A NATIVE tensor some node reads, and while it is live in the plan, the
  // readers still to come and its size; kept by id in m_natives.
  struct NativeTensor {
    uint32_t id = 0;
    uint32_t consumers = 0;
    int32_t remainingConsumers = 0;
    bool used = false;
    bool live = false;
    uint64_t size = 0;
    // Its lifetime in m_lifetimes while live.
    uint32_t lifetime = 0;
  };
  // `tensorOf(operand, id)`: the graph's tensor of the id, or null (logged
  // by `logMissing(id)`) when none is registered; operands count the inputs,
  // then the outputs.
  template <typename TensorOf, typename LogMissing>
  Ume_ErrorHandle_t planNode(const NodeOpConfig& opConfig, TensorOf tensorOf, LogMissing logMissing);
  // Pools blocks of the sizes, all in one zero-filled allocation when the
  // heap has it (one request instead of one a block, the blocks side by
  // side), else each in its own.
  bool allocateBlocks(const std::vector<uint64_t>& sizes);
  // Each block's offset in one allocation of `total` bytes; false when the
  // sum overflows.
  static bool layOutBlocks(const std::vector<uint64_t>& sizes, std::vector<uint64_t>& offsets, uint64_t& total);
  void poolBlock(uint64_t size, void* data, const std::shared_ptr<std::vector<MemoryBlock>>& storage);
  // The slot of a block given back or pushed from outside, listed in the
  // table on first sight.
  uint32_t slotOf(const std::shared_ptr<MemoryBlock>& block);

  FreeBlockList m_freeBlocks;
  // The block a slot of the free list names.
  const std::shared_ptr<MemoryBlock>& blockAt(uint32_t slot) const;

  // The pool's blocks, whose slots are their places here, and their sizes
  // and slots for listing them at reset.
  std::vector<std::shared_ptr<MemoryBlock>> m_blocks;
  std::vector<std::pair<uint64_t, uint32_t>> m_poolSlots;
  // Each pool block's memory by slot, read without its record.
  std::vector<void*> m_poolData;
  // Blocks given back or pushed from outside the pool, forgotten at the
  // next reset; their slots are their places here marked by kOutsideSlot.
  std::vector<std::shared_ptr<MemoryBlock>> m_outside;
  static constexpr uint32_t kOutsideSlot = 0x80000000u;
  // The allocations that hold m_blocks' memory, freed with the pool.
  std::vector<void*> m_blockMemory;
  // The counts: the graph's, or this manager's own copy.
  std::unordered_map<uint32_t, uint32_t> m_ownCounts;
  const std::unordered_map<uint32_t, uint32_t>* m_counts = &m_ownCounts;
  // The NATIVE tensors planned so far: planning a node's operand reads one
  // place of contiguous memory.
  IdTable<NativeTensor> m_natives;
  size_t m_liveCount = 0;
  BlockSizePlan m_blockPlan;
  // The same tensors' lifetimes in run order, and the pool's sizes chosen
  // from both, made again on the first read after planning changed them
  // (finalize reads them at allocation; later reads, from execute's node
  // and log callbacks too, find them made).
  BestFitPlan m_lifetimes;
  mutable std::vector<uint64_t> m_tensorSizes;
  mutable bool m_tensorSizesStale = false;
  std::unordered_map<std::string, std::vector<uint64_t>> m_kernelRequests;
  uint64_t m_blockCount = 0;
  uint64_t m_kernelBlockSize = 0;
  MallocDataAllocator m_allocator;
  std::unordered_map<uintptr_t, std::shared_ptr<MemoryBlock>> m_onDemandBlocks;
  // Listed blocks by address: a block given back is listed again as
  // itself, with its real size, whatever size the caller reports.
  std::unordered_map<uintptr_t, uint32_t> m_slotByAddress;
};

}  // namespace ume::cpu
