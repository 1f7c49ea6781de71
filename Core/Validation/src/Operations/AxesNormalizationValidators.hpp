// Validators of the normalization op types that work along an "axes" list:
// "L2Norm", "LayerNorm", "Moments". Each takes the op config and returns
// UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateL2Norm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateLayerNorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateMoments(const Ume_OpConfig_t& config);

}  // namespace ume::core
