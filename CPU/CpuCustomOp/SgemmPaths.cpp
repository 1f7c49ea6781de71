#include "CPU/CpuCustomOp/SgemmPaths.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "CPU/CpuCustomOp/ParallelFor.hpp"

namespace tflite::ops::custom {

namespace {

// Four independent lanes. Each lane performs exactly the scalar operations
// (a product rounded to float, then a sum rounded to float), so vectorising
// across columns leaves every element's result unchanged. Works on any
// target: the compiler maps it to SSE, NEON or scalar code.
typedef float Vec4 __attribute__((vector_size(16)));
constexpr int kLanes = 4;

inline Vec4 load(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, Vec4 v) { std::memcpy(p, &v, sizeof v); }

// C[0..ROWS) x [0..VECS*4) (+)= A[0..ROWS) x [0..K) * B[0..K) x [0..VECS*4),
// accumulators held in registers across the whole k range.
template <int ROWS, int VECS>
void tile(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, int32_t K,
          bool accumulate) {
  Vec4 acc[ROWS][VECS];
  for (int r = 0; r < ROWS; ++r) {
    for (int v = 0; v < VECS; ++v) acc[r][v] = accumulate ? load(C + r * ldc + v * kLanes) : Vec4{};
  }
  for (int32_t k = 0; k < K; ++k) {
    Vec4 b[VECS];
    for (int v = 0; v < VECS; ++v) b[v] = load(B + k * ldb + v * kLanes);
    for (int r = 0; r < ROWS; ++r) {
      const float a = A[r * lda + k];
      for (int v = 0; v < VECS; ++v) acc[r][v] = acc[r][v] + b[v] * a;
    }
  }
  for (int r = 0; r < ROWS; ++r) {
    for (int v = 0; v < VECS; ++v) store(C + r * ldc + v * kLanes, acc[r][v]);
  }
}

// Any block shape, one element at a time (the last columns that do not
// fill a vector).
void tileScalar(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, int32_t rows,
                int32_t cols, int32_t K, bool accumulate) {
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      float acc = accumulate ? C[i * ldc + j] : 0.0f;
      for (int32_t k = 0; k < K; ++k) acc = acc + B[k * ldb + j] * A[i * lda + k];
      C[i * ldc + j] = acc;
    }
  }
}

// Tile height and width of the serial path: 6 x 8 keeps 12 accumulators,
// two B vectors and one A value in the 16 vector registers of SSE or NEON.
constexpr int kTileRows = 6;
constexpr int kTileVecs = 2;
constexpr int kTileCols = kTileVecs * kLanes;

// One horizontal strip of at most kTileRows rows over the given columns.
template <int ROWS>
void strip(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, int32_t N, int32_t K,
           bool accumulate) {
  int32_t j = 0;
  for (; j + kTileCols <= N; j += kTileCols) tile<ROWS, kTileVecs>(A, lda, B + j, ldb, C + j, ldc, K, accumulate);
  for (; j + kLanes <= N; j += kLanes) tile<ROWS, 1>(A, lda, B + j, ldb, C + j, ldc, K, accumulate);
  if (j < N) tileScalar(A, lda, B + j, ldb, C + j, ldc, ROWS, N - j, K, accumulate);
}

void stripOfRows(int32_t rows, const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc,
                 int32_t N, int32_t K, bool accumulate) {
  switch (rows) {
    case 1: strip<1>(A, lda, B, ldb, C, ldc, N, K, accumulate); break;
    case 2: strip<2>(A, lda, B, ldb, C, ldc, N, K, accumulate); break;
    case 3: strip<3>(A, lda, B, ldb, C, ldc, N, K, accumulate); break;
    case 4: strip<4>(A, lda, B, ldb, C, ldc, N, K, accumulate); break;
    case 5: strip<5>(A, lda, B, ldb, C, ldc, N, K, accumulate); break;
    default: strip<kTileRows>(A, lda, B, ldb, C, ldc, N, K, accumulate); break;
  }
}

// 32 x 32 x 32 cache blocks keep the touched parts of A, B and C small.
constexpr int32_t kBlock = 32;

void clearRows(int32_t M, int32_t N, float* C, int32_t ldc) {
  for (int32_t i = 0; i < M; ++i) std::fill(C + i * ldc, C + i * ldc + N, 0.0f);
}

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
                    int32_t ldb, float* C, int32_t ldc, bool accumulate) {
  if (M <= 0 || N <= 0) return;
  if (K <= 0) {
    if (!accumulate) clearRows(M, N, C, ldc);
    return;
  }
  for (int32_t i0 = 0; i0 < M; i0 += blocks.rows) {
    const int32_t mc = std::min(blocks.rows, M - i0);
    for (int32_t k0 = 0; k0 < K; k0 += blocks.depth) {
      const int32_t kc = std::min(blocks.depth, K - k0);
      const bool addToC = accumulate || k0 > 0;
      for (int32_t j0 = 0; j0 < N; j0 += blocks.cols) {
        const int32_t nc = std::min(blocks.cols, N - j0);
        for (int32_t i = i0; i < i0 + mc; i += kTileRows) {
          stripOfRows(std::min(kTileRows, i0 + mc - i), A + int64_t{i} * lda + k0, lda, B + int64_t{k0} * ldb + j0, ldb,
                      C + int64_t{i} * ldc + j0, ldc, nc, kc, addToC);
        }
      }
    }
  }
}

// A work item's cache blocks: deeper and wider than the serial path's,
// since an item spans the whole depth of large products: a 256 x 128 block
// of B (128 KB) stays in the second-level cache while 6-row strips of A
// pass over it.
constexpr Blocking kBandBlocking = {96, 256, 128};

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
  grid.rows = (M + grid.bands - 1) / grid.bands;
  grid.bands = (M + grid.rows - 1) / grid.rows;
  const int32_t blocks =
      static_cast<int32_t>(std::clamp<int64_t>(items / grid.bands, 1, (N + kTileCols - 1) / kTileCols));
  // Whole register tiles per block.
  grid.columns = ((N + blocks - 1) / blocks + kTileCols - 1) / kTileCols * kTileCols;
  grid.columnBlocks = (N + grid.columns - 1) / grid.columns;
  return grid;
}

}  // namespace

void sgemmSerialBlocked(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                        float* C, int32_t ldc, bool accumulate) {
  blockedProduct({kBlock, kBlock, kBlock}, M, N, K, A, lda, B, ldb, C, ldc, accumulate);
}

void sgemmRowParallel(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                      float* C, int32_t ldc, bool accumulate) {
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
    blockedProduct(kBandBlocking, rows, columns, K, A + int64_t{firstRow} * lda, lda, B + firstColumn, ldb,
                   C + int64_t{firstRow} * ldc + firstColumn, ldc, accumulate);
  });
}

}  // namespace tflite::ops::custom
