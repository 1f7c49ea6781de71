#include "CPU/src/RunProgram.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/MemoryBlock.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/Prefetch.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// The lines of each buffer a plain step is fetched ahead by: a small
// tensor whole, the head of a large one, whose rest the processor fetches
// ahead by itself as the step reads it in order.
constexpr size_t kBufferBytesAhead = 4 * kCacheLineBytes;
// The buffers of a step fetched ahead: a step of many (a join of many
// branches) reads them in order, one after the other.
constexpr uint32_t kBuffersAhead = 4;

bool isNative(const CpuTensor* tensor) { return tensor != nullptr && tensor->getType() == UME_TENSOR_TYPE_NATIVE; }

bool isApplicationBuffer(Ume_TensorType_t type) {
  return type == UME_TENSOR_TYPE_APP_WRITE || type == UME_TENSOR_TYPE_APP_READ || type == UME_TENSOR_TYPE_APP_READWRITE;
}

void findAll(const Ume_Tensor_t* records, uint32_t count, const RunProgram::TensorLookup& lookup,
             std::vector<CpuTensor*>& found) {
  found.clear();
  for (uint32_t i = 0; records != nullptr && i < count; ++i) found.push_back(lookup(recordId(records[i])));
}

}  // namespace

void RunProgram::clear() {
  m_steps.clear();
  m_buffers.clear();
  m_bound.clear();
  m_armed.clear();
  m_packed.clear();
  m_constants.clear();
  m_plainSteps = 0;
  m_natives.clear();
}

void RunProgram::build(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
                       const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory,
                       const TensorLookup& lookup) {
  // Without the memory for the program the graph runs as its nodes do; the
  // pool is reset at the start of every run.
  try {
    buildSteps(nodes, consumers, memory, lookup);
  } catch (const std::bad_alloc&) {
    clear();
  }
}

void RunProgram::buildSteps(const std::vector<std::shared_ptr<IUmeNode>>& nodes,
                            const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory,
                            const TensorLookup& lookup) {
  clear();
  // Each NATIVE tensor's reads, counted first: the play holds its block
  // until the last of them.
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    const NodeOpConfig* config = node ? node->getOpConfig() : nullptr;
    if (config == nullptr) return;
    for (uint32_t i = 0; config->inputTensors != nullptr && i < config->numOfInputs; ++i) {
      const uint32_t id = recordId(config->inputTensors[i]);
      if (!consumers.count(id)) continue;  // only NATIVE tensors are counted
      Native* native = m_natives.find(id);
      if (native == nullptr) native = &m_natives.add(id);
      ++native->readsLeft;
    }
  }
  m_steps.reserve(nodes.size() + 1);
  memory.reset();
  bool built = true;
  for (const std::shared_ptr<IUmeNode>& node : nodes) {
    if (!playNode(*node, consumers, memory, lookup)) {
      built = false;
      break;
    }
  }
  memory.reset();
  m_natives.clear();
  if (!built) {
    clear();
    return;
  }
  Step closing;
  closing.firstBuffer = static_cast<uint32_t>(m_buffers.size());
  closing.firstArmed = static_cast<uint32_t>(m_armed.size());
  m_steps.push_back(closing);
  packConstants();
  m_buffers.shrink_to_fit();
  m_armed.shrink_to_fit();
  m_bound.shrink_to_fit();
}

bool RunProgram::playNode(IUmeNode& node, const std::unordered_map<uint32_t, uint32_t>& consumers,
                          NativeMemoryManager& memory, const TensorLookup& lookup) {
  const NodeOpConfig& config = *node.getOpConfig();
  findAll(config.inputTensors, config.numOfInputs, lookup, m_inputs);
  findAll(config.outputTensors, config.numOfOutputs, lookup, m_outputs);
  // As a run: the node's outputs take their blocks before it runs.
  for (CpuTensor* output : m_outputs) {
    if (!isNative(output)) continue;
    Native* native = m_natives.find(output->getId());
    if (native == nullptr) native = &m_natives.add(output->getId());
    // Written twice, or after a node read it unwritten: the run's blocks
    // then depend on more than the order of the nodes.
    if (native->written || native->readUnwritten) return false;
    MemoryBlock* block = memory.takeBlock(output->getByteSize());
    // A block made on demand is freed when given back: not fixed.
    if (block == nullptr || block->onDemand || block->data == nullptr) return false;
    native->block = block;
    native->written = true;
  }
  Step step;
  step.firstBuffer = static_cast<uint32_t>(m_buffers.size());
  step.firstArmed = static_cast<uint32_t>(m_armed.size());
  PlainRun run;
  if (node.describePlainRun(run) && run.function != nullptr && addBuffers(run)) {
    step.function = run.function;
    step.arguments = run.arguments;
    ++m_plainSteps;
  } else {
    for (CpuTensor* tensor : m_inputs) {
      if (isNative(tensor)) addArmed(tensor, tensor->getId(), consumers);
    }
    for (CpuTensor* tensor : m_outputs) {
      if (isNative(tensor)) addArmed(tensor, tensor->getId(), consumers);
    }
  }
  m_steps.push_back(step);
  // After it ran: the inputs it read last give their blocks back.
  for (CpuTensor* input : m_inputs) {
    if (!isNative(input)) continue;
    Native* native = m_natives.find(input->getId());
    if (native == nullptr) continue;
    if (!native->written) {
      native->readUnwritten = true;
      continue;
    }
    if (native->readsLeft > 0 && --native->readsLeft == 0) memory.giveBack(native->block);
  }
  return true;
}

