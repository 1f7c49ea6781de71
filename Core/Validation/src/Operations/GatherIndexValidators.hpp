// Validators of the op types that select elements by index or return indices:
// "Gather", "GatherElements", "GatherNd", "Argmax", "Argmin". Each takes the op
// config and returns UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateArgmax(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateArgmin(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGather(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGatherElements(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGatherNd(const Ume_OpConfig_t& config);

}  // namespace ume::core
