// The shared body of the "Argmax" and "Argmin" validators, which run their op
// type step and then this body once. One input of non-zero rank, a mandatory
// "axis" below its rank, an optional bool "keep_dims", and an output of the
// input's dimensions without the axis (or with 1 in its place when kept; [1]
// for a rank-1 input). Returns UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateArgmaxOrArgmin(const Ume_OpConfig_t& config);

}  // namespace ume::core
