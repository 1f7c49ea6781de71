#include "CPU/nodes/XnnPackNode.hpp"

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/OpSupport.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

XnnPackNode::~XnnPackNode() {
  if (m_xnnOperator != nullptr) xnn_delete_operator(m_xnnOperator);
}

Ume_ErrorHandle_t XnnPackNode::validate(Ume_OpConfig_t opConfig) { return validateOpSupport(opConfig); }

Ume_ErrorHandle_t XnnPackNode::addInputTensor(std::shared_ptr<CpuTensor> tensor) {
  if (tensor) m_inputTensorIds.emplace(tensor, tensor->getId());
  m_inputTensors.push_back(std::move(tensor));
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::addOutputTensor(std::shared_ptr<CpuTensor> tensor) {
  if (tensor) m_outputTensorIds.emplace(tensor, tensor->getId());
  m_outputTensors.push_back(std::move(tensor));
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::acquireOutputMemory() {
  for (const std::shared_ptr<CpuTensor>& bound : m_outputTensors) {
    auto id = m_outputTensorIds.find(bound);
    if (id == m_outputTensorIds.end()) continue;
    std::shared_ptr<CpuTensor> tensor = getGraphTensor(m_graphHandle, id->second);
    if (!tensor || tensor->getType() != UME_TENSOR_TYPE_NATIVE) continue;
    const Ume_ErrorHandle_t status = tensor->acquireMemory(m_graphHandle);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::releaseInputs() {
  for (const std::shared_ptr<CpuTensor>& bound : m_inputTensors) {
    auto id = m_inputTensorIds.find(bound);
    if (id == m_inputTensorIds.end()) continue;
    if (std::shared_ptr<CpuTensor> tensor = getGraphTensor(m_graphHandle, id->second)) {
      tensor->releaseConsumer(m_graphHandle);
    }
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::checkSelectorType(Ume_DataType_t dataType) {
  if (dataType == UME_DATATYPE_FLOAT_32 || dataType == UME_DATATYPE_UFIXED_POINT_8) return UME_SUCCESS;
  log::logCheckFailed("status == UME_GRAPH_NO_ERROR");
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t XnnPackNode::checkXnnStatus(xnn_status status) {
  if (status == xnn_status_success) return UME_SUCCESS;
  log::logCheckFailed("xnnStatus == xnn_status_success");
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t XnnPackNode::runOperator(Ume_DataType_t selectorType, const SetupFunction& setup) {
  try {
    return runOperatorSteps(selectorType, setup);
  } catch (...) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
}

Ume_ErrorHandle_t XnnPackNode::runOperatorSteps(Ume_DataType_t selectorType, const SetupFunction& setup) {
  std::shared_ptr<CpuGraph> graph = lookupGraph(m_graphHandle);
  if (!graph) {
    log::logCheckFailed("umeGraph");
    return UME_GRAPH_ERROR_INVALID_HANDLE;
  }
  Ume_ErrorHandle_t status = acquireOutputMemory();
  if (status != UME_SUCCESS) return status;
  status = checkSelectorType(selectorType);
  if (status != UME_SUCCESS) return status;
  // Held for the length of the setup and run calls.
  std::shared_ptr<pthreadpool> threadPool = graph->m_threadPool;
  status = checkXnnStatus(setup(threadPool.get()));
  if (status != UME_SUCCESS) return status;
  status = checkXnnStatus(xnn_run_operator(m_xnnOperator, threadPool.get()));
  if (status != UME_SUCCESS) return status;

  status = runNodeCallback(*graph, "status == UME_GRAPH_NO_ERROR");
  if (status != UME_SUCCESS) return status;
  return releaseInputs();
}

}  // namespace ume::cpu
