/*
 * Test node classes and the node source that builds them by op type name. build runs setOpConfig,
 * validate and configure in that order and returns the node only if all three succeed.
 * TestNodeBase::execute frames every node's run: it takes memory for NATIVE outputs, calls the
 * subclass's compute, hands a rebuilt op config to the graph's node callback when one is wanted,
 * and then releases the node's inputs. The subclasses supply compute, and several fail at a chosen
 * step so tests can drive the graph's error paths.
 */
#include "CPU/src/support/TestNodes.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/OpSupport.hpp"
#include "common/TensorRecord.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ume::cpu::test {

namespace {

// Stops at the first step that fails and returns its status with no node.
template <typename T>
util::Return<std::shared_ptr<IUmeNode>> build(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  auto node = std::make_shared<T>();
  Ume_ErrorHandle_t status = node->setOpConfig(opConfig, graph);
  if (status == UME_SUCCESS) status = node->validate(opConfig);
  if (status == UME_SUCCESS) status = node->configure();
  if (status != UME_SUCCESS) return {status};
  return {UME_SUCCESS, node};
}

}  // namespace

Ume_ErrorHandle_t TestNodeBase::validate(Ume_OpConfig_t opConfig) { return validateOpSupport(opConfig); }

// An index past the config's count gives null instead of reading past the array; output() does the
// same.
std::shared_ptr<CpuTensor> TestNodeBase::input(uint32_t index) const {
  return index < m_opConfig.numOfInputs ? getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[index]))
                                        : nullptr;
}

std::shared_ptr<CpuTensor> TestNodeBase::output(uint32_t index) const {
  return index < m_opConfig.numOfOutputs ? getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[index]))
                                         : nullptr;
}

