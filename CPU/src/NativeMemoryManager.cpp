#include "CPU/src/NativeMemoryManager.hpp"

#include <algorithm>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

uintptr_t addressOf(const void* data) { return reinterpret_cast<uintptr_t>(data); }

// Where pool blocks sharing one allocation start: a cache line apart, as
// vector kernels like their operands.
constexpr uint64_t kBlockAlignment = 64;

}  // namespace

void NativeMemoryManager::NativeTable::reserve(size_t count) {
  if (count == 0 || 2 * count <= m_slots.size()) return;
  std::vector<NativeTensor> entries;
  entries.reserve(m_used);
  for (const NativeTensor& entry : m_slots) {
    if (entry.used) entries.push_back(entry);
  }
  size_t slots = 2;
  while (slots < 2 * count) slots *= 2;
  m_slots.assign(slots, NativeTensor{});
  m_used = 0;
  for (const NativeTensor& entry : entries) add(entry.id) = entry;
}

size_t NativeMemoryManager::NativeTable::slotOf(uint32_t id) const {
  // Tensor ids come from one counter: a graph's tensors made one after
  // another lie side by side, as their nodes read them.
  return static_cast<size_t>(id) & (m_slots.size() - 1);
}

NativeMemoryManager::NativeTensor* NativeMemoryManager::NativeTable::find(uint32_t id) {
  if (m_slots.empty()) return nullptr;
  for (size_t slot = slotOf(id);; slot = (slot + 1) & (m_slots.size() - 1)) {
    NativeTensor& entry = m_slots[slot];
    if (!entry.used) return nullptr;
    if (entry.id == id) return &entry;
  }
}

NativeMemoryManager::NativeTensor& NativeMemoryManager::NativeTable::add(uint32_t id) {
  reserve(m_used + 1);
  size_t slot = slotOf(id);
  while (m_slots[slot].used) slot = (slot + 1) & (m_slots.size() - 1);
  ++m_used;
  NativeTensor& entry = m_slots[slot];
  entry.id = id;
  entry.used = true;
  return entry;
}

void NativeMemoryManager::NativeTable::clear() {
  m_slots.clear();
  m_used = 0;
}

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
    const CpuTensor* tensor = tensorOf(id);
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
    ++m_liveCount;
    m_blockPlan.addLive(native->size);
  }
  m_blockCount = std::max<uint64_t>(m_blockCount, m_liveCount);
  for (uint32_t i = 0; i < opConfig.numOfInputs; ++i) {
    const uint32_t id = recordId(opConfig.inputTensors[i]);
    NativeTensor* native = m_natives.find(id);
    if (native == nullptr || !native->live) {
      if (!tensorOf(id)) {
        logMissing(id);
        return UME_GRAPH_ERROR_FINALIZE_FAILED;
      }
      continue;
    }
    if (--native->remainingConsumers == 0) {
      m_blockPlan.removeLive(native->size);
      native->live = false;
      --m_liveCount;
    }
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t NativeMemoryManager::planTensorMemory(const NodeOpConfig& opConfig, Ume_GraphHandle_t graph) {
  std::shared_ptr<CpuGraph> cpuGraph = lookupGraph(graph);
  if (cpuGraph) return planTensorMemory(opConfig, *cpuGraph);
  return planNode(
      opConfig, [](uint32_t) -> const CpuTensor* { return nullptr; }, [](uint32_t) {});
}

Ume_ErrorHandle_t NativeMemoryManager::planTensorMemory(const NodeOpConfig& opConfig, const CpuGraph& graph) {
  return planNode(
      opConfig, [&graph](uint32_t id) { return graph.findTensor(id); },
      [&graph, &opConfig](uint32_t id) {
        log::logMessage(graph.logHandle(), UME_LOG_LEVEL_ERROR,
                        "Tensor not registered with ID: %u, configured for Node: %s", id, opConfig.name.c_str());
      });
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
  m_blocks.reserve(m_blocks.size() + sizes.size());
  m_poolByAddress.reserve(m_poolByAddress.size() + sizes.size());
  // Reserved, so listing an allocation never throws once it is made.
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
      poolBlock(sizes[i], static_cast<char*>(arena) + offsets[i], storage);
    }
    m_sideList.reserve(m_blocks.size());
    return m_blocks.size() == m_blockCount;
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
      m_poolByAddress.erase(addressOf(data));
      m_allocator.deallocate(data);
      throw;
    }
    m_blockMemory.push_back(data);
  }
  m_sideList.reserve(m_blocks.size());
  return allAllocated && m_blocks.size() == m_blockCount;
}

bool NativeMemoryManager::layOutBlocks(const std::vector<uint64_t>& sizes, std::vector<uint64_t>& offsets,
                                       uint64_t& total) {
  offsets.resize(sizes.size());
  total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // At least one byte each: blocks are known by their address.
    const uint64_t size = std::max<uint64_t>(sizes[i], 1);
    const uint64_t span = size + (kBlockAlignment - size % kBlockAlignment) % kBlockAlignment;
    if (span < size || total + span < total) return false;
    offsets[i] = total;
    total += span;
  }
  return true;
}

