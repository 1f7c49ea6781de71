// Collection of region proposals from up to five pyramid levels: every row
// of every present level with its score, ordered by score, the best
// postNmsTop rows written.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// The collect-proposals node's parameter block; the kernel reads only
// postNmsTop (compared as unsigned: a negative value keeps every row).
struct CollectRpnProposalsParams {
  int32_t rpnMinLevel;
  int32_t rpnMaxLevel;
  uint32_t postNmsTop;
};

TfLiteRegistration* Register_COLLECT_RPN_PROPOSALS();

}  // namespace tflite::ops::custom
