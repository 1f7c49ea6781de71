// The bodies of the 8-bit hot loops, written once and built once per
// variant: each variant's source defines UME_QUANTIZED_LOOPS_NAMESPACE (its
// own namespace), UME_QUANTIZED_LOOPS_ISA (its KernelIsa),
// UME_QUANTIZED_LOOPS_NAME and UME_QUANTIZED_LOOPS_GETTER (the table
// function of HotLoopVariants.hpp this file defines), then includes it. The
// sums are exact integers and the rescaling is the one of
// MultiplyByQuantizedMultiplier, lane by lane, so every variant writes the
// same bytes. As in HotLoopBodies.hpp nothing here calls a function shared
// with other sources (no std:: templates, no shared inline helpers): a copy
// built for a wider instruction set could be the one the linker keeps.
#if !defined(UME_QUANTIZED_LOOPS_NAMESPACE) || !defined(UME_QUANTIZED_LOOPS_ISA) || \
    !defined(UME_QUANTIZED_LOOPS_NAME) || !defined(UME_QUANTIZED_LOOPS_GETTER)
#error "a quantized hot-loop variant source defines its namespace, instruction set, name and getter first"
#endif

#include <cstdint>

#include "CPU/CpuCustomOp/HotLoopLanes.hpp"
#include "CPU/CpuCustomOp/HotLoopVariants.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"

#if defined(__AVX2__)
// GCC 12 reports the AVX-512 intrinsics' deliberately undefined operands
// (_mm512_undefined_*) as uninitialized wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tflite::ops::custom::UME_QUANTIZED_LOOPS_NAMESPACE {
namespace {

// ---------------------------------------------------------------------------
// Rescaling, one value: (x × M + 2^(s − 1)) >> s with s = 31 − shift,
// saturated to int32, then the zero point added and the result clamped in
// 64 bits. Shifts outside [−31, 30] take the 128-bit form.

__extension__ typedef __int128 Int128;

inline int32_t saturate32(Int128 v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

inline int32_t rescale(int32_t x, int32_t multiplier, int32_t shift) {
  if (shift >= -31 && shift <= 30) {
    const int totalShift = 31 - shift;
    const int64_t result = (int64_t{x} * multiplier + (int64_t{1} << (totalShift - 1))) >> totalShift;
    return saturate32(result);
  }
  const Int128 product = static_cast<Int128>(x) * multiplier;
  int totalShift = 31 - shift;
  if (totalShift > 0) {
    if (totalShift > 120) totalShift = 120;
    return saturate32((product + (static_cast<Int128>(1) << (totalShift - 1))) >> totalShift);
  }
  if (product == 0) return 0;
  if (totalShift < -31) return product > 0 ? INT32_MAX : INT32_MIN;
  return saturate32(product * (static_cast<Int128>(1) << -totalShift));
}

inline uint8_t requantize(int32_t sum, int32_t channel, const ChannelRequantization& rq) {
  const int64_t v = int64_t{rescale(sum, rq.multipliers[channel], rq.shifts[channel])} + rq.zeroPoint;
  return static_cast<uint8_t>(v < rq.low ? rq.low : v > rq.high ? rq.high : v);
}

// a + b saturated to int32 (a bias that does not join the sums at their
// start).
inline int32_t addSaturated(int32_t a, int32_t b) {
  const int64_t sum = int64_t{a} + b;
  return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

// True when every one of `count` channels from `first` takes the 64-bit
// form of the rescaling, which the vector path computes.
inline bool shiftsInVectorRange(const ChannelRequantization& rq, int32_t first, int32_t count) {
  for (int32_t c = first; c < first + count; ++c) {
    if (rq.shifts[c] < -31 || rq.shifts[c] > 30) return false;
  }
  return true;
}

#if defined(__AVX2__)
// ---------------------------------------------------------------------------
// Eight lanes of the rescaling at once, in 64-bit halves (even and odd
// lanes): exactly the scalar 64-bit form, then the clamp to [low − zero
// point, high − zero point] (equal to saturating, adding the zero point and
// clamping, for any int64 value) and the zero point added back.
//
// Where every shift is negative (s ≥ 32, the common case: a scale below
// one half), the shifted value fits int32 and equals the high half of the
// rounded product shifted by s − 32, so the shift and the clamp take
// 32-bit lanes, both halves at once.
struct Rescale8 {
  __m256i multiplierEven, multiplierOdd;
  __m256i shiftEven, shiftOdd;            // s = 31 − shift, 64-bit lanes
  __m256i roundEven, roundOdd;            // 2^(s − 1)
  __m256i correctionEven, correctionOdd;  // 2^(63 − s): undoes the sign flip
  __m256i low, high, zeroPoint;           // low/high in 64-bit lanes, less the zero point
  bool highWords;                         // every s ≥ 32
  __m256i wordShift;                      // s − 32
  __m256i low32, high32;                  // low/high less the zero point, within int32
};

inline Rescale8 rescale8For(const ChannelRequantization& rq, int32_t first) {
  Rescale8 r;
  const __m256i lowMask = _mm256_set1_epi64x(0xFFFFFFFFll);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i signBit = _mm256_set1_epi64x(INT64_MIN);
  const __m256i multipliers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rq.multipliers + first));
  const __m256i shifts =
      _mm256_sub_epi32(_mm256_set1_epi32(31), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rq.shifts + first)));
  r.multiplierEven = multipliers;
  r.multiplierOdd = _mm256_srli_epi64(multipliers, 32);
  r.shiftEven = _mm256_and_si256(shifts, lowMask);
  r.shiftOdd = _mm256_srli_epi64(shifts, 32);
  r.roundEven = _mm256_sllv_epi64(one, _mm256_sub_epi64(r.shiftEven, one));
  r.roundOdd = _mm256_sllv_epi64(one, _mm256_sub_epi64(r.shiftOdd, one));
  r.correctionEven = _mm256_srlv_epi64(signBit, r.shiftEven);
  r.correctionOdd = _mm256_srlv_epi64(signBit, r.shiftOdd);
  r.low = _mm256_set1_epi64x(int64_t{rq.low} - rq.zeroPoint);
  r.high = _mm256_set1_epi64x(int64_t{rq.high} - rq.zeroPoint);
  r.zeroPoint = _mm256_set1_epi32(rq.zeroPoint);
  r.highWords = true;
  for (int32_t c = first; c < first + 8; ++c) r.highWords = r.highWords && rq.shifts[c] <= -1;
  r.wordShift = _mm256_sub_epi32(shifts, _mm256_set1_epi32(32));
  auto within32 = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  r.low32 = _mm256_set1_epi32(within32(int64_t{rq.low} - rq.zeroPoint));
  r.high32 = _mm256_set1_epi32(within32(int64_t{rq.high} - rq.zeroPoint));
  return r;
}

// One half: products in the even 32-bit positions' 64-bit lanes.
inline __m256i rescaleHalf(__m256i x, __m256i multiplier, __m256i shift, __m256i round, __m256i correction, __m256i low,
                           __m256i high) {
  __m256i v = _mm256_add_epi64(_mm256_mul_epi32(x, multiplier), round);
#if defined(__AVX512VL__)
  // 64-bit arithmetic shifts and bounds of their own.
  (void)correction;
  v = _mm256_srav_epi64(v, shift);
  return _mm256_min_epi64(_mm256_max_epi64(v, low), high);
#else
  const __m256i signBit = _mm256_set1_epi64x(INT64_MIN);
  // Arithmetic shift from a logical one: (v + 2^63) >> s − 2^(63 − s).
  v = _mm256_sub_epi64(_mm256_srlv_epi64(_mm256_xor_si256(v, signBit), shift), correction);
  v = _mm256_blendv_epi8(v, low, _mm256_cmpgt_epi64(low, v));
  return _mm256_blendv_epi8(v, high, _mm256_cmpgt_epi64(v, high));
#endif
}

// Eight lanes of addSaturated: where both addends share a sign the wrapped
// sum lacks, the end of the range on the addends' side.
inline __m256i addSaturated8(__m256i a, __m256i b) {
  const __m256i wrapped = _mm256_add_epi32(a, b);
  const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(a, wrapped), _mm256_xor_si256(b, wrapped));
  const __m256i limit = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(wrapped), _mm256_castsi256_ps(limit), _mm256_castsi256_ps(overflow)));
}

