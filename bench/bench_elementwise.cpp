// The add and multiply kernels through their kernel records on 1M float32
// elements, flat ([1024,1024] with [1024,1024]) and broadcast ([1024,1024]
// with [1024]), beside XNNPACK's add_nd / multiply_nd of the same shapes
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
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/Common.h"

namespace {

constexpr int kRows = 1024;
constexpr int kColumns = 1024;

struct Case {
  bool multiply;
  bool broadcast;  // input 2 is one row
  size_t input2Count() const { return broadcast ? size_t(kColumns) : size_t(kRows) * kColumns; }
};

// Three tensors, a node, ReportError and a ResizeTensor that only confirms
// the shape: the least a kernel record needs from its host.
struct KernelHost {
  TfLiteContext context{};
  TfLiteNode node{};
  TfLiteTensor tensors[3]{};
  tflite::ops::custom::AddParams addParams{};
  tflite::ops::custom::MulParams mulParams{};
  const TfLiteRegistration* kernel;

  static void reportError(TfLiteContext*, const char*, ...) {}
  static TfLiteStatus resize(TfLiteContext*, TfLiteTensor* t, TfLiteIntArray* size) {
    const bool same = TfLiteIntArrayEqual(t->dims, size) != 0;
    TfLiteIntArrayFree(size);
    return same ? kTfLiteOk : kTfLiteError;
  }

  KernelHost(const Case& c, float* a, float* b, float* out) {
    kernel = c.multiply ? tflite::ops::custom::Register_MUL() : tflite::ops::custom::Register_ADD();
    context.tensors = tensors;
    context.tensors_size = 3;
    context.ReportError = reportError;
    context.ResizeTensor = resize;
    float* data[3] = {a, b, out};
    for (int i = 0; i < 3; ++i) {
      TfLiteTensor& t = tensors[i];
      t.type = kTfLiteFloat32;
      const bool row = i == 1 && c.broadcast;
      t.dims = TfLiteIntArrayCreate(row ? 1 : 2);
      if (row) {
        t.dims->data[0] = kColumns;
      } else {
        t.dims->data[0] = kRows;
        t.dims->data[1] = kColumns;
      }
      t.data.data = data[i];
      t.allocation_type = kTfLiteMmapRo;
    }
    node.inputs = TfLiteIntArrayCreate(2);
    node.inputs->data[0] = 0;
    node.inputs->data[1] = 1;
    node.outputs = TfLiteIntArrayCreate(1);
    node.outputs->data[0] = 2;
    node.builtin_data = c.multiply ? static_cast<void*>(&mulParams) : static_cast<void*>(&addParams);
    node.user_data = kernel->init(&context, nullptr, 0);
  }
  ~KernelHost() {
    kernel->free(&context, node.user_data);
    for (TfLiteTensor& t : tensors) TfLiteIntArrayFree(t.dims);
    TfLiteIntArrayFree(node.inputs);
    TfLiteIntArrayFree(node.outputs);
  }
};

void BM_ElementWise(benchmark::State& state, Case c) {
  const size_t count = size_t(kRows) * kColumns;
  std::vector<float> a(count), b(c.input2Count()), kernelOut(count), xnnOut(count), copy(count);
  std::mt19937 rng(5);
  for (float& v : a) v = static_cast<float>(rng() % 2000) / 100.0f - 10.0f;
  for (float& v : b) v = static_cast<float>(rng() % 2000) / 100.0f - 10.0f;

  KernelHost host(c, a.data(), b.data(), kernelOut.data());
  if (host.kernel->prepare(&host.context, &host.node) != kTfLiteOk) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  xnn_initialize(nullptr);
  xnn_operator_t op = nullptr;
  const size_t shape1[2] = {kRows, kColumns};
  const size_t shape2Full[2] = {kRows, kColumns};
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
    host.kernel->invoke(&host.context, &host.node);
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

// {multiply, broadcast}
BENCHMARK_CAPTURE(BM_ElementWise, add_flat_1M_f32, Case{false, false})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, add_broadcast_row_1M_f32, Case{false, true})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, mul_flat_1M_f32, Case{true, false})->UseRealTime();
BENCHMARK_CAPTURE(BM_ElementWise, mul_broadcast_row_1M_f32, Case{true, true})->UseRealTime();

}  // namespace
