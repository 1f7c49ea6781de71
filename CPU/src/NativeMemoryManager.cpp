#include "CPU/src/NativeMemoryManager.hpp"

#include <algorithm>

// Under AddressSanitizer blocks sharing one allocation are kept apart by a
// poisoned guard, so a kernel writing past its block is still caught as it
// is with a block of its own.
#if defined(__SANITIZE_ADDRESS__)
#define UME_POOL_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UME_POOL_GUARDS 1
#endif
#endif
#ifdef UME_POOL_GUARDS
#include <sanitizer/asan_interface.h>
#endif

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/Prefetch.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

uintptr_t addressOf(const void* data) { return reinterpret_cast<uintptr_t>(data); }

// Where pool blocks sharing one allocation start: a cache line apart, as
// vector kernels like their operands.
constexpr uint64_t kBlockAlignment = 64;

#ifdef UME_POOL_GUARDS
constexpr uint64_t kGuardBytes = 64;
void poisonGuard(void* begin, uint64_t bytes) { ASAN_POISON_MEMORY_REGION(begin, bytes); }
#else
constexpr uint64_t kGuardBytes = 0;
void poisonGuard(void* /*begin*/, uint64_t /*bytes*/) {}
#endif

void logMissingTensor(const CpuGraph& graph, const NodeOpConfig& opConfig, uint32_t id) {
  log::logMessage(graph.logHandle(), UME_LOG_LEVEL_ERROR, "Tensor not registered with ID: %u, configured for Node: %s",
                  id, opConfig.name.c_str());
}

}  // namespace

NativeMemoryManager::NativeMemoryManager(std::unordered_map<uint32_t, uint32_t> consumerCounts)
    : m_ownCounts(std::move(consumerCounts)) {
  m_natives.reserve(m_ownCounts.size());
}

NativeMemoryManager::NativeMemoryManager(const std::unordered_map<uint32_t, uint32_t>* graphCounts)
    : m_counts(graphCounts) {
  m_natives.reserve(m_counts->size());
}

void NativeMemoryManager::keepOwnCounts() {
  if (m_counts == &m_ownCounts) return;
  m_ownCounts = *m_counts;
  m_counts = &m_ownCounts;
}

NativeMemoryManager::NativeMemoryManager() = default;

