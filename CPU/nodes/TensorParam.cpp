/*
 * Copies the first words of a tensor parameter out of its graph tensor. Every check runs before
 * the copy, so a refusal leaves the caller's buffer unchanged. Example: count 3 needs at least 12
 * bytes.
 */
#include "CPU/nodes/TensorParam.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include "CPU/src/CpuTensor.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

Ume_ErrorHandle_t readTensorParamWords(Ume_GraphHandle_t graph, const Ume_Param_t& param, void* values, size_t count) {
  if (param.paramType != UME_PARAMTYPE_TENSOR) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, recordId(param.tensorParam));
  if (!tensor || tensor->getData() == nullptr || tensor->getByteSize() < count * sizeof(uint32_t)) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  std::memcpy(values, tensor->getData(), count * sizeof(uint32_t));
  return UME_SUCCESS;
}

}  // namespace ume::cpu
