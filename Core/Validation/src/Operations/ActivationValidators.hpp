// Validators of the activation op types. Each takes the op config and returns
// UME_SUCCESS or UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateElementWiseNeuron(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateElu(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGelu(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateHardSwish(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validatePrelu(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateRelu(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateRelu1(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateRelu6(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateReluMinMax(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateSigmoid(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTanh(const Ume_OpConfig_t& config);

}  // namespace ume::core
