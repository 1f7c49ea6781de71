// Validators of the rearranging op types "BatchToSpace", "ChannelShuffle",
// "DepthToSpace" and "ExtractPatches". Each takes the op config and returns
// UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateBatchToSpace(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateChannelShuffle(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDepthToSpace(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateExtractPatches(const Ume_OpConfig_t& config);

}  // namespace ume::core
