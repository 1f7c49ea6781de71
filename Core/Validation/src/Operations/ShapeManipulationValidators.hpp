// Validators of the op types that reshape, pad, stack or describe a tensor,
// and of the conditional "If": "If", "NonZero", "OneHot", "Pack", "Pad",
// "Reshape", "Shape", "Squeeze". Each takes the op config and returns 0 or
// 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateIf(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateNonZero(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateOneHot(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePack(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePad(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReshape(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateShape(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateSqueeze(const Ume_OpConfig_t& config);

}  // namespace ume::core