template <typename TensorOf, typename LogMissing>
Ume_ErrorHandle_t NativeMemoryManager::planNode(const NodeOpConfig& opConfig, TensorOf tensorOf,
                                                LogMissing logMissing) {
  // A live tensor was registered and NATIVE when it became live, and stays
  // so: it is not looked up again.
  for (uint32_t i = 0; i < opConfig.numOfOutputs; ++i) {
    const uint32_t id = recordId(opConfig.outputTensors[i]);
    NativeTensor* native = m_natives.find(id);
    if (native != nullptr && native->live) continue;
    const CpuTensor* tensor = tensorOf(opConfig.numOfInputs + i, id);
    if (!tensor) {
      logMissing(id);
      return UME_GRAPH_ERROR_FINALIZE_FAILED;
    }
    if (tensor->getType() != UME_TENSOR_TYPE_NATIVE) continue;
    if (native == nullptr) {
      auto counted = m_counts->find(id);
      if (counted == m_counts->end()) continue;
      native = &m_natives.add(id);
      native->consumers = counted->second;
    }
    native->live = true;
    native->remainingConsumers = static_cast<int32_t>(native->consumers);
    native->size = tensor->getByteSize();
    native->lifetime = m_lifetimes.begin(native->size);
    ++m_liveCount;
    m_blockPlan.addLive(native->size);
    m_tensorSizesStale = true;
  }
  m_blockCount = std::max<uint64_t>(m_blockCount, m_liveCount);
  for (uint32_t i = 0; i < opConfig.numOfInputs; ++i) {
    const uint32_t id = recordId(opConfig.inputTensors[i]);
    NativeTensor* native = m_natives.find(id);
    if (native == nullptr || !native->live) {
      if (!tensorOf(i, id)) {
        logMissing(id);
        return UME_GRAPH_ERROR_FINALIZE_FAILED;
      }
      continue;
    }
    if (--native->remainingConsumers == 0) {
      m_blockPlan.removeLive(native->size);
      m_lifetimes.end(native->lifetime);
      m_tensorSizesStale = true;
      native->live = false;
      --m_liveCount;
    }
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t NativeMemoryManager::planTensorMemory(const NodeOpConfig& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuGraph> cpuGraph = lookupGraph(graph);
  if (!cpuGraph) {
    return planNode(
        opConfig, [](uint32_t, uint32_t) -> const CpuTensor* { return nullptr; }, [](uint32_t) {});
  }
  return planNode(
      opConfig, [&cpuGraph](uint32_t, uint32_t id) { return cpuGraph->findTensor(id); },
      [&cpuGraph, &opConfig](uint32_t id) { logMissingTensor(*cpuGraph, opConfig, id); });
}

Ume_ErrorHandle_t NativeMemoryManager::planTensorMemory(const NodeOpConfig& opConfig, const CpuGraph& graph,
                                                        const CpuTensor* const* tensors) {
  return planNode(
      opConfig, [tensors](uint32_t operand, uint32_t) { return tensors[operand]; },
      [&graph, &opConfig](uint32_t id) { logMissingTensor(graph, opConfig, id); });
}

Ume_ErrorHandle_t NativeMemoryManager::addKernelRequirement(std::string name, uint64_t bytes) {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG,
                  "NativeMemoryManager: process memory requirement for kernel: %s BytesReq: %llu", name.c_str(),
                  static_cast<unsigned long long>(bytes));
  m_kernelBlockSize = std::max(m_kernelBlockSize, bytes);
  std::vector<uint64_t>& requests = m_kernelRequests[std::move(name)];
  requests.push_back(bytes);
  m_blockCount = std::max<uint64_t>(m_blockCount, requests.size());
  return UME_SUCCESS;
}

bool NativeMemoryManager::allocateBlocks(const std::vector<uint64_t>& sizes) {
  // Reserved, so listing a block or an allocation never throws once its
  // memory is made.
  m_blocks.reserve(m_blocks.size() + sizes.size());
  m_poolSlots.reserve(m_poolSlots.size() + sizes.size());
  m_poolData.reserve(m_poolData.size() + sizes.size());
  m_slotByAddress.reserve(m_slotByAddress.size() + sizes.size());
  m_blockMemory.reserve(m_blockMemory.size() + sizes.size() + 1);
  // Reserved: the blocks never move while pointed at.
  auto storage = std::make_shared<std::vector<MemoryBlock>>();
  storage->reserve(sizes.size());
  std::vector<uint64_t> offsets;
  uint64_t total = 0;
  void* arena = !sizes.empty() && layOutBlocks(sizes, offsets, total) ? m_allocator.allocate(total) : nullptr;
  if (arena != nullptr) {
    m_blockMemory.push_back(arena);
    for (size_t i = 0; i < sizes.size(); ++i) {
      log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Allocating %zu memory block with size %llu", i,
                      static_cast<unsigned long long>(sizes[i]));
      char* data = static_cast<char*>(arena) + offsets[i];
      poisonGuard(data + sizes[i], (i + 1 < sizes.size() ? offsets[i + 1] : total) - offsets[i] - sizes[i]);
      poolBlock(sizes[i], data, storage);
    }
    return m_blocks.size() == sizes.size();
  }
  // Without one allocation for them all, each block gets its own, as far as
  // the heap allows.
  bool allAllocated = true;
  for (size_t i = 0; i < sizes.size(); ++i) {
    void* data = m_allocator.allocate(sizes[i]);
    log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Allocating %zu memory block with size %llu", i,
                    static_cast<unsigned long long>(sizes[i]));
    // A block without memory is never pooled: handing it to a kernel would
    // make it write through a null pointer.
    if (data == nullptr) {
      allAllocated = false;
      continue;
    }
    try {
      poolBlock(sizes[i], data, storage);
    } catch (...) {
      // Not listed, so never freed with the pool: give it back here.
      m_allocator.deallocate(data);
      throw;
    }
    m_blockMemory.push_back(data);
  }
  return allAllocated && m_blocks.size() == sizes.size();
}

bool NativeMemoryManager::layOutBlocks(const std::vector<uint64_t>& sizes, std::vector<uint64_t>& offsets,
                                       uint64_t& total) {
  offsets.resize(sizes.size());
  total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // At least one byte each: blocks are known by their address.
    const uint64_t size = std::max<uint64_t>(sizes[i], 1) + kGuardBytes;
    const uint64_t span = size + (kBlockAlignment - size % kBlockAlignment) % kBlockAlignment;
    if (size < kGuardBytes || span < size || total + span < total) return false;
    offsets[i] = total;
    total += span;
  }
  return true;
}

