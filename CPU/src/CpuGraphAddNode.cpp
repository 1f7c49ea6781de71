// Taking an operation into a graph: resolving its tensors, getting a node
// and wiring the node's NATIVE tensors to their producers.
#include <algorithm>
#include <cstring>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/NodeFactory.hpp"
#include "common/Logger.hpp"
#include "common/RecordFields.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// Names and arrays a node needs; the application's record may have left
// any of them null.
bool opConfigArgumentsPresent(const Ume_OpConfig_t& opConfig) {
  if (!isOpConfigV1(opConfig)) return true;  // counts as empty
  const Ume_OpConfigV1_t& c = opConfig.v1;
  if (c.name == nullptr || c.packageName == nullptr || c.typeName == nullptr) return false;
  if (c.numOfParams > 0 && c.params == nullptr) return false;
  if (c.numOfInputs > 0 && c.inputTensors == nullptr) return false;
  if (c.numOfOutputs > 0 && c.outputTensors == nullptr) return false;
  for (uint32_t i = 0; i < c.numOfParams; ++i) {
    if (c.params[i].name == nullptr) return false;
  }
  return true;
}

// The arrays of the resolved copy, taken from the graph's allocator and
// given back whatever the outcome.
struct ResolvedArrays {
  explicit ResolvedArrays(DataAllocator& alloc) : allocator(alloc) {}
  ~ResolvedArrays() {
    allocator.deallocate(config.v1.params);
    allocator.deallocate(config.v1.inputTensors);
    allocator.deallocate(config.v1.outputTensors);
  }
  DataAllocator& allocator;
  Ume_OpConfig_t config{};
};

}  // namespace

Ume_ErrorHandle_t CpuGraph::resolveTensorRecord(const Ume_Tensor_t& source, const char* opName, Ume_Tensor_t& out) {
  const uint32_t id = recordId(source);
  std::shared_ptr<CpuTensor> tensor = getTensor(id);
  if (!tensor) {
    logError("Tensor not registered with ID: %u, configured for Node: %s", id, opName);
    return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
  }
  // The node was validated against this record; it runs on the graph's
  // tensor, so the two must describe the same thing.
  const Ume_ErrorHandle_t agrees = checkNodeRecord(source, *tensor, opName);
  if (agrees != UME_SUCCESS) return agrees;
  return tensor->getApiTensor(out);
}

