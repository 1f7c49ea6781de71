#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "CPU/CpuCustomOp/SgemmPaths.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"
#include "ClusterMgr/FakeProcessorPlatform.hpp"
#include "ClusterMgr/src/Cluster.hpp"

namespace {

using tflite::ops::custom::KernelIsa;
using tflite::ops::custom::kSgemmColMajor;
using tflite::ops::custom::kSgemmNoTrans;
using tflite::ops::custom::kSgemmRowMajor;
using tflite::ops::custom::kSgemmTrans;
using tflite::ops::custom::sgemm;

std::vector<float> randomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Plain loop over the addressing rules: products added in k order, each
// multiply-add rounded once when `fused` (the blocked path on a fused
// variant), else the product and the sum one by one.
void referenceGemm(int layout, int transA, int transB, int M, int N, int K, float alpha, const float* A, int lda,
                   const float* B, int ldb, float beta, float* C, int ldc, bool fused = false) {
  const bool colMajor = layout == kSgemmColMajor;
  const bool transposedA = transA == kSgemmTrans;
  const bool transposedB = transB == kSgemmTrans;
  for (int i = 0; i < M; ++i) {
    for (int j = 0; j < N; ++j) {
      float& c = colMajor ? C[j * ldc + i] : C[i * ldc + j];
      float acc = beta == 0.0f ? 0.0f : c * beta;
      for (int k = 0; alpha != 0.0f && k < K; ++k) {
        // op(A)(i, k) and op(B)(k, j) in the storage order of the layout.
        float a;
        float b;
        if (!colMajor) {
          a = transposedA ? A[k * lda + i] : A[i * lda + k];
          b = transposedB ? B[j * ldb + k] : B[k * ldb + j];
        } else {
          a = transposedA ? A[i * lda + k] : A[k * lda + i];
          b = transposedB ? B[k * ldb + j] : B[j * ldb + k];
        }
        acc = fused ? std::fma(b, a * alpha, acc) : acc + b * (a * alpha);
      }
      c = acc;
    }
  }
}

void expectSameBits(const std::vector<float>& actual, const std::vector<float>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0) << what;
}

TEST(Sgemm, EveryLayoutAndTransposeCodeMatchesThePlainLoop) {
  const int M = 7, N = 5, K = 9;
  const int ld = 12;  // every leading dimension larger than needed
  const int layouts[] = {kSgemmRowMajor, kSgemmColMajor, 0};
  const int transCodes[] = {kSgemmNoTrans, kSgemmTrans, 0};
  const float alphas[] = {1.0f, 0.5f, -2.0f, 0.0f};
  const float betas[] = {0.0f, 1.0f, 0.75f};
  const std::vector<float> A = randomFloats(ld * ld, 1);
  const std::vector<float> B = randomFloats(ld * ld, 2);
  const std::vector<float> C0 = randomFloats(ld * ld, 3);
  for (int layout : layouts) {
    for (int transA : transCodes) {
      for (int transB : transCodes) {
        for (float alpha : alphas) {
          for (float beta : betas) {
            std::vector<float> expected = C0;
            std::vector<float> actual = C0;
            // The combinations the blocked path takes round as the
            // selected variant does.
            const bool blocked = layout == kSgemmRowMajor && transA == kSgemmNoTrans &&
                                 (transB == kSgemmNoTrans || transB == kSgemmTrans) && alpha == 1.0f &&
                                 (beta == 0.0f || beta == 1.0f);
            referenceGemm(layout, transA, transB, M, N, K, alpha, A.data(), ld, B.data(), ld, beta, expected.data(), ld,
                          blocked && tflite::ops::custom::hotLoops().fused);
            sgemm(layout, transA, transB, M, N, K, alpha, A.data(), ld, B.data(), ld, beta, actual.data(), ld);
            SCOPED_TRACE(testing::Message() << layout << " " << transA << " " << transB << " " << alpha << " " << beta);
            expectSameBits(actual, expected, "sgemm");
          }
        }
      }
    }
  }
}

TEST(Sgemm, ColumnMajorWithBothTransposedReadsRowMajorStorage) {
  // A is 2 x 3 stored at i * lda + k, B 3 x 2 at k * ldb + j; C column-major.
  const float A[] = {1, 2, 3, 4, 5, 6};
  const float B[] = {1, 0, 0, 1, 1, 1};
  float C[4] = {};
  sgemm(kSgemmColMajor, kSgemmTrans, kSgemmTrans, 2, 2, 3, 1.0f, A, 3, B, 2, 0.0f, C, 2);
  const float expected[] = {4, 10, 5, 11};  // (i, j) at j * 2 + i
  for (int i = 0; i < 4; ++i) EXPECT_EQ(C[i], expected[i]) << i;
}