void NativeMemoryManager::poolBlock(uint64_t size, void* data,
                                    const std::shared_ptr<std::vector<MemoryBlock>>& storage) {
  const auto slot = static_cast<uint32_t>(m_blocks.size());
  // Side by side in the storage, each block shares its count.
  storage->emplace_back(size, data);
  MemoryBlock& record = storage->back();
  record.slot = slot;
  // The one step that may throw, before the block is listed anywhere.
  m_slotByAddress[addressOf(data)] = slot;
  m_blocks.emplace_back(storage, &record);
  m_poolSlots.emplace_back(size, slot);
  m_poolData.push_back(data);
}

bool NativeMemoryManager::allocateTensorBlocks() { return allocateBlocks(tensorPoolSizes()); }

const std::vector<uint64_t>& NativeMemoryManager::tensorPoolSizes() const {
  if (!m_tensorSizesStale) return m_tensorSizes;
  const std::vector<uint64_t>& paired = m_blockPlan.sizes();
  std::vector<uint64_t> sizes;
  sizes.reserve(m_blockCount);
  uint64_t pairedBytes = 0;
  for (uint64_t i = 0; i < m_blockCount; ++i) {
    sizes.push_back(i < paired.size() ? paired[i] : 0);
    pairedBytes = pairedBytes + sizes.back() < pairedBytes ? UINT64_MAX : pairedBytes + sizes.back();
  }
  // The pairing grows a block whenever a larger tensor meets it, so where
  // large tensors come and go beside small ones that stay, its blocks add
  // up to more than a block per tensor would.
  if (pairedBytes > m_lifetimes.perTensorBytes()) sizes = m_lifetimes.blockSizes();
  m_tensorSizes = std::move(sizes);
  m_tensorSizesStale = false;
  return m_tensorSizes;
}

bool NativeMemoryManager::allocateKernelBlocks() {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Allocating %llu kernel memory blocks with size %llu",
                  static_cast<unsigned long long>(m_blockCount), static_cast<unsigned long long>(m_kernelBlockSize));
  return allocateBlocks(std::vector<uint64_t>(m_blockCount, m_kernelBlockSize));
}

void NativeMemoryManager::reset() {
  m_freeBlocks.clear();
  // An on-demand block still listed here belonged to a tensor that no node
  // reads; the run that armed the tensors has dropped its pointer.
  // Only when there are some: clearing even an empty map wipes its buckets,
  // and every execute resets.
  if (!m_onDemandBlocks.empty()) {
    for (const auto& entry : m_onDemandBlocks) m_allocator.deallocate(entry.second->data);
    m_onDemandBlocks.clear();
  }
  // Blocks given back from outside the pool are forgotten with the list.
  if (!m_outside.empty()) {
    for (size_t i = 0; i < m_outside.size(); ++i) {
      auto listed = m_slotByAddress.find(addressOf(m_outside[i]->data));
      if (listed != m_slotByAddress.end() && listed->second == (kOutsideSlot | i)) m_slotByAddress.erase(listed);
    }
    m_outside.clear();
  }
  for (const auto& [size, slot] : m_poolSlots) m_freeBlocks.push(size, slot);
}

MemoryBlock* NativeMemoryManager::takeBlock(uint64_t size) {
  if (m_freeBlocks.empty()) return nullptr;
  const uint32_t slot = m_freeBlocks.takeBestFit(size);
  if (slot != FreeBlockList::kNone) {
    // Tensors of one size often follow each other (branches of a wide
    // graph): the block the next of them gets is fetched now, its record to
    // read and its first bytes to write.
    const uint32_t next = m_freeBlocks.nextOfLastTaken();
    if (next != FreeBlockList::kNone && (next & kOutsideSlot) == 0) {
      prefetchForRead(m_blocks[next].get());
      prefetchForWrite(m_poolData[next]);
    }
    return blockAt(slot).get();
  }
  // Every free block is smaller: one made for this request, freed when it
  // is given back.
  void* data = m_allocator.allocate(size);
  if (data == nullptr) return nullptr;
  try {
    auto block = std::make_shared<MemoryBlock>(size, data);
    block->onDemand = true;
    m_onDemandBlocks.emplace(addressOf(data), block);
    return block.get();
  } catch (...) {
    m_onDemandBlocks.erase(addressOf(data));
    m_allocator.deallocate(data);
    throw;
  }
}

