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
  bool passed = true;                  // false: a step refused the param
  const Ume_Param_t* param = nullptr;  // set when present
  bool present() const { return param != nullptr; }
};
OptionalParam optionalScalarParam(const Ume_OpConfig_t& config, const char* name, DataTypes allowed);

// Optional scalar params of one data type, in order, each counted in
// `found` when present.
bool countOptionalScalars(const Ume_OpConfig_t& config, std::initializer_list<const char*> names, DataTypes allowed,
                          uint32_t* found);

// An optional tensor param: absent runs no step and leaves the operand index
// alone; present runs the operand step, the param kind step (tensor) and the
// tensor-param null step.
struct OptionalTensorParam {
  bool passed = true;                    // false: a step refused the param
  const Ume_Tensor_t* tensor = nullptr;  // set when present
  bool present() const { return tensor != nullptr; }
};
OptionalTensorParam optionalTensorParam(const Ume_OpConfig_t& config, const char* name);

// The param data step for `count` unsigned 32-bit words, then the words in
// buffer order. A buffer that is absent or holds fewer than 4 * count bytes is
// refused before any word is read.
bool readParamWords(const Ume_Tensor_t& tensor, uint32_t count, uint32_t* words);

// Boolean reading of a 0x508 scalar: its low byte.
inline bool scalarAsBool(const Ume_Param_t& param) { return param.scalarParam.bool8Value != 0; }

}  // namespace ume::core
