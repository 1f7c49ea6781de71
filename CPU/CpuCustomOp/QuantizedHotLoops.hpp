// The 8-bit hot loops of the quantized convolutions, one table per
// instruction-set variant beside the float table of KernelIsa.hpp and
// chosen with it (quantizedHotLoops() follows hotLoops().isa). Every
// variant computes in exact integer arithmetic, so all of them give the same
// bytes as the plain loops they replace, for any cut of the work.
#pragma once

#include <cstdint>

#include "CPU/CpuCustomOp/ExactReciprocal.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "TfLiteCompat/Types.hpp"

namespace tflite::ops::custom {

// Output channels of one block of a packed u8 GEMM right-hand side.
constexpr int32_t kPackedGemmChannels = 16;

// Rescaling of int32 sums to uint8 outputs, per output channel c:
//   out = clamp(zeroPoint + rescale(sum, multipliers[c], shifts[c]), low, high)
// with rescale the Q31 multiply and rounding shift of
// MultiplyByQuantizedMultiplier and the sum of AddZeroPointClamped.
struct ChannelRequantization {
  const int32_t* multipliers;
  const int32_t* shifts;
  int32_t zeroPoint;
  int32_t low;
  int32_t high;
};

// The fixed-point sum of two uint8 tensors of one shape, per element:
//   out = clamp(zeroPoint + rescale(rescale((a + offset1) << leftShift, m1, s1)
//                                   + rescale((b + offset2) << leftShift, m2, s2), mo, so), low, high)
// each rescale the one of MultiplyByQuantizedMultiplier (saturated to int32).
struct U8AddParams {
  int32_t offset1, offset2, leftShift;
  int32_t multiplier1, shift1, multiplier2, shift2;
  int32_t outputMultiplier, outputShift, outputZeroPoint;
  int32_t low, high;
};

// The same sum's parameters as the element formula of the add kernels holds them.
inline U8AddParams u8AddParamsOf(const ArithmeticParams& q) {
  return {q.input1_offset,
          q.input2_offset,
          q.left_shift,
          q.input1_multiplier,
          q.input1_shift,
          q.input2_multiplier,
          q.input2_shift,
          q.output_multiplier,
          q.output_shift,
          q.output_offset,
          q.quantized_activation_min,
          q.quantized_activation_max};
}

// The fixed-point product of two uint8 tensors of one shape, per element:
//   out = clamp(zeroPoint + rescale((a + offset1) × (b + offset2), m, s), low, high)
// the product in int32, the rescale the one of MultiplyByQuantizedMultiplier.
struct U8MulParams {
  int32_t offset1, offset2;
  int32_t multiplier, shift, outputZeroPoint;
  int32_t low, high;
};

// The same product's parameters as the element formula of the multiply
// kernels holds them.
inline U8MulParams u8MulParamsOf(const ArithmeticParams& q) {
  return {q.input1_offset,           q.input2_offset,
          q.output_multiplier,       q.output_shift,
          q.output_offset,           q.quantized_activation_min,
          q.quantized_activation_max};
}

// The uint8 average of one pooled pixel: per channel
//   out = clamp(divide(sum + bias), low, high)
// where sum adds the window's bytes, bias holds what the padded cells and
// the rounding add, and divide is exact for every sum + bias reached.
struct U8PoolAverage {
  uint32_t bias;
  ExactReciprocal divisor;
  uint8_t low;
  uint8_t high;
};

struct QuantizedHotLoops {
  KernelIsa isa;
  const char* name;
  // Rows of A a call of u8Gemm should get at a time at least (its tile).
  int32_t gemmTileRows;
  // C[i][c] = requantize(sat(bias[c] + sum over k of A[i][k] × B[k][c],
  // saturatingBias[c])) for i < M, c < N: A holds M rows of `pairs` × 2
  // int16 values (lda between rows), B is packed by packU8GemmWeights, each
  // sum with bias[c] is exact in int32 (wrapping as int32 arithmetic does),
  // and sat adds saturatingBias[c] (when given; may be null) saturated to
  // int32, once per output. C rows are ldc bytes apart.
  void (*u8Gemm)(int32_t M, int32_t N, int32_t pairs, const int16_t* A, int64_t lda, const int16_t* packedB,
                 const int32_t* bias, const int32_t* saturatingBias, const ChannelRequantization& rq, uint8_t* C,
                 int64_t ldc);
  // Rows of A a call of u8s8Gemm should get at a time at least (0 without it).
  int32_t u8s8GemmTileRows;
  // The same product of uint8 A and int8 B, four products at a time: A
  // holds M rows of `quads` × 4 bytes (lda bytes between rows), B is packed
  // by packU8S8GemmWeights. Null where the processor has no instruction
  // adding four exact byte products into each int32 lane; callers then
  // widen A to int16 and run u8Gemm.
  void (*u8s8Gemm)(int32_t M, int32_t N, int32_t quads, const uint8_t* A, int64_t lda, const int8_t* packedB,
                   const int32_t* bias, const int32_t* saturatingBias, const ChannelRequantization& rq, uint8_t* C,
                   int64_t ldc);
  // `pixels` output pixels (any count) of a channel-multiplier-1 depthwise convolution
  // of uint8 data with int8 weights, with the same taps: pixel p reads from
  // origin + p × pixelStep and writes out + p × channels; tap t reads the
  // input at tapInput[t] and the weights at filter + tapFilter[t]. Per
  // channel: sum = Σ (input + inputOffset) × weight in int32 over the taps,
  // plus the bias (when given) saturated to int32, then requantized.
  void (*depthwiseU8Pixels)(int32_t pixels, const uint8_t* origin, int64_t pixelStep, const int64_t* tapInput,
                            const int64_t* tapFilter, int32_t taps, const int8_t* filter, int32_t channels,
                            int32_t inputOffset, const int32_t* bias, const ChannelRequantization& rq, uint8_t* out);
  // out[i] = the U8AddParams sum of a[i] and b[i], i < count; the
  // difference takes the second rescaled input from the first instead.
  void (*addU8)(int64_t count, const uint8_t* a, const uint8_t* b, const U8AddParams& p, uint8_t* out);
  void (*subtractU8)(int64_t count, const uint8_t* a, const uint8_t* b, const U8AddParams& p, uint8_t* out);
  // out[i] = the U8MulParams product of a[i] and b[i], i < count.
  void (*mulU8)(int64_t count, const uint8_t* a, const uint8_t* b, const U8MulParams& p, uint8_t* out);
  // out[i] = clamp(zeroPoint + round(in[i] / scale), 0, 255): the float
  // quotient rounded half away from zero and saturated to int32, a NaN
  // giving no steps; i < count.
  void (*quantizeU8)(int64_t count, const float* in, float scale, int32_t zeroPoint, uint8_t* out);
  // out[i] = (in[i] + offset) × scale, i < count: with `wide` the product
  // in double rounded to float, else the sum converted to float and
  // multiplied in float. in and out do not overlap.
  void (*dequantizeU8)(int64_t count, const uint8_t* in, int64_t offset, float scale, bool wide, float* out);
  // `pixels` pooled pixels whose clipped windows have one shape, rows ×
  // cols input pixels: pixel p's window starts at input + p × pixelStep,
  // its pixel (r, c) at + r × rowStride + c × pixelStride, and its result
  // goes to out + p × pixelStride; the first `channels` channels: the
  // U8PoolAverage of the bytes (rows × cols at most 2^24), or their
  // maximum from 0 clamped to [low, high].
  void (*averagePoolU8)(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                        int32_t channels, int32_t pixels, int64_t pixelStep, const U8PoolAverage& p, uint8_t* out);
  void (*maxPoolU8)(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                    int32_t channels, int32_t pixels, int64_t pixelStep, uint8_t low, uint8_t high, uint8_t* out);
};

// The table of the selected variant (the one hotLoops() runs).
const QuantizedHotLoops& quantizedHotLoops();

// Packs the weights w(k, c) = weights[c × rowStride + k] + weightsOffset for
// k < K, c < N (row c of the filter holds channel c's K values) in groups of
// GROUP consecutive k: blocks of kPackedGemmChannels channels, each
// ceil(K / GROUP) groups deep, channel by channel in groups of k; zeros
// beyond K and N. Returns, per channel, the sum of its packed weights
// (wrapping as the int32 sums of a product do).
template <int32_t GROUP, typename Packed, typename W>
void packGemmWeightsInGroups(const W* weights, int64_t rowStride, int32_t K, int32_t N, int32_t weightsOffset,
                             Packed* packed, int32_t* weightSums) {
  const int32_t groups = (K + GROUP - 1) / GROUP;
  const int32_t blocks = (N + kPackedGemmChannels - 1) / kPackedGemmChannels;
  for (int32_t block = 0; block < blocks; ++block) {
    Packed* out = packed + int64_t{block} * groups * GROUP * kPackedGemmChannels;
    for (int32_t g = 0; g < groups; ++g) {
      for (int32_t j = 0; j < kPackedGemmChannels; ++j) {
        const int32_t c = block * kPackedGemmChannels + j;
        for (int32_t h = 0; h < GROUP; ++h) {
          const int32_t k = GROUP * g + h;
          const int32_t value = c < N && k < K ? int32_t{weights[c * rowStride + k]} + weightsOffset : 0;
          out[(int64_t{g} * kPackedGemmChannels + j) * GROUP + h] = static_cast<Packed>(value);
        }
      }
    }
  }
  for (int32_t c = 0; c < N; ++c) {
    uint32_t sum = 0;
    for (int32_t k = 0; k < K; ++k) sum += static_cast<uint32_t>(int32_t{weights[c * rowStride + k]} + weightsOffset);
    weightSums[c] = static_cast<int32_t>(sum);
  }
}

// Int16 elements packU8GemmWeights writes for N channels and `pairs` pairs
// of depth.
inline int64_t packedU8GemmSize(int32_t N, int32_t pairs) {
  return (int64_t{N} + kPackedGemmChannels - 1) / kPackedGemmChannels * kPackedGemmChannels * pairs * 2;
}

// The weights (plus weightsOffset) as u8Gemm reads them: int16 values in
// pairs of k.
template <typename W>
void packU8GemmWeights(const W* weights, int64_t rowStride, int32_t K, int32_t N, int32_t weightsOffset,
                       int16_t* packed, int32_t* weightSums) {
  packGemmWeightsInGroups<2>(weights, rowStride, K, N, weightsOffset, packed, weightSums);
}

// Bytes packU8S8GemmWeights writes for N channels and `quads` quads of
// depth.
inline int64_t packedU8S8GemmSize(int32_t N, int32_t quads) {
  return (int64_t{N} + kPackedGemmChannels - 1) / kPackedGemmChannels * kPackedGemmChannels * quads * 4;
}

// The int8 weights as u8s8Gemm reads them: bytes in quads of k.
inline void packU8S8GemmWeights(const int8_t* weights, int64_t rowStride, int32_t K, int32_t N, int8_t* packed,
                                int32_t* weightSums) {
  packGemmWeightsInGroups<4>(weights, rowStride, K, N, 0, packed, weightSums);
}

}  // namespace tflite::ops::custom
