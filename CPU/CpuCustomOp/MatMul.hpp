// Matrix multiplication over the last two dimensions of two tensors, batch
// by batch with broadcast batch dimensions, optional transposition of
// either operand and, for float32, an optional bias added to every row.
#pragma once

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct MatmulParams {
  bool transpose_in0;
  bool transpose_in1;
};

TfLiteRegistration* Register_MATMUL();

}  // namespace tflite::ops::custom
