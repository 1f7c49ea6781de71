// The float convolution kernels beside XNNPACK on MobileNet-v2 layers
// (224 × 224 input), in the same run:
// - the 2-D convolution kernel record (its own packing plus the blocked
//   product, over the backend's workers: all of them, or those of 4 cores
//   beside a 4-thread pool) against XNNPACK's convolution;
// - the depthwise driver with a thread budget of 1, of 4 (on the workers of
//   4 cores) and of every logical processor against XNNPACK's depthwise
//   convolution on a pool of as many threads (one thread: timed in the
//   thread's processor time);
// - the depthwise driver on one thread in each hot-loop variant the
//   processor has, so that a variant slower than it should be shows even
//   where another one is picked.
// Each iteration runs both sides one after the other, except where both
// run on several threads: there each side runs blocks in its turn (see
// timeInTurns). The counters give each side's GFLOP/s (2 × multiply-adds)
// and XNNPACK time / kernel time (above 1: the kernel is faster).
#include <benchmark/benchmark.h>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "CPU/CpuCustomOp/Convolution.hpp"
#include "CPU/CpuCustomOp/ConvolutionDepthwiseDrivers.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelPeerTiming.hpp"
#include "bench/support/KernelWorkerLimit.hpp"

namespace {

struct Layer {
  int size, inChannels, outChannels, filter, stride;

  int pad() const { return filter / 2; }
  int out() const { return (size + 2 * pad() - filter) / stride + 1; }
  double macs(bool depthwise) const {
    const double perOutput = double(filter) * filter * (depthwise ? 1 : inChannels);
    return double(out()) * out() * outChannels * perOutput;
  }
};

std::vector<float> randomFloats(size_t n, unsigned seed) {
  return ume::bench::uniformFloats(n, seed, 2001, -1000, 1000.0f);
}

// The 2-D convolution record over the layer's four float tensors.
struct ConvHost {
  tflite::ops::custom::ConvParams params{};
  ume::bench::KernelHost host{tflite::ops::custom::Register_CONV()};

  ConvHost(const Layer& l, float* input, float* filter, float* bias, float* output) {
    const int in = host.add(kTfLiteFloat32, {1, l.size, l.size, l.inChannels}, input);
    const int w = host.add(kTfLiteFloat32, {l.filter, l.filter, l.inChannels, l.outChannels}, filter);
    const int b = host.add(kTfLiteFloat32, {l.outChannels}, bias);
    const int out = host.add(kTfLiteFloat32, {1, l.out(), l.out(), l.outChannels}, output);
    params.stride_width = params.stride_height = l.stride;
    params.dilation_width_factor = params.dilation_height_factor = 1;
    params.pad_width = params.pad_height = l.pad();
    params.pad_width_offset = params.pad_height_offset = 0;
    params.group = 1;
    host.wire({in, w, b}, {out}, &params);
  }
};

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, double macs, double kernelSeconds, double xnnSeconds) {
  const double flops = 2.0 * macs * static_cast<double>(state.iterations());
  state.counters["kernel_GFLOPs"] = flops / kernelSeconds / 1e9;
  state.counters["xnnpack_GFLOPs"] = flops / xnnSeconds / 1e9;
  state.counters["xnnpack_over_kernel_time"] = xnnSeconds / kernelSeconds;
}

int threadsOf(int requested) { return requested > 0 ? requested : tflite::ops::custom::parallelWorkerCount(); }

