// Validators of the matrix multiply and the transposed convolutions: batch
// broadcast and inner/outer dimensions of MatMul, and the window params,
// channel and group rules and every output dimension of TransposeConv1d, 2d
// and 3d. Each takes the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateMatMul(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTransposeConv1d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTransposeConv2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTransposeConv3d(const Ume_OpConfig_t& config);

}  // namespace ume::core
