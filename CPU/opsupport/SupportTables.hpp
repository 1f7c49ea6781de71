// The support tables, one per op family. Each enters its rows of one kind
// into a check map.
#pragma once

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "CPU/opsupport/RowTable.hpp"

namespace ume::cpu::opsupport {

// Convolution, pooling, dense and activations (softmax and log-softmax included).
void enterConvPoolDenseActivationRows(core::OpValidatorMap& map, RowKind kind);

// Element-wise arithmetic, comparison, logic, selection and unary math, and
// the conversion and quantization op types.
void enterElementWiseMathQuantizationRows(core::OpValidatorMap& map, RowKind kind);

}  // namespace ume::cpu::opsupport
