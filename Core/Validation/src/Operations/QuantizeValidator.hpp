// Validator of "Quantize": a float input to a fixed-point output of the same
// shape. Returns UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateQuantize(const Ume_OpConfig_t& config);

}  // namespace ume::core
