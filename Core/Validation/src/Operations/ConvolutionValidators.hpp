// Validators of the convolution op types (channels last): operand ranks,
// window params, group and channel divisibility, and every output dimension
// from the padded size, the dilated filter span and the stride. Each takes
// the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateConv1d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateConv2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateConv3d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDepthWiseConv1d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDepthWiseConv2d(const Ume_OpConfig_t& config);

}  // namespace ume::core
