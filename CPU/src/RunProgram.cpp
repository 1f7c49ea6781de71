#include "CPU/src/RunProgram.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/MemoryBlock.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/Prefetch.hpp"

namespace ume::cpu {

namespace {

// The lines of each buffer a plain step is fetched ahead by: a small
// tensor whole, the head of a large one, whose rest the processor fetches
// ahead by itself as the step reads it in order.
constexpr size_t kBufferBytesAhead = 4 * kCacheLineBytes;
// The buffers of a step fetched ahead: a step of many (a join of many
// branches) reads them in order, one after the other.
constexpr uint32_t kBuffersAhead = 4;
// The operands of a typical node, reserved for each node at begin.
constexpr size_t kOperandsPerNode = 3;

bool isApplicationBuffer(Ume_TensorType_t type) {
  return type == UME_TENSOR_TYPE_APP_WRITE || type == UME_TENSOR_TYPE_APP_READ || type == UME_TENSOR_TYPE_APP_READWRITE;
}

}  // namespace

void RunProgram::clear() {
  m_steps.clear();
  m_buffers.clear();
  m_bound.clear();
  m_armed.clear();
  m_constants.reset();
  m_plainSteps = 0;
  dropAdded();
}

void RunProgram::dropAdded() {
  m_added = {};
  m_operands = {};
  m_plainOperands = {};
  m_packed = {};
  m_described = {};
  m_natives.clear();
  m_addFailed = false;
}

RunProgram::Operand RunProgram::operandOf(const CpuTensor* tensor) {
  Operand operand;
  if (tensor == nullptr) return operand;
  operand.tensor = const_cast<CpuTensor*>(tensor);
  operand.bytes = tensor->getByteSize();
  operand.id = tensor->getId();
  operand.type = tensor->getType();
  if (operand.type == UME_TENSOR_TYPE_STATIC) operand.data = tensor->getData();
  return operand;
}

void RunProgram::begin(size_t maxNodes) {
  clear();
  try {
    m_added.reserve(maxNodes);
    // Room for nodes of two inputs and one output, most of them plain.
    m_operands.reserve(kOperandsPerNode * maxNodes);
    m_plainOperands.reserve(kOperandsPerNode * maxNodes);
  } catch (const std::bad_alloc&) {
    m_addFailed = true;
  }
}

void RunProgram::addNode(const IUmeNode& node, const NodeOpConfig& config, CpuTensor* const* tensors) {
  if (m_addFailed) return;
  // Without the memory for the program the graph runs as its nodes do.
  try {
    addNodeOperands(node, config, tensors);
  } catch (const std::bad_alloc&) {
    dropAdded();
    m_addFailed = true;
  }
}

void RunProgram::addNodeOperands(const IUmeNode& node, const NodeOpConfig& config, CpuTensor* const* tensors) {
  Added added;
  added.firstOperand = static_cast<uint32_t>(m_operands.size());
  added.inputs = config.numOfInputs;
  added.outputs = config.numOfOutputs;
  added.firstPlain = static_cast<uint32_t>(m_plainOperands.size());
  for (uint32_t i = 0; i < config.numOfInputs + config.numOfOutputs; ++i) {
    m_operands.push_back(operandOf(tensors[i]));
    // Each NATIVE tensor's reads, counted as the nodes come: the play holds
    // its block until the last of them.
    const Operand& operand = m_operands.back();
    if (i < config.numOfInputs && operand.type == UME_TENSOR_TYPE_NATIVE) {
      Native* native = m_natives.find(operand.id);
      if (native == nullptr) native = &m_natives.add(operand.id);
      ++native->readsLeft;
    }
  }
  // One description reused from node to node: its tensor list keeps its
  // room, so describing a node allocates nothing.
  PlainRun& run = m_described;
  run.function = nullptr;
  run.arguments = {};
  run.tensors.clear();
  if (node.describePlainRun(run) && run.function != nullptr) {
    added.function = run.function;
    added.arguments = run.arguments;
    for (const CpuTensor* tensor : run.tensors) m_plainOperands.push_back(operandOf(tensor));
  }
  m_added.push_back(added);
}

void RunProgram::finish(const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory) {
  if (m_addFailed) {
    clear();
    return;
  }
  // A play cut short leaves blocks taken: the pool is reset at the start of
  // every run.
  try {
    playAll(consumers, memory);
  } catch (const std::bad_alloc&) {
    clear();
  }
  dropAdded();
}

void RunProgram::playAll(const std::unordered_map<uint32_t, uint32_t>& consumers, NativeMemoryManager& memory) {
  m_steps.reserve(m_added.size() + 1);
  // At most one buffer per plain operand: a join of thousands of branches
  // grows no array step by step.
  m_buffers.reserve(m_plainOperands.size());
  m_bound.reserve(m_plainOperands.size());
  memory.reset();
  bool built = true;
  for (size_t node = 0; node < m_added.size() && built; ++node) built = play(node, consumers, memory);
  memory.reset();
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

bool RunProgram::play(size_t node, const std::unordered_map<uint32_t, uint32_t>& consumers,
                      NativeMemoryManager& memory) {
  const Added& added = m_added[node];
  const Operand* inputs = m_operands.data() + added.firstOperand;
  const Operand* outputs = inputs + added.inputs;
  // As a run: the node's outputs take their blocks before it runs.
  for (uint32_t i = 0; i < added.outputs; ++i) {
    const Operand& output = outputs[i];
    if (output.type != UME_TENSOR_TYPE_NATIVE) continue;
    Native* native = m_natives.find(output.id);
    if (native == nullptr) native = &m_natives.add(output.id);
    // Written twice, or after a node read it unwritten: the run's blocks
    // then depend on more than the order of the nodes.
    if (native->written || native->readUnwritten) return false;
    MemoryBlock* block = memory.takeBlock(output.bytes);
    // A block made on demand is freed when given back: not fixed.
    if (block == nullptr || block->onDemand || block->data == nullptr) return false;
    native->block = block;
    native->written = true;
  }
  Step step;
  step.firstBuffer = static_cast<uint32_t>(m_buffers.size());
  step.firstArmed = static_cast<uint32_t>(m_armed.size());
  if (added.function != nullptr && addBuffers(node)) {
    step.function = added.function;
    step.arguments = added.arguments;
    ++m_plainSteps;
  } else {
    for (uint32_t i = 0; i < added.inputs + added.outputs; ++i) {
      if (inputs[i].type == UME_TENSOR_TYPE_NATIVE) addArmed(inputs[i], consumers);
    }
  }
  m_steps.push_back(step);
  // After it ran: the inputs it read last give their blocks back.
  for (uint32_t i = 0; i < added.inputs; ++i) {
    if (inputs[i].type != UME_TENSOR_TYPE_NATIVE) continue;
    Native* native = m_natives.find(inputs[i].id);
    if (native == nullptr) continue;
    if (!native->written) {
      native->readUnwritten = true;
      continue;
    }
    if (native->readsLeft > 0 && --native->readsLeft == 0) memory.giveBack(native->block);
  }
  return true;
}

bool RunProgram::addBuffers(size_t node) {
  const Added& added = m_added[node];
  const uint32_t end =
      node + 1 < m_added.size() ? m_added[node + 1].firstPlain : static_cast<uint32_t>(m_plainOperands.size());
  const Operand* outputs = m_operands.data() + added.firstOperand + added.inputs;
  const size_t first = m_buffers.size();
  const size_t firstBound = m_bound.size();
  const size_t firstPacked = m_packed.size();
  for (uint32_t i = added.firstPlain; i < end; ++i) {
    const Operand& operand = m_plainOperands[i];
    void* buffer = nullptr;
    if (operand.type == UME_TENSOR_TYPE_NATIVE) {
      const Native* native = m_natives.find(operand.id);
      // A block while the tensor is written and still to be read, or an
      // output no node reads, which keeps its block to the end of the run;
      // else (read unwritten) the node's own run reports what is wrong.
      const bool isOutput = std::any_of(outputs, outputs + added.outputs,
                                        [&operand](const Operand& output) { return output.tensor == operand.tensor; });
      if (native != nullptr && native->written && (native->readsLeft > 0 || isOutput)) buffer = native->block->data;
    } else if (operand.type == UME_TENSOR_TYPE_STATIC) {
      buffer = operand.data;
      if (buffer != nullptr && operand.bytes > 0 && operand.bytes <= kPackedConstantBytes) {
        m_packed.push_back({static_cast<uint32_t>(m_buffers.size()), operand.data, operand.bytes});
      }
    } else if (isApplicationBuffer(operand.type)) {
      m_bound.push_back({static_cast<uint32_t>(m_buffers.size()), operand.tensor});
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

void RunProgram::addArmed(const Operand& operand, const std::unordered_map<uint32_t, uint32_t>& consumers) {
  Native* native = m_natives.find(operand.id);
  if (native == nullptr) native = &m_natives.add(operand.id);
  if (native->armed) return;
  native->armed = true;
  const auto count = consumers.find(operand.id);
  const int32_t readers = count != consumers.end() ? static_cast<int32_t>(count->second) : 0;
  m_armed.push_back({operand.tensor, native->written ? native->block : nullptr, readers});
}

void RunProgram::packConstants() {
  constexpr size_t kUnit = sizeof(std::max_align_t);
  // Whole units per constant, in order of its first reader; one read by
  // several steps is copied once.
  std::unordered_map<const void*, size_t> placed;
  size_t units = 0;
  for (const Packed& packed : m_packed) {
    if (placed.emplace(packed.data, units).second) units += (packed.bytes + kUnit - 1) / kUnit;
  }
  // Not zeroed: steps read only the constants' own bytes.
  m_constants.reset(units > 0 ? new std::max_align_t[units] : nullptr);
  for (const Packed& packed : m_packed) {
    const size_t unit = placed.at(packed.data);
    std::memcpy(&m_constants[unit], packed.data, packed.bytes);
    m_buffers[packed.buffer] = &m_constants[unit];
  }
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
  for (uint32_t i = first; i < end; ++i) prefetchBytes(m_buffers[i], kBufferBytesAhead);
}

}  // namespace ume::cpu