// Eight int32 sums to eight requantized int32 values in [low, high].
inline __m256i rescale8(__m256i sums, const Rescale8& r) {
  if (r.highWords) {
    const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(sums, r.multiplierEven), r.roundEven);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(sums, 32), r.multiplierOdd), r.roundOdd);
    const __m256i words = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    const __m256i v = _mm256_srav_epi32(words, r.wordShift);
    return _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(v, r.low32), r.high32), r.zeroPoint);
  }
  const __m256i even = rescaleHalf(sums, r.multiplierEven, r.shiftEven, r.roundEven, r.correctionEven, r.low, r.high);
  const __m256i odd =
      rescaleHalf(_mm256_srli_epi64(sums, 32), r.multiplierOdd, r.shiftOdd, r.roundOdd, r.correctionOdd, r.low, r.high);
  return _mm256_add_epi32(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), r.zeroPoint);
}

// Sixteen values in [0, 255] (two vectors of eight) to sixteen bytes, in order.
inline __m128i packBytes16(__m256i first, __m256i second) {
  const __m256i words = _mm256_packs_epi32(first, second);  // 0-3 8-11 4-7 12-15
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
  return _mm256_castsi256_si128(ordered);
}

inline void storeBytes(uint8_t* out, __m128i bytes, int32_t count) {
  if (count >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    return;
  }
  uint8_t all[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(all), bytes);
  __builtin_memcpy(out, all, static_cast<size_t>(count));
}

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
// ---------------------------------------------------------------------------
// u8 GEMM, 512-bit: ROWS rows × one block of 16 channels, one register of
// sums per row over all pairs.
constexpr int kGemmTileRows = 12;

// Sixteen lanes of addSaturated, as addSaturated8 finds the overflows.
inline __m512i addSaturated16(__m512i a, __m512i b) {
  const __m512i wrapped = _mm512_add_epi32(a, b);
  const __m512i overflow = _mm512_and_si512(_mm512_xor_si512(a, wrapped), _mm512_xor_si512(b, wrapped));
  const __m512i limit = _mm512_xor_si512(_mm512_srai_epi32(a, 31), _mm512_set1_epi32(INT32_MAX));
  return _mm512_mask_blend_epi32(_mm512_cmplt_epi32_mask(overflow, _mm512_setzero_si512()), wrapped, limit);
}

// Sixteen lanes of the rescaling in 64-bit halves, as rescale8 does it.
// When every channel shifts right by 32 or more (shift ≤ −1, as scales
// below one give), the rounded products' high words carry the rest:
// (v >> 32) >> (s − 32) equals v >> s and lies below 2^30 in magnitude, so
// the last shift, the zero point and the clamp take one register of 32-bit
// lanes instead of two of 64-bit ones.
struct Rescale16 {
  __m512i multiplierEven, multiplierOdd, shiftEven, shiftOdd, roundEven, roundOdd, low, high, zeroPoint;
  bool highWords;
  __m512i wordShift, wordLow;  // s − 32 and the low bound, 32-bit lanes
  __m128i byteHigh;            // the high bound, bytes
};

inline Rescale16 rescale16For(const ChannelRequantization& rq) {
  Rescale16 r;
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i multipliers = _mm512_loadu_si512(rq.multipliers);
  const __m512i shifts = _mm512_sub_epi32(_mm512_set1_epi32(31), _mm512_loadu_si512(rq.shifts));
  r.multiplierEven = multipliers;
  r.multiplierOdd = _mm512_srli_epi64(multipliers, 32);
  r.shiftEven = _mm512_and_si512(shifts, _mm512_set1_epi64(0xFFFFFFFFll));
  r.shiftOdd = _mm512_srli_epi64(shifts, 32);
  r.roundEven = _mm512_sllv_epi64(one, _mm512_sub_epi64(r.shiftEven, one));
  r.roundOdd = _mm512_sllv_epi64(one, _mm512_sub_epi64(r.shiftOdd, one));
  const int64_t low = int64_t{rq.low} - rq.zeroPoint, high = int64_t{rq.high} - rq.zeroPoint;
  r.low = _mm512_set1_epi64(low);
  r.high = _mm512_set1_epi64(high);
  r.zeroPoint = _mm512_set1_epi32(rq.zeroPoint);
  // The zero point added to a shifted value (below 2^30 in magnitude) must
  // not wrap, and the bounds must be bytes.
  r.highWords =
      rq.low >= 0 && rq.low <= rq.high && rq.high <= 255 && rq.zeroPoint >= -(1 << 29) && rq.zeroPoint <= (1 << 29);
  for (int32_t c = 0; c < 16; ++c) r.highWords = r.highWords && rq.shifts[c] <= -1;
  r.wordShift = _mm512_sub_epi32(shifts, _mm512_set1_epi32(32));
  r.wordLow = _mm512_set1_epi32(rq.low);
  r.byteHigh = _mm_set1_epi8(static_cast<char>(r.highWords ? rq.high : 255));
  return r;
}

// Sixteen int32 sums to sixteen bytes.
inline __m128i rescale16(__m512i sums, const Rescale16& r) {
  __m512i even = _mm512_add_epi64(_mm512_mul_epi32(sums, r.multiplierEven), r.roundEven);
  __m512i odd = _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(sums, 32), r.multiplierOdd), r.roundOdd);
  if (r.highWords) {
    // Each lane's high word: the even lanes' moved down, the odd lanes' in place.
    __m512i values = _mm512_mask_shuffle_epi32(odd, 0x5555, even, _MM_PERM_DDBB);
    values = _mm512_add_epi32(_mm512_srav_epi32(values, r.wordShift), r.zeroPoint);
    // At least the low bound (a byte), then bytes saturated above: the high
    // bound last, on the bytes.
    const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_max_epi32(values, r.wordLow));
    return _mm_min_epu8(bytes, r.byteHigh);
  }
  even = _mm512_min_epi64(_mm512_max_epi64(_mm512_srav_epi64(even, r.shiftEven), r.low), r.high);
  odd = _mm512_min_epi64(_mm512_max_epi64(_mm512_srav_epi64(odd, r.shiftOdd), r.low), r.high);
  const __m512i values = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
  return _mm512_cvtepi32_epi8(_mm512_add_epi32(values, r.zeroPoint));  // every value in [low, high] within 0..255
}

struct BlockRescale {
  const ChannelRequantization* rq;
  bool vector;
  Rescale16 constants;
};

template <int ROWS>
inline void gemmTile(int32_t pairs, const int16_t* A, int64_t lda, const int16_t* B, const int32_t* bias,
                     const int32_t* saturatingBias, int32_t count, const BlockRescale& rescale, uint8_t* C,
                     int64_t ldc) {
  __m512i acc[ROWS];
  const __m512i start = _mm512_loadu_si512(bias);
#pragma GCC unroll 16
  for (int r = 0; r < ROWS; ++r) acc[r] = start;
  for (int32_t p = 0; p < pairs; ++p) {
    const __m512i b = _mm512_loadu_si512(B + int64_t{p} * 32);
#pragma GCC unroll 16
    for (int r = 0; r < ROWS; ++r) {
      int32_t pair;
      __builtin_memcpy(&pair, A + r * lda + 2 * int64_t{p}, sizeof pair);
#if defined(__AVX512VNNI__)
      // One instruction adds the pair's two exact int16 products into the
      // sums, wrapping as pmaddwd then an add would.
      acc[r] = _mm512_dpwssd_epi32(acc[r], _mm512_set1_epi32(pair), b);
#else
      acc[r] = _mm512_add_epi32(acc[r], _mm512_madd_epi16(_mm512_set1_epi32(pair), b));
#endif
    }
  }
  if (saturatingBias != nullptr) {
    const __m512i b = _mm512_loadu_si512(saturatingBias);
#pragma GCC unroll 16
    for (int r = 0; r < ROWS; ++r) acc[r] = addSaturated16(acc[r], b);
  }
  if (rescale.vector) {
    const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
#pragma GCC unroll 16
    for (int r = 0; r < ROWS; ++r) _mm_mask_storeu_epi8(C + r * ldc, mask, rescale16(acc[r], rescale.constants));
    return;
  }
  for (int r = 0; r < ROWS; ++r) {
    int32_t sums[16];
    _mm512_storeu_si512(sums, acc[r]);
    for (int32_t j = 0; j < count; ++j) C[r * ldc + j] = requantize(sums[j], j, *rescale.rq);
  }
}

