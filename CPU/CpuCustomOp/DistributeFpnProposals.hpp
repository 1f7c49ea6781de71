// Distribution of regions of interest over pyramid levels 2 to 5 by box
// size: the rows of each level go to that level's output and a restore
// index leads from the input order to each row's place.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The distribute-proposals node's parameter block.
struct DistributefpnParams {
  int32_t roiMaxLevel;
  int32_t roiMinLevel;
  uint32_t roiCanonicalScale;
  uint32_t roiCanonicalLevel;
};

TfLiteRegistration* Register_DISTRIBUTEFPN();

}  // namespace tflite::ops::custom
