// Validators of the normalization op types that work along an "axes" list:
// "L2Norm", "LayerNorm", "Moments". Each takes the op config and returns 0
// or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateL2Norm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateLayerNorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateMoments(const Ume_OpConfig_t& config);

}  // namespace ume::core
