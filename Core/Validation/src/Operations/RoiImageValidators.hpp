// Validators of the op types that work on images, feature maps and regions:
// "ArgbToRgb", "BatchPermutation", "Correlation1D", "CropAndResize",
// "ExtractGlimpse", "GridSample", "HeatMapMaxKeyPoint". Each takes the op
// config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateArgbToRgb(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateBatchPermutation(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateCorrelation1D(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateCropAndResize(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateExtractGlimpse(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateGridSample(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateHeatMapMaxKeyPoint(const Ume_OpConfig_t& config);

}  // namespace ume::core
