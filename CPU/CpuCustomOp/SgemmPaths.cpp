#include "CPU/CpuCustomOp/SgemmPaths.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"

namespace tflite::ops::custom {

namespace {

// 32 x 32 x 32 cache blocks keep the touched parts of A, B and C small.
constexpr int32_t kBlock = 32;

// Zeros, or the bias (0 + bias[j]), into M rows of N.
void clearRows(int32_t M, int32_t N, float* C, int32_t ldc, const float* bias) {
  for (int32_t i = 0; i < M; ++i) {
    if (bias == nullptr) {
      std::fill(C + i * ldc, C + i * ldc + N, 0.0f);
    } else {
      for (int32_t j = 0; j < N; ++j) C[i * ldc + j] = 0.0f + bias[j];
    }
  }
}

// A transposed B is copied into panels of this many columns (a multiple of
// every variant's tile width), on the stack, one depth block deep.
constexpr int32_t kPanelCols = 32;
constexpr int32_t kMaxPanelDepth = 256;

// Cache-block sizes: rows, depth and columns of C and A, B touched at once.
struct Blocking {
  int32_t rows;
  int32_t depth;
  int32_t cols;
};

// Row blocks outermost, then depth blocks in ascending order (each element
// continues its sum from the value the previous block stored, which float
// stores keep exactly), then column blocks: whatever the block sizes, every
// element adds its products in k order.
void blockedProduct(Blocking blocks, int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B,
                    int32_t ldb, float* C, int32_t ldc, bool accumulate, const float* bias, bool transposedB) {
  if (M <= 0 || N <= 0) return;
  if (K <= 0) {
    if (!accumulate) {
      clearRows(M, N, C, ldc, bias);
    } else if (bias != nullptr) {
      for (int32_t i = 0; i < M; ++i) {
        for (int32_t j = 0; j < N; ++j) C[i * ldc + j] += bias[j];
      }
    }
    return;
  }
  const auto block = hotLoops().sgemmBlock;
  for (int32_t i0 = 0; i0 < M; i0 += blocks.rows) {
    const int32_t mc = std::min(blocks.rows, M - i0);
    for (int32_t k0 = 0; k0 < K; k0 += blocks.depth) {
      const int32_t kc = std::min(blocks.depth, K - k0);
      const bool addToC = accumulate || k0 > 0;
      const bool lastDepth = k0 + kc == K;
      for (int32_t j0 = 0; j0 < N; j0 += blocks.cols) {
        const int32_t nc = std::min(blocks.cols, N - j0);
        const float* a = A + int64_t{i0} * lda + k0;
        float* c = C + int64_t{i0} * ldc + j0;
        if (!transposedB) {
          block(mc, nc, kc, a, lda, B + int64_t{k0} * ldb + j0, ldb, c, ldc, addToC,
                lastDepth && bias != nullptr ? bias + j0 : nullptr);
          continue;
        }
        // B is stored as its transpose (column j of B is row j): each
        // panel of columns is copied k-major first, as the tiles read it.
        for (int32_t p0 = 0; p0 < nc; p0 += kPanelCols) {
          const int32_t width = std::min(kPanelCols, nc - p0);
          alignas(64) float panel[kMaxPanelDepth * kPanelCols];
          for (int32_t j = 0; j < width; ++j) {
            const float* column = B + int64_t{j0 + p0 + j} * ldb + k0;
            for (int32_t k = 0; k < kc; ++k) panel[k * kPanelCols + j] = column[k];
          }
          block(mc, width, kc, a, lda, panel, kPanelCols, c + p0, ldc, addToC,
                lastDepth && bias != nullptr ? bias + j0 + p0 : nullptr);
        }
      }
    }
  }
}

// A work item's cache blocks: deeper and wider than the serial path's,
// since an item spans the whole depth of large products: a 256 x 128 block
// of B (128 KB) stays in the second-level cache while register-tile strips
// of A pass over it.
constexpr Blocking kBandBlocking = {96, kMaxPanelDepth, 128};
static_assert(kBandBlocking.depth <= kMaxPanelDepth && kBlock <= kMaxPanelDepth, "a panel holds a depth block");

// How the parallel path cuts C: `bands` bands of `rows` whole rows, each
// cut into `columnBlocks` blocks of `columns` columns; one work item per
// block, numbered band by band.
struct ItemGrid {
  int32_t rows;
  int32_t bands;
  int32_t columns;
  int32_t columnBlocks;
};

// Up to three items per worker (a worker slowed down elsewhere leaves its
// share to the others), each as square as the product allows: a square
// block reads the least of A and B for the sums it computes.
ItemGrid itemGrid(int32_t M, int32_t N, int32_t workers) {
  const int64_t items = int64_t{std::max<int32_t>(1, workers)} * 3;
  const double side = std::sqrt(static_cast<double>(M) * N / static_cast<double>(items));
  ItemGrid grid{};
  grid.bands =
      static_cast<int32_t>(std::clamp<int64_t>(std::llround(M / std::max(1.0, side)), 1, std::min<int64_t>(M, items)));
  // Whole register-tile strips per band where the rows allow: a band's
  // last strip of one or two rows runs at a fraction of a full one's speed.
  const int32_t tileRows = hotLoops().sgemmTileRows;
  grid.rows = (M + grid.bands - 1) / grid.bands;
  if (grid.rows > tileRows) grid.rows = (grid.rows + tileRows - 1) / tileRows * tileRows;
  grid.bands = (M + grid.rows - 1) / grid.rows;
  // Whole register tiles per block.
  const int32_t tileCols = hotLoops().sgemmTileColumns;
  const int32_t blocks =
      static_cast<int32_t>(std::clamp<int64_t>(items / grid.bands, 1, (N + tileCols - 1) / tileCols));
  grid.columns = ((N + blocks - 1) / blocks + tileCols - 1) / tileCols * tileCols;
  grid.columnBlocks = (N + grid.columns - 1) / grid.columns;
  return grid;
}

}  // namespace

void sgemmSerialBlocked(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                        float* C, int32_t ldc, bool accumulate, const float* bias, bool transposedB) {
  blockedProduct({kBlock, kBlock, kBlock}, M, N, K, A, lda, B, ldb, C, ldc, accumulate, bias, transposedB);
}

void sgemmBand(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
               int32_t ldc, const float* bias) {
  blockedProduct(kBandBlocking, M, N, K, A, lda, B, ldb, C, ldc, false, bias, false);
}

void sgemmRowParallel(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                      float* C, int32_t ldc, bool accumulate, const float* bias, bool transposedB) {
  if (M <= 0 || N <= 0) return;
  // Each item is a block of C computed like the serial path: every element
  // still sums its products in k order from 0 (or from C), so the cut never
  // changes a result.
  const ItemGrid grid = itemGrid(M, N, parallelWorkerCount());
  runParallel(grid.bands * grid.columnBlocks, [&](int32_t item) {
    const int32_t firstRow = item / grid.columnBlocks * grid.rows;
    const int32_t firstColumn = item % grid.columnBlocks * grid.columns;
    const int32_t rows = std::min(grid.rows, M - firstRow);
    const int32_t columns = std::min(grid.columns, N - firstColumn);
    blockedProduct(kBandBlocking, rows, columns, K, A + int64_t{firstRow} * lda, lda,
                   transposedB ? B + int64_t{firstColumn} * ldb : B + firstColumn, ldb,
                   C + int64_t{firstRow} * ldc + firstColumn, ldc, accumulate,
                   bias != nullptr ? bias + firstColumn : nullptr, transposedB);
  });
}

}  // namespace tflite::ops::custom