Ume_ErrorHandle_t TestNodeBase::execute() {
  // Counted before anything can fail, so failed executes count too; FailOnceNode's first execute
  // sees 1.
  ++m_executeCount;
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) {
    std::shared_ptr<CpuTensor> tensor = output(i);
    if (tensor && tensor->getType() == UME_TENSOR_TYPE_NATIVE) {
      const Ume_ErrorHandle_t status = tensor->acquireMemory(m_graphHandle);
      if (status != UME_SUCCESS) return status;
    }
  }
  // A compute failure returns before the callback, and the inputs are not released.
  const Ume_ErrorHandle_t status = compute();
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuGraph> graph = lookupGraph(m_graphHandle);
  if (!graph) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if (graph->wantsNodeCallback()) {
    Ume_OpConfig_t rebuilt{};
    // The callback's status is ignored, and the rebuilt arrays are freed whether or not the copy
    // succeeded.
    if (copyNodeToOpConfig(rebuilt, m_opConfig, m_graphHandle, m_allocator) == UME_SUCCESS) {
      (void)graph->invokeNodeCallback(&rebuilt);
    }
    freeOpConfigArrays(rebuilt, m_allocator);
  }
  // Inputs are released only after a successful compute and callback.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) {
    if (std::shared_ptr<CpuTensor> tensor = input(i)) tensor->releaseConsumer(m_graphHandle);
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t TestNodeBase::release() {
  ++m_releaseCount;
  freeNodeOpConfigArrays(m_opConfig, m_allocator);
  // With the counts zeroed, input() and output() return null for every index afterwards.
  m_opConfig.numOfParams = m_opConfig.numOfInputs = m_opConfig.numOfOutputs = 0;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CopyNode::compute() {
  std::shared_ptr<CpuTensor> in = input(0);
  std::shared_ptr<CpuTensor> out = output(0);
  if (!in || !out || in->getData() == nullptr || out->getData() == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // Two live tensors never share memory; a shared block means the graph
  // handed one block out twice.
  if (in->getData() == out->getData()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // Copies the smaller of the two sizes, e.g. a 16-byte input into a 12-byte output copies 12
  // bytes.
  std::memcpy(out->getData(), in->getData(), std::min(in->getByteSize(), out->getByteSize()));
  return UME_SUCCESS;
}

Ume_ErrorHandle_t AddOneNode::prepare() {
  std::shared_ptr<CpuGraph> graph = lookupGraph(m_graphHandle);
  std::shared_ptr<CpuTensor> out = output(0);
  if (!graph || !graph->m_kernelMemMgr || !out) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // The requirement is keyed by the op's name and sized to the output's bytes.
  return graph->m_kernelMemMgr->addKernelRequirement(m_opConfig.name, out->getByteSize());
}

Ume_ErrorHandle_t AddOneNode::compute() {
  std::shared_ptr<CpuGraph> graph = lookupGraph(m_graphHandle);
  std::shared_ptr<CpuTensor> in = input(0);
  std::shared_ptr<CpuTensor> out = output(0);
  if (!graph || !graph->m_kernelMemMgr || !in || !out) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // Fails if the kernel memory manager has no free block left to hand out.
  if (!graph->m_kernelMemMgr->hasFreeBlocks()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const uint64_t bytes = out->getByteSize();
  std::shared_ptr<MemoryBlock> scratch = graph->m_kernelMemMgr->acquireBlock(bytes);
  if (!scratch || scratch->data == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // Whole floats only: trailing bytes beyond a multiple of four are not written. The block goes
  // back to the manager after the copy.
  const size_t count = bytes / sizeof(float);
  auto* work = static_cast<float*>(scratch->data);
  const auto* source = static_cast<const float*>(in->getData());
  for (size_t i = 0; i < count; ++i) work[i] = source[i] + 1.0f;
  std::memcpy(out->getData(), work, count * sizeof(float));
  graph->m_kernelMemMgr->returnBlock(scratch->data, scratch->size);
  return UME_SUCCESS;
}

uint32_t mixElement(uint32_t output, const uint32_t* inputWords, size_t inputCount) {
  // Knuth's multiplicative hash constant spreads the output's number.
  uint32_t word = (output + 1u) * 2654435761u;
  // Each input word is folded in order with wrapping arithmetic: with no inputs, output 0 gives
  // 2654435761; one input w then gives 2654435761 * 31 + w modulo 2^32.
  for (size_t k = 0; k < inputCount; ++k) word = word * 31u + inputWords[k];
  return word;
}

Ume_ErrorHandle_t MixNode::compute() {
  std::vector<std::shared_ptr<CpuTensor>> inputs, outputs;
  for (uint32_t k = 0; k < m_opConfig.numOfInputs; ++k) inputs.push_back(input(k));
  for (uint32_t j = 0; j < m_opConfig.numOfOutputs; ++j) outputs.push_back(output(j));
  for (const auto& tensor : inputs) {
    // Every input must hold at least one word, so the modulo below never divides by zero.
    if (!tensor || tensor->getData() == nullptr || tensor->getByteSize() < sizeof(uint32_t)) {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  for (const auto& tensor : outputs) {
    if (!tensor || tensor->getData() == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  std::vector<uint32_t> words(inputs.size());
  for (uint32_t j = 0; j < outputs.size(); ++j) {
    auto* out = static_cast<uint8_t*>(outputs[j]->getData());
    // Each output holds byteSize / 4 words; input k is read at word i modulo its own length, so an
    // input of 2 words feeding an output of 5 gives words 0, 1, 0, 1, 0. memcpy reads and writes
    // the words without assuming alignment.
    const uint64_t count = outputs[j]->getByteSize() / sizeof(uint32_t);
    for (uint64_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < inputs.size(); ++k) {
        const uint64_t length = inputs[k]->getByteSize() / sizeof(uint32_t);
        std::memcpy(&words[k], static_cast<const uint8_t*>(inputs[k]->getData()) + (i % length) * sizeof(uint32_t),
                    sizeof(uint32_t));
      }
      const uint32_t word = mixElement(j, words.data(), words.size());
      std::memcpy(out + i * sizeof(uint32_t), &word, sizeof(word));
    }
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t PoolCopyNode::compute() {
  std::shared_ptr<CpuGraph> held;
  // held keeps the executing graph alive while the raw pointer is used.
  CpuGraph* graph = executingGraph(held);
  if (graph == nullptr) return UME_GRAPH_ERROR_INVALID_HANDLE;
  // Counts only the executes whose graph had a node pool.
  if (graph->nodePool() != nullptr) ++m_onPoolCount;
  return CopyNode::compute();
}

namespace {

void copyBuffers(const PlainRun::Arguments& arguments, void* const* buffers) {
  // buffers[0] is the input and buffers[1] the output, in the order describePlainRun lists the
  // tensors.
  std::memcpy(buffers[1], buffers[0], arguments.count);
}

}  // namespace

bool PlainCopyNode::describePlainRun(PlainRun& run) const {
  std::shared_ptr<CpuTensor> in = input(0);
  std::shared_ptr<CpuTensor> out = output(0);
  if (!in || !out) return false;
  run.function = copyBuffers;
  // Same byte count as CopyNode::compute, the smaller of the two sizes.
  run.arguments.count = std::min(in->getByteSize(), out->getByteSize());
  run.tensors = {in.get(), out.get()};
  return true;
}

// The tests' node source: the test node classes by type name.
util::Return<std::shared_ptr<IUmeNode>> testNodeSource(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  // An unknown type name returns UME_COMMON_ERROR_NOT_SUPPORTED with no node.
  const std::string type = opConfig.v1.typeName;
  if (type == kCopyType) return build<CopyNode>(opConfig, graph);
  if (type == kAddOneType) return build<AddOneNode>(opConfig, graph);
  if (type == kPoolCopyType) return build<PoolCopyNode>(opConfig, graph);
  if (type == kPlainCopyType) return build<PlainCopyNode>(opConfig, graph);
  if (type == kMixType) return build<MixNode>(opConfig, graph);
  if (type == kFailPrepareType) return build<FailPrepareNode>(opConfig, graph);
  if (type == kFailExecuteType) return build<FailExecuteNode>(opConfig, graph);
  if (type == kFailOnceType) return build<FailOnceNode>(opConfig, graph);
  if (type == kRefuseConfigureType) return build<RefuseConfigureNode>(opConfig, graph);
  return {UME_COMMON_ERROR_NOT_SUPPORTED};
}

}  // namespace ume::cpu::test