inline BlockRescale blockRescaleFor(const ChannelRequantization& blockRq) {
  BlockRescale rescale{&blockRq, shiftsInVectorRange(blockRq, 0, kPackedGemmChannels), {}};
  if (rescale.vector) rescale.constants = rescale16For(blockRq);
  return rescale;
}

#else
// ---------------------------------------------------------------------------
// u8 GEMM: ROWS rows × one block of 16 channels, sums in registers over all
// pairs (pmaddwd adds two exact int16 products into each int32 lane).
constexpr int kGemmTileRows = 6;

// The block's rescaling: vector constants when every shift allows it.
struct BlockRescale {
  const ChannelRequantization* rq;
  bool vector;
  Rescale8 low, high;  // channels 0-7 and 8-15
};

template <int ROWS>
inline void gemmTile(int32_t pairs, const int16_t* A, int64_t lda, const int16_t* B, const int32_t* bias,
                     const int32_t* saturatingBias, int32_t count, const BlockRescale& rescale, uint8_t* C,
                     int64_t ldc) {
  __m256i acc[ROWS][2];
  const __m256i bias0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias));
  const __m256i bias1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + 8));
#pragma GCC unroll 8
  for (int r = 0; r < ROWS; ++r) {
    acc[r][0] = bias0;
    acc[r][1] = bias1;
  }
  for (int32_t p = 0; p < pairs; ++p) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + int64_t{p} * 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(B + int64_t{p} * 32 + 16));
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) {
      int32_t pair;
      __builtin_memcpy(&pair, A + r * lda + 2 * int64_t{p}, sizeof pair);
      const __m256i a = _mm256_set1_epi32(pair);
      acc[r][0] = _mm256_add_epi32(acc[r][0], _mm256_madd_epi16(a, b0));
      acc[r][1] = _mm256_add_epi32(acc[r][1], _mm256_madd_epi16(a, b1));
    }
  }
  if (saturatingBias != nullptr) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(saturatingBias));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(saturatingBias + 8));
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) {
      acc[r][0] = addSaturated8(acc[r][0], s0);
      acc[r][1] = addSaturated8(acc[r][1], s1);
    }
  }
  if (rescale.vector) {
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) {
      storeBytes(C + r * ldc, packBytes16(rescale8(acc[r][0], rescale.low), rescale8(acc[r][1], rescale.high)), count);
    }
    return;
  }
  for (int r = 0; r < ROWS; ++r) {
    int32_t sums[16];
    __builtin_memcpy(sums, &acc[r][0], 32);
    __builtin_memcpy(sums + 8, &acc[r][1], 32);
    for (int32_t j = 0; j < count; ++j) C[r * ldc + j] = requantize(sums[j], j, *rescale.rq);
  }
}

inline BlockRescale blockRescaleFor(const ChannelRequantization& blockRq) {
  BlockRescale rescale{&blockRq, shiftsInVectorRange(blockRq, 0, kPackedGemmChannels), {}, {}};
  if (rescale.vector) {
    rescale.low = rescale8For(blockRq, 0);
    rescale.high = rescale8For(blockRq, 8);
  }
  return rescale;
}

#endif  // 512-bit or 256-bit tiles

// The bias (the sums' start and the part added saturated, if any) and
// rescaling of `count` channels from `first`, padded to WIDTH with channel
// `first`'s: a tile reads WIDTH channels of them, and its padding lanes are
// never stored.
template <int32_t WIDTH>
struct PaddedChannels {
  int32_t bias[WIDTH], saturating[WIDTH], multipliers[WIDTH], shifts[WIDTH];
  // Null when nothing is added saturated.
  const int32_t* saturatingBias;

  PaddedChannels(const int32_t* allBias, const int32_t* allSaturating, const ChannelRequantization& rq, int32_t first,
                 int32_t count) {
    for (int32_t j = 0; j < WIDTH; ++j) {
      const int32_t c = first + (j < count ? j : 0);
      bias[j] = allBias[c];
      saturating[j] = allSaturating != nullptr ? allSaturating[c] : 0;
      multipliers[j] = rq.multipliers[c];
      shifts[j] = rq.shifts[c];
    }
    saturatingBias = allSaturating != nullptr ? saturating : nullptr;
  }

  // The rescaling of the padded channels from `offset` on.
  ChannelRequantization rescaling(const ChannelRequantization& rq, int32_t offset) const {
    return ChannelRequantization{multipliers + offset, shifts + offset, rq.zeroPoint, rq.low, rq.high};
  }
};

template <int ROWS>
inline void gemmRowsOf(int32_t rows, int32_t pairs, const int16_t* A, int64_t lda, const int16_t* B,
                       const int32_t* bias, const int32_t* saturatingBias, int32_t count, const BlockRescale& rescale,
                       uint8_t* C, int64_t ldc) {
  if constexpr (ROWS > 1) {
    if (rows < ROWS) {
      gemmRowsOf<ROWS - 1>(rows, pairs, A, lda, B, bias, saturatingBias, count, rescale, C, ldc);
      return;
    }
  }
  gemmTile<ROWS>(pairs, A, lda, B, bias, saturatingBias, count, rescale, C, ldc);
}

void u8Gemm(int32_t M, int32_t N, int32_t pairs, const int16_t* A, int64_t lda, const int16_t* packedB,
            const int32_t* bias, const int32_t* saturatingBias, const ChannelRequantization& rq, uint8_t* C,
            int64_t ldc) {
  const int64_t blockSize = int64_t{pairs} * 2 * kPackedGemmChannels;
  for (int32_t first = 0; first < N; first += kPackedGemmChannels) {
    const int32_t count = N - first < kPackedGemmChannels ? N - first : kPackedGemmChannels;
    const PaddedChannels<kPackedGemmChannels> block(bias, saturatingBias, rq, first, count);
    const ChannelRequantization blockRq = block.rescaling(rq, 0);
    // The rescaling constants once per block, for all its rows.
    const BlockRescale rescale = blockRescaleFor(blockRq);
    const int16_t* B = packedB + (first / kPackedGemmChannels) * blockSize;
    for (int32_t i = 0; i < M; i += kGemmTileRows) {
      const int32_t rows = M - i < kGemmTileRows ? M - i : kGemmTileRows;
      gemmRowsOf<kGemmTileRows>(rows, pairs, A + i * lda, lda, B, block.bias, block.saturatingBias, count, rescale,
                                C + i * ldc + first, ldc);
    }
  }
}

#if defined(__AVX512VNNI__)
// ---------------------------------------------------------------------------
// u8 × s8 GEMM on the byte dot products: ROWS rows × BLOCKS blocks of 16
// channels, one register of sums per row and block over all quads. Each
// instruction adds four exact products (each within int16, their sum
// within 18 bits) into every int32 lane, wrapping as an add would; one
// broadcast of a row's quad serves every block.
constexpr int kDotTileBlocks = 2;
// Eight rows: 16 sums in registers (twelve rows' 24 do not stay there).
constexpr int kDotTileRows = 8;

// One row's sums of one block rescaled one by one (`count` channels).
inline void storeDotRowScalar(__m512i sums, int32_t count, const ChannelRequantization& rq, uint8_t* out) {
  int32_t values[16];
  _mm512_storeu_si512(values, sums);
  for (int32_t j = 0; j < count; ++j) out[j] = requantize(values[j], j, rq);
}

