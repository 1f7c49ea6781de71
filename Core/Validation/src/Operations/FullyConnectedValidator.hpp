// Validator of "FullyConnected": the activation read as a [batch, n] matrix
// against weights [units, n], an optional bias [units], and an output of either
// the flattened form or, with "keep_dims", the activation's leading dimensions
// followed by units. Returns UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateFullyConnected(const Ume_OpConfig_t& config);

}  // namespace ume::core
