#include "CPU/src/NativeMemoryManager.hpp"

#include <algorithm>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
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
    try {
      auto block = std::make_shared<MemoryBlock>(sizes[i], data);
      m_poolByAddress[addressOf(data)] = block;
      m_blocks.push_back(std::move(block));
    } catch (...) {
      // Not listed, so never freed with the pool: give it back here.
      m_poolByAddress.erase(addressOf(data));
      m_allocator.deallocate(data);
      throw;
    }
  }
  m_sideList.reserve(m_blocks.size());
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
  for (const auto& block : m_blocks) m_allocator.deallocate(block->data);
  while (!m_freeBlocks.empty()) m_freeBlocks.pop();
  // Blocks made on demand and still held when the graph goes are freed too.
  for (const auto& entry : m_onDemandBlocks) m_allocator.deallocate(entry.second->data);
  m_onDemandBlocks.clear();
  m_blocks.clear();
  m_poolByAddress.clear();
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
