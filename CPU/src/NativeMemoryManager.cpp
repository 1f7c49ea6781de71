#include "CPU/src/NativeMemoryManager.hpp"

#include <algorithm>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/Prefetch.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

void logMissingTensor(Ume_GraphHandle_t graphHandle, uint32_t id, const std::string& nodeName) {
  if (std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle)) {
    log::logMessage(graph->logHandle(), UME_LOG_LEVEL_ERROR,
                    "Tensor not registered with ID: %u, configured for Node: %s", id, nodeName.c_str());
  }
}

uintptr_t addressOf(const void* data) { return reinterpret_cast<uintptr_t>(data); }

}  // namespace

NativeMemoryManager::NativeMemoryManager(std::unordered_map<uint32_t, uint32_t> consumerCounts)
    : m_consumerCounts(std::move(consumerCounts)) {}

NativeMemoryManager::NativeMemoryManager() = default;

Ume_ErrorHandle_t NativeMemoryManager::planTensorMemory(const NodeOpConfig& opConfig, Ume_GraphHandle_t graph) {
  for (uint32_t i = 0; i < opConfig.numOfOutputs; ++i) {
    const uint32_t id = recordId(opConfig.outputTensors[i]);
    std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, id);
    if (!tensor) {
      logMissingTensor(graph, id, opConfig.name);
      return UME_GRAPH_ERROR_FINALIZE_FAILED;
    }
    if (tensor->getType() != UME_TENSOR_TYPE_NATIVE) continue;
    auto counted = m_consumerCounts.find(id);
    if (counted == m_consumerCounts.end() || m_liveTensors.count(id) != 0) continue;
    m_liveTensors[id] = LiveTensor{static_cast<int32_t>(counted->second), tensor->getByteSize()};
    m_blockPlan.addLive(tensor->getByteSize());
  }
  m_blockCount = std::max<uint64_t>(m_blockCount, m_liveTensors.size());
  for (uint32_t i = 0; i < opConfig.numOfInputs; ++i) {
    const uint32_t id = recordId(opConfig.inputTensors[i]);
    std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, id);
    if (!tensor) {
      logMissingTensor(graph, id, opConfig.name);
      return UME_GRAPH_ERROR_FINALIZE_FAILED;
    }
    if (tensor->getType() != UME_TENSOR_TYPE_NATIVE) continue;
    auto live = m_liveTensors.find(id);
    if (live == m_liveTensors.end()) continue;
    if (--live->second.remainingConsumers == 0) {
      m_blockPlan.removeLive(live->second.size);
      m_liveTensors.erase(live);
    }
  }
  return UME_SUCCESS;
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
    const auto slot = static_cast<uint32_t>(m_blocks.size());
    try {
      auto block = std::make_shared<MemoryBlock>(sizes[i], data);
      block->slot = slot;
      m_blocks.push_back(block);
      m_poolSlots.emplace_back(block->size, slot);
      m_poolData.push_back(data);
      m_slotByAddress[addressOf(data)] = slot;
    } catch (...) {
      // Not listed, so never freed with the pool: give it back here.
      m_blocks.resize(slot);
      m_poolSlots.resize(std::min<size_t>(m_poolSlots.size(), slot));
      m_poolData.resize(std::min<size_t>(m_poolData.size(), slot));
      m_allocator.deallocate(data);
      throw;
    }
  }
  return allAllocated && m_blocks.size() == m_blockCount;
}

bool NativeMemoryManager::allocateTensorBlocks() {
  const std::vector<uint64_t>& planned = m_blockPlan.sizes();
  std::vector<uint64_t> sizes;
  for (uint64_t i = 0; i < m_blockCount; ++i) sizes.push_back(i < planned.size() ? planned[i] : 0);
  return allocateBlocks(sizes);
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

std::shared_ptr<MemoryBlock> NativeMemoryManager::acquireBlock(uint64_t size) {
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
    return blockAt(slot);
  }
  // Every free block is smaller: one made for this request, freed when it
  // is given back.
  void* data = m_allocator.allocate(size);
  if (data == nullptr) return nullptr;
  try {
    auto block = std::make_shared<MemoryBlock>(size, data);
    block->onDemand = true;
    m_onDemandBlocks.emplace(addressOf(data), block);
    return block;
  } catch (...) {
    m_onDemandBlocks.erase(addressOf(data));
    m_allocator.deallocate(data);
    throw;
  }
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

void NativeMemoryManager::returnBlock(const std::shared_ptr<MemoryBlock>& block) {
  if (block->onDemand || block->slot >= m_blocks.size() || m_blocks[block->slot] != block) {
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
  for (const auto& block : m_blocks) m_allocator.deallocate(block->data);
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
  m_consumerCounts.clear();
}

uint64_t NativeMemoryManager::plannedBytes() const {
  uint64_t total = 0;
  const std::vector<uint64_t>& planned = m_blockPlan.sizes();
  for (uint64_t i = 0; i < m_blockCount && i < planned.size(); ++i) total += planned[i];
  return total;
}

}  // namespace ume::cpu
