// Readers shared by the window and axis validators (convolution, pooling,
// reduce): optional tensor params, the 32-bit words of a param tensor's
// client buffer, and the conversion of a rounded float size to unsigned.
#pragma once

#include <cstdint>

#include "Core/Validation/src/Operations/CheckSteps.hpp"

namespace ume::core {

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

// A float size as unsigned 32 bits: truncated toward zero, with negative
// values and NaN giving 0 and values at or above 2^32 giving 0xFFFFFFFF (a
// plain cast is undefined there).
uint32_t saturatingFloatToUnsigned(float value);

}  // namespace ume::core
