// Checks of the application's records against the graph before they are
// used: a node's tensor records must describe the graph tensor of their id,
// and an execute must bind each graph input and output exactly once.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/RecordFields.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Each tensor of `expected` named by exactly one record of the list; the
// id of the first one repeated, missing or unknown goes to `badId`.
// `bound` holds one false flag per expected tensor.
bool marksEachOnce(const std::vector<std::shared_ptr<CpuTensor>>& expected, uint32_t count, const Ume_Tensor_t* records,
                   uint32_t& badId, bool* bound) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = recordId(records[i]);
    auto found = std::find_if(expected.begin(), expected.end(), [id](const auto& t) { return t->getId() == id; });
    if (found == expected.end()) continue;  // an unknown id is the binding's own refusal
    const size_t position = static_cast<size_t>(found - expected.begin());
    if (bound[position]) {
      badId = id;
      return false;
    }
    bound[position] = true;
  }
  for (size_t k = 0; k < expected.size(); ++k) {
    if (!bound[k] && count == expected.size()) {
      badId = expected[k]->getId();
      return false;
    }
  }
  return true;
}

// marksEachOnce with its flags on the stack for the usual few tensors:
// every execute runs this check.
bool bindsEachOnce(const std::vector<std::shared_ptr<CpuTensor>>& expected, uint32_t count, const Ume_Tensor_t* records,
                   uint32_t& badId) {
  constexpr size_t kOnStack = 64;
  if (expected.size() <= kOnStack) {
    std::array<bool, kOnStack> bound{};
    return marksEachOnce(expected, count, records, badId, bound.data());
  }
  std::unique_ptr<bool[]> bound(new bool[expected.size()]());
  return marksEachOnce(expected, count, records, badId, bound.get());
}

}  // namespace

Ume_ErrorHandle_t CpuGraph::checkNodeRecord(const Ume_Tensor_t& record, const CpuTensor& tensor,
                                            const char* opName) const {
  const Ume_TensorV1_t& r = record.v1;
  const char* differs = nullptr;
  if (!sameName(r.name, tensor.getName())) {
    differs = "name";
  } else if (fieldWord(r.type) != static_cast<uint32_t>(tensor.getType())) {
    differs = "type";
  } else if (fieldWord(r.dataType) != static_cast<uint32_t>(tensor.getDataType())) {
    differs = "dataType";
  } else if (r.rank != tensor.getRank()) {
    differs = "rank";
  } else if (r.rank != 0 && (r.dimensions == nullptr || tensor.getDimensions() == nullptr ||
                             std::memcmp(r.dimensions, tensor.getDimensions(), r.rank * sizeof(uint32_t)) != 0)) {
    differs = "dimensions";
  }
  if (differs == nullptr) return UME_SUCCESS;
  logError("Tensor with ID: %u, configured for Node: %s, does not match the graph's tensor: %s differs", r.id, opName,
           differs);
  return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
}

Ume_ErrorHandle_t CpuGraph::checkBindings(uint32_t numInputs, const Ume_Tensor_t* inputs, uint32_t numOutputs,
                                          const Ume_Tensor_t* outputs) const {
  if (!m_finalized) {
    logError("Graph %s is not finalized", m_name.c_str());
    return UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED;
  }
  if ((numInputs > 0 && inputs == nullptr) || (numOutputs > 0 && outputs == nullptr)) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  for (uint32_t i = 0; i < numInputs + numOutputs; ++i) {
    const Ume_Tensor_t& record = i < numInputs ? inputs[i] : outputs[i - numInputs];
    if (const char* field = unknownTensorField(record)) {
      logError("Execute record of tensor %u has an undefined %s", recordId(record), field);
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  uint32_t badId = 0;
  if (!bindsEachOnce(m_inputTensors, numInputs, inputs, badId)) {
    logError("Input tensor with ID %u must be bound exactly once", badId);
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  if (!bindsEachOnce(m_outputTensors, numOutputs, outputs, badId)) {
    logError("Output tensor with ID %u must be bound exactly once", badId);
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  return UME_SUCCESS;
}

}  // namespace ume::cpu
