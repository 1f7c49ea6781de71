#include "CPU/src/TensorParam.hpp"

#include <cstring>
#include <memory>

#include "CPU/src/CpuTensor.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

bool readTensorParamWords(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t* values, size_t count) {
  if (param.paramType != UME_PARAMTYPE_TENSOR) return false;
  std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, recordId(param.tensorParam));
  if (!tensor || tensor->getData() == nullptr || tensor->getByteSize() < count * sizeof(uint32_t)) return false;
  std::memcpy(values, tensor->getData(), count * sizeof(uint32_t));
  return true;
}

}  // namespace ume::cpu
