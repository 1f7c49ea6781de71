// The 8-bit matrix product of the fully connected and matrix
// multiplication kernels: int32 accumulation of zero-point-corrected
// products, the bias, one fixed-point rescale and a clamp. The plain loop
// (gemmUint8) serves any operands; the packed product (PackedUint8Gemm, and
// the driver runPackedGemmU8 that the 8-bit convolution shares) runs the
// selected variant's block kernel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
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
  // One multiplier and shift per column (N of each) in place of the two
  // above, or null.
  const int32_t* column_multipliers = nullptr;
  const int32_t* column_shifts = nullptr;
};

// C(m, n) = clamp(output zero point + rescale(bias[n] + sum over k of
// (A(m, k) - lhs zero point) * (B(n, k) - rhs zero point))) with column n's
// single-rounding rescale (x * M + 2^(30 - s)) >> (31 - s). A holds M rows
// of K values (leading dimension lda), B holds N rows of K values (ldb):
// the layout of fully connected weights. bias may be null. Large products are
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

// Below this many multiply-accumulates an 8-bit product stays on the
// calling thread: handing it out costs more than it saves.
constexpr int64_t kSerialGemmWork = 1 << 18;

// The widening step of a product whose left-hand rows are ready as they
// lie: nothing to do, and no region of the workers to spend on it.
struct RowsAsTheyLie {
  void operator()(int64_t, int64_t) const {}
};

// Runs multiply(first, end, firstChannel, channels) over rows [0, rows) and
// channels [0, N), each band of rows prepared by widen(first, end) before
// it is multiplied: split over the workers as gemmSplitOf cuts it, or on
// the calling thread when the product (`depth` deep) is small. Every cell
// is computed once, by one call, whatever the cut.
template <typename Widen, typename Multiply>
void runGemmBands(int64_t rows, int32_t N, int64_t depth, int32_t tileRows, const Widen& widen,
                  const Multiply& multiply) {
  constexpr bool kWidens = !std::is_same_v<Widen, RowsAsTheyLie>;
  if (rows <= 0 || N <= 0) return;
  if (rows * N * std::max<int64_t>(depth, 1) < kSerialGemmWork) {
    widen(0, rows);
    multiply(0, rows, 0, N);
    return;
  }
  const GemmSplit split = gemmSplitOf(rows, N, tileRows);
  auto band = [&](int32_t i, int64_t* first, int64_t* end) {
    *first = int64_t{i} * split.bandPixels;
    *end = std::min(rows, *first + split.bandPixels);
  };
  if (split.groups == 1) {
    runParallel(split.bands, [&](int32_t i) {
      int64_t first, end;
      band(i, &first, &end);
      widen(first, end);
      multiply(first, end, 0, N);
    });
    return;
  }
  if constexpr (!kWidens) {
    // Nothing to prepare: straight to the products.
  } else if (split.bands == 1) {
    // One band: its rows are few, and widening them here saves a region.
    widen(0, rows);
  } else {
    runParallel(split.bands, [&](int32_t i) {
      int64_t first, end;
      band(i, &first, &end);
      widen(first, end);
    });
  }
  runParallel(split.bands * split.groups, [&](int32_t item) {
    int64_t first, end;
    band(item / split.groups, &first, &end);
    const int32_t firstChannel = item % split.groups * split.groupChannels;
    multiply(first, end, firstChannel, std::min(split.groupChannels, N - firstChannel));
  });
}

// The largest |v + offset| over the bytes v.
inline int64_t byteOffsetMagnitude(int64_t offset) { return std::max(offset < 0 ? -offset : offset, offset + 255); }

// The bias of a packed product as its block kernel takes it. Where no sum
// of `depth` products, each at most rowMagnitude × columnMagnitude, can
// take bias[c] out of int32, start[c] = bias[c] + rowOffset × columnSums[c]
// (wrapping as the int32 sums do) and saturating[c] = 0; elsewhere
// start[c] = rowOffset × columnSums[c] and saturating[c] = bias[c], which
// the kernel adds saturated once the sums are done. bias may be null.
// Returns whether any channel saturates (else the kernel needs no
// saturating bias).
bool splitPackedBias(int32_t N, const int32_t* bias, const int32_t* columnSums, int32_t rowOffset, int64_t depth,
                     int64_t rowMagnitude, int64_t columnMagnitude, int32_t* start, int32_t* saturating);

