/*
 * Nodes keep a private copy of their op config, made with the node's own allocator and freed by
 * that same allocator when the node goes. Required parameters live in a name-to-seen map: node
 * kinds register the names, configure marks each one as it reads it, and checkRequiredParams fails
 * while any is unmarked.
 */
#include "CPU/src/NodeCommon.hpp"

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/TensorParam.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

// Uses the same allocator that copyOpConfigToNode filled the arrays with.
NodeCommon::~NodeCommon() { freeNodeOpConfigArrays(m_opConfig, m_allocator); }

Ume_ErrorHandle_t NodeCommon::setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) {
  // Set before the copy, so the node keeps its graph handle even when the copy fails.
  m_graphHandle = graph;
  UME_API_ENSURE_STATUS(copyOpConfigToNode(opConfig, m_opConfig, graph, m_allocator),
                        "copyStatus == UME_GRAPH_NO_ERROR");
  return UME_SUCCESS;
}

Ume_DataType_t NodeCommon::getInputDataType() {
  // Only a version-1 first input carries a data type; a node with no inputs answers UNDEFINED.
  if (m_opConfig.numOfInputs == 0 || m_opConfig.inputTensors == nullptr ||
      m_opConfig.inputTensors[0].version != UME_TENSOR_VERSION_1) {
    return UME_DATATYPE_UNDEFINED;
  }
  return m_opConfig.inputTensors[0].v1.dataType;
}

Ume_ErrorHandle_t NodeCommon::checkRequiredParams() const {
  // One unseen name fails the whole check; an empty map passes.
  for (const auto& [name, seen] : m_requiredParams) {
    if (!seen) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  return UME_SUCCESS;
}

void NodeCommon::addRequiredParams(const std::vector<std::string>& names) {
  // Registering a name again resets it to unseen.
  for (const std::string& name : names) m_requiredParams[name] = false;
}

Ume_ErrorHandle_t NodeCommon::markParamSeen(const std::string& name) {
  auto entry = m_requiredParams.find(name);
  // Names never registered are refused rather than added.
  if (entry == m_requiredParams.end()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  entry->second = true;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t NodeCommon::readTensorParam(const Ume_Param_t& param, uint32_t* values, size_t count) const {
  return readTensorParamWords(m_graphHandle, param, values, count) ? UME_SUCCESS : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

CpuGraph* NodeCommon::executingGraph(std::shared_ptr<CpuGraph>& held) const {
  return CpuGraph::forRun(m_graphHandle, held);
}

Ume_ErrorHandle_t NodeCommon::runNodeCallback(CpuGraph& graph, const char* failedCheck) {
  // Without a callback nobody sees the rebuilt config: skip its allocations.
  if (!graph.wantsNodeCallback()) return UME_SUCCESS;
  // The rebuilt config is temporary: its arrays come from this local allocator and are freed
  // before every return.
  MallocDataAllocator allocator;
  Ume_OpConfig_t callbackConfig{};
  const Ume_ErrorHandle_t status = copyNodeToOpConfig(callbackConfig, m_opConfig, m_graphHandle, allocator);
  if (status != UME_GRAPH_NO_ERROR) {
    log::logCheckFailed(failedCheck);
    // Frees whatever the failed rebuild had already allocated.
    freeOpConfigArrays(callbackConfig, allocator);
    return status;
  }
  (void)graph.invokeNodeCallback(&callbackConfig);
  freeOpConfigArrays(callbackConfig, allocator);
  return UME_SUCCESS;
}

}  // namespace ume::cpu
