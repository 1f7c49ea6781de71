// The scale ratios the quantized kernels form in single precision before
// turning them into fixed-point multipliers: an input scale over an output
// scale, or a product of two scales over the output's. A ratio past the
// largest float becomes infinite, and its multiplier 0, so every output
// would sit at the zero point; such pairs are refused here, naming the
// operands and their scales. Ratios that underflow are kept: they round
// every value to the zero point, as the real values do.
#pragma once

#include "api/UmeOpConfig.h"
#include "common/QuantizationReading.hpp"

namespace ume::core {

// Runs after the op type's validator, reading each record with the
// definitions the calling backend applies. UME_SUCCESS or
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE.
Ume_ErrorHandle_t validateScaleRatios(const Ume_OpConfig_t& config, RecordDefinitions definitions);

}  // namespace ume::core