struct Shape {
  int M, N, K;
};

// Every hot-loop variant this processor has, each selected in turn; the
// detected one is selected again at the end.
std::vector<KernelIsa> supportedVariants() { return ume::test::supportedKernelIsas(); }
using DetectedVariantAfterwards = ume::test::DetectedKernelIsaAfterwards;

class SgemmPaths : public testing::TestWithParam<Shape> {};

// The serial blocked and the row-parallel path give the same bits, and both
// the plain loop's, whichever way the work is cut, on every variant.
TEST_P(SgemmPaths, BlockedAndRowParallelAreBitIdentical) {
  const Shape s = GetParam();
  const int lda = s.K + 3, ldb = s.N + 5, ldc = s.N + 1;
  const std::vector<float> A = randomFloats(static_cast<size_t>(s.M) * lda, 4);
  const std::vector<float> B = randomFloats(static_cast<size_t>(s.K) * ldb, 5);
  const std::vector<float> C0 = randomFloats(static_cast<size_t>(s.M) * ldc, 6);
  DetectedVariantAfterwards restore;
  for (KernelIsa isa : supportedVariants()) {
    ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
    const bool fused = tflite::ops::custom::hotLoops().fused;
    SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
    for (bool accumulate : {false, true}) {
      std::vector<float> expected = C0, blocked = C0, parallel = C0, dispatched = C0;
      referenceGemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, s.M, s.N, s.K, 1.0f, A.data(), lda, B.data(), ldb,
                    accumulate ? 1.0f : 0.0f, expected.data(), ldc, fused);
      tflite::ops::custom::sgemmSerialBlocked(s.M, s.N, s.K, A.data(), lda, B.data(), ldb, blocked.data(), ldc,
                                              accumulate);
      tflite::ops::custom::sgemmRowParallel(s.M, s.N, s.K, A.data(), lda, B.data(), ldb, parallel.data(), ldc,
                                            accumulate);
      sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, s.M, s.N, s.K, 1.0f, A.data(), lda, B.data(), ldb,
            accumulate ? 1.0f : 0.0f, dispatched.data(), ldc);
      SCOPED_TRACE(accumulate ? "beta 1" : "beta 0");
      expectSameBits(blocked, expected, "serial blocked");
      expectSameBits(parallel, expected, "row parallel");
      expectSameBits(dispatched, expected, "dispatch");
    }
  }
}

// A transposed B (stored N x K) goes through the blocked paths in panels:
// the same bits as the plain loop on every variant, serial and parallel,
// with the depth cut into blocks and a last panel narrower than the others.
TEST(Sgemm, TransposedBIsBlockedWithThePlainLoopsBits) {
  DetectedVariantAfterwards restore;
  for (const Shape s : {Shape{7, 13, 33}, Shape{64, 100, 300}, Shape{300, 37, 20}, Shape{64, 1030, 70}}) {
    SCOPED_TRACE(testing::Message() << s.M << "x" << s.N << "x" << s.K);
    const int lda = s.K + 1, ldb = s.K + 2, ldc = s.N + 3;
    const std::vector<float> A = randomFloats(static_cast<size_t>(s.M) * lda, 11);
    const std::vector<float> B = randomFloats(static_cast<size_t>(s.N) * ldb, 12);
    const std::vector<float> C0 = randomFloats(static_cast<size_t>(s.M) * ldc, 13);
    for (KernelIsa isa : supportedVariants()) {
      ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
      SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
      for (float beta : {0.0f, 1.0f}) {
        std::vector<float> expected = C0, actual = C0;
        referenceGemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmTrans, s.M, s.N, s.K, 1.0f, A.data(), lda, B.data(), ldb,
                      beta, expected.data(), ldc, tflite::ops::custom::hotLoops().fused);
        sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmTrans, s.M, s.N, s.K, 1.0f, A.data(), lda, B.data(), ldb, beta,
              actual.data(), ldc);
        expectSameBits(actual, expected, beta == 0.0f ? "beta 0" : "beta 1");
      }
    }
  }
}

