// sgemm on convolution-shaped problems (M output pixels, N output channels,
// K = filter taps x input channels), beside Eigen's GEMM in the same run.
// "serial" is the register-tiled, cache-blocked path on one thread; "rows"
// is the row-parallel path on the backend's worker threads; Eigen runs its
// matrix product on one thread and its tensor contraction on all cores.
#include <benchmark/benchmark.h>

#define EIGEN_USE_THREADS
#include <Eigen/Core>
#include <unsupported/Eigen/CXX11/Tensor>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "CPU/CpuCustomOp/SgemmPaths.hpp"

namespace {

struct Problem {
  int M, N, K;
  std::vector<float> A, B, C;

  // Each buffer is row-major: A is M×K, B is K×N and C is M×N. The fixed seed gives every
  // benchmark the same operands for a given shape. C keeps the vector's zero fill and is only ever
  // written.
  Problem(int m, int n, int k) : M(m), N(n), K(k), A(size_t(m) * k), B(size_t(k) * n), C(size_t(m) * n) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : A) v = dist(rng);
    for (float& v : B) v = dist(rng);
  }
};

// range(0), range(1) and range(2) are M, N and K, in the order the shape lists pass them.
Problem problemOf(const benchmark::State& state) {
  return Problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}

// Each of the M·N outputs takes K multiply-adds, which is two flops each. For 3136×64×576 that is
// 2·3136·64·576 = 231,211,008 flops per iteration. kIsIterationInvariantRate multiplies this by
// the iteration count and divides by the elapsed time, giving flops per second.
void setFlops(benchmark::State& state, const Problem& p) {
  state.counters["FLOPS"] = benchmark::Counter(2.0 * p.M * p.N * p.K, benchmark::Counter::kIsIterationInvariantRate,
                                               benchmark::Counter::kIs1000);
}

void BM_SgemmSerialBlocked(benchmark::State& state) {
  Problem p = problemOf(state);
  for (auto _ : state) {
    tflite::ops::custom::sgemmSerialBlocked(p.M, p.N, p.K, p.A.data(), p.K, p.B.data(), p.N, p.C.data(), p.N, false);
    // DoNotOptimize keeps the compiler from discarding a product that is never read.
    benchmark::DoNotOptimize(p.C.data());
  }
  setFlops(state, p);
}

void BM_SgemmRowParallel(benchmark::State& state) {
  Problem p = problemOf(state);
  for (auto _ : state) {
    tflite::ops::custom::sgemmRowParallel(p.M, p.N, p.K, p.A.data(), p.K, p.B.data(), p.N, p.C.data(), p.N, false);
    benchmark::DoNotOptimize(p.C.data());
  }
  setFlops(state, p);
}

// Through the public entry: serial blocked up to 256, row-parallel above.
void BM_Sgemm(benchmark::State& state) {
  Problem p = problemOf(state);
  using namespace tflite::ops::custom;
  for (auto _ : state) {
    // Alpha 1 and beta 0 make C = A·B, so this row does the same work as the direct paths.
    sgemm(kSgemmRowMajor, kSgemmNoTrans, kSgemmNoTrans, p.M, p.N, p.K, 1.0f, p.A.data(), p.K, p.B.data(), p.N, 0.0f,
          p.C.data(), p.N);
    benchmark::DoNotOptimize(p.C.data());
  }
  setFlops(state, p);
}

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void BM_EigenSingleThread(benchmark::State& state) {
  Problem p = problemOf(state);
  // The maps view the Problem's buffers in place. The row-major type matches their layout, so
  // Eigen reads them without a transpose.
  Eigen::Map<const RowMajor> a(p.A.data(), p.M, p.K);
  Eigen::Map<const RowMajor> b(p.B.data(), p.K, p.N);
  Eigen::Map<RowMajor> c(p.C.data(), p.M, p.N);
  for (auto _ : state) {
    // noalias lets Eigen write the product straight into c instead of into a temporary it then
    // copies.
    c.noalias() = a * b;
    benchmark::DoNotOptimize(p.C.data());
  }
  setFlops(state, p);
}

