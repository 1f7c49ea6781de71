// Validators of the convolution op types (channels last): operand ranks, window
// params, group and channel divisibility, and every output dimension from the
// padded size, the dilated filter span and the stride. Each takes the op config
// and returns UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateConv1d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateConv2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateConv3d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDepthWiseConv1d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateDepthWiseConv2d(const Ume_OpConfig_t& config);

}  // namespace ume::core
