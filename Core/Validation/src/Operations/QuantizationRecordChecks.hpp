// 8-bit operands without a quantization record. An op whose arithmetic
// reads an 8-bit operand's scale and zero point cannot compute without
// them (the kernels would read scale 0 and zero point 0); such a config is
// refused here, with a message naming the op and the tensor. Ops that only
// move bytes are absent from the table and keep taking such tensors.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// Runs after the op type's validator. UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
Ume_ErrorHandle_t validateQuantizationRecords(const Ume_OpConfig_t& config);

}  // namespace ume::core
