/*
 * Holds the shared part of every XNNPACK node: binding graph tensors and recording their
 * quantization, remaking the operator when an activation is fused, and the framing of each
 * execute. runOperator wraps runOperatorSteps. In order, that acquires native output memory,
 * checks the type, runs the class's setup lambda, then runOnPool and mendOutputs, then the node
 * callback, then releases the inputs. m_lastSetup links replaceOperator, setupKeyed and a failed
 * run. Each of these invalidates or records it, so a setup is skipped only for the same operator
 * with the same arguments.
 */
#include "CPU/nodes/XnnPackNode.hpp"

#include <algorithm>
#include <cstring>

#include "CPU/nodes/PlainRuns.hpp"
#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/OpSupport.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

XnnPackNode::~XnnPackNode() {
  if (m_xnnOperator != nullptr) xnn_delete_operator(m_xnnOperator);
}

void XnnPackNode::listRunState(std::vector<MemoryRegion>& regions) const {
  // Lists the node object, the element arrays of both tensor vectors, and the head of any
  // operator.
  regions.push_back({this, sizeof(*this)});
  regions.push_back({m_inputTensors.data(), m_inputTensors.size() * sizeof(m_inputTensors[0])});
  regions.push_back({m_outputTensors.data(), m_outputTensors.size() * sizeof(m_outputTensors[0])});
  // The operator's layout is XNNPACK's own: setup and run read words as far
  // as some 2 KiB into it, so its head up to there is what is listed.
  if (m_xnnOperator != nullptr) regions.push_back({m_xnnOperator, kOperatorHeadBytes});
}

Ume_ErrorHandle_t XnnPackNode::validate(Ume_OpConfig_t opConfig) { return validateOpSupport(opConfig); }

