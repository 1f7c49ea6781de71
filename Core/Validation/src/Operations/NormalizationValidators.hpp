// Validators of the channel-wise normalization op types and their close
// relatives: "Batchnorm", "GroupNorm", "InstanceNorm", "Lrn", "MaskedSoftmax".
// Each takes the op config and returns UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateBatchnorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGroupNorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateInstanceNorm(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateLrn(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateMaskedSoftmax(const Ume_OpConfig_t& config);

}  // namespace ume::core
