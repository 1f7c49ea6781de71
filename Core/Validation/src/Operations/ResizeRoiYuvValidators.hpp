// Validators of the resize, region-of-interest pooling and YUV conversion
// op types, with their shared family bodies: "ResizeBilinear",
// "ResizeNearestNeighbor" and "Resize"; "RoiAlign" and "RoiPooling";
// "Nv12ToRgb" and "Nv21ToRgb". Each takes the op config and returns 0 or
// 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

// Family bodies: no op type step of their own.
Ume_ErrorHandle_t validateResizeBilinearOrNearest(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateRoiAlignOrPooling(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateNvToRgb(const Ume_OpConfig_t& config);

Ume_ErrorHandle_t validateResizeBilinear(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateResizeNearestNeighbor(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateResize(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateRoiAlign(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateRoiPooling(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateNv12ToRgb(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateNv21ToRgb(const Ume_OpConfig_t& config);

}  // namespace ume::core
