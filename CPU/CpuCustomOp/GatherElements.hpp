// Gather of single elements: output[p] = data at p's own coordinates with
// the one along `axis` replaced by indices[p]. The output takes the
// indices' shape; data of rank 2 to 4 in float32, int32 or int64.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct GatherElementsParams {
  int32_t axis;  // negative counts from the last dimension
};

TfLiteRegistration* Register_GATHER_ELEMENTS();

}  // namespace tflite::ops::custom