Ume_ErrorHandle_t XnnPackNode::addInputTensor(std::shared_ptr<CpuTensor> tensor) {
  m_inputTensors.push_back(std::move(tensor));
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::addOutputTensor(std::shared_ptr<CpuTensor> tensor) {
  m_outputTensors.push_back(std::move(tensor));
  return UME_SUCCESS;
}

// The bound tensors are the graph's own (bound from the graph by id when the
// node was configured), so they are used as they are: no lookup per run.
Ume_ErrorHandle_t XnnPackNode::acquireOutputMemory() {
  for (const std::shared_ptr<CpuTensor>& tensor : m_outputTensors) {
    // Only native tensors acquire memory here; null entries and other tensor types are skipped.
    if (!tensor || tensor->getType() != UME_TENSOR_TYPE_NATIVE) continue;
    const Ume_ErrorHandle_t status = tensor->acquireMemory(m_graphHandle);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::releaseInputs() {
  for (const std::shared_ptr<CpuTensor>& tensor : m_inputTensors) {
    if (tensor) tensor->releaseConsumer(m_graphHandle);
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t XnnPackNode::checkSelectorType(Ume_DataType_t dataType) {
  if (dataType == UME_DATATYPE_FLOAT_32 || dataType == UME_DATATYPE_UFIXED_POINT_8) return UME_SUCCESS;
  log::logCheckFailed("status == UME_GRAPH_NO_ERROR");
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t XnnPackNode::checkCondition(bool holds, const char* condition) {
  if (holds) return UME_SUCCESS;
  log::logCheckFailed(condition);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

std::shared_ptr<CpuTensor> XnnPackNode::inputRecordTensor(uint32_t i) const {
  // Returns null for a missing record array or an index past the record count, so callers check
  // the pointer.
  if (m_opConfig.inputTensors == nullptr || i >= m_opConfig.numOfInputs) return nullptr;
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i]));
}

std::shared_ptr<CpuTensor> XnnPackNode::outputRecordTensor(uint32_t i) const {
  if (m_opConfig.outputTensors == nullptr || i >= m_opConfig.numOfOutputs) return nullptr;
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i]));
}

Ume_ErrorHandle_t XnnPackNode::readQuantization(const Ume_Tensor_t& record, XnnQuantization& out) {
  // Clearing `out` first means a failure leaves scale 0 and zero point 0, not stale values.
  out = {};
  // No record counts as scale 0, zero point 0.
  const OperandQuantization q = cpuQuantization(record);
  // XNNPACK's zero point is one byte.
  const int64_t zeroPoint = zeroPointOfOffset(q.offset);
  UME_API_ENSURE(!q.isPerAxis() && zeroPoint >= 0 && zeroPoint <= 255, "status == UME_GRAPH_NO_ERROR",
                 UME_BACKEND_ERROR_NOT_SUPPORTED);
  out.zeroPoint = static_cast<uint8_t>(zeroPoint);
  out.scale = q.scale;
  return UME_SUCCESS;
}

bool holdsElements(const std::shared_ptr<CpuTensor>& tensor, uint64_t count, size_t elementSize) {
  // With zero elements the tensor needs no data at all; otherwise it needs data and at least count
  // times elementSize bytes.
  return tensor && (count == 0 || (tensor->getData() != nullptr && tensor->getByteSize() >= count * elementSize));
}

bool holdsOutputElements(const std::shared_ptr<CpuTensor>& tensor, uint64_t count, size_t elementSize) {
  if (!holdsElements(tensor, count, elementSize)) return false;
  const uint64_t written = count * elementSize;
  // For example, 10 floats in a 48-byte tensor write 40 bytes, so the last 8 are zeroed here
  // before the run.
  if (tensor->getByteSize() > written) {
    std::memset(static_cast<char*>(tensor->getData()) + written, 0, tensor->getByteSize() - written);
  }
  return true;
}

bool XnnPackNode::listPlainFloatTensors(uint64_t count, PlainRun& run) const {
  // Listed in input-then-output order; inputs may be larger than the elements, but outputs must be
  // exactly their size.
  if (count == 0 || count > kFloatTile) return false;
  const uint64_t bytes = count * sizeof(float);
  for (const std::shared_ptr<CpuTensor>& tensor : m_inputTensors) {
    if (!tensor || tensor->getDataType() != UME_DATATYPE_FLOAT_32 || tensor->getByteSize() < bytes) return false;
  }
  for (const std::shared_ptr<CpuTensor>& tensor : m_outputTensors) {
    if (!tensor || tensor->getDataType() != UME_DATATYPE_FLOAT_32 || tensor->getByteSize() != bytes) return false;
  }
  run.tensors.clear();
  for (const auto* list : {&m_inputTensors, &m_outputTensors}) {
    for (const std::shared_ptr<CpuTensor>& tensor : *list) run.tensors.push_back(tensor.get());
  }
  return true;
}

uint64_t XnnPackNode::windowOutputSize(uint64_t input, uint32_t padBefore, uint32_t padAfter, uint32_t window,
                                       uint32_t dilation, uint32_t stride) {
  // A zero stride or window gives an extent of 0 and does no division.
  if (stride == 0 || window == 0) return 0;
  const uint64_t padded = input + padBefore + padAfter;
  const uint64_t effective = (uint64_t{window} - 1) * dilation + 1;
  // For example, input 5, pads 1 and 1, window 3, dilation 1, stride 2: padded 7, effective 3,
  // (7-3)/2+1 = 3. A window wider than the padded input still gives 1.
  return (padded > effective ? padded - effective : 0) / stride + 1;
}

Ume_ErrorHandle_t XnnPackNode::replaceOperator(xnn_status status, xnn_operator_t created) {
  const Ume_ErrorHandle_t result = checkXnnStatus(status);
  if (result != UME_SUCCESS) {
    // On failure the newly created operator is deleted and m_xnnOperator keeps the old one.
    if (created != nullptr) xnn_delete_operator(created);
    return result;
  }
  if (m_xnnOperator != nullptr) xnn_delete_operator(m_xnnOperator);
  m_xnnOperator = created;
  // A new operator at the old one's address is not set up.
  m_lastSetup.valid = false;
  return UME_SUCCESS;
}

void XnnPackNode::quantizedBounds(float lower, float upper, XnnQuantization quantization, uint8_t& low, uint8_t& high) {
  truncatedByteBounds(lower, upper, quantization.zeroPoint, quantization.scale, low, high);
}

Ume_ErrorHandle_t XnnPackNode::fuseActivation(float lower, float upper) {
  const float oldMin = m_activationMin;
  const float oldMax = m_activationMax;
  // Clamps intersect: [-inf, inf] fused with [0, 6] becomes [0, 6], and a later [-1, 1] narrows it
  // to [0, 1].
  m_activationMin = std::max(m_activationMin, lower);
  m_activationMax = std::min(m_activationMax, upper);
  // A failed re-creation restores the previous range, and replaceOperator keeps the previous
  // operator.
  const Ume_ErrorHandle_t status = createOperator();
  if (status != UME_SUCCESS) {
    m_activationMin = oldMin;
    m_activationMax = oldMax;
  }
  return status;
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
  std::shared_ptr<CpuGraph> held;
  // `held` keeps the graph alive until this returns, so its pool stays valid across setup and run.
  CpuGraph* graph = executingGraph(held);
  UME_API_ENSURE(graph != nullptr, "umeGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  Ume_ErrorHandle_t status = acquireOutputMemory();
  if (status != UME_SUCCESS) return status;
  status = checkSelectorType(selectorType);
  if (status != UME_SUCCESS) return status;
  // The graph, held here, keeps its pool for the setup and run calls; none
  // while the run keeps to the calling thread.
  pthreadpool_t threadPool = graph->nodePool();
  status = checkXnnStatus(setup(threadPool));
  if (status != UME_SUCCESS) return status;
  status = checkXnnStatus(runOnPool(threadPool));
  if (status != UME_SUCCESS) {
    // After a failed run the next execute must set up again, even with the same arguments.
    m_lastSetup.valid = false;
    return status;
  }
  // This runs before the callback and before the inputs are released, while the inputs are still
  // held.
  mendOutputs();

  status = runNodeCallback(*graph, "status == UME_GRAPH_NO_ERROR");
  if (status != UME_SUCCESS) return status;
  return releaseInputs();
}

}  // namespace ume::cpu