std::shared_ptr<MemoryBlock> NativeMemoryManager::acquireBlock(uint64_t size) {
  MemoryBlock* block = takeBlock(size);
  if (block == nullptr) return nullptr;
  return block->onDemand ? m_onDemandBlocks.at(addressOf(block->data)) : blockAt(block->slot);
}

void NativeMemoryManager::returnBlock(void* data, uint64_t size) {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG,
                  "NativeMemoryManager: Returning mem block, num available before returning %zu", m_freeBlocks.count());
  // Blocks made on demand are rare: the usual return skips their lookup.
  auto onDemand = m_onDemandBlocks.empty() ? m_onDemandBlocks.end() : m_onDemandBlocks.find(addressOf(data));
  if (onDemand != m_onDemandBlocks.end()) {
    // Forget the address with the memory: a later block may get it again.
    m_onDemandBlocks.erase(onDemand);
    m_allocator.deallocate(data);
    return;
  }
  auto listed = m_slotByAddress.find(addressOf(data));
  if (listed != m_slotByAddress.end()) {
    m_freeBlocks.push(blockAt(listed->second)->size, listed->second);
  } else {
    pushFreeBlock(std::make_shared<MemoryBlock>(size, data));
  }
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Returning mem block, num available after returning %zu",
                  m_freeBlocks.count());
}

void NativeMemoryManager::returnBlock(const std::shared_ptr<MemoryBlock>& block) { giveBack(block.get()); }

void NativeMemoryManager::giveBack(MemoryBlock* block) {
  if (block->onDemand || block->slot >= m_blocks.size() || m_blocks[block->slot].get() != block) {
    returnBlock(block->data, block->size);
    return;
  }
  log::logMessage(0, UME_LOG_LEVEL_DEBUG,
                  "NativeMemoryManager: Returning mem block, num available before returning %zu", m_freeBlocks.count());
  m_freeBlocks.push(block->size, block->slot);
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Returning mem block, num available after returning %zu",
                  m_freeBlocks.count());
}

const std::shared_ptr<MemoryBlock>& NativeMemoryManager::blockAt(uint32_t slot) const {
  return (slot & kOutsideSlot) != 0 ? m_outside[slot & ~kOutsideSlot] : m_blocks[slot];
}

uint32_t NativeMemoryManager::slotOf(const std::shared_ptr<MemoryBlock>& block) {
  const uint32_t known = block->slot;
  if (known != MemoryBlock::kNoSlot && (known & kOutsideSlot) == 0 && known < m_blocks.size() &&
      m_blocks[known] == block) {
    return known;
  }
  if (known != MemoryBlock::kNoSlot && (known & kOutsideSlot) != 0 && (known & ~kOutsideSlot) < m_outside.size() &&
      m_outside[known & ~kOutsideSlot] == block) {
    return known;
  }
  const auto slot = static_cast<uint32_t>(kOutsideSlot | m_outside.size());
  m_outside.push_back(block);
  try {
    m_slotByAddress[addressOf(block->data)] = slot;
  } catch (...) {
    m_outside.pop_back();
    throw;
  }
  block->slot = slot;
  return slot;
}

void NativeMemoryManager::pushFreeBlock(std::shared_ptr<MemoryBlock> block) {
  const uint32_t slot = slotOf(block);
  m_freeBlocks.push(block->size, slot);
}

void NativeMemoryManager::deallocateAll() {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Deallocating %zu memory blocks", m_blocks.size());
  for (void* memory : m_blockMemory) m_allocator.deallocate(memory);
  m_blockMemory.clear();
  m_freeBlocks.forget();
  // Blocks made on demand and still held when the graph goes are freed too.
  for (const auto& entry : m_onDemandBlocks) m_allocator.deallocate(entry.second->data);
  m_onDemandBlocks.clear();
  m_blocks.clear();
  m_outside.clear();
  m_poolSlots.clear();
  m_poolData.clear();
  m_slotByAddress.clear();
  m_kernelRequests.clear();
  m_ownCounts.clear();
  m_counts = &m_ownCounts;
  m_natives.clear();
  m_liveCount = 0;
}

uint64_t NativeMemoryManager::plannedBytes() const {
  uint64_t total = 0;
  for (const uint64_t size : tensorPoolSizes()) total += size;
  return total;
}

}  // namespace ume::cpu
