// Validator of the "Gru" op type: takes the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateGru(const Ume_OpConfig_t& config);

}  // namespace ume::core
