// Validators of the box-suppression and image-projection op types:
// "MultiClassNms", "NonMaxSuppression" and "ImageProjectionTransform". Each
// takes the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateMultiClassNms(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateNonMaxSuppression(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateImageProjectionTransform(const Ume_OpConfig_t& config);

}  // namespace ume::core
