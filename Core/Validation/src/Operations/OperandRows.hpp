// Steps of the validators written as operand tables (one row per operand:
// presence, rank, data type, then dimension rules with their own messages).
#pragma once

#include <cstdint>

#include "Core/Validation/src/Operations/CheckSteps.hpp"

namespace ume::core {

// The operand step for in[position] / out[position], its rank step and,
// when `allowed` is not empty, its data type step. The tensor, or null on
// refusal.
const Ume_Tensor_t* rankedInput(const Ume_OpConfig_t& config, uint32_t position, const Rule& rank,
                                DataTypes allowed = {});
const Ume_Tensor_t* rankedOutput(const Ume_OpConfig_t& config, uint32_t position, const Rule& rank,
                                 DataTypes allowed = {});

// Dimension `index` of a tensor whose rank step has admitted that index.
inline uint32_t dim(const Ume_Tensor_t& tensor, uint32_t index) { return tensor.v1.dimensions[index]; }

// Logs `format` with the arguments at the error level; false.
template <typename... Args>
bool refuse(const char* format, Args... args) {
  logValidationMessage(kLevelError, format, args...);
  return false;
}

// A dimension that must be a fixed value: `format` shows the actual one.
inline bool expectDim(uint32_t actual, uint32_t expected, const char* format) {
  return actual == expected || refuse(format, actual);
}

// Two dimensions that must agree: `format` shows them in this order.
inline bool expectDims(uint32_t first, uint32_t second, const char* format) {
  return first == second || refuse(format, first, second);
}

// The missing-operand message for the current operand; false.
bool refuseMissing();

}  // namespace ume::core
