// Validators of the two- and three-dimensional pooling op types and their
// family bodies: one channels-last input, the window params "filter_size",
// "stride", "pad_amount" and (where the member uses it) "rounding_mode", and an
// output whose spatial sizes follow from the window. Each returns UME_SUCCESS
// or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// Family bodies: no op type step of their own; the config's type name picks
// the member's accepted param counts and whether "rounding_mode" is read.
Ume_ErrorHandle_t validatePool2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePool3d(const Ume_OpConfig_t& config);

Ume_ErrorHandle_t validateL2Pool2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePoolAvg2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePoolMax2d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePoolAvg3d(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePoolMax3d(const Ume_OpConfig_t& config);

}  // namespace ume::core
