// The own single-input element-wise kernels: the unary math family, the
// absolute value and reciprocal square root, and the conversion kernels
// (convert, quantize, dequantize) with their parameter blocks.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

// Bit widths of the bit-width encodings on either side; 0 for none.
struct ConvertParams {
  int32_t inputBitwidth;
  int32_t outputBitwidth;
};

// With fixedParams clear the kernel derives scale and offset from the input
// at every invocation and writes them here.
struct QuantizeParams {
  bool fixedParams;
  int32_t offset;  // the negated zero point
  float scale;
};

struct DequantizeParams {
  int32_t offset;  // the negated zero point
  float scale;
  int32_t bitwidth;  // 4: one 4-bit value per byte, in the low nibble
};

TfLiteRegistration* Register_ABS();
TfLiteRegistration* Register_ASIN();
TfLiteRegistration* Register_ATAN();
TfLiteRegistration* Register_CEIL();
TfLiteRegistration* Register_ELEMENTWISE_COS();
TfLiteRegistration* Register_EXP();
TfLiteRegistration* Register_FLOOR();
TfLiteRegistration* Register_LOG();
TfLiteRegistration* Register_NEG();
TfLiteRegistration* Register_RECIPROCAL();
TfLiteRegistration* Register_ROUND();
TfLiteRegistration* Register_RSQRT();
TfLiteRegistration* Register_SIGN();
TfLiteRegistration* Register_ELEMENTWISE_SIN();
TfLiteRegistration* Register_SQUAREROOT();
TfLiteRegistration* Register_CONVERT();
TfLiteRegistration* Register_QUANTIZE();
TfLiteRegistration* Register_DEQUANTIZE();

}  // namespace tflite::ops::custom
