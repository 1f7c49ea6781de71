// Validators of the op types that change the element type and keep the shape:
// "Cast", "Convert", "Dequantize". Each takes the op config and returns
// UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateCast(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateConvert(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDequantize(const Ume_OpConfig_t& config);

}  // namespace ume::core
