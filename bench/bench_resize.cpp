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

#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/Resize.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelPeerTiming.hpp"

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

// The record of the case over `input` and `output`, with the size tensor.
struct ResizeHost {
  int32_t sizeValues[2];
  tflite::ops::custom::ResizeBilinearParams flags{};
  tflite::ops::custom::ResizeParams general{};
  ume::bench::KernelHost host;

  static const TfLiteRegistration* record(Sampling sampling) {
    if (sampling == Sampling::Bilinear) return tflite::ops::custom::Register_RESIZE_BILINEAR();
    if (sampling == Sampling::Nearest) return tflite::ops::custom::Register_RESIZE_NEAREST_NEIGHBOR();
    return tflite::ops::custom::Register_RESIZE();
  }

  ResizeHost(const Case& c, void* input, void* output) : sizeValues{c.out(), c.out()}, host(record(c.sampling)) {
    const TfLiteType type = c.u8 ? kTfLiteUInt8 : kTfLiteFloat32;
    const int in = host.add(type, {1, c.size, c.size, c.channels}, input);
    const int size = host.add(kTfLiteInt32, {2}, sizeValues);
    const int out = host.add(type, {1, c.out(), c.out(), c.channels}, output);
    flags.half_pixel_centers = c.sampling == Sampling::Bilinear;
    general.interpolation_mode = 1;  // linear, half-pixel mapping
    host.wire({in, size}, {out}, c.sampling == Sampling::GeneralBilinear ? static_cast<void*>(&general) : &flags);
  }
};

void BM_Resize(benchmark::State& state, Case c) {
  const size_t element = c.u8 ? 1 : 4;
  std::vector<uint8_t> input = ume::bench::imageBytes(c.inputCount(), c.u8, 5);
  std::vector<uint8_t> kernelOut(c.outputCount() * element);
  std::vector<uint8_t> xnnOut(c.outputCount() * element);

  ResizeHost resize(c, input.data(), kernelOut.data());
  ume::bench::KernelHost& host = resize.host;
  if (host.prepare() != kTfLiteOk) {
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

  const ume::bench::SideBySideSeconds seconds = ume::bench::timeSideBySide(
      state, [&] { host.invoke(); }, [&] { xnn_run_operator(op, pool); });
  const double kernelSeconds = seconds.kernel;
  const double xnnSeconds = seconds.peer;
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
