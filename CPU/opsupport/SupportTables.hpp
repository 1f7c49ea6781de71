// The support tables, one per op family. Each enters its rows of one kind
// into a check map.
#pragma once

#include "CPU/opsupport/RowTable.hpp"
#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::cpu::opsupport {

// Convolution, pooling, dense and activations (softmax and log-softmax included).
void enterConvPoolDenseActivationRows(core::OpValidatorMap& map, RowKind kind);

// Element-wise arithmetic, comparison, logic, selection and unary math, and
// the conversion and quantization op types.
void enterElementWiseMathQuantizationRows(core::OpValidatorMap& map, RowKind kind);

// Tensor manipulation: data movement, gather and scatter, slicing, shapes,
// resizes and index-returning reductions.
void enterTensorManipulationRows(core::OpValidatorMap& map, RowKind kind);

// Reductions, normalizations and the recurrent op types.
void enterReductionNormalizationRecurrentRows(core::OpValidatorMap& map, RowKind kind);

// Detection, region-of-interest and image op types.
void enterDetectionRoiImageRows(core::OpValidatorMap& map, RowKind kind);

}  // namespace ume::cpu::opsupport
