// Operands with a dimension of size 0. An op whose output such an operand
// leaves empty runs and touches no memory; an op that would have to compute
// a non-empty output from nothing, or that has no channels to compute, is
// refused here with a message naming the operand.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// Runs after the op type's validator (ranks are known to be right).
// UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
Ume_ErrorHandle_t validateEmptyOperands(const Ume_OpConfig_t& config);

}  // namespace ume::core