// One array of sums per block, used by value only: GCC keeps such arrays
// in registers.
template <int ROWS, int BLOCKS>
inline void dotTile(int32_t quads, const uint8_t* A, int64_t lda, const int8_t* B, int64_t blockBytes,
                    const int32_t* bias, const int32_t* saturatingBias, int32_t count, const BlockRescale* rescale,
                    uint8_t* C, int64_t ldc) {
  static_assert(BLOCKS == 1 || BLOCKS == 2, "one or two blocks a tile");
  __m512i acc0[ROWS], acc1[ROWS];
  const __m512i start0 = _mm512_loadu_si512(bias);
  const __m512i start1 = BLOCKS == 2 ? _mm512_loadu_si512(bias + kPackedGemmChannels) : start0;
#pragma GCC unroll 16
  for (int r = 0; r < ROWS; ++r) {
    acc0[r] = start0;
    acc1[r] = start1;
  }
  const int8_t* B1 = B + (BLOCKS == 2 ? blockBytes : 0);
  for (int32_t q = 0; q < quads; ++q) {
    const __m512i w0 = _mm512_loadu_si512(B + int64_t{q} * 64);
    const __m512i w1 = BLOCKS == 2 ? _mm512_loadu_si512(B1 + int64_t{q} * 64) : w0;
#pragma GCC unroll 16
    for (int r = 0; r < ROWS; ++r) {
      int32_t quad;
      __builtin_memcpy(&quad, A + r * lda + 4 * int64_t{q}, sizeof quad);
      const __m512i a = _mm512_set1_epi32(quad);
      acc0[r] = _mm512_dpbusd_epi32(acc0[r], a, w0);
      if constexpr (BLOCKS == 2) acc1[r] = _mm512_dpbusd_epi32(acc1[r], a, w1);
    }
  }
  if (saturatingBias != nullptr) {
    const __m512i s0 = _mm512_loadu_si512(saturatingBias);
    const __m512i s1 = BLOCKS == 2 ? _mm512_loadu_si512(saturatingBias + kPackedGemmChannels) : s0;
#pragma GCC unroll 16
    for (int r = 0; r < ROWS; ++r) {
      acc0[r] = addSaturated16(acc0[r], s0);
      if constexpr (BLOCKS == 2) acc1[r] = addSaturated16(acc1[r], s1);
    }
  }
  const int32_t count0 = count < kPackedGemmChannels ? count : kPackedGemmChannels;
  const int32_t count1 = count - kPackedGemmChannels;
  if (rescale[0].vector && (BLOCKS == 1 || rescale[1].vector)) {
    const __mmask16 mask0 = count0 >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count0) - 1);
    const __mmask16 mask1 = count1 >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (count1 > 0 ? count1 : 0)) - 1);
#pragma GCC unroll 16
    for (int r = 0; r < ROWS; ++r) {
      _mm_mask_storeu_epi8(C + r * ldc, mask0, rescale16(acc0[r], rescale[0].constants));
      if constexpr (BLOCKS == 2) {
        _mm_mask_storeu_epi8(C + r * ldc + kPackedGemmChannels, mask1, rescale16(acc1[r], rescale[1].constants));
      }
    }
    return;
  }
  for (int r = 0; r < ROWS; ++r) {
    storeDotRowScalar(acc0[r], count0, *rescale[0].rq, C + r * ldc);
    if constexpr (BLOCKS == 2) storeDotRowScalar(acc1[r], count1, *rescale[1].rq, C + r * ldc + kPackedGemmChannels);
  }
}

template <int ROWS, int BLOCKS>
inline void dotRowsOf(int32_t rows, int32_t quads, const uint8_t* A, int64_t lda, const int8_t* B, int64_t blockBytes,
                      const int32_t* bias, const int32_t* saturatingBias, int32_t count, const BlockRescale* rescale,
                      uint8_t* C, int64_t ldc) {
  if constexpr (ROWS > 1) {
    if (rows < ROWS) {
      dotRowsOf<ROWS - 1, BLOCKS>(rows, quads, A, lda, B, blockBytes, bias, saturatingBias, count, rescale, C, ldc);
      return;
    }
  }
  dotTile<ROWS, BLOCKS>(quads, A, lda, B, blockBytes, bias, saturatingBias, count, rescale, C, ldc);
}

void u8s8Gemm(int32_t M, int32_t N, int32_t quads, const uint8_t* A, int64_t lda, const int8_t* packedB,
              const int32_t* bias, const int32_t* saturatingBias, const ChannelRequantization& rq, uint8_t* C,
              int64_t ldc) {
  constexpr int32_t kTileChannels = kDotTileBlocks * kPackedGemmChannels;
  const int64_t blockBytes = int64_t{quads} * 4 * kPackedGemmChannels;
  for (int32_t first = 0; first < N; first += kTileChannels) {
    const int32_t count = N - first < kTileChannels ? N - first : kTileChannels;
    const PaddedChannels<kTileChannels> tile(bias, saturatingBias, rq, first, count);
    ChannelRequantization blockRq[kDotTileBlocks];
    BlockRescale rescale[kDotTileBlocks];
    for (int32_t b = 0; b < kDotTileBlocks; ++b) {
      blockRq[b] = tile.rescaling(rq, b * kPackedGemmChannels);
      rescale[b] = blockRescaleFor(blockRq[b]);
    }
    const int8_t* B = packedB + (first / kPackedGemmChannels) * blockBytes;
    for (int32_t i = 0; i < M; i += kDotTileRows) {
      const int32_t rows = M - i < kDotTileRows ? M - i : kDotTileRows;
      if (count > kPackedGemmChannels) {
        dotRowsOf<kDotTileRows, 2>(rows, quads, A + i * lda, lda, B, blockBytes, tile.bias, tile.saturatingBias, count,
                                   rescale, C + i * ldc + first, ldc);
      } else {
        dotRowsOf<kDotTileRows, 1>(rows, quads, A + i * lda, lda, B, blockBytes, tile.bias, tile.saturatingBias, count,
                                   rescale, C + i * ldc + first, ldc);
      }
    }
  }
}

constexpr auto kU8S8Gemm = &u8s8Gemm;
constexpr int kU8S8GemmTileRows = kDotTileRows;
#endif

#else
// ---------------------------------------------------------------------------
// u8 GEMM, portable: one row × one block of 16 channels at a time, the
// block's sums in a 16-lane integer vector the compiler keeps in registers
// (NEON, SSE2).
constexpr int kGemmTileRows = 4;

typedef int32_t Int32x16 __attribute__((vector_size(16 * sizeof(int32_t))));
typedef int16_t Int16x16 __attribute__((vector_size(16 * sizeof(int16_t))));

