// Validator of "Quantize": a float input to a fixed-point output of the
// same shape. Returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateQuantize(const Ume_OpConfig_t& config);

}  // namespace ume::core
