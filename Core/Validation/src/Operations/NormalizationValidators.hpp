// Validators of the channel-wise normalization op types and their close
// relatives: "Batchnorm", "GroupNorm", "InstanceNorm", "Lrn",
// "MaskedSoftmax". Each takes the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateBatchnorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGroupNorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateInstanceNorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateLrn(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateMaskedSoftmax(const Ume_OpConfig_t& config);

}  // namespace ume::core