void u8Gemm(int32_t M, int32_t N, int32_t pairs, const int16_t* A, int64_t lda, const int16_t* packedB,
            const int32_t* bias, const int32_t* saturatingBias, const ChannelRequantization& rq, uint8_t* C,
            int64_t ldc) {
  const int64_t blockSize = int64_t{pairs} * 2 * kPackedGemmChannels;
  for (int32_t first = 0; first < N; first += kPackedGemmChannels) {
    const int32_t count = N - first < kPackedGemmChannels ? N - first : kPackedGemmChannels;
    const int16_t* B = packedB + (first / kPackedGemmChannels) * blockSize;
    for (int32_t i = 0; i < M; ++i) {
      const int16_t* a = A + i * lda;
      Int32x16 even{}, odd{};
      for (int32_t p = 0; p < pairs; ++p) {
        Int16x16 lo, hi;  // channels 0-7 and 8-15, each as (k even, k odd) pairs
        __builtin_memcpy(&lo, B + int64_t{p} * 32, sizeof lo);
        __builtin_memcpy(&hi, B + int64_t{p} * 32 + 16, sizeof hi);
        const Int32x16 w0 = __builtin_convertvector(
            __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), Int32x16);
        const Int32x16 w1 = __builtin_convertvector(
            __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), Int32x16);
        even += w0 * int32_t{a[2 * p]};
        odd += w1 * int32_t{a[2 * p + 1]};
      }
      int32_t sums[16];
      const Int32x16 total = even + odd;
      __builtin_memcpy(sums, &total, sizeof sums);
      uint8_t* c = C + i * ldc + first;
      for (int32_t j = 0; j < count; ++j) {
        // Unsigned: the int32 sum wraps as the accumulation does.
        const int32_t sum =
            static_cast<int32_t>(static_cast<uint32_t>(sums[j]) + static_cast<uint32_t>(bias[first + j]));
        c[j] =
            requantize(saturatingBias != nullptr ? addSaturated(sum, saturatingBias[first + j]) : sum, first + j, rq);
      }
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// Depthwise, uint8 data and int8 weights, channel multiplier 1: P output
// pixels with the same taps, a block of channels at a time in integer
// vectors (16 lanes where the variant has 512-bit vectors, else 8).
//
// A block's sums start from inputOffset × Σ weights over the taps, so that
// each tap adds x × w alone: Σ x × w + offset × Σ w equals Σ (x + offset) × w
// in int32 arithmetic, wrapping or not. Where no sum of the taps can
// overflow with the bias, the bias joins the start as well and the
// saturating add at the end is skipped.

typedef int32_t Int32x8 __attribute__((vector_size(8 * sizeof(int32_t))));
typedef uint8_t Uint8x8 __attribute__((vector_size(8)));
typedef int8_t Int8x8 __attribute__((vector_size(8)));

// The largest magnitude a sum of `taps` products reaches: |x + offset| is
// at most max(|offset|, |255 + offset|) and |w| at most 128.
inline int64_t depthwiseSumBound(int32_t taps, int32_t inputOffset) {
  const int64_t low = inputOffset < 0 ? -int64_t{inputOffset} : int64_t{inputOffset};
  const int64_t high = int64_t{inputOffset} + 255 < 0 ? -(int64_t{inputOffset} + 255) : int64_t{inputOffset} + 255;
  return int64_t{taps} * (low > high ? low : high) * 128;
}

// True when channels [first, first + count) of the bias, added to any sum
// within ±bound, stay in int32 (no saturation to apply).
inline bool biasFolds(const int32_t* bias, int32_t first, int32_t count, int64_t bound) {
  for (int32_t c = first; c < first + count; ++c) {
    if (bias[c] > INT32_MAX - bound || bias[c] < INT32_MIN + bound) return false;
  }
  return true;
}

// Through references: a 32-byte vector passed by value would change the
// calling convention on the narrower variants.
inline void widenInput(Int32x8& to, const uint8_t* p) {
#if defined(__AVX2__)
  // The generic conversion of an 8-byte vector goes byte by byte here.
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  __builtin_memcpy(&to, &v, sizeof to);
#else
  Uint8x8 v;
  __builtin_memcpy(&v, p, sizeof v);
  to = __builtin_convertvector(v, Int32x8);
#endif
}

inline void widenWeights(Int32x8& to, const int8_t* p) {
#if defined(__AVX2__)
  const __m256i v = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  __builtin_memcpy(&to, &v, sizeof to);
#else
  Int8x8 v;
  __builtin_memcpy(&v, p, sizeof v);
  to = __builtin_convertvector(v, Int32x8);
#endif
}

// One block of eight channels, set up once for all the pixels it is
// computed for: where its sums start, the bias still to add (saturating;
// null when folded or absent) and the rescaling.
struct DepthwiseBlock8 {
  static constexpr int32_t kLanes = 8;
  Int32x8 start;
  const int32_t* saturatingBias;
  const ChannelRequantization* rq;
  int32_t first;
#if defined(__AVX2__)
  bool vector;
  Rescale8 constants;
#endif
};

inline void depthwiseBlockFor(DepthwiseBlock8& block, const int64_t* tapFilter, int32_t taps, const int8_t* filter,
                              int32_t first, int32_t inputOffset, const int32_t* bias, int64_t bound,
                              const ChannelRequantization& rq) {
  Int32x8 weightSum = Int32x8{};
  for (int32_t t = 0; t < taps; ++t) {
    Int32x8 w;
    widenWeights(w, filter + tapFilter[t] + first);
    weightSum += w;
  }
  block.start = weightSum * inputOffset;
  block.saturatingBias = bias;
  if (bias != nullptr && biasFolds(bias, first, 8, bound)) {
    Int32x8 b;
    __builtin_memcpy(&b, bias + first, sizeof b);
    block.start += b;
    block.saturatingBias = nullptr;
  }
  block.rq = &rq;
  block.first = first;
#if defined(__AVX2__)
  block.vector = shiftsInVectorRange(rq, first, 8);
  // Set on both paths (zeros where the scalar path rescales, never read):
  // the compiler cannot tell that only vector blocks read them.
  if (block.vector) {
    block.constants = rescale8For(rq, first);
  } else {
    block.constants = Rescale8{};
  }
#endif
}

// Eight channels' sums to eight output bytes.
inline void storeDepthwise8(Int32x8& acc, const DepthwiseBlock8& block, uint8_t* out) {
  const int32_t first = block.first;
  const int32_t* bias = block.saturatingBias;
#if defined(__AVX2__)
  __m256i sums;
  __builtin_memcpy(&sums, &acc, sizeof sums);
  if (bias != nullptr) {
    sums = addSaturated8(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + first)));
  }
  if (block.vector) {
    const __m256i v = rescale8(sums, block.constants);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    return;
  }
  __builtin_memcpy(&acc, &sums, sizeof acc);
  for (int32_t j = 0; j < 8; ++j) out[j] = requantize(acc[j], first + j, *block.rq);
#else
  for (int32_t j = 0; j < 8; ++j) {
    const int32_t sum = bias != nullptr ? addSaturated(acc[j], bias[first + j]) : acc[j];
    out[j] = requantize(sum, first + j, *block.rq);
  }
#endif
}

// P pixels of one block of eight channels: the sums of each pixel are an
// independent chain, and each weight vector loaded serves all P.
template <int P>
inline void depthwisePixels(const uint8_t* origin, int64_t pixelStep, const int64_t* tapInput, const int64_t* tapFilter,
                            int32_t taps, const int8_t* filter, int32_t channels, const DepthwiseBlock8& block,
                            uint8_t* out) {
  const int32_t first = block.first;
  Int32x8 acc[P];
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) acc[p] = block.start;
  for (int32_t t = 0; t < taps; ++t) {
    Int32x8 w;
    widenWeights(w, filter + tapFilter[t] + first);
    const uint8_t* x = origin + tapInput[t] + first;
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
      Int32x8 value;
      widenInput(value, x + p * pixelStep);
      acc[p] += value * w;
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) storeDepthwise8(acc[p], block, out + int64_t{p} * channels + first);
}

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
// The same for blocks of sixteen channels in 512-bit vectors: a pixel's
// taps, bias and rescaling in half the instructions of two 8-lane blocks.
struct DepthwiseBlock16 {
  static constexpr int32_t kLanes = 16;
  __m512i start;
  const int32_t* saturatingBias;
  const ChannelRequantization* rq;
  int32_t first;
  bool vector;
  Rescale16 constants;
};

inline __m512i widenInput16(const uint8_t* p) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m512i widenWeights16(const int8_t* p) {
  return _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void depthwiseBlockFor(DepthwiseBlock16& block, const int64_t* tapFilter, int32_t taps, const int8_t* filter,
                              int32_t first, int32_t inputOffset, const int32_t* bias, int64_t bound,
                              const ChannelRequantization& rq) {
  __m512i weightSum = _mm512_setzero_si512();
  for (int32_t t = 0; t < taps; ++t)
    weightSum = _mm512_add_epi32(weightSum, widenWeights16(filter + tapFilter[t] + first));
  block.start = _mm512_mullo_epi32(weightSum, _mm512_set1_epi32(inputOffset));
  block.saturatingBias = bias;
  if (bias != nullptr && biasFolds(bias, first, 16, bound)) {
    block.start = _mm512_add_epi32(block.start, _mm512_loadu_si512(bias + first));
    block.saturatingBias = nullptr;
  }
  block.rq = &rq;
  block.first = first;
  block.vector = shiftsInVectorRange(rq, first, 16);
  // Set on both paths, as for the blocks of eight.
  if (block.vector) {
    block.constants =
        rescale16For(ChannelRequantization{rq.multipliers + first, rq.shifts + first, rq.zeroPoint, rq.low, rq.high});
  } else {
    block.constants = Rescale16{};
  }
}

inline void storeDepthwise16(__m512i sums, const DepthwiseBlock16& block, uint8_t* out) {
  const int32_t first = block.first;
  if (block.saturatingBias != nullptr) sums = addSaturated16(sums, _mm512_loadu_si512(block.saturatingBias + first));
  if (block.vector) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), rescale16(sums, block.constants));
    return;
  }
  int32_t lanes[16];
  _mm512_storeu_si512(lanes, sums);
  for (int32_t j = 0; j < 16; ++j) out[j] = requantize(lanes[j], first + j, *block.rq);
}

template <int P>
inline void depthwisePixels(const uint8_t* origin, int64_t pixelStep, const int64_t* tapInput, const int64_t* tapFilter,
                            int32_t taps, const int8_t* filter, int32_t channels, const DepthwiseBlock16& block,
                            uint8_t* out) {
  const int32_t first = block.first;
  __m512i acc[P];
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) acc[p] = block.start;
  for (int32_t t = 0; t < taps; ++t) {
    const __m512i w = widenWeights16(filter + tapFilter[t] + first);
    const uint8_t* x = origin + tapInput[t] + first;
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
      acc[p] = _mm512_add_epi32(acc[p], _mm512_mullo_epi32(widenInput16(x + p * pixelStep), w));
  }
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) storeDepthwise16(acc[p], block, out + int64_t{p} * channels + first);
}
#endif

