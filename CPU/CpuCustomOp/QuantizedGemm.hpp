// The 8-bit matrix product of the fully connected and matrix
// multiplication kernels: int32 accumulation of zero-point-corrected
// products, the bias, one fixed-point rescale and a clamp.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

struct QuantizedGemmParams {
  int32_t lhs_zero_point;
  int32_t rhs_zero_point;
  int32_t output_zero_point;
  int32_t output_multiplier;  // Q31, with output_shift a left-shift exponent
  int32_t output_shift;
  int32_t clamp_min;
  int32_t clamp_max;
};

// C(m, n) = clamp(output zero point + rescale(bias[n] + sum over k of
// (A(m, k) - lhs zero point) * (B(n, k) - rhs zero point))) with the
// single-rounding rescale (x * M + 2^(30 - s)) >> (31 - s). A holds M rows of
// K values (leading dimension lda), B holds N rows of K values (ldb): the
// layout of fully connected weights. bias may be null. Large products are
// split into blocks of C over the backend's worker threads; every element is
// summed in k order, so the result does not depend on the split.
void gemmUint8(const QuantizedGemmParams& params, int32_t M, int32_t N, int32_t K, const uint8_t* A, int32_t lda,
               const uint8_t* B, int32_t ldb, const int32_t* bias, uint8_t* C, int32_t ldc);

}  // namespace tflite::ops::custom
