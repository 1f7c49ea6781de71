// The resize kernels through their kernel records, beside XNNPACK's
// resize_bilinear2d of the same geometry in the same run (4-thread
// pthreadpool, as a graph runs it): 1x56x56x64 upscaled by 2 with bilinear
// (half-pixel centres) and nearest-neighbour sampling, float32 and uint8,
// and the per-call cost on a 1x7x7x8 tensor. Each iteration runs both, one
// after the other; the counters give each side's time per call and
// kernel time / XNNPACK time. XNNPACK has no nearest-neighbour operator:
// nearest is set against its bilinear resize of the same shapes.
#include <benchmark/benchmark.h>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/Resize.hpp"
#include "TfLiteCompat/Common.h"

namespace {

enum class Sampling { Bilinear, Nearest, GeneralBilinear };

struct Case {
  Sampling sampling;
  bool u8;
  int size, channels, scale;

  int out() const { return size * scale; }
  size_t inputCount() const { return size_t(size) * size * channels; }
  size_t outputCount() const { return size_t(out()) * out() * channels; }
};

// The least a kernel record needs from its host: data, size and output
// tensors, a node, ReportError and a ResizeTensor that only confirms the
// shape.
struct KernelHost {
  TfLiteContext context{};
  TfLiteNode node{};
  TfLiteTensor tensors[3]{};
  int32_t sizeValues[2];
  const TfLiteRegistration* kernel;
  tflite::ops::custom::ResizeBilinearParams flags{};
  tflite::ops::custom::ResizeParams general{};

  static void reportError(TfLiteContext*, const char*, ...) {}
  static TfLiteStatus resize(TfLiteContext*, TfLiteTensor* t, TfLiteIntArray* size) {
    const bool same = TfLiteIntArrayEqual(t->dims, size) != 0;
    TfLiteIntArrayFree(size);
    return same ? kTfLiteOk : kTfLiteError;
  }

  KernelHost(const Case& c, void* input, void* output) : sizeValues{c.out(), c.out()} {
    if (c.sampling == Sampling::Bilinear) kernel = tflite::ops::custom::Register_RESIZE_BILINEAR();
    if (c.sampling == Sampling::Nearest) kernel = tflite::ops::custom::Register_RESIZE_NEAREST_NEIGHBOR();
    if (c.sampling == Sampling::GeneralBilinear) kernel = tflite::ops::custom::Register_RESIZE();
    context.tensors = tensors;
    context.tensors_size = 3;
    context.ReportError = reportError;
    context.ResizeTensor = resize;
    const int dims[2][4] = {{1, c.size, c.size, c.channels}, {1, c.out(), c.out(), c.channels}};
    void* data[2] = {input, output};
    for (int i = 0; i < 2; ++i) {
      TfLiteTensor& t = tensors[i == 0 ? 0 : 2];
      t.type = c.u8 ? kTfLiteUInt8 : kTfLiteFloat32;
      t.dims = TfLiteIntArrayCreate(4);
      for (int d = 0; d < 4; ++d) t.dims->data[d] = dims[i][d];
      t.data.data = data[i];
      t.allocation_type = kTfLiteMmapRo;
    }
    TfLiteTensor& size = tensors[1];
    size.type = kTfLiteInt32;
    size.dims = TfLiteIntArrayCreate(1);
    size.dims->data[0] = 2;
    size.data.data = sizeValues;
    size.allocation_type = kTfLiteMmapRo;
    flags.half_pixel_centers = c.sampling == Sampling::Bilinear;
    general.interpolation_mode = 1;  // linear, half-pixel mapping
    node.inputs = TfLiteIntArrayCreate(2);
    node.inputs->data[0] = 0;
    node.inputs->data[1] = 1;
    node.outputs = TfLiteIntArrayCreate(1);
    node.outputs->data[0] = 2;
    node.builtin_data = c.sampling == Sampling::GeneralBilinear ? static_cast<void*>(&general) : &flags;
  }
  ~KernelHost() {
    for (TfLiteTensor& t : tensors) TfLiteIntArrayFree(t.dims);
    TfLiteIntArrayFree(node.inputs);
    TfLiteIntArrayFree(node.outputs);
  }
};

void BM_Resize(benchmark::State& state, Case c) {
  const size_t element = c.u8 ? 1 : 4;
  std::vector<uint8_t> input(c.inputCount() * element);
  std::mt19937 rng(5);
  if (c.u8) {
    for (uint8_t& v : input) v = static_cast<uint8_t>(rng());
  } else {
    auto* f = reinterpret_cast<float*>(input.data());
    for (size_t i = 0; i < c.inputCount(); ++i) f[i] = static_cast<float>(rng() % 1000) / 100.0f;
  }
  std::vector<uint8_t> kernelOut(c.outputCount() * element);
  std::vector<uint8_t> xnnOut(c.outputCount() * element);

  KernelHost host(c, input.data(), kernelOut.data());
  if (host.kernel->prepare(&host.context, &host.node) != kTfLiteOk) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  xnn_initialize(nullptr);
  pthreadpool_t pool = pthreadpool_create(4);
  xnn_operator_t op = nullptr;
  xnn_status status = c.u8 ? xnn_create_resize_bilinear2d_nhwc_u8(c.channels, c.channels, c.channels, 0, &op)
                           : xnn_create_resize_bilinear2d_nhwc_f32(c.channels, c.channels, c.channels, 0, &op);
  if (status == xnn_status_success) {
    status = c.u8 ? xnn_setup_resize_bilinear2d_nhwc_u8(op, 1, c.size, c.size, c.out(), c.out(), input.data(),
                                                        xnnOut.data(), pool)
                  : xnn_setup_resize_bilinear2d_nhwc_f32(op, 1, c.size, c.size, c.out(), c.out(),
                                                         reinterpret_cast<const float*>(input.data()),
                                                         reinterpret_cast<float*>(xnnOut.data()), pool);
  }
  if (status != xnn_status_success) {
    state.SkipWithError("XNNPACK operator failed");
    if (op != nullptr) xnn_delete_operator(op);
    pthreadpool_destroy(pool);
    return;
  }

  using Clock = std::chrono::steady_clock;
  double kernelSeconds = 0.0;
  double xnnSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    host.kernel->invoke(&host.context, &host.node);
    const auto t1 = Clock::now();
    xnn_run_operator(op, pool);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(kernelOut.data());
    benchmark::DoNotOptimize(xnnOut.data());
    kernelSeconds += std::chrono::duration<double>(t1 - t0).count();
    xnnSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["kernel_us_per_call"] = kernelSeconds / calls * 1e6;
  state.counters["xnnpack_us_per_call"] = xnnSeconds / calls * 1e6;
  state.counters["kernel_over_xnnpack_time"] = kernelSeconds / xnnSeconds;
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
}

// {sampling, u8, size, channels, scale}
BENCHMARK_CAPTURE(BM_Resize, bilinear_56x64_x2_f32, Case{Sampling::Bilinear, false, 56, 64, 2})->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, bilinear_56x64_x2_u8, Case{Sampling::Bilinear, true, 56, 64, 2})->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, resize_linear_56x64_x2_f32, Case{Sampling::GeneralBilinear, false, 56, 64, 2})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, nearest_56x64_x2_f32, Case{Sampling::Nearest, false, 56, 64, 2})->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, nearest_56x64_x2_u8, Case{Sampling::Nearest, true, 56, 64, 2})->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, bilinear_7x8_x2_f32, Case{Sampling::Bilinear, false, 7, 8, 2})->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, nearest_7x8_x2_f32, Case{Sampling::Nearest, false, 7, 8, 2})->UseRealTime();

}  // namespace