// The channel blocks of Block's width from `first` on, each set up once
// for every pixel: four pixels at a time, then the last ones singly.
// Returns the first channel left over.
template <typename Block>
inline int32_t depthwiseBlocks(int32_t first, int32_t pixels, const uint8_t* origin, int64_t pixelStep,
                               const int64_t* tapInput, const int64_t* tapFilter, int32_t taps, const int8_t* filter,
                               int32_t channels, int32_t inputOffset, const int32_t* bias, int64_t bound,
                               const ChannelRequantization& rq, uint8_t* out) {
  for (; first + Block::kLanes <= channels; first += Block::kLanes) {
    Block block;
    depthwiseBlockFor(block, tapFilter, taps, filter, first, inputOffset, bias, bound, rq);
    int32_t p = 0;
    for (; p + 4 <= pixels; p += 4) {
      depthwisePixels<4>(origin + p * pixelStep, pixelStep, tapInput, tapFilter, taps, filter, channels, block,
                         out + int64_t{p} * channels);
    }
    for (; p < pixels; ++p) {
      depthwisePixels<1>(origin + p * pixelStep, pixelStep, tapInput, tapFilter, taps, filter, channels, block,
                         out + int64_t{p} * channels);
    }
  }
  return first;
}

// Channel blocks outermost, the widest first; channels short of a block
// go one by one.
void depthwiseU8Pixels(int32_t pixels, const uint8_t* origin, int64_t pixelStep, const int64_t* tapInput,
                       const int64_t* tapFilter, int32_t taps, const int8_t* filter, int32_t channels,
                       int32_t inputOffset, const int32_t* bias, const ChannelRequantization& rq, uint8_t* out) {
  const int64_t bound = depthwiseSumBound(taps, inputOffset);
  int32_t first = 0;
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
  first = depthwiseBlocks<DepthwiseBlock16>(first, pixels, origin, pixelStep, tapInput, tapFilter, taps, filter,
                                            channels, inputOffset, bias, bound, rq, out);
#endif
  first = depthwiseBlocks<DepthwiseBlock8>(first, pixels, origin, pixelStep, tapInput, tapFilter, taps, filter,
                                           channels, inputOffset, bias, bound, rq, out);
  for (; first < channels; ++first) {
    for (int32_t p = 0; p < pixels; ++p) {
      // Unsigned: the int32 sum wraps as the vector lanes' does.
      uint32_t acc = 0;
      for (int32_t t = 0; t < taps; ++t) {
        acc += static_cast<uint32_t>((int32_t{origin[p * pixelStep + tapInput[t] + first]} + inputOffset) *
                                     int32_t{filter[tapFilter[t] + first]});
      }
      const int32_t sum =
          bias != nullptr ? addSaturated(static_cast<int32_t>(acc), bias[first]) : static_cast<int32_t>(acc);
      out[int64_t{p} * channels + first] = requantize(sum, first, rq);
    }
  }
}

// ---------------------------------------------------------------------------
// Element-wise sum, difference and product of two uint8 tensors of one
// shape, and the conversions between uint8 and float of one tensor.

inline uint8_t clampToByte(int64_t v, int32_t low, int32_t high) {
  return static_cast<uint8_t>(v < low ? low : v > high ? high : v);
}

// SIGN 1 adds, −1 subtracts.
template <int SIGN>
inline uint8_t addU8Element(int32_t a, int32_t b, const U8AddParams& p) {
  const int32_t scaled1 = rescale((a + p.offset1) * (1 << p.leftShift), p.multiplier1, p.shift1);
  const int32_t scaled2 = rescale((b + p.offset2) * (1 << p.leftShift), p.multiplier2, p.shift2);
  const int32_t raw = SIGN > 0 ? scaled1 + scaled2 : scaled1 - scaled2;
  return clampToByte(int64_t{rescale(raw, p.outputMultiplier, p.outputShift)} + p.outputZeroPoint, p.low, p.high);
}

// The product wraps in int32 as the integer multiply of the scalar form
// does; the vector path takes only operands whose product fits.
inline uint8_t mulU8Element(int32_t a, int32_t b, const U8MulParams& p) {
  const uint32_t first = static_cast<uint32_t>(a) + static_cast<uint32_t>(p.offset1);
  const uint32_t second = static_cast<uint32_t>(b) + static_cast<uint32_t>(p.offset2);
  const auto product = static_cast<int32_t>(first * second);
  return clampToByte(int64_t{rescale(product, p.multiplier, p.shift)} + p.outputZeroPoint, p.low, p.high);
}

#if defined(__AVX2__)
inline bool shiftInVectorRange(int32_t shift) { return shift >= -31 && shift <= 30; }

// One multiplier and shift in all eight lanes of a rescaling whose result
// is clamped to [low, high] around zeroPoint.
inline Rescale8 uniformRescale8(int32_t multiplier, int32_t shift, int32_t zeroPoint, int32_t low, int32_t high) {
  int32_t multipliers[8], shifts[8];
  for (int j = 0; j < 8; ++j) multipliers[j] = multiplier, shifts[j] = shift;
  return rescale8For(ChannelRequantization{multipliers, shifts, zeroPoint, low, high}, 0);
}