// Rows gathered from runs scattered in memory give the bits of the band
// product over the same rows stored whole, with and without a bias, on
// every variant: row tails of every strip height, column tails narrower
// than a vector, and depths beyond the band's depth block.
TEST(Sgemm, GatheredRowsGiveTheBandProductsBits) {
  struct GatheredShape {
    int M, N, segments, length;
  };
  DetectedVariantAfterwards restore;
  for (const GatheredShape s :
       {GatheredShape{1, 1, 1, 1}, GatheredShape{13, 32, 3, 9}, GatheredShape{50, 37, 9, 5},
        GatheredShape{29, 70, 2, 150}, GatheredShape{8, 3, 4, 1}, GatheredShape{47, 128, 3, 48}}) {
    SCOPED_TRACE(testing::Message() << s.M << "x" << s.N << ", " << s.segments << " runs of " << s.length);
    const int K = s.segments * s.length;
    const int runCount = s.M * s.segments;
    // Run r of the pool holds (row, segment) order[r]: every pointer goes
    // somewhere else than where a stored row would put it.
    const std::vector<float> pool = randomFloats(static_cast<size_t>(runCount + 1) * s.length, 21);
    std::vector<int> order(static_cast<size_t>(runCount));
    for (int r = 0; r < runCount; ++r) order[static_cast<size_t>(r)] = (r * 7 + 3) % runCount;
    std::vector<const float*> rows(static_cast<size_t>(runCount));
    std::vector<float> A(static_cast<size_t>(s.M) * K);
    for (int r = 0; r < runCount; ++r) {
      const float* run = pool.data() + static_cast<size_t>(order[static_cast<size_t>(r)] + 1) * s.length;
      rows[static_cast<size_t>(r)] = run;
      std::memcpy(A.data() + static_cast<size_t>(r) * s.length, run, static_cast<size_t>(s.length) * sizeof(float));
    }
    const int ldb = s.N + 3, ldc = s.N + 2;
    const std::vector<float> B = randomFloats(static_cast<size_t>(K) * ldb, 22);
    const std::vector<float> bias = randomFloats(static_cast<size_t>(s.N), 23);
    for (KernelIsa isa : supportedVariants()) {
      ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
      SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
      for (const float* b : {static_cast<const float*>(nullptr), bias.data()}) {
        std::vector<float> expected(static_cast<size_t>(s.M) * ldc, -1.0f), actual = expected;
        tflite::ops::custom::sgemmBand(s.M, s.N, K, A.data(), K, B.data(), ldb, expected.data(), ldc, b);
        tflite::ops::custom::hotLoops().sgemmGathered(s.M, s.N, s.segments, s.length, rows.data(), B.data(), ldb,
                                                      actual.data(), ldc, b);
        expectSameBits(actual, expected, b == nullptr ? "no bias" : "bias");
      }
    }
  }
}