bool RunProgram::addBuffers(const PlainRun& run) {
  const size_t first = m_buffers.size();
  const size_t firstBound = m_bound.size();
  const size_t firstPacked = m_packed.size();
  for (const CpuTensor* tensor : run.tensors) {
    void* buffer = nullptr;
    const Ume_TensorType_t type = tensor != nullptr ? tensor->getType() : UME_TENSOR_TYPE_UNDEFINED;
    if (type == UME_TENSOR_TYPE_NATIVE) {
      const Native* native = m_natives.find(tensor->getId());
      // Read unwritten, or read after the last read counted: the node's
      // own run reports what is wrong.
      if (native != nullptr && native->written && native->readsLeft > 0) buffer = native->block->data;
      if (native != nullptr && native->written && native->readsLeft == 0) {
        // An output no node reads keeps its block to the end of the run.
        const bool isOutput = std::find(m_outputs.begin(), m_outputs.end(), tensor) != m_outputs.end();
        if (isOutput) buffer = native->block->data;
      }
    } else if (type == UME_TENSOR_TYPE_STATIC) {
      buffer = tensor->getData();
      if (buffer != nullptr && tensor->getByteSize() > 0 && tensor->getByteSize() <= kPackedConstantBytes) {
        m_packed.push_back({static_cast<uint32_t>(m_buffers.size()), tensor});
      }
    } else if (isApplicationBuffer(type)) {
      m_bound.push_back({static_cast<uint32_t>(m_buffers.size()), tensor});
      buffer = this;  // a placeholder until bind reads the application's
    }
    if (buffer == nullptr) {
      m_buffers.resize(first);
      m_bound.resize(firstBound);
      m_packed.resize(firstPacked);
      return false;
    }
    m_buffers.push_back(buffer);
  }
  return true;
}

void RunProgram::packConstants() {
  constexpr size_t kUnit = sizeof(std::max_align_t);
  // Whole units per constant, each in order of its first reader; one read
  // by several steps is copied once.
  std::unordered_map<const CpuTensor*, size_t> placed;
  size_t units = 0;
  for (const Bound& packed : m_packed) {
    if (placed.emplace(packed.tensor, units).second) units += (packed.tensor->getByteSize() + kUnit - 1) / kUnit;
  }
  m_constants.resize(units);
  for (const auto& [tensor, unit] : placed) std::memcpy(&m_constants[unit], tensor->getData(), tensor->getByteSize());
  for (const Bound& packed : m_packed) m_buffers[packed.buffer] = &m_constants[placed.at(packed.tensor)];
  m_packed.clear();
  m_packed.shrink_to_fit();
}

void RunProgram::addArmed(CpuTensor* tensor, uint32_t id, const std::unordered_map<uint32_t, uint32_t>& consumers) {
  Native* native = m_natives.find(id);
  if (native == nullptr) native = &m_natives.add(id);
  if (native->armed) return;
  native->armed = true;
  const auto count = consumers.find(id);
  const int32_t readers = count != consumers.end() ? static_cast<int32_t>(count->second) : 0;
  m_armed.push_back({tensor, native->written ? native->block : nullptr, readers});
}

bool RunProgram::bind() {
  for (const Bound& bound : m_bound) {
    void* data = bound.tensor->getData();
    if (data == nullptr) return false;
    m_buffers[bound.buffer] = data;
  }
  return true;
}

void RunProgram::armBefore(size_t position) const {
  for (uint32_t i = m_steps[position].firstArmed; i < m_steps[position + 1].firstArmed; ++i) {
    m_armed[i].tensor->setConsumerCount(m_armed[i].consumers);
    m_armed[i].tensor->holdBlock(m_armed[i].block);
  }
}

void RunProgram::fetchAhead(size_t position) const {
  const size_t ahead = position + kStepsAhead;
  if (ahead + 1 >= m_steps.size() || m_steps[ahead].function == nullptr) return;
  const uint32_t first = m_steps[ahead].firstBuffer;
  const uint32_t end = std::min(m_steps[ahead + 1].firstBuffer, first + kBuffersAhead);
  for (uint32_t i = first; i < end; ++i) {
    prefetchBytes(m_buffers[i], kBufferBytesAhead);
  }
}

}  // namespace ume::cpu
