#include "CPU/CpuCustomOp/QuantizedGemm.hpp"

#include <algorithm>

#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/FixedPointMultiply.hpp"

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
  for (int32_t k = 0; k < K; ++k) sum += (a[k] - za) * (b[k] - zb);
  return sum;
}

void block(const QuantizedGemmParams& p, int32_t m0, int32_t m1, int32_t n0, int32_t n1, int32_t K, const uint8_t* A,
           int32_t lda, const uint8_t* B, int32_t ldb, const int32_t* bias, uint8_t* C, int32_t ldc) {
  for (int32_t m = m0; m < m1; ++m) {
    const uint8_t* row = A + static_cast<int64_t>(m) * lda;
    for (int32_t n = n0; n < n1; ++n) {
      uint32_t acc = dotUint8(row, B + static_cast<int64_t>(n) * ldb, K, p.lhs_zero_point, p.rhs_zero_point);
      if (bias != nullptr) acc += static_cast<uint32_t>(bias[n]);
      const int32_t scaled =
          MultiplyByQuantizedMultiplier(static_cast<int32_t>(acc), p.output_multiplier, p.output_shift);
      const int64_t q = static_cast<int64_t>(p.output_zero_point) + scaled;
      C[static_cast<int64_t>(m) * ldc + n] = static_cast<uint8_t>(std::clamp<int64_t>(q, p.clamp_min, p.clamp_max));
    }
  }
}

}  // namespace

void gemmUint8(const QuantizedGemmParams& params, int32_t M, int32_t N, int32_t K, const uint8_t* A, int32_t lda,
               const uint8_t* B, int32_t ldb, const int32_t* bias, uint8_t* C, int32_t ldc) {
  if (M <= 0 || N <= 0) return;
  const int64_t work = static_cast<int64_t>(M) * N * std::max(K, 1);
  if (work < kSerialGemmWork) {
    block(params, 0, M, 0, N, K, A, lda, B, ldb, bias, C, ldc);
    return;
  }
  const int32_t rowBlocks = (M + kRowBlock - 1) / kRowBlock;
  const int32_t columnBlocks = (N + kColumnBlock - 1) / kColumnBlock;
  runParallel(rowBlocks * columnBlocks, [&](int32_t item) {
    const int32_t m0 = (item / columnBlocks) * kRowBlock;
    const int32_t n0 = (item % columnBlocks) * kColumnBlock;
    block(params, m0, std::min(M, m0 + kRowBlock), n0, std::min(N, n0 + kColumnBlock), K, A, lda, B, ldb, bias, C, ldc);
  });
}

GemmSplit gemmSplitOf(int64_t pixels, int32_t channels, int32_t tileRows) {
  constexpr int64_t kItemsPerWorker = 3;
  constexpr int64_t kMinPixelsPerItem = 24;
  const int64_t items = kItemsPerWorker * parallelWorkerCount();
  auto roundUp = [](int64_t v, int64_t m) { return (v + m - 1) / m * m; };
  GemmSplit split{};
  split.bandPixels = roundUp(std::max<int64_t>(kMinPixelsPerItem, (pixels + items - 1) / items), tileRows);
  split.bands = static_cast<int32_t>((pixels + split.bandPixels - 1) / split.bandPixels);
  const int64_t blocks = (channels + kPackedGemmChannels - 1) / kPackedGemmChannels;
  const int64_t groups = std::min<int64_t>(blocks, (items + split.bands - 1) / split.bands);
  split.groupChannels = static_cast<int32_t>((blocks + groups - 1) / groups * kPackedGemmChannels);
  split.groups = static_cast<int32_t>((channels + split.groupChannels - 1) / split.groupChannels);
  return split;
}

void packedGemmUint8(int32_t M, int32_t N, int32_t K, const uint8_t* A, const int16_t* packedB,
                     const int32_t* foldedBias, const ChannelRequantization& rq, int16_t* widened, uint8_t* C) {
  const int32_t pairs = (K + 1) / 2;
  const int64_t width = int64_t{pairs} * 2;
  runPackedGemmU8(M, N, pairs, packedB, foldedBias, rq, widened, C, N, [&](int64_t first, int64_t end) {
    for (int64_t r = first; r < end; ++r) {
      const uint8_t* in = A + r * K;
      int16_t* out = widened + r * width;
      for (int32_t k = 0; k < K; ++k) out[k] = in[k];
      // The packed weights are zero past K: any value adds nothing, zero
      // keeps the row defined.
      if (width != K) out[K] = 0;
    }
  });
}

}  // namespace tflite::ops::custom