// A fused variant differs from the baseline by rounding only.
TEST(Sgemm, FusedVariantsStayWithinRoundingOfTheBaseline) {
  const Shape s{37, 70, 300};
  const std::vector<float> A = randomFloats(static_cast<size_t>(s.M) * s.K, 9);
  const std::vector<float> B = randomFloats(static_cast<size_t>(s.K) * s.N, 10);
  std::vector<float> baseline(static_cast<size_t>(s.M) * s.N);
  DetectedVariantAfterwards restore;
  ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(KernelIsa::kBaseline));
  tflite::ops::custom::sgemmRowParallel(s.M, s.N, s.K, A.data(), s.K, B.data(), s.N, baseline.data(), s.N, false);
  for (KernelIsa isa : supportedVariants()) {
    ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
    SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
    std::vector<float> C(baseline.size());
    tflite::ops::custom::sgemmRowParallel(s.M, s.N, s.K, A.data(), s.K, B.data(), s.N, C.data(), s.N, false);
    for (int i = 0; i < s.M; ++i) {
      for (int j = 0; j < s.N; ++j) {
        // Each of the K steps may round differently, by at most an ulp of
        // the running sum, which the sum of the products' magnitudes bounds.
        float magnitude = 0.0f;
        for (int k = 0; k < s.K; ++k) magnitude += std::fabs(A[i * s.K + k] * B[k * s.N + j]);
        const float bound = 2.0f * s.K * std::numeric_limits<float>::epsilon() * magnitude;
        ASSERT_NEAR(C[i * s.N + j], baseline[i * s.N + j], bound) << i << ", " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SgemmPaths,
                         testing::Values(Shape{1, 1, 1}, Shape{6, 8, 32}, Shape{7, 13, 33}, Shape{5, 3, 2},
                                         Shape{64, 64, 64}, Shape{33, 70, 100}, Shape{37, 29, 300},
                                         Shape{256, 256, 256}, Shape{257, 4, 4}, Shape{13, 70, 600},
                                         Shape{300, 9, 17}));

// The parallel path's bits depend neither on how many workers run it nor
// on the region: one worker, then all of them, region after region, on
// every variant.
TEST(Sgemm, RowParallelIsTheSameOnOneWorkerAndOnAllAcrossRegions) {
  using ume::cluster::ClusterMgr;
  DetectedVariantAfterwards restore;
  for (KernelIsa isa : supportedVariants()) {
    ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
    SCOPED_TRACE(tflite::ops::custom::hotLoops().name);
    for (const Shape s : {Shape{300, 37, 260}, Shape{49, 130, 300}, Shape{1000, 3, 2}}) {
      SCOPED_TRACE(testing::Message() << s.M << "x" << s.N << "x" << s.K);
      const std::vector<float> A = randomFloats(static_cast<size_t>(s.M) * s.K, 7);
      const std::vector<float> B = randomFloats(static_cast<size_t>(s.K) * s.N, 8);
      std::vector<float> expected(static_cast<size_t>(s.M) * s.N);
      referenceGemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, s.M, s.N, s.K, 1.0f, A.data(), s.K, B.data(), s.N,
                    0.0f, expected.data(), s.N, tflite::ops::custom::hotLoops().fused);
      auto run = [&] {
        std::vector<float> C(expected.size(), std::numeric_limits<float>::quiet_NaN());
        tflite::ops::custom::sgemmRowParallel(s.M, s.N, s.K, A.data(), s.K, B.data(), s.N, C.data(), s.N, false);
        return C;
      };
      {
        ume::cluster::testing::OneWorkerScope oneWorker;
        expectSameBits(run(), expected, "one worker");
        EXPECT_EQ(ClusterMgr::getThreadState()->workerCount(), 1u);
      }
      for (int region = 0; region < 3; ++region) expectSameBits(run(), expected, "all workers");
    }
  }
}

TEST(Sgemm, NothingIsWrittenForEmptyRowsOrColumns) {
  const float A[4] = {1, 2, 3, 4};
  float C[4] = {7, 7, 7, 7};
  sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, 0, 2, 2, 1.0f, A, 2, A, 2, 0.0f, C, 2);
  sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, 2, -1, 2, 1.0f, A, 2, A, 2, 0.0f, C, 2);
  sgemm(kSgemmColMajor, kSgemmNoTrans, kSgemmNoTrans, 2, 0, 2, 0.5f, A, 2, A, 2, 0.0f, C, 2);
  for (float c : C) EXPECT_EQ(c, 7.0f);
}

TEST(Sgemm, ZeroDepthClearsOrKeepsC) {
  for (int M : {3, 300}) {  // serial and row-parallel
    std::vector<float> C(static_cast<size_t>(M) * 2, 5.0f);
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, M, 2, 0, 1.0f, nullptr, 1, nullptr, 2, 1.0f, C.data(), 2);
    for (float c : C) EXPECT_EQ(c, 5.0f);
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, M, 2, 0, 1.0f, nullptr, 1, nullptr, 2, 0.0f, C.data(), 2);
    for (float c : C) EXPECT_EQ(c, 0.0f);
  }
  float C[2] = {5.0f, 5.0f};
  sgemm(kSgemmColMajor, kSgemmNoTrans, kSgemmNoTrans, 1, 2, 0, 2.0f, nullptr, 1, nullptr, 1, 0.0f, C, 1);
  EXPECT_EQ(C[0], 0.0f);
  EXPECT_EQ(C[1], 0.0f);
}

TEST(Sgemm, AlphaZeroScalesCWithoutReadingAOrB) {
  float C[4] = {1, 2, 3, 4};
  sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, 2, 2, 3, 0.0f, nullptr, 3, nullptr, 2, 0.5f, C, 2);
  EXPECT_EQ(C[0], 0.5f);
  EXPECT_EQ(C[3], 2.0f);
  sgemm(kSgemmRowMajor, kSgemmTrans, kSgemmNoTrans, 2, 2, 3, 0.0f, nullptr, 3, nullptr, 2, 0.0f, C, 2);
  for (float c : C) EXPECT_EQ(c, 0.0f);
}

TEST(Sgemm, BetaZeroOverwritesNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> A = randomFloats(4 * 4, 8);
  for (float alpha : {1.0f, 2.0f}) {  // fast path and plain loop
    std::vector<float> C(16, nan);
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, 4, 4, 4, alpha, A.data(), 4, A.data(), 4, 0.0f, C.data(), 4);
    for (float c : C) EXPECT_FALSE(std::isnan(c));
  }
}

}  // namespace
