// Param operand sequences that many validators repeat: the operand step, the
// param kind step and, for tensors, the tensor-param null step, followed by
// the data type step where the param has a fixed data type. Each helper logs
// through the standard steps and reports refusal the same way they do.
#pragma once

#include <cstdint>

#include "Core/Validation/src/Operations/CheckSteps.hpp"

namespace ume::core {

// A mandatory scalar param: operand step, param kind step (scalar), data
// type step. The param, or null on refusal.
const Ume_Param_t* nextScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed);

// A mandatory tensor param: operand step, param kind step (tensor),
// tensor-param null step. Its tensor, or null on refusal.
const Ume_Tensor_t* nextTensorParam(const Ume_OpConfig_t& config, const char* name);

// An optional scalar param: absent runs no step and leaves the operand index
// alone; present runs the operand, kind and data type steps.
struct OptionalParam {
  bool passed = true;                 // false: a step refused the param
  const Ume_Param_t* param = nullptr; // set when present
  bool present() const { return param != nullptr; }
};
OptionalParam optionalScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed);

// Boolean reading of a 0x508 scalar: its low byte.
inline bool scalarAsBool(const Ume_Param_t& param) { return param.scalarParam.bool8Value != 0; }

}  // namespace ume::core