void BM_EigenAllCores(benchmark::State& state) {
  Problem p = problemOf(state);
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  // The pool is built before the timed loop, so thread start-up is not counted in the result.
  Eigen::ThreadPool pool(threads);
  Eigen::ThreadPoolDevice device(&pool, threads);
  Eigen::TensorMap<Eigen::Tensor<const float, 2, Eigen::RowMajor>> a(p.A.data(), p.M, p.K);
  Eigen::TensorMap<Eigen::Tensor<const float, 2, Eigen::RowMajor>> b(p.B.data(), p.K, p.N);
  Eigen::TensorMap<Eigen::Tensor<float, 2, Eigen::RowMajor>> c(p.C.data(), p.M, p.N);
  // IndexPair(1, 0) contracts a's second dimension with b's first, the shared K, which leaves the
  // M×N product.
  const Eigen::array<Eigen::IndexPair<int>, 1> dims = {Eigen::IndexPair<int>(1, 0)};
  for (auto _ : state) {
    c.device(device) = a.contract(b, dims);
    benchmark::DoNotOptimize(p.C.data());
  }
  setFlops(state, p);
}

// The parallel path and Eigen's contraction on all cores, product by
// product in alternation so that load from elsewhere hits both alike.
// Counter "vs_eigen" is Eigen's time over ours (target >= 0.5).
void BM_RowParallelVsEigenAllCores(benchmark::State& state) {
  Problem p = problemOf(state);
  // Eigen writes into a buffer of its own, so the two products never write the same memory.
  std::vector<float> eigenC(p.C.size());
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  Eigen::ThreadPool pool(threads);
  Eigen::ThreadPoolDevice device(&pool, threads);
  Eigen::TensorMap<Eigen::Tensor<const float, 2, Eigen::RowMajor>> a(p.A.data(), p.M, p.K);
  Eigen::TensorMap<Eigen::Tensor<const float, 2, Eigen::RowMajor>> b(p.B.data(), p.K, p.N);
  Eigen::TensorMap<Eigen::Tensor<float, 2, Eigen::RowMajor>> c(eigenC.data(), p.M, p.N);
  const Eigen::array<Eigen::IndexPair<int>, 1> dims = {Eigen::IndexPair<int>(1, 0)};
  using Clock = std::chrono::steady_clock;
  double ours = 0;
  double eigen = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    tflite::ops::custom::sgemmRowParallel(p.M, p.N, p.K, p.A.data(), p.K, p.B.data(), p.N, p.C.data(), p.N, false);
    const auto t1 = Clock::now();
    c.device(device) = a.contract(b, dims);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(p.C.data());
    benchmark::DoNotOptimize(eigenC.data());
    ours += std::chrono::duration<double>(t1 - t0).count();
    eigen += std::chrono::duration<double>(t2 - t1).count();
    // Only the row-parallel call's time is reported to the framework, because the benchmark is
    // registered with UseManualTime. Eigen's time reaches the output only through the counters
    // below.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["eigen_ms"] = 1e3 * eigen / n;
  // This counter is Eigen's time over ours. For example, 2 ms for Eigen and 4 ms for ours gives
  // 0.5, and values above 1 mean ours was faster.
  state.counters["vs_eigen"] = eigen / ours;
  setFlops(state, p);
}

void convShapes(benchmark::internal::Benchmark* b) {
  // These are the output grids 56², 28², 14² and 7². Channels double at each step, and K is nine
  // taps times the input channels, for example 576 = 9·64.
  b->Args({3136, 64, 576})->Args({784, 128, 1152})->Args({196, 256, 2304})->Args({49, 512, 4608});
  b->ArgNames({"M", "N", "K"})->Unit(benchmark::kMillisecond);
}

void smallShape(benchmark::internal::Benchmark* b) {
  b->Args({64, 64, 64})->ArgNames({"M", "N", "K"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_SgemmSerialBlocked)->Apply(convShapes)->Apply(smallShape);
BENCHMARK(BM_EigenSingleThread)->Apply(convShapes)->Apply(smallShape);
// Real time is used because the main thread's CPU time would leave out the work done on worker
// threads.
BENCHMARK(BM_SgemmRowParallel)->Apply(convShapes)->UseRealTime();
BENCHMARK(BM_EigenAllCores)->Apply(convShapes)->UseRealTime();
BENCHMARK(BM_RowParallelVsEigenAllCores)->Apply(convShapes)->UseManualTime();
// The small 64³ shape and the convolution shapes fall on either side of the entry's 256 threshold,
// so both of its branches are timed.
BENCHMARK(BM_Sgemm)->Apply(convShapes)->Apply(smallShape)->UseRealTime();