// Both sides on several threads: wall time, as the slowest worker decides,
// in turns (each side's idle workers would otherwise hold the processors
// the other needs), plus each side's fastest block, the one other
// processes disturbed least, and each side's median block
// (ratio_median, XNNPACK over kernel).
template <typename Kernel, typename Xnn>
void compareInTurns(benchmark::State& state, double macs, const Kernel& kernel, const Xnn& xnn) {
  ume::bench::BlockTime kernelTime, xnnTime;
  int runs = 1;
  if (!ume::bench::timeInTurns(state, kernel, xnn, kernelTime, xnnTime, runs)) return;
  const double flops = 2.0 * macs;
  const double calls = static_cast<double>(state.iterations()) * runs;
  state.counters["kernel_GFLOPs"] = flops * calls / kernelTime.seconds / 1e9;
  state.counters["xnnpack_GFLOPs"] = flops * calls / xnnTime.seconds / 1e9;
  state.counters["xnnpack_over_kernel_time"] = xnnTime.seconds / kernelTime.seconds;
  state.counters["kernel_GFLOPs_fastest"] = flops / kernelTime.fastest / 1e9;
  state.counters["xnnpack_GFLOPs_fastest"] = flops / xnnTime.fastest / 1e9;
  state.counters["ratio_fastest"] = xnnTime.fastest / kernelTime.fastest;
  state.counters["ratio_median"] = xnnTime.median() / kernelTime.median();
}

