#include "Core/Validation/src/Operations/ParamOperands.hpp"

namespace ume::core {

const Ume_Param_t* nextScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed) {
  const Ume_Param_t* param = nextParam(config, name);
  if (param == nullptr || !checkParamIsScalar(*param) || !checkDatatype(*param, allowed)) return nullptr;
  return param;
}

const Ume_Tensor_t* nextTensorParam(const Ume_OpConfig_t& config, const char* name) {
  const Ume_Param_t* param = nextParam(config, name);
  if (param == nullptr || !checkParamIsTensor(*param) || !checkParamPresent(*param)) return nullptr;
  return &param->tensorParam;
}

OptionalParam optionalScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed) {
  OptionalParam result;
  result.param = getParamByName(config, name);
  if (result.param == nullptr) return result;
  nextOperand(*result.param);
  result.passed = checkParamIsScalar(*result.param) && checkDatatype(*result.param, allowed);
  return result;
}

}  // namespace ume::core