inline __m256i widenBytes8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight int32 values in [0, 255] to eight bytes at out.
inline void storeBytes8(uint8_t* out, __m256i v) {
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
#endif

template <int SIGN>
void addSubtractU8(int64_t count, const uint8_t* a, const uint8_t* b, const U8AddParams& p, uint8_t* out) {
  int64_t i = 0;
#if defined(__AVX2__)
  if (shiftInVectorRange(p.shift1) && shiftInVectorRange(p.shift2) && shiftInVectorRange(p.outputShift) &&
      p.leftShift >= 0 && p.leftShift < 31) {
    // The inputs' rescalings saturate to int32 only (bounds at its ends).
    const Rescale8 first = uniformRescale8(p.multiplier1, p.shift1, 0, INT32_MIN, INT32_MAX);
    const Rescale8 second = uniformRescale8(p.multiplier2, p.shift2, 0, INT32_MIN, INT32_MAX);
    const Rescale8 output = uniformRescale8(p.outputMultiplier, p.outputShift, p.outputZeroPoint, p.low, p.high);
    const __m256i offset1 = _mm256_set1_epi32(p.offset1), offset2 = _mm256_set1_epi32(p.offset2);
    const __m128i leftShift = _mm_cvtsi32_si128(p.leftShift);
    for (; i + 8 <= count; i += 8) {
      const __m256i scaled1 =
          rescale8(_mm256_sll_epi32(_mm256_add_epi32(widenBytes8(a + i), offset1), leftShift), first);
      const __m256i scaled2 =
          rescale8(_mm256_sll_epi32(_mm256_add_epi32(widenBytes8(b + i), offset2), leftShift), second);
      const __m256i raw = SIGN > 0 ? _mm256_add_epi32(scaled1, scaled2) : _mm256_sub_epi32(scaled1, scaled2);
      storeBytes8(out + i, rescale8(raw, output));
    }
  }
#endif
  for (; i < count; ++i) out[i] = addU8Element<SIGN>(a[i], b[i], p);
}

void addU8(int64_t count, const uint8_t* a, const uint8_t* b, const U8AddParams& p, uint8_t* out) {
  addSubtractU8<1>(count, a, b, p, out);
}

void subtractU8(int64_t count, const uint8_t* a, const uint8_t* b, const U8AddParams& p, uint8_t* out) {
  addSubtractU8<-1>(count, a, b, p, out);
}

void mulU8(int64_t count, const uint8_t* a, const uint8_t* b, const U8MulParams& p, uint8_t* out) {
  int64_t i = 0;
#if defined(__AVX2__)
  // The largest magnitude an operand takes, byte plus offset: the lanes
  // multiply in int32 only when every product fits.
  auto reach = [](int32_t offset) {
    const int64_t low = offset < 0 ? -int64_t{offset} : offset;
    const int64_t high = int64_t{offset} + 255 < 0 ? -(int64_t{offset} + 255) : int64_t{offset} + 255;
    return low > high ? low : high;
  };
  if (shiftInVectorRange(p.shift) && reach(p.offset1) * reach(p.offset2) <= INT32_MAX) {
    const Rescale8 output = uniformRescale8(p.multiplier, p.shift, p.outputZeroPoint, p.low, p.high);
    const __m256i offset1 = _mm256_set1_epi32(p.offset1), offset2 = _mm256_set1_epi32(p.offset2);
    for (; i + 8 <= count; i += 8) {
      const __m256i product = _mm256_mullo_epi32(_mm256_add_epi32(widenBytes8(a + i), offset1),
                                                 _mm256_add_epi32(widenBytes8(b + i), offset2));
      storeBytes8(out + i, rescale8(product, output));
    }
  }
#endif
  for (; i < count; ++i) out[i] = mulU8Element(a[i], b[i], p);
}

// Float lanes of the conversions: one register of the variant.
typedef float FloatLanes __attribute__((vector_size(kFloatLanes * sizeof(float))));
typedef int32_t IntLanes __attribute__((vector_size(kFloatLanes * sizeof(int32_t))));
typedef uint8_t ByteLanes __attribute__((vector_size(kFloatLanes)));
// Half as many lanes, in double precision.
typedef double DoubleHalf __attribute__((vector_size(kFloatLanes / 2 * sizeof(double))));
typedef int32_t IntHalf __attribute__((vector_size(kFloatLanes / 2 * sizeof(int32_t))));
typedef float FloatHalf __attribute__((vector_size(kFloatLanes / 2 * sizeof(float))));

inline IntLanes widenByteLanes(const uint8_t* p) {
  ByteLanes bytes;
  __builtin_memcpy(&bytes, p, sizeof bytes);
  return __builtin_convertvector(bytes, IntLanes);
}

// Every lane x, sign of a zero kept.
template <typename V, typename T>
inline V splatLanes(T x) {
  V v;
  for (int i = 0; i < static_cast<int>(sizeof v / sizeof x); ++i) v[i] = x;
  return v;
}

// The scalar form: the quotient rounded half away from zero in double,
// saturated to int32 (NaN 0), plus the zero point in 64 bits, clamped.
inline uint8_t quantizeU8Element(float x, float scale, int32_t zeroPoint) {
  const double rounded = __builtin_round(static_cast<double>(x / scale));
  const int32_t steps = rounded != rounded         ? 0
                        : rounded >= 2147483647.0  ? INT32_MAX
                        : rounded <= -2147483648.0 ? INT32_MIN
                                                   : static_cast<int32_t>(rounded);
  return clampToByte(int64_t{steps} + zeroPoint, 0, 255);
}

void quantizeU8(int64_t count, const float* in, float scale, int32_t zeroPoint, uint8_t* out) {
  int64_t i = 0;
  // Quotients beyond [−zeroPoint − 1, 256 − zeroPoint] give 0 or 255 all
  // the same, so they are clamped there first: the rounding then works on
  // values int32 holds. Bounds of that size are exact floats.
  if (zeroPoint >= -(1 << 23) && zeroPoint <= (1 << 23)) {
    const FloatLanes divisor = splatLanes<FloatLanes>(scale);
    const FloatLanes lowest = splatLanes<FloatLanes>(static_cast<float>(-zeroPoint - 1));
    const FloatLanes highest = splatLanes<FloatLanes>(static_cast<float>(256 - zeroPoint));
    const IntLanes zero = splatLanes<IntLanes>(zeroPoint);
    for (; i + kFloatLanes <= count; i += kFloatLanes) {
      FloatLanes q;
      __builtin_memcpy(&q, in + i, sizeof q);
      q = q / divisor;
      q = q == q ? q : FloatLanes{};  // NaN counts no steps
      q = q < lowest ? lowest : q;
      q = highest < q ? highest : q;
      // Half away from zero: the truncation, then one step more where the
      // part cut off (exact in float) reaches a half.
      const IntLanes truncated = __builtin_convertvector(q, IntLanes);
      const FloatLanes cut = q - __builtin_convertvector(truncated, FloatLanes);
      const IntLanes steps = truncated - (cut >= 0.5f) + (cut <= -0.5f);
      IntLanes v = steps + zero;
      v = v < 0 ? IntLanes{} : v;
      v = v > 255 ? splatLanes<IntLanes>(255) : v;
      const ByteLanes bytes = __builtin_convertvector(v, ByteLanes);
      __builtin_memcpy(out + i, &bytes, sizeof bytes);
    }
  }
  for (; i < count; ++i) out[i] = quantizeU8Element(in[i], scale, zeroPoint);
}

void dequantizeU8(int64_t count, const uint8_t* in, int64_t offset, float scale, bool wide, float* out) {
  int64_t i = 0;
  if (offset >= INT32_MIN && offset <= INT32_MAX - 255) {
    const IntLanes shift = splatLanes<IntLanes>(static_cast<int32_t>(offset));
    if (wide) {
      // Half the lanes at a time in double: the sum is exact there, the
      // product rounds once in double, then once to float.
      const DoubleHalf scales = splatLanes<DoubleHalf>(static_cast<double>(scale));
      for (; i + kFloatLanes <= count; i += kFloatLanes) {
        const IntLanes values = widenByteLanes(in + i) + shift;
        IntHalf halves[2];
        __builtin_memcpy(halves, &values, sizeof values);
        FloatHalf results[2];
        for (int h = 0; h < 2; ++h) {
          results[h] = __builtin_convertvector(__builtin_convertvector(halves[h], DoubleHalf) * scales, FloatHalf);
        }
        __builtin_memcpy(out + i, results, sizeof results);
      }
    } else {
      const FloatLanes scales = splatLanes<FloatLanes>(scale);
      for (; i + kFloatLanes <= count; i += kFloatLanes) {
        const FloatLanes results = __builtin_convertvector(widenByteLanes(in + i) + shift, FloatLanes) * scales;
        __builtin_memcpy(out + i, &results, sizeof results);
      }
    }
  }
  for (; i < count; ++i) {
    const int64_t value = in[i] + offset;
    out[i] = wide ? static_cast<float>(static_cast<double>(value) * static_cast<double>(scale))
                  : static_cast<float>(value) * scale;
  }
}

// ---------------------------------------------------------------------------
// Pooling of uint8 pixels over a clipped window, the window walked rows
// outermost, then columns. kPoolBytes channels fill one register of 16-bit
// lanes; a maximum needs no widening and takes twice as many.

#if defined(__AVX512BW__)
constexpr int kPoolBytes = 32;
#elif defined(__AVX2__)
constexpr int kPoolBytes = 16;
#else
constexpr int kPoolBytes = 8;
#endif

// Vectors of channels per pass: enough independent sums in flight to keep
// the loads and adds busy.
constexpr int kPoolVecs = 4;

typedef uint8_t PoolBytes __attribute__((vector_size(kPoolBytes)));
typedef uint8_t MaxBytes __attribute__((vector_size(2 * kPoolBytes)));
typedef uint16_t PoolWords __attribute__((vector_size(2 * kPoolBytes)));
typedef uint32_t PoolLongs __attribute__((vector_size(4 * kPoolBytes)));
// Half of a pool vector's lanes: as words, and as 32-bit lanes in one register.
typedef uint16_t HalfWords __attribute__((vector_size(kPoolBytes)));
typedef uint32_t HalfLongs __attribute__((vector_size(2 * kPoolBytes)));

// Sums in 16-bit lanes hold 257 cells of 255; larger windows add in 32 bits.
constexpr int32_t kWordSumCells = 257;

// acc += the kPoolBytes bytes at p, each widened to a lane of acc. The
// generic conversions of bytes go lane by lane on x86: the widening and
// narrowing instructions are spelled out there.
inline void addBytes(PoolWords& acc, const uint8_t* p) {
#if defined(__AVX512BW__)
  const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
#elif defined(__AVX2__)
  const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#elif defined(__SSE2__)
  const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
#endif
#if defined(__SSE2__)
  PoolWords words;
  __builtin_memcpy(&words, &v, sizeof words);
  acc += words;
#else
  PoolBytes bytes;
  __builtin_memcpy(&bytes, p, sizeof bytes);
  acc += __builtin_convertvector(bytes, PoolWords);
#endif
}

inline void addBytes(PoolLongs& acc, const uint8_t* p) {
  PoolBytes bytes;
  __builtin_memcpy(&bytes, p, sizeof bytes);
  acc += __builtin_convertvector(bytes, PoolLongs);
}

// The two halves of a vector of sums, in 32-bit lanes.
inline void halvesOf(const PoolWords& sums, HalfLongs& low, HalfLongs& high) {
  HalfWords halves[2];
  __builtin_memcpy(halves, &sums, sizeof sums);
  low = __builtin_convertvector(halves[0], HalfLongs);
  high = __builtin_convertvector(halves[1], HalfLongs);
}

inline void halvesOf(const PoolLongs& sums, HalfLongs& low, HalfLongs& high) {
  __builtin_memcpy(&low, &sums, sizeof low);
  __builtin_memcpy(&high, reinterpret_cast<const char*>(&sums) + sizeof low, sizeof high);
}

// Stores two halves of lanes known to lie in [0, 255] as kPoolBytes bytes.
inline void storeBytes(const HalfLongs& low, const HalfLongs& high, uint8_t* out) {
#if defined(__AVX512BW__)
  __m512i a, b;
  __builtin_memcpy(&a, &low, sizeof a);
  __builtin_memcpy(&b, &high, sizeof b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(a));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm512_cvtepi32_epi8(b));
#elif defined(__AVX2__)
  __m256i a, b;
  __builtin_memcpy(&a, &low, sizeof a);
  __builtin_memcpy(&b, &high, sizeof b);
  // The packs work within 128-bit lanes: the permute puts the words back in order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
#elif defined(__SSE2__)
  __m128i a, b;
  __builtin_memcpy(&a, &low, sizeof a);
  __builtin_memcpy(&b, &high, sizeof b);
  const __m128i words = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
#else
  typedef uint8_t HalfBytes __attribute__((vector_size(kPoolBytes / 2)));
  const HalfBytes a = __builtin_convertvector(low, HalfBytes);
  const HalfBytes b = __builtin_convertvector(high, HalfBytes);
  __builtin_memcpy(out, &a, sizeof a);
  __builtin_memcpy(out + sizeof a, &b, sizeof b);
#endif
}

