// Validators of the op types that scatter, slice, split, tile or rearrange
// a tensor: "ScatterElements", "ScatterNd", "SpaceToBatch", "SpaceToDepth",
// "Split", "StridedSlice", "Tile", "TopK", "Transpose", "UnPack". Each takes
// the op config and returns 0 or 3110.
#pragma once

#include "api/UmeOpConfig.h"

namespace ume::core {

Ume_ErrorHandle_t validateScatterElements(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateScatterNd(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateSpaceToBatch(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateSpaceToDepth(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateSplit(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateStridedSlice(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTile(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTopK(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateTranspose(const Ume_OpConfig_t& config);
Ume_ErrorHandle_t validateUnPack(const Ume_OpConfig_t& config);

}  // namespace ume::core
