// The checks every op config passes before its op type's validator runs.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// Version, names, and the common tensor checks of every input, output and
// tensor param; stops at the first failing item. UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
Ume_ErrorHandle_t validateOpConfigCommon(const Ume_OpConfig_t& config);

// Rank and dimensions consistent, no string data. A record that is not version
// 1 passes. UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
Ume_ErrorHandle_t validateTensorCommon(const Ume_Tensor_t& tensor);

}  // namespace ume::core
