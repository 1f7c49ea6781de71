// The two execution paths behind sgemmBlocked, callable on their own so
// that they can be compared and measured on the same problem. Both compute
// row-major C = A * B (+ C when accumulate is set) with every element's
// products added in k order.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

// Both take an optional bias: bias[j] is added to every element of column
// j once its sum is complete, the value a separate pass adding the bias
// after the product gives. With transposedB, B is stored as its N x K
// transpose: B(k, j) at j * ldb + k.

// Register-tiled and cache-blocked, on the calling thread.
void sgemmSerialBlocked(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                        float* C, int32_t ldc, bool accumulate, const float* bias = nullptr, bool transposedB = false);

// Blocks of C (bands of whole rows, cut into column blocks when there are
// few rows), one work item each, on the backend's worker threads.
void sgemmRowParallel(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                      float* C, int32_t ldc, bool accumulate, const float* bias = nullptr, bool transposedB = false);

// One work item of the parallel path on the calling thread: C = A * B,
// then the bias, blocked as the parallel path blocks an item; for callers
// that cut the rows into items of their own.
void sgemmBand(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
               int32_t ldc, const float* bias);

}  // namespace tflite::ops::custom
