// Per-tensor affine quantization as the 8-bit kernels read it at prepare:
// the checks every such kernel makes, in one place, and the scale and zero
// point it keeps.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct TensorQuantization {
  float scale = 0.0f;
  int32_t zero_point = 0;
};

// One tensor to check: `name` is the prefix of the reported conditions
// ("input" gives "input->quantization.type" and "input_params != nullptr").
struct QuantizedOperand {
  const TfLiteTensor* tensor;
  const char* name;
  TensorQuantization* quantization;
};

// Every operand's quantization type must be kTfLiteAffineQuantization (all
// types first), then operand by operand its parameters must exist with at
// least one scale and one zero point; the first of each is kept. A failure
// is reported with the calling kernel's `file` and `line` and gives
// kTfLiteError.
TfLiteStatus ReadAffineQuantization(TfLiteContext* context, const char* file, int line,
                                    std::initializer_list<QuantizedOperand> operands);

// out[i] = clamp(zero point + round(values[i] / scale), 0, 255), the
// rounding half away from zero: the last step of the kernels that serve
// uint8 by computing in float.
void requantizeToUint8(const float* values, int64_t count, uint8_t* out, const TensorQuantization& quantization);

}  // namespace tflite::ops::custom
