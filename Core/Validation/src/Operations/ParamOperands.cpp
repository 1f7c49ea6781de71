/*
 * Fetches named params and chains their kind, presence and data type checks, returning the param
 * or tensor only when every step passes. Optional params take the operand step only when found,
 * and their results keep passed true on absence, so callers can tell absent from refused.
 */
#include "Core/Validation/src/Operations/ParamOperands.hpp"

#include "common/ParamWords.hpp"

namespace ume::core {

namespace {

// The kind and data type steps of a scalar param.
bool checkScalarParam(const Ume_Param_t& param, DataTypes allowed) {
  // Short-circuits, so the data type step runs only on a param already found to be scalar.
  return checkParamIsScalar(param) && checkDatatype(param, allowed);
}

// The kind and null steps of a tensor param.
bool checkTensorParam(const Ume_Param_t& param) { return checkParamIsTensor(param) && checkParamPresent(param); }

// An optional param found by name takes the operand step; an absent one none.
const Ume_Param_t* nextOptionalParam(const Ume_OpConfig_t& config, const char* name, Ume_ParamType_t kind) {
  const Ume_Param_t* param = getParamByName(config, name, kind);
  // Only a found param advances the operand step; absence is not refused here.
  if (param != nullptr) nextOperand(*param);
  return param;
}

}  // namespace

const Ume_Param_t* nextScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed) {
  const Ume_Param_t* param = nextParam(config, name, UME_PARAMTYPE_SCALAR);
  return param != nullptr && checkScalarParam(*param, allowed) ? param : nullptr;
}

const Ume_Tensor_t* nextTensorParam(const Ume_OpConfig_t& config, const char* name) {
  const Ume_Param_t* param = nextParam(config, name, UME_PARAMTYPE_TENSOR);
  return param != nullptr && checkTensorParam(*param) ? &param->tensorParam : nullptr;
}

OptionalParam optionalScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed) {
  OptionalParam result;
  result.param = nextOptionalParam(config, name, UME_PARAMTYPE_SCALAR);
  if (result.param != nullptr) result.passed = checkScalarParam(*result.param, allowed);
  return result;
}

bool countOptionalScalars(const Ume_OpConfig_t& config, std::initializer_list<const char*> names, DataTypes allowed,
                          uint32_t* found) {
  // Stops at the first refused param; *found is only incremented, so the caller sets its starting
  // value.
  for (const char* name : names) {
    const OptionalParam param = optionalScalarParam(config, name, allowed);
    if (!param.passed) return false;
    if (param.present()) ++*found;
  }
  return true;
}

OptionalTensorParam optionalTensorParam(const Ume_OpConfig_t& config, const char* name) {
  OptionalTensorParam result;
  const Ume_Param_t* param = nextOptionalParam(config, name, UME_PARAMTYPE_TENSOR);
  if (param == nullptr) return result;
  result.passed = checkTensorParam(*param);
  // The tensor is set only after the checks pass, so a refused param reads as not present with
  // passed false.
  if (result.passed) result.tensor = &param->tensorParam;
  return result;
}

bool readParamWords(const Ume_Tensor_t& tensor, uint32_t count, uint32_t* words) {
  // Formed in 64 bits: count 0x40000000 needs 4 GiB, which a 32-bit product would wrap to 0.
  const uint64_t needed = static_cast<uint64_t>(count) * sizeof(uint32_t);
  const uint8_t* data = checkParamData(tensor, needed);
  return data != nullptr && loadParamWords(data, needed, count, words);
}

}  // namespace ume::core