// XNNPACK runs with `threads` (0: every logical processor). The kernel
// spreads over the backend's workers: all of them with 1 or 0, else the
// workers of the first `threads` cores (the same thread budget).
void BM_Conv(benchmark::State& state, Layer l, int threads) {
  const int xnnThreads = threadsOf(threads);
  std::optional<ume::bench::KernelWorkerLimit> sameThreads;
  if (threads > 1) sameThreads.emplace(threads);
  std::vector<float> input = randomFloats(size_t(l.size) * l.size * l.inChannels, 1);
  std::vector<float> filter = randomFloats(size_t(l.filter) * l.filter * l.inChannels * l.outChannels, 2);
  std::vector<float> bias = randomFloats(size_t(l.outChannels), 3);
  const size_t outCount = size_t(l.out()) * l.out() * l.outChannels;
  std::vector<float> kernelOut(outCount), xnnOut(outCount);

  ConvHost conv(l, input.data(), filter.data(), bias.data(), kernelOut.data());
  ume::bench::KernelHost& host = conv.host;
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  // The packed input is scratch the host hands in once here.
  xnn_initialize(nullptr);
  pthreadpool_t pool = sameThreads ? sameThreads->peerPoolOnTheSameCores(static_cast<size_t>(xnnThreads))
                                   : pthreadpool_create(static_cast<size_t>(xnnThreads));
  // XNNPACK takes the weights as [out, h, w, in].
  std::vector<float> xnnFilter(filter.size());
  const size_t k = size_t(l.filter) * l.filter * l.inChannels;
  for (size_t i = 0; i < k; ++i) {
    for (int o = 0; o < l.outChannels; ++o) xnnFilter[o * k + i] = filter[i * l.outChannels + o];
  }
  xnn_operator_t op = nullptr;
  const uint32_t p = l.pad();
  if (xnn_create_convolution2d_nhwc_f32(p, p, p, p, l.filter, l.filter, l.stride, l.stride, 1, 1, 1, l.inChannels,
                                        l.outChannels, l.inChannels, l.outChannels, xnnFilter.data(), bias.data(),
                                        -INFINITY, INFINITY, 0, &op) != xnn_status_success ||
      xnn_setup_convolution2d_nhwc_f32(op, 1, l.size, l.size, input.data(), xnnOut.data(), pool) !=
          xnn_status_success) {
    state.SkipWithError("XNNPACK operator failed");
    pthreadpool_destroy(pool);
    return;
  }
  if (threads != 1) {
    compareInTurns(
        state, l.macs(false),
        [&] {
          benchmark::DoNotOptimize(kernelOut.data());
          return host.invoke() == kTfLiteOk;
        },
        [&] {
          benchmark::DoNotOptimize(xnnOut.data());
          return xnn_run_operator(op, pool) == xnn_status_success;
        });
  } else {
    double kernelSeconds = 0.0;
    double xnnSeconds = 0.0;
    for (auto _ : state) {
      const auto t0 = Clock::now();
      host.invoke();
      const auto t1 = Clock::now();
      xnn_run_operator(op, pool);
      const auto t2 = Clock::now();
      benchmark::DoNotOptimize(kernelOut.data());
      benchmark::DoNotOptimize(xnnOut.data());
      kernelSeconds += std::chrono::duration<double>(t1 - t0).count();
      xnnSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    report(state, l.macs(false), kernelSeconds, xnnSeconds);
  }
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
}

// Both sides get the same thread budget (0: every logical processor).
void BM_Depthwise(benchmark::State& state, Layer l, int threads) {
  const int budget = threadsOf(threads);
  std::optional<ume::bench::KernelWorkerLimit> sameThreads;
  if (threads > 1) sameThreads.emplace(threads);
  const int c = l.inChannels;
  std::vector<float> input = randomFloats(size_t(l.size) * l.size * c, 4);
  std::vector<float> filter = randomFloats(size_t(l.filter) * l.filter * c, 5);  // [1, h, w, c]
  std::vector<float> bias = randomFloats(size_t(c), 6);
  const size_t outCount = size_t(l.out()) * l.out() * c;
  std::vector<float> kernelOut(outCount), xnnOut(outCount);

  tflite::DepthwiseParams params{};
  params.padding_values.width = params.padding_values.height = static_cast<int16_t>(l.pad());
  params.stride_width = params.stride_height = static_cast<int16_t>(l.stride);
  params.dilation_width_factor = params.dilation_height_factor = 1;
  params.depth_multiplier = 1;
  params.float_activation_min = -INFINITY;
  params.float_activation_max = INFINITY;
  const int in[4] = {1, l.size, l.size, c};
  const int f[4] = {1, l.filter, l.filter, c};
  const int b[1] = {c};
  const int o[4] = {1, l.out(), l.out(), c};
  const tflite::RuntimeShape inShape(4, in), filterShape(4, f), biasShape(1, b), outShape(4, o);
  tflite::CpuBackendContext context;
  context.SetMaxNumThreads(budget);

  xnn_initialize(nullptr);
  pthreadpool_t pool = sameThreads ? sameThreads->peerPoolOnTheSameCores(static_cast<size_t>(budget))
                                   : pthreadpool_create(static_cast<size_t>(budget));
  xnn_operator_t op = nullptr;
  const uint32_t p = l.pad();
  if (xnn_create_convolution2d_nhwc_f32(p, p, p, p, l.filter, l.filter, l.stride, l.stride, 1, 1, c, 1, 1, c, c,
                                        filter.data(), bias.data(), -INFINITY, INFINITY, XNN_FLAG_DEPTHWISE_CONVOLUTION,
                                        &op) != xnn_status_success ||
      xnn_setup_convolution2d_nhwc_f32(op, 1, l.size, l.size, input.data(), xnnOut.data(), pool) !=
          xnn_status_success) {
    state.SkipWithError("XNNPACK operator failed");
    pthreadpool_destroy(pool);
    return;
  }
  auto runKernel = [&] {
    tflite::ops::custom::depthwise_conv::depthwiseConvParallel(params, inShape, input.data(), filterShape,
                                                               filter.data(), biasShape, bias.data(), outShape,
                                                               kernelOut.data(), &context);
    benchmark::DoNotOptimize(kernelOut.data());
    return true;
  };
  auto runXnn = [&] {
    const bool ok = xnn_run_operator(op, pool) == xnn_status_success;
    benchmark::DoNotOptimize(xnnOut.data());
    return ok;
  };
  if (budget == 1) {
    // Both sides run on this thread, side by side, timed in its processor
    // time, which does not count the time other processes hold the core
    // (the machine may be shared).
    double kernelSeconds = 0.0;
    double xnnSeconds = 0.0;
    for (auto _ : state) {
      const double t0 = ume::bench::threadSeconds();
      runKernel();
      const double t1 = ume::bench::threadSeconds();
      runXnn();
      kernelSeconds += t1 - t0;
      xnnSeconds += ume::bench::threadSeconds() - t1;
    }
    report(state, l.macs(true), kernelSeconds, xnnSeconds);
  } else {
    compareInTurns(state, l.macs(true), runKernel, runXnn);
  }
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
}

// One thread, in the hot-loop variant `isa`; the detected one comes back
// afterwards.
void BM_DepthwiseVariant(benchmark::State& state, Layer l, tflite::ops::custom::KernelIsa isa) {
  using namespace tflite::ops::custom;
  if (!selectKernelIsa(isa)) {
    state.SkipWithError("variant not on this processor");
    return;
  }
  BM_Depthwise(state, l, 1);
  selectKernelIsa(detectedKernelIsa());
}

// {size, in channels, out channels, filter, stride}
// All threads: each block waits for the other side's pool to settle, so
// those rows run long enough for about 15 blocks a side whatever the flags.
#define CONV_LAYER(name, ...)                                                                      \
  BENCHMARK_CAPTURE(BM_Conv, name##_xnn1thread, Layer{__VA_ARGS__}, 1)->UseRealTime();             \
  BENCHMARK_CAPTURE(BM_Conv, name##_4threads, Layer{__VA_ARGS__}, 4)->UseRealTime()->MinTime(2.0); \
  BENCHMARK_CAPTURE(BM_Conv, name##_xnnAllThreads, Layer{__VA_ARGS__}, 0)->UseRealTime()->MinTime(2.0)
#define DEPTHWISE_LAYER(name, ...)                                                                      \
  BENCHMARK_CAPTURE(BM_Depthwise, name##_1thread, Layer{__VA_ARGS__}, 1)->UseRealTime();                \
  BENCHMARK_CAPTURE(BM_Depthwise, name##_4threads, Layer{__VA_ARGS__}, 4)->UseRealTime()->MinTime(2.0); \
  BENCHMARK_CAPTURE(BM_Depthwise, name##_allThreads, Layer{__VA_ARGS__}, 0)->UseRealTime()->MinTime(2.0)

CONV_LAYER(conv3x3s2_224x3to32, 224, 3, 32, 3, 2);
CONV_LAYER(pw_112x16to96, 112, 16, 96, 1, 1);
CONV_LAYER(pw_56x24to144, 56, 24, 144, 1, 1);
CONV_LAYER(pw_28x192to32, 28, 192, 32, 1, 1);
CONV_LAYER(pw_14x64to384, 14, 64, 384, 1, 1);
CONV_LAYER(pw_7x320to1280, 7, 320, 1280, 1, 1);

DEPTHWISE_LAYER(dw3x3s1_112x32, 112, 32, 32, 3, 1);
DEPTHWISE_LAYER(dw3x3s2_112x96, 112, 96, 96, 3, 2);
DEPTHWISE_LAYER(dw3x3s1_56x144, 56, 144, 144, 3, 1);
DEPTHWISE_LAYER(dw3x3s2_56x144, 56, 144, 144, 3, 2);
DEPTHWISE_LAYER(dw3x3s1_28x192, 28, 192, 192, 3, 1);
DEPTHWISE_LAYER(dw3x3s1_14x384, 14, 384, 384, 3, 1);
DEPTHWISE_LAYER(dw3x3s1_7x960, 7, 960, 960, 3, 1);

#define DEPTHWISE_VARIANTS(name, ...)                                                                                \
  BENCHMARK_CAPTURE(BM_DepthwiseVariant, name##_baseline, Layer{__VA_ARGS__},                                        \
                    tflite::ops::custom::KernelIsa::kBaseline)                                                       \
      ->UseRealTime();                                                                                               \
  BENCHMARK_CAPTURE(BM_DepthwiseVariant, name##_avx2_fma, Layer{__VA_ARGS__},                                        \
                    tflite::ops::custom::KernelIsa::kAvx2Fma)                                                        \
      ->UseRealTime();                                                                                               \
  BENCHMARK_CAPTURE(BM_DepthwiseVariant, name##_avx512, Layer{__VA_ARGS__}, tflite::ops::custom::KernelIsa::kAvx512) \
      ->UseRealTime();                                                                                               \
  BENCHMARK_CAPTURE(BM_DepthwiseVariant, name##_neon_fma, Layer{__VA_ARGS__},                                        \
                    tflite::ops::custom::KernelIsa::kNeonFma)                                                        \
      ->UseRealTime()

DEPTHWISE_VARIANTS(dw3x3s1_14x384_1thread, 14, 384, 384, 3, 1);
DEPTHWISE_VARIANTS(dw3x3s2_56x144_1thread, 56, 144, 144, 3, 2);

}  // namespace
