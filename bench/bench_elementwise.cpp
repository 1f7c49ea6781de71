// The add and multiply kernels through their kernel records on 1M float32
// elements, flat ([1024,1024] with [1024,1024]) and broadcast ([1024,1024]
// with [1024]), and on 64K elements ([64,1024]) that stay in the caches, where
// the instruction set rather than the memory sets the pace; beside XNNPACK's
// add_nd / multiply_nd of the same shapes
// (no thread pool: the kernels run on one thread) and a memcpy of the
// output's bytes in the same run. Counters: each side's GB/s (bytes of both
// inputs and the output, memcpy: bytes read and written) and kernel time /
// XNNPACK time.
#include <benchmark/benchmark.h>

#include <xnnpack.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"

namespace {

constexpr int kColumns = 1024;

struct Case {
  bool multiply;
  bool broadcast;  // input 2 is one row
  int rows;
  size_t count() const { return size_t(rows) * kColumns; }
  size_t input2Count() const { return broadcast ? size_t(kColumns) : count(); }
};

// The Add or Mul record over a, b (one row when broadcast) and out.
struct ElementWiseHost {
  tflite::ops::custom::AddParams addParams{};
  tflite::ops::custom::MulParams mulParams{};
  ume::bench::KernelHost host;

  ElementWiseHost(const Case& c, float* a, float* b, float* out)
      : host(c.multiply ? tflite::ops::custom::Register_MUL() : tflite::ops::custom::Register_ADD()) {
    const int first = host.add(kTfLiteFloat32, {c.rows, kColumns}, a);
    const int second =
        host.add(kTfLiteFloat32, c.broadcast ? std::vector<int>{kColumns} : std::vector<int>{c.rows, kColumns}, b);
    const int result = host.add(kTfLiteFloat32, {c.rows, kColumns}, out);
    host.wire({first, second}, {result}, c.multiply ? static_cast<void*>(&mulParams) : static_cast<void*>(&addParams));
  }
};

void BM_ElementWise(benchmark::State& state, Case c) {
  const size_t count = c.count();
  std::vector<float> a = ume::bench::uniformFloats(count, 5, 2000, -1000, 100.0f);
  std::vector<float> b = ume::bench::uniformFloats(c.input2Count(), 6, 2000, -1000, 100.0f);
  std::vector<float> kernelOut(count), xnnOut(count), copy(count);

  ElementWiseHost elementWise(c, a.data(), b.data(), kernelOut.data());
  ume::bench::KernelHost& host = elementWise.host;
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  xnn_initialize(nullptr);
  xnn_operator_t op = nullptr;
  const size_t shape1[2] = {size_t(c.rows), kColumns};
  const size_t shape2Full[2] = {size_t(c.rows), kColumns};
  const size_t shape2Row[1] = {kColumns};
  const size_t* shape2 = c.broadcast ? shape2Row : shape2Full;
  const size_t dims2 = c.broadcast ? 1 : 2;
  xnn_status status = c.multiply ? xnn_create_multiply_nd_f32(-INFINITY, INFINITY, 0, &op)
                                 : xnn_create_add_nd_f32(-INFINITY, INFINITY, 0, &op);
  if (status == xnn_status_success) {
    status = c.multiply
                 ? xnn_setup_multiply_nd_f32(op, 2, shape1, dims2, shape2, a.data(), b.data(), xnnOut.data(), nullptr)
                 : xnn_setup_add_nd_f32(op, 2, shape1, dims2, shape2, a.data(), b.data(), xnnOut.data(), nullptr);
  }
  if (status != xnn_status_success) {
    state.SkipWithError("XNNPACK operator failed");
    return;
  }

  using Clock = std::chrono::steady_clock;
  double kernelSeconds = 0.0;
  double xnnSeconds = 0.0;
  double copySeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    host.invoke();
    const auto t1 = Clock::now();
    xnn_run_operator(op, nullptr);
    const auto t2 = Clock::now();
    std::memcpy(copy.data(), kernelOut.data(), count * sizeof(float));
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(kernelOut.data());
    benchmark::DoNotOptimize(xnnOut.data());
    benchmark::DoNotOptimize(copy.data());
    kernelSeconds += std::chrono::duration<double>(t1 - t0).count();
    xnnSeconds += std::chrono::duration<double>(t2 - t1).count();
    copySeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  if (std::memcmp(kernelOut.data(), xnnOut.data(), count * sizeof(float)) != 0) {
    state.SkipWithError("kernel and XNNPACK results differ");
  }
  const double iterations = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>((2 * count + c.input2Count()) * sizeof(float)) * iterations;
  const double copyBytes = static_cast<double>(2 * count * sizeof(float)) * iterations;
  state.counters["kernel_GBps"] = bytes / kernelSeconds / 1e9;
  state.counters["xnnpack_GBps"] = bytes / xnnSeconds / 1e9;
  state.counters["memcpy_GBps"] = copyBytes / copySeconds / 1e9;
  state.counters["kernel_over_xnnpack_time"] = kernelSeconds / xnnSeconds;
  xnn_delete_operator(op);
}

// {multiply, broadcast, rows}
BENCHMARK_CAPTURE(BM_ElementWise, add_flat_1M_f32, Case{false, false, 1024})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, add_broadcast_row_1M_f32, Case{false, true, 1024})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, mul_flat_1M_f32, Case{true, false, 1024})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, mul_broadcast_row_1M_f32, Case{true, true, 1024})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, add_flat_64K_f32, Case{false, false, 64})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, add_broadcast_row_64K_f32, Case{false, true, 64})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, mul_flat_64K_f32, Case{true, false, 64})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, mul_broadcast_row_64K_f32, Case{true, true, 64})->UseRealTime();

}  // namespace