// C[r][c] for r < rows, c < N (rows ldc bytes apart): the packed block
// kernel over rows of int16 values (`pairs` × 2 a row) that widen(first,
// end) writes into `widened` for rows [first, end) before they are
// multiplied, times B packed by packU8GemmWeights; foldedBias,
// saturatingBias (may be null) and rq as u8Gemm takes them. Split over the
// workers as gemmSplitOf cuts it; small products stay on the calling
// thread. Each sum is exact whatever the cut.
template <typename Widen>
void runPackedGemmU8(int64_t rows, int32_t N, int32_t pairs, const int16_t* packedB, const int32_t* foldedBias,
                     const int32_t* saturatingBias, const ChannelRequantization& rq, int16_t* widened, uint8_t* C,
                     int64_t ldc, const Widen& widen) {
  const QuantizedHotLoops& loops = quantizedHotLoops();
  const int64_t width = int64_t{pairs} * 2;
  auto multiply = [&](int64_t first, int64_t end, int32_t firstChannel, int32_t channels) {
    loops.u8Gemm(
        static_cast<int32_t>(end - first), channels, pairs, widened + first * width, width,
        packedB + int64_t{firstChannel} * width, foldedBias + firstChannel,
        saturatingBias != nullptr ? saturatingBias + firstChannel : nullptr,
        ChannelRequantization{rq.multipliers + firstChannel, rq.shifts + firstChannel, rq.zeroPoint, rq.low, rq.high},
        C + first * ldc + firstChannel, ldc);
  };
  runGemmBands(rows, N, width, loops.gemmTileRows, widen, multiply);
}

// The same product of uint8 rows and int8 weights on the selected table's
// u8s8Gemm (which must be there): A holds the rows, `quads` × 4 bytes of
// each read from A + row × lda, after widen(first, end) has prepared rows
// [first, end) (it may do nothing when A is the input itself); B is packed
// by packU8S8GemmWeights.
template <typename Widen>
void runPackedGemmU8S8(int64_t rows, int32_t N, int32_t quads, const int8_t* packedB, const int32_t* foldedBias,
                       const int32_t* saturatingBias, const ChannelRequantization& rq, const uint8_t* A, int64_t lda,
                       uint8_t* C, int64_t ldc, const Widen& widen) {
  const QuantizedHotLoops& loops = quantizedHotLoops();
  const int64_t width = int64_t{quads} * 4;
  auto multiply = [&](int64_t first, int64_t end, int32_t firstChannel, int32_t channels) {
    loops.u8s8Gemm(
        static_cast<int32_t>(end - first), channels, quads, A + first * lda, lda,
        packedB + int64_t{firstChannel} * width, foldedBias + firstChannel,
        saturatingBias != nullptr ? saturatingBias + firstChannel : nullptr,
        ChannelRequantization{rq.multipliers + firstChannel, rq.shifts + firstChannel, rq.zeroPoint, rq.low, rq.high},
        C + first * ldc + firstChannel, ldc);
  };
  runGemmBands(rows, N, width, loops.u8s8GemmTileRows, widen, multiply);
}

// gemmUint8's product with a right-hand side of N rows of K values (the
// fully connected weights' layout) packed for the block kernel: the packed
// values, their per-column sums and the buffers a product needs, sized once
// (size) so that neither pack nor run allocates. Every result equals
// gemmUint8's (the sums wrapping as int32 does, the bias saturating): the
// lhs zero point enters through a bias folded with the column sums, the rhs
// zero point as the packing offset. It serves (serves) when every rhs value less its zero point fits
// the packed int16 values and the clamp lies within the output bytes.
class PackedUint8Gemm {
public:
  static bool serves(int32_t rhsZeroPoint, int32_t clampMin, int32_t clampMax);

  // For products of up to M rows of depth K into N columns, rescaled by
  // one multiplier and shift, or by one of each per column (N of each).
  void size(int32_t M, int32_t N, int32_t K, int32_t multiplier, int32_t shift);
  void size(int32_t M, int32_t N, int32_t K, const int32_t* multipliers, const int32_t* shifts);
  void release();
  int32_t rows() const { return m_rows; }

  void pack(const uint8_t* rhs, int32_t rhsZeroPoint);
  bool packed() const { return m_packed; }

  // C (M × N, M at most the sized rows) = the product of lhs (M rows of K)
  // and the packed rhs, plus bias (per column; may be null).
  void run(int32_t M, const uint8_t* lhs, int32_t lhsZeroPoint, const int32_t* bias, int32_t outputZeroPoint,
           int32_t clampMin, int32_t clampMax, uint8_t* C);

private:
  // Everything size makes but the rescale.
  void sizeBuffers(int32_t M, int32_t N, int32_t K);

  int32_t m_rows = 0, m_columns = 0, m_depth = 0;
  bool m_packed = false;
  std::vector<int16_t> m_packedRhs;
  std::vector<int32_t> m_columnSums;
  std::vector<int32_t> m_foldedBias;
  std::vector<int32_t> m_saturatingBias;
  int32_t m_rhsZeroPoint = 0;
  std::vector<int32_t> m_multipliers;
  std::vector<int32_t> m_shifts;
  std::vector<int16_t> m_widened;
};

}  // namespace tflite::ops::custom
