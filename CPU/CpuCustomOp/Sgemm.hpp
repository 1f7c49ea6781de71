// The backend's own single-precision matrix multiply,
// C = alpha * op(A) * op(B) + beta * C, with CBLAS argument order and codes.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

constexpr int32_t kSgemmRowMajor = 101;
constexpr int32_t kSgemmColMajor = 102;
constexpr int32_t kSgemmNoTrans = 111;
constexpr int32_t kSgemmTrans = 112;

// op(A) is M x K, op(B) K x N, C M x N, each addressed through its leading
// dimension. Row-major, untransposed, alpha 1 with beta 0 or 1 goes to
// sgemmBlocked, and so does the same with B transposed; anything else runs
// a plain loop on the calling thread. Every
// element of C sums its products in k order, so the result does not depend
// on the path or on the number of threads. C must not overlap A or B.
void sgemm(int32_t layout, int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, float alpha, const float* A,
           int32_t lda, const float* B, int32_t ldb, float beta, float* C, int32_t ldc);

// Row-major C = A * B (beta 0) or C = A * B + C (beta 1): cache-blocked on
// the calling thread while M, N and K are all at most 256, otherwise split
// by rows over the backend's worker threads.
void sgemmBlocked(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
                  float beta, int32_t ldc);

// Row-major C = A * B, then bias[j] added to every element of column j:
// the values of sgemmBlocked with beta 0 followed by a pass adding the
// bias, without that second pass over C. Serial or parallel as
// sgemmBlocked.
void sgemmBlockedThenBias(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                          float* C, int32_t ldc, const float* bias);

}  // namespace tflite::ops::custom