void NativeMemoryManager::poolBlock(uint64_t size, void* data,
                                    const std::shared_ptr<std::vector<MemoryBlock>>& storage) {
  // Side by side in the storage, each block shares its count.
  storage->emplace_back(size, data);
  std::shared_ptr<MemoryBlock> block(storage, &storage->back());
  m_poolByAddress[addressOf(data)] = block;
  m_blocks.push_back(std::move(block));
}

bool NativeMemoryManager::allocateTensorBlocks() {
  const std::vector<uint64_t>& planned = m_blockPlan.sizes();
  std::vector<uint64_t> sizes;
  sizes.reserve(m_blockCount);
  for (uint64_t i = 0; i < m_blockCount; ++i) sizes.push_back(i < planned.size() ? planned[i] : 0);
  return allocateBlocks(sizes);
}

bool NativeMemoryManager::allocateKernelBlocks() {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Allocating %llu kernel memory blocks with size %llu",
                  static_cast<unsigned long long>(m_blockCount), static_cast<unsigned long long>(m_kernelBlockSize));
  return allocateBlocks(std::vector<uint64_t>(m_blockCount, m_kernelBlockSize));
}

void NativeMemoryManager::reset() {
  while (!m_freeBlocks.empty()) m_freeBlocks.pop();
  // An on-demand block still listed here belonged to a tensor that no node
  // reads; the run that armed the tensors has dropped its pointer.
  // Only when there are some: clearing even an empty map wipes its buckets,
  // and every execute resets.
  if (!m_onDemandBlocks.empty()) {
    for (const auto& entry : m_onDemandBlocks) m_allocator.deallocate(entry.second->data);
    m_onDemandBlocks.clear();
  }
  for (const auto& block : m_blocks) m_freeBlocks.push(block);
}

std::shared_ptr<MemoryBlock> NativeMemoryManager::acquireBlock(uint64_t size) {
  if (m_freeBlocks.empty()) return nullptr;
  std::shared_ptr<MemoryBlock> result;
  m_sideList.clear();
  while (!result) {
    std::shared_ptr<MemoryBlock> top = m_freeBlocks.top();
    m_freeBlocks.pop();
    if (top->size == size) {
      result = std::move(top);
    } else if (top->size > size) {
      if (m_freeBlocks.empty()) {
        result = std::move(top);
      } else {
        m_sideList.push_back(std::move(top));
      }
    } else {
      m_freeBlocks.push(std::move(top));
      if (!m_sideList.empty()) {
        result = std::move(m_sideList.back());
        m_sideList.pop_back();
      } else {
        void* data = m_allocator.allocate(size);
        if (data == nullptr) break;
        result = std::make_shared<MemoryBlock>(size, data);
        m_onDemandBlocks.emplace(addressOf(data), result);
      }
    }
  }
  for (auto& block : m_sideList) m_freeBlocks.push(std::move(block));
  m_sideList.clear();
  return result;
}

void NativeMemoryManager::returnBlock(void* data, uint64_t size) {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG,
                  "NativeMemoryManager: Returning mem block, num available before returning %zu", m_freeBlocks.size());
  // Blocks made on demand are rare: the usual return skips their lookup.
  auto onDemand = m_onDemandBlocks.empty() ? m_onDemandBlocks.end() : m_onDemandBlocks.find(addressOf(data));
  if (onDemand != m_onDemandBlocks.end()) {
    // Forget the address with the memory: a later block may get it again.
    m_onDemandBlocks.erase(onDemand);
    m_allocator.deallocate(data);
    return;
  }
  auto pooled = m_poolByAddress.find(addressOf(data));
  if (pooled != m_poolByAddress.end()) {
    pushFreeBlock(pooled->second);
  } else {
    pushFreeBlock(std::make_shared<MemoryBlock>(size, data));
  }
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Returning mem block, num available after returning %zu",
                  m_freeBlocks.size());
}

void NativeMemoryManager::pushFreeBlock(std::shared_ptr<MemoryBlock> block) { m_freeBlocks.push(std::move(block)); }

void NativeMemoryManager::deallocateAll() {
  log::logMessage(0, UME_LOG_LEVEL_DEBUG, "NativeMemoryManager: Deallocating %zu memory blocks", m_blocks.size());
  for (void* memory : m_blockMemory) m_allocator.deallocate(memory);
  m_blockMemory.clear();
  while (!m_freeBlocks.empty()) m_freeBlocks.pop();
  // Blocks made on demand and still held when the graph goes are freed too.
  for (const auto& entry : m_onDemandBlocks) m_allocator.deallocate(entry.second->data);
  m_onDemandBlocks.clear();
  m_blocks.clear();
  m_poolByAddress.clear();
  m_kernelRequests.clear();
  m_ownCounts.clear();
  m_counts = &m_ownCounts;
  m_natives.clear();
  m_liveCount = 0;
}

uint64_t NativeMemoryManager::plannedBytes() const {
  uint64_t total = 0;
  const std::vector<uint64_t>& planned = m_blockPlan.sizes();
  for (uint64_t i = 0; i < m_blockCount && i < planned.size(); ++i) total += planned[i];
  return total;
}

}  // namespace ume::cpu
