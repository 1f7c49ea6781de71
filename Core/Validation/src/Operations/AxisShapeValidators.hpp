// Validators of op types whose rules turn on an axis param or on a shape given
// by an input: "Concat", "ConstantOfShape", "CumulativeSum", "ExpandDims". Each
// takes the op config and returns UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateConcat(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateConstantOfShape(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateCumulativeSum(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateExpandDims(const Ume_OpConfig_t& config);

}  // namespace ume::core