Ume_ErrorHandle_t CpuGraph::checkOpConfig(const Ume_OpConfig_t& opConfig, Ume_OpConfig_t& resolved) {
  resolved.version = UME_OPCONFIG_VERSION_1;
  resolved.v1 = Ume_OpConfigV1_t{};
  if (!isOpConfigV1(opConfig)) return UME_SUCCESS;
  const Ume_OpConfigV1_t& source = opConfig.v1;
  Ume_OpConfigV1_t& target = resolved.v1;
  target.name = source.name;
  target.packageName = source.packageName;
  target.typeName = source.typeName;
  const char* opName = source.name;

  target.params = static_cast<Ume_Param_t*>(m_allocator.allocate(uint64_t{source.numOfParams} * sizeof(Ume_Param_t)));
  target.inputTensors =
      static_cast<Ume_Tensor_t*>(m_allocator.allocate(uint64_t{source.numOfInputs} * sizeof(Ume_Tensor_t)));
  target.outputTensors =
      static_cast<Ume_Tensor_t*>(m_allocator.allocate(uint64_t{source.numOfOutputs} * sizeof(Ume_Tensor_t)));
  if (target.params == nullptr || target.inputTensors == nullptr || target.outputTensors == nullptr) {
    return UME_COMMON_ERROR_MEM_ALLOC;
  }

  target.numOfParams = source.numOfParams;
  for (uint32_t i = 0; i < source.numOfParams; ++i) {
    const Ume_Param_t& param = source.params[i];
    Ume_Param_t& out = target.params[i];
    out.paramType = param.paramType;
    out.name = param.name;
    out.tensorParam = defaultTensorRecord();
    if (param.paramType == UME_PARAMTYPE_TENSOR) {
      const uint32_t id = recordId(param.tensorParam);
      std::shared_ptr<CpuTensor> tensor = getTensor(id);
      if (tensor && tensor->getType() != UME_TENSOR_TYPE_STATIC) {
        logError("Param cannot be of any type other than STATIC. Param index: %u, configured for Node: %s", i, opName);
        return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
      }
      const Ume_ErrorHandle_t status = resolveTensorRecord(param.tensorParam, opName, out.tensorParam);
      if (status != UME_SUCCESS) return status;
    } else if (param.paramType == UME_PARAMTYPE_SCALAR) {
      out.scalarParam = param.scalarParam;
    }
  }
  target.numOfInputs = source.numOfInputs;
  for (uint32_t i = 0; i < source.numOfInputs; ++i) {
    target.inputTensors[i] = defaultTensorRecord();
    const Ume_ErrorHandle_t status = resolveTensorRecord(source.inputTensors[i], opName, target.inputTensors[i]);
    if (status != UME_SUCCESS) return status;
  }
  target.numOfOutputs = source.numOfOutputs;
  for (uint32_t i = 0; i < source.numOfOutputs; ++i) {
    target.outputTensors[i] = defaultTensorRecord();
    const Ume_ErrorHandle_t status = resolveTensorRecord(source.outputTensors[i], opName, target.outputTensors[i]);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuGraph::checkDuplicateOutput(std::shared_ptr<CpuTensor> tensor) {
  const uint32_t id = tensor->getId();
  for (const auto& existing : m_outputTensors) {
    if (existing->getId() == id) {
      logError("Duplicate output tensor configured for multiple nodes, tensor ID: %u", id);
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
  }
  m_outputTensors.push_back(std::move(tensor));
  return UME_SUCCESS;
}

namespace {

bool listsTensor(const std::vector<std::shared_ptr<CpuTensor>>& list, uint32_t id) {
  return std::any_of(list.begin(), list.end(), [id](const auto& t) { return t->getId() == id; });
}

}  // namespace

Ume_ErrorHandle_t CpuGraph::connectNode(const Ume_OpConfig_t& resolved, std::shared_ptr<IUmeNode> node) {
  WiringChanges changes;
  return connectNode(resolved, std::move(node), changes);
}

Ume_ErrorHandle_t CpuGraph::connectNode(const Ume_OpConfig_t& resolved, std::shared_ptr<IUmeNode> node,
                                        WiringChanges& changes) {
  const Ume_OpConfigV1_t& c = resolved.v1;
  // The memory plan of the last finalize keeps the counts it was made with.
  if (m_tensorMemMgr) m_tensorMemMgr->keepOwnCounts();
  changes.inputsBefore = m_inputTensors.size();
  changes.outputsBefore = m_outputTensors.size();
  // Room for every record up front: each change is recorded before it is
  // made, and recording cannot throw, so an undo after a throw is exact.
  changes.readNatives.reserve(c.numOfInputs);
  changes.producedNatives.reserve(c.numOfOutputs);
  const char* opName = c.name;
  // The graph's tensor of an id; null (logged) when none is registered.
  auto registeredTensor = [this, opName](uint32_t id) {
    std::shared_ptr<CpuTensor> tensor = getTensor(id);
    if (!tensor) logError("Tensor not registered with ID: %u, configured for Node: %s", id, opName);
    return tensor;
  };
  for (uint32_t i = 0; i < c.numOfInputs; ++i) {
    const uint32_t id = recordId(c.inputTensors[i]);
    std::shared_ptr<CpuTensor> tensor = registeredTensor(id);
    if (!tensor) return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
    switch (tensor->getType()) {
      case UME_TENSOR_TYPE_APP_WRITE:
      case UME_TENSOR_TYPE_APP_READWRITE:
        if (!listsTensor(m_inputTensors, id)) m_inputTensors.push_back(tensor);
        break;
      case UME_TENSOR_TYPE_NATIVE: {
        auto count = m_nativeConsumers.find(id);
        if (count == m_nativeConsumers.end()) {
          logError("Input tensor with ID: %u, configured for Node: %s doesn't have any producers", id, opName);
          return UME_GRAPH_ERROR_UNCONNECTED_NODE;
        }
        auto producer = m_producers.find(id);
        IUmeNode* producerNode = producer != m_producers.end() ? producer->second.get() : nullptr;
        changes.readNatives.push_back({id, producerNode, producerNode ? producerNode->getConsumers().size() : 0});
        ++count->second;
        if (producerNode != nullptr) producerNode->addConsumer(node);
        break;
      }
      default: break;
    }
  }
  for (uint32_t i = 0; i < c.numOfOutputs; ++i) {
    const uint32_t id = recordId(c.outputTensors[i]);
    std::shared_ptr<CpuTensor> tensor = registeredTensor(id);
    if (!tensor) return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
    switch (tensor->getType()) {
      case UME_TENSOR_TYPE_APP_WRITE:
      case UME_TENSOR_TYPE_STATIC: return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
      case UME_TENSOR_TYPE_APP_READ:
      case UME_TENSOR_TYPE_APP_READWRITE: {
        UME_API_ENSURE_STATUS(checkDuplicateOutput(tensor), "status == UME_GRAPH_NO_ERROR");
        break;
      }
      case UME_TENSOR_TYPE_NATIVE:
        if (m_nativeConsumers.count(id) != 0) {
          logError("Output tensor with ID: %u, configured for Node: %s is already in use", id, opName);
          return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
        }
        changes.producedNatives.push_back(id);
        m_nativeConsumers.emplace(id, 0);
        m_producers.emplace(id, node);
        break;
      default: break;
    }
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuGraph::addNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  Hold hold;
  const Ume_ErrorHandle_t held = holdForStep(hold, "changed");
  if (held != UME_SUCCESS) return held;
  if (m_released) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if (const char* field = unknownOpConfigField(opConfig)) {
    logError("Op config has an undefined value in field %s", field);
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  UME_API_ENSURE(opConfigArgumentsPresent(opConfig), "status == UME_GRAPH_NO_ERROR", UME_GRAPH_ERROR_INVALID_ARGUMENT);
  ResolvedArrays resolved(m_allocator);
  UME_API_ENSURE_STATUS(checkOpConfig(opConfig, resolved.config), "status == UME_GRAPH_NO_ERROR");
  util::Return<std::shared_ptr<IUmeNode>> created = m_nodeFactory->getNode(resolved.config, graph);
  if (created.status != UME_SUCCESS) return created.status;
  std::shared_ptr<IUmeNode> node = std::move(created.value);

  // Wiring is all or nothing: a node refused here, or whose wiring ran out
  // of memory, must not stay half wired, or it would run at the next
  // execute. Undone from the record of what this node changed, so a refusal
  // costs what the node's own operands cost, whatever the graph's size.
  WiringChanges changes;
  Ume_ErrorHandle_t status = UME_COMMON_ERROR_MEM_ALLOC;
  try {
    status = connectNode(resolved.config, node, changes);
    if (status == UME_SUCCESS) m_nodes.push_back(node);
  } catch (...) {
    undoWiring(changes);
    throw;
  }
  if (status != UME_SUCCESS) {
    undoWiring(changes);
    log::logCheckFailed("status == UME_GRAPH_NO_ERROR");
    return status;
  }
  // The binding plan no longer covers every node: back to copying and
  // clearing until the next finalize.
  m_inPlaceInputIds.clear();
  m_wholeWrittenOutputs.clear();
  m_arming.clear();
  m_prefetch.clear();
  m_program.clear();
  m_finalized = false;
  return UME_SUCCESS;
}

void CpuGraph::undoWiring(const WiringChanges& changes) noexcept {
  // Latest first: a tensor read twice by the node is counted back twice and
  // its producer's list ends at its first length.
  for (auto read = changes.readNatives.rbegin(); read != changes.readNatives.rend(); ++read) {
    auto count = m_nativeConsumers.find(read->id);
    if (count != m_nativeConsumers.end()) --count->second;
    if (read->producer != nullptr) {
      auto& consumers = read->producer->getConsumers();
      if (consumers.size() > read->consumersBefore) consumers.resize(read->consumersBefore);
    }
  }
  for (uint32_t id : changes.producedNatives) {
    m_nativeConsumers.erase(id);
    m_producers.erase(id);
  }
  m_inputTensors.resize(changes.inputsBefore);
  m_outputTensors.resize(changes.outputsBefore);
}

util::Return<std::shared_ptr<IUmeNode>> CpuGraph::makeNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  return m_nodeFactory->getNode(opConfig, graph);
}

}  // namespace ume::cpu
