/*
 * Routes a single-precision product by its arguments. Row-major, untransposed A with alpha 1 and
 * beta 0 or 1 goes to the cache-blocked kernels, and so does the same with B transposed. Those
 * kernels run serially while M, N and K are all at most 256 and split by rows otherwise. Every
 * other combination runs sgemmGeneral's plain loop.
 */
#include "CPU/CpuCustomOp/Sgemm.hpp"

#include "CPU/CpuCustomOp/SgemmPaths.hpp"

namespace tflite::ops::custom {

namespace {

// Each of M, N and K must be at most this for the serial blocked kernel; one larger dimension
// sends the whole product to the row-parallel kernel.
constexpr int32_t kSerialLimit = 256;

// Any layout, transposition, alpha and beta; one accumulator per element.
void sgemmGeneral(int32_t layout, int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, float alpha,
                  const float* A, int32_t lda, const float* B, int32_t ldb, float beta, float* C, int32_t ldc) {
  const bool colMajor = layout == kSgemmColMajor;
  // Column-major storage of op(X) reads like row-major storage of op(X)^T.
  const bool aByColumn = (transA == kSgemmTrans) != colMajor;
  const bool bByColumn = (transB == kSgemmTrans) != colMajor;
  for (int32_t i = 0; i < M; ++i) {
    for (int32_t j = 0; j < N; ++j) {
      float& c = colMajor ? C[j * ldc + i] : C[i * ldc + j];
      // With beta 0, C is never read, so NaN or unset values already in C do not reach the result,
      // since 0 * NaN would be NaN.
      float acc = (beta == 0.0f) ? 0.0f : c * beta;
      // With alpha 0, only beta * C is stored and no element of A or B is read.
      if (alpha != 0.0f) {
        for (int32_t k = 0; k < K; ++k) {
          const float a = aByColumn ? A[k * lda + i] : A[i * lda + k];
          const float b = bByColumn ? B[j * ldb + k] : B[k * ldb + j];
          // Alpha scales each product before it is added. With alpha 1 each term is exactly a * b,
          // which is what lets the blocked paths give the same sums.
          acc = acc + b * (a * alpha);
        }
      }
      c = acc;
    }
  }
}

void blockedPath(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
                 int32_t ldc, bool accumulate, const float* bias, bool transposedB = false) {
  if (M <= kSerialLimit && N <= kSerialLimit && K <= kSerialLimit) {
    sgemmSerialBlocked(M, N, K, A, lda, B, ldb, C, ldc, accumulate, bias, transposedB);
  } else {
    sgemmRowParallel(M, N, K, A, lda, B, ldb, C, ldc, accumulate, bias, transposedB);
  }
}

}  // namespace

void sgemmBlocked(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
                  float beta, int32_t ldc) {
  // Any non-zero beta accumulates onto C as beta 1 would; it never scales C.
  blockedPath(M, N, K, A, lda, B, ldb, C, ldc, beta != 0.0f, nullptr);
}

void sgemmBlockedThenBias(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                          float* C, int32_t ldc, const float* bias) {
  // Bias goes only with accumulate false: C is overwritten, never added to.
  blockedPath(M, N, K, A, lda, B, ldb, C, ldc, false, bias);
}

void sgemm(int32_t layout, int32_t transA, int32_t transB, int32_t M, int32_t N, int32_t K, float alpha, const float* A,
           int32_t lda, const float* B, int32_t ldb, float beta, float* C, int32_t ldc) {
  // Alpha and beta are compared exactly; a value such as 0.5 falls through to the general loop.
  if (layout == kSgemmRowMajor && transA == kSgemmNoTrans && transB == kSgemmNoTrans && alpha == 1.0f &&
      (beta == 1.0f || beta == 0.0f)) {
    sgemmBlocked(M, N, K, A, lda, B, ldb, C, beta, ldc);
    return;
  }
  // A transposed B (a dense layer's weights, one row per output) takes the
  // blocked path too; with alpha 1 the plain loop's products are the same.
  if (layout == kSgemmRowMajor && transA == kSgemmNoTrans && transB == kSgemmTrans && alpha == 1.0f &&
      (beta == 1.0f || beta == 0.0f)) {
    // The last argument tells the blocked kernels that B is stored as its transpose, one row per
    // column of op(B).
    blockedPath(M, N, K, A, lda, B, ldb, C, ldc, beta != 0.0f, nullptr, true);
    return;
  }
  sgemmGeneral(layout, transA, transB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

}  // namespace tflite::ops::custom
