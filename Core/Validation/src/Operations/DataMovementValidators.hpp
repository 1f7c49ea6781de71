// Validators of the rearranging op types "BatchToSpace", "ChannelShuffle",
// "DepthToSpace" and "ExtractPatches". Each takes the op config and returns
// 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateBatchToSpace(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateChannelShuffle(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDepthToSpace(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateExtractPatches(const Ume_OpConfig_t& config);

}  // namespace ume::core
