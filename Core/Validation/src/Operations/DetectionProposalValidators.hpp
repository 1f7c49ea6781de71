// Validators of the detection and region-proposal op types:
// "AxisAlignedBboxTransform", "BboxTransform", "BoxWithNmsLimit",
// "CollectRpnProposals", "DetectionOutput", "DistributeFpnProposals",
// "GenerateProposals". Each takes the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateAxisAlignedBboxTransform(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateBboxTransform(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateBoxWithNmsLimit(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateCollectRpnProposals(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDetectionOutput(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDistributeFpnProposals(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGenerateProposals(const Ume_OpConfig_t& config);

}  // namespace ume::core
