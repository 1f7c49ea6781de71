/*
 * Resolves the tensor that a tensor-type parameter names through getGraphTensor, then hands its
 * data and byte size to loadParamWords, which fills the requested words.
 */
#include "CPU/src/TensorParam.hpp"

#include <memory>

#include "CPU/src/CpuTensor.hpp"
#include "common/ParamWords.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

bool readTensorParamWords(Ume_GraphHandle_t graph, const Ume_Param_t& param, uint32_t* values, size_t count) {
  if (param.paramType != UME_PARAMTYPE_TENSOR) return false;
  std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, recordId(param.tensorParam));
  return tensor && loadParamWords(tensor->getData(), tensor->getByteSize(), count, values);
}

}  // namespace ume::cpu
