/*
 * Multiplies uint8 matrices with zero points, adds an int32 bias per column, requantizes each sum
 * with a per-tensor or per-column multiplier and shift, and clamps it into uint8. gemmUint8 does
 * this directly, row m of A against row n of B, which holds K values per output column, in 4 × 64
 * output blocks spread over runParallel once the work reaches kSerialGemmWork. PackedUint8Gemm
 * keeps packed weights, column sums and per-column requantization: size allocates and clears them,
 * pack fills them, then run may be repeated on new left-hand rows.
 */
#include "CPU/CpuCustomOp/QuantizedGemm.hpp"

#include <algorithm>
#include <limits>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"
#include "common/SaturatingCast.hpp"

namespace tflite::ops::custom {

namespace {

constexpr int32_t kRowBlock = 4;
constexpr int32_t kColumnBlock = 64;

// The 32-bit two's-complement sum, in unsigned arithmetic so that any zero
// point and any depth wrap as 32-bit accumulators do instead of
// overflowing.
uint32_t dotUint8(const uint8_t* a, const uint8_t* b, int32_t K, int32_t zeroA, int32_t zeroB) {
  const auto za = static_cast<uint32_t>(zeroA);
  const auto zb = static_cast<uint32_t>(zeroB);
  uint32_t sum = 0;
  // Example: a = 200, zeroA = 128, b = 10, zeroB = 128 give 72 × (2^32 − 118), which wraps to
  // −8496 when read as int32.
  for (int32_t k = 0; k < K; ++k) sum += (a[k] - za) * (b[k] - zb);
  return sum;
}

void block(const QuantizedGemmParams& p, int32_t m0, int32_t m1, int32_t n0, int32_t n1, int32_t K, const uint8_t* A,
           int32_t lda, const uint8_t* B, int32_t ldb, const int32_t* bias, uint8_t* C, int32_t ldc) {
  for (int32_t m = m0; m < m1; ++m) {
    const uint8_t* row = A + static_cast<int64_t>(m) * lda;
    for (int32_t n = n0; n < n1; ++n) {
      const auto acc =
          static_cast<int32_t>(dotUint8(row, B + static_cast<int64_t>(n) * ldb, K, p.lhs_zero_point, p.rhs_zero_point));
      // The bias saturates: one near an end of the int32 range would wrap
      // the sum to the other end.
      const int32_t sum = bias != nullptr ? ume::saturatingAdd(acc, bias[n]) : acc;
      // Column multipliers, when given, replace the per-tensor pair, so column_shifts must then
      // hold an entry for every column too.
      const int32_t scaled = p.column_multipliers != nullptr
                                 ? MultiplyByQuantizedMultiplier(sum, p.column_multipliers[n], p.column_shifts[n])
                                 : MultiplyByQuantizedMultiplier(sum, p.output_multiplier, p.output_shift);
      const int64_t q = static_cast<int64_t>(p.output_zero_point) + scaled;
      C[static_cast<int64_t>(m) * ldc + n] = static_cast<uint8_t>(std::clamp<int64_t>(q, p.clamp_min, p.clamp_max));
    }
  }
}

}  // namespace

void gemmUint8(const QuantizedGemmParams& params, int32_t M, int32_t N, int32_t K, const uint8_t* A, int32_t lda,
               const uint8_t* B, int32_t ldb, const int32_t* bias, uint8_t* C, int32_t ldc) {
  if (M <= 0 || N <= 0) return;
  // K of 0 still counts as M × N work, since each output is still written from the bias alone.
  const int64_t work = static_cast<int64_t>(M) * N * std::max(K, 1);
  if (work < kSerialGemmWork) {
    block(params, 0, M, 0, N, K, A, lda, B, ldb, bias, C, ldc);
    return;
  }
  const int32_t rowBlocks = (M + kRowBlock - 1) / kRowBlock;
  const int32_t columnBlocks = (N + kColumnBlock - 1) / kColumnBlock;
  runParallel(rowBlocks * columnBlocks, [&](int32_t item) {
    // Example: M = 10, N = 100 gives 3 row blocks and 2 column blocks; item 5 covers rows 8–10 and
    // columns 64–100. Blocks write disjoint cells of C.
    const int32_t m0 = (item / columnBlocks) * kRowBlock;
    const int32_t n0 = (item % columnBlocks) * kColumnBlock;
    block(params, m0, std::min(M, m0 + kRowBlock), n0, std::min(N, n0 + kColumnBlock), K, A, lda, B, ldb, bias, C, ldc);
  });
}

bool splitPackedBias(int32_t N, const int32_t* bias, const int32_t* columnSums, int32_t rowOffset, int64_t depth,
                     int64_t rowMagnitude, int64_t columnMagnitude, int32_t* start, int32_t* saturating) {
  // The sums' bound, or INT32_MAX + 1 where they may reach past int32 (no
  // bias joins their start then).
  constexpr int64_t kBeyond = int64_t{INT32_MAX} + 1;
  const int64_t product = std::min(rowMagnitude, kBeyond) * std::min(columnMagnitude, kBeyond);
  const int64_t bound = product != 0 && depth > kBeyond / product ? kBeyond : std::min(depth * product, kBeyond);
  bool anySaturates = false;
  for (int32_t c = 0; c < N; ++c) {
    const uint32_t offsetShare = static_cast<uint32_t>(rowOffset) * static_cast<uint32_t>(columnSums[c]);
    const int32_t b = bias != nullptr ? bias[c] : 0;
    // A bias joins only when adding any sum within ±bound keeps it in int32; depth 16 with
    // magnitudes 255 and 128 gives bound 522240, so 2000000000 joins and 2147000000 is kept in
    // saturating.
    const bool joins = b <= INT32_MAX - bound && b >= INT32_MIN + bound;
    start[c] = static_cast<int32_t>(offsetShare + (joins ? static_cast<uint32_t>(b) : 0u));
    saturating[c] = joins ? 0 : b;
    anySaturates = anySaturates || !joins;
  }
  return anySaturates;
}

GemmSplit gemmSplitOf(int64_t pixels, int32_t channels, int32_t tileRows) {
  constexpr int64_t kItemsPerWorker = 3;
  constexpr int64_t kMinPixelsPerItem = 24;
  const int64_t items = kItemsPerWorker * parallelWorkerCount();
  auto roundUp = [](int64_t v, int64_t m) { return (v + m - 1) / m * m; };
  GemmSplit split{};
  // Example: 4 workers give 12 items; 100 pixels with tileRows 4 give max(24, 9) = 24 pixels per
  // band and 5 bands.
  split.bandPixels = roundUp(std::max<int64_t>(kMinPixelsPerItem, (pixels + items - 1) / items), tileRows);
  split.bands = static_cast<int32_t>((pixels + split.bandPixels - 1) / split.bandPixels);
  const int64_t blocks = (channels + kPackedGemmChannels - 1) / kPackedGemmChannels;
  // Channel groups fill the items the bands leave, in whole kPackedGemmChannels blocks: 10 blocks
  // with 5 bands give min(10, 3) = 3 groups of 4 blocks.
  const int64_t groups = std::min<int64_t>(blocks, (items + split.bands - 1) / split.bands);
  split.groupChannels = static_cast<int32_t>((blocks + groups - 1) / groups * kPackedGemmChannels);
  split.groups = static_cast<int32_t>((channels + split.groupChannels - 1) / split.groupChannels);
  return split;
}

bool PackedUint8Gemm::serves(int32_t rhsZeroPoint, int32_t clampMin, int32_t clampMax) {
  // 0 − zero point and 255 − zero point within int16.
  const bool valuesFit = rhsZeroPoint <= -int32_t{std::numeric_limits<int16_t>::min()} &&
                         rhsZeroPoint >= 255 - int32_t{std::numeric_limits<int16_t>::max()};
  return valuesFit && clampMin >= 0 && clampMin <= clampMax && clampMax <= 255;
}

void PackedUint8Gemm::size(int32_t M, int32_t N, int32_t K, int32_t multiplier, int32_t shift) {
  sizeBuffers(M, N, K);
  // The single pair is repeated across all N columns so run always reads per-column arrays.
  m_multipliers.assign(static_cast<size_t>(N), multiplier);
  m_shifts.assign(static_cast<size_t>(N), shift);
}

void PackedUint8Gemm::size(int32_t M, int32_t N, int32_t K, const int32_t* multipliers, const int32_t* shifts) {
  sizeBuffers(M, N, K);
  m_multipliers.assign(multipliers, multipliers + N);
  m_shifts.assign(shifts, shifts + N);
}

void PackedUint8Gemm::sizeBuffers(int32_t M, int32_t N, int32_t K) {
  m_rows = M;
  m_columns = N;
  m_depth = K;
  // Resizing clears the packed flag, so pack must follow every size before run.
  m_packed = false;
  // Depth is consumed in pairs: K = 7 gives 4 pairs and widened rows 8 wide, the last slot zero.
  const int32_t pairs = (K + 1) / 2;
  m_packedRhs.assign(static_cast<size_t>(packedU8GemmSize(N, pairs)), 0);
  m_columnSums.assign(static_cast<size_t>(N), 0);
  m_foldedBias.assign(static_cast<size_t>(N), 0);
  m_saturatingBias.assign(static_cast<size_t>(N), 0);
  m_widened.assign(static_cast<size_t>(M) * static_cast<size_t>(pairs) * 2, 0);
}

void PackedUint8Gemm::release() { *this = PackedUint8Gemm{}; }

void PackedUint8Gemm::pack(const uint8_t* rhs, int32_t rhsZeroPoint) {
  // The weights are offset by the negated zero point as they are packed, and their per-column sums
  // are written for run's bias folding.
  packU8GemmWeights(rhs, m_depth, m_depth, m_columns, -rhsZeroPoint, m_packedRhs.data(), m_columnSums.data());
  m_rhsZeroPoint = rhsZeroPoint;
  m_packed = true;
}

void PackedUint8Gemm::run(int32_t M, const uint8_t* lhs, int32_t lhsZeroPoint, const int32_t* bias,
                          int32_t outputZeroPoint, int32_t clampMin, int32_t clampMax, uint8_t* C) {
  const int32_t K = m_depth;
  const int32_t pairs = (K + 1) / 2;
  const int64_t width = int64_t{pairs} * 2;
  // bias − lhs zero point × column sum; the lhs offset wraps as the int32
  // sums do.
  const auto lhsOffset = static_cast<int32_t>(0u - static_cast<uint32_t>(lhsZeroPoint));
  const bool saturates =
      splitPackedBias(m_columns, bias, m_columnSums.data(), lhsOffset, K, byteOffsetMagnitude(-int64_t{lhsZeroPoint}),
                      byteOffsetMagnitude(-int64_t{m_rhsZeroPoint}), m_foldedBias.data(), m_saturatingBias.data());
  const ChannelRequantization rq{m_multipliers.data(), m_shifts.data(), outputZeroPoint, clampMin, clampMax};
  int16_t* widened = m_widened.data();
  // The saturating biases are passed only when some column could not fold its bias; M must not
  // exceed the rows given to size, which sized widened.
  runPackedGemmU8(M, m_columns, pairs, m_packedRhs.data(), m_foldedBias.data(),
                  saturates ? m_saturatingBias.data() : nullptr, rq, widened, C, m_columns,
                  [&](int64_t first, int64_t end) {
                    for (int64_t r = first; r < end; ++r) {
                      const uint8_t* in = lhs + r * K;
                      int16_t* out = widened + r * width;
                      for (int32_t k = 0; k < K; ++k) out[k] = in[k];
                      // The packed values are zero past K: any value adds
                      // nothing, zero keeps the row defined.
                      if (width != K) out[K] = 0;
                    }
                  });
}

}  // namespace tflite::ops::custom