// The U8PoolAverage of sums, clamped.
inline HalfLongs averageOf(const HalfLongs& sums, const U8PoolAverage& p) {
  const uint32_t low = p.low;
  const uint32_t high = p.high;
  HalfLongs q = ((sums + p.bias) * p.divisor.multiplier) >> p.divisor.shift;
  q = q < low ? HalfLongs{} + low : q;
  return high < q ? HalfLongs{} + high : q;
}

template <int VECS, typename Acc>
inline void averageChannels(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                            const U8PoolAverage& p, uint8_t* out) {
  Acc acc[VECS] = {};
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* pixel = input + r * rowStride;
    for (int32_t c = 0; c < cols; ++c, pixel += pixelStride) {
#pragma GCC unroll 4
      for (int v = 0; v < VECS; ++v) addBytes(acc[v], pixel + v * kPoolBytes);
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < VECS; ++v) {
    HalfLongs low, high;
    halvesOf(acc[v], low, high);
    storeBytes(averageOf(low, p), averageOf(high, p), out + v * kPoolBytes);
  }
}

template <typename Acc>
inline void averagePixel(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                         int32_t channels, const U8PoolAverage& p, uint8_t* out) {
  int32_t first = 0;
  for (; first + kPoolVecs * kPoolBytes <= channels; first += kPoolVecs * kPoolBytes) {
    averageChannels<kPoolVecs, Acc>(input + first, rowStride, rows, cols, pixelStride, p, out + first);
  }
  for (; first + 2 * kPoolBytes <= channels; first += 2 * kPoolBytes) {
    averageChannels<2, Acc>(input + first, rowStride, rows, cols, pixelStride, p, out + first);
  }
  for (; first + kPoolBytes <= channels; first += kPoolBytes) {
    averageChannels<1, Acc>(input + first, rowStride, rows, cols, pixelStride, p, out + first);
  }
  for (; first < channels; ++first) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) sum += input[r * rowStride + int64_t{c} * pixelStride + first];
    }
    const uint32_t q = p.divisor.divide(sum + p.bias);
    out[first] = static_cast<uint8_t>(q < p.low ? p.low : q > p.high ? p.high : q);
  }
}

void averagePoolU8(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                   int32_t channels, int32_t pixels, int64_t pixelStep, const U8PoolAverage& p, uint8_t* out) {
  const bool words = int64_t{rows} * cols <= kWordSumCells;
  for (int32_t i = 0; i < pixels; ++i) {
    const uint8_t* window = input + i * pixelStep;
    uint8_t* result = out + int64_t{i} * pixelStride;
    if (words) {
      averagePixel<PoolWords>(window, rowStride, rows, cols, pixelStride, channels, p, result);
    } else {
      averagePixel<PoolLongs>(window, rowStride, rows, cols, pixelStride, channels, p, result);
    }
  }
}

template <int VECS>
inline void maxChannels(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                        uint8_t low, uint8_t high, uint8_t* out) {
  MaxBytes m[VECS] = {};
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* pixel = input + r * rowStride;
    for (int32_t c = 0; c < cols; ++c, pixel += pixelStride) {
#pragma GCC unroll 4
      for (int v = 0; v < VECS; ++v) {
        MaxBytes x;
        __builtin_memcpy(&x, pixel + v * sizeof x, sizeof x);
        m[v] = m[v] < x ? x : m[v];
      }
    }
  }
  const MaxBytes lowVector = MaxBytes{} + low;
  const MaxBytes highVector = MaxBytes{} + high;
#pragma GCC unroll 4
  for (int v = 0; v < VECS; ++v) {
    MaxBytes x = m[v] < lowVector ? lowVector : m[v];
    x = highVector < x ? highVector : x;
    __builtin_memcpy(out + v * sizeof x, &x, sizeof x);
  }
}

inline void maxPixel(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                     int32_t channels, uint8_t low, uint8_t high, uint8_t* out) {
  constexpr int32_t kBytes = sizeof(MaxBytes);
  int32_t first = 0;
  for (; first + kPoolVecs * kBytes <= channels; first += kPoolVecs * kBytes) {
    maxChannels<kPoolVecs>(input + first, rowStride, rows, cols, pixelStride, low, high, out + first);
  }
  for (; first + kBytes <= channels; first += kBytes) {
    maxChannels<1>(input + first, rowStride, rows, cols, pixelStride, low, high, out + first);
  }
  for (; first < channels; ++first) {
    uint8_t m = 0;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        const uint8_t x = input[r * rowStride + int64_t{c} * pixelStride + first];
        m = m < x ? x : m;
      }
    }
    m = m < low ? low : m;
    out[first] = high < m ? high : m;
  }
}

void maxPoolU8(const uint8_t* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
               int32_t channels, int32_t pixels, int64_t pixelStep, uint8_t low, uint8_t high, uint8_t* out) {
  for (int32_t i = 0; i < pixels; ++i) {
    maxPixel(input + i * pixelStep, rowStride, rows, cols, pixelStride, channels, low, high,
             out + int64_t{i} * pixelStride);
  }
}

#if !defined(__AVX512VNNI__)
constexpr decltype(QuantizedHotLoops::u8s8Gemm) kU8S8Gemm = nullptr;
constexpr int kU8S8GemmTileRows = 0;
#endif

}  // namespace

constexpr QuantizedHotLoops kQuantizedTable{KernelIsa::UME_QUANTIZED_LOOPS_ISA,
                                            UME_QUANTIZED_LOOPS_NAME,
                                            kGemmTileRows,
                                            &u8Gemm,
                                            kU8S8GemmTileRows,
                                            kU8S8Gemm,
                                            &depthwiseU8Pixels,
                                            &addU8,
                                            &subtractU8,
                                            &mulU8,
                                            &quantizeU8,
                                            &dequantizeU8,
                                            &averagePoolU8,
                                            &maxPoolU8};

}  // namespace tflite::ops::custom::UME_QUANTIZED_LOOPS_NAMESPACE

namespace tflite::ops::custom {

const QuantizedHotLoops& UME_QUANTIZED_LOOPS_GETTER() { return UME_QUANTIZED_LOOPS_NAMESPACE::kQuantizedTable; }

}  // namespace tflite::ops::custom
