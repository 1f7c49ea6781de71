// Validator of the "Lstm" op type: takes the op config and returns UME_SUCCESS
// or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateLstm(const Ume_OpConfig_t& config);

}  // namespace ume::core
