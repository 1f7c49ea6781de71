#include "Core/Validation/src/Operations/TensorParamReaders.hpp"

#include "common/SaturatingCast.hpp"

#include <cmath>

namespace ume::core {

OptionalTensorParam optionalTensorParam(const Ume_OpConfig_t& config, const char* name) {
  OptionalTensorParam result;
  const Ume_Param_t* param = getParamByName(config, name);
  if (param == nullptr) return result;
  nextOperand(*param);
  if (!checkParamIsTensor(*param) || !checkParamPresent(*param)) {
    result.passed = false;
    return result;
  }
  result.tensor = &param->tensorParam;
  return result;
}

bool readParamWords(const Ume_Tensor_t& tensor, uint32_t count, uint32_t* words) {
  const uint8_t* data = checkParamData(tensor, static_cast<uint64_t>(count) * sizeof(uint32_t));
  if (data == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) words[i] = loadWord(data, i);
  return true;
}

uint32_t saturatingFloatToUnsigned(float value) { return saturatingToUnsigned32(value); }

}  // namespace ume::core
