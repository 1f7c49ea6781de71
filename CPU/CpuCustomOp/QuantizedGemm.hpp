// The 8-bit matrix product of the fully connected and matrix
// multiplication kernels: int32 accumulation of zero-point-corrected
// products, the bias, one fixed-point rescale and a clamp.
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"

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

// How the packed product shares its rows (pixels) and channels among the
// workers: bands of rows per work item and channel groups (multiples of the
// packed block) per band; bands alone when they keep every worker busy,
// else bands × groups after a separate widening pass.
struct GemmSplit {
  int64_t bandPixels;
  int32_t bands;
  int32_t groupChannels;
  int32_t groups;
};

GemmSplit gemmSplitOf(int64_t pixels, int32_t channels, int32_t tileRows);

// The same product as gemmUint8 on weights packed by packU8GemmWeights
// (with the rhs zero point as their offset, `pairs` = (K + 1) / 2): rows of
// A are widened to int16 into `widened` (M × pairs × 2 values, the odd
// column zero), then multiplied on the packed block kernel. foldedBias[n] =
// bias[n] − lhs zero point × the weight sum of channel n, wrapping as
// int32 does, so every sum equals gemmUint8's. The requantization holds
// one multiplier and shift per channel. Split over the workers as
// gemmSplitOf cuts it; small products stay on the calling thread. Nothing
// is allocated.
void packedGemmUint8(int32_t M, int32_t N, int32_t K, const uint8_t* A, const int16_t* packedB,
                     const int32_t* foldedBias, const ChannelRequantization& rq, int16_t* widened, uint8_t* C);

}  // namespace tflite::ops::custom
