// The pooling kernels through their kernel records, beside the XNNPACK
// pooling operator of the same geometry in the same run, on the same
// thread budget: a 4-thread pthreadpool, as a graph runs it, and the
// backend's workers of 4 cores. 3x3 stride-2 max and average pooling of
// 112x112x64 and global 7x7 average pooling of 7x7x1024, float32 and
// uint8. Each side runs blocks in its turn (timeInTurns: either side's
// idle workers would otherwise hold the processors the other needs); the
// counters give each side's GB/s (input plus output bytes), kernel time /
// XNNPACK time over all blocks, for each side's fastest block and for each
// side's median block.
#include <benchmark/benchmark.h>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/Pooling.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelPeerTiming.hpp"
#include "bench/support/KernelWorkerLimit.hpp"

namespace {

struct Case {
  bool average;
  bool u8;
  int size, channels, filter, stride, pad;

  int out() const { return (size + 2 * pad - filter) / stride + 1; }
  size_t inputCount() const { return size_t(size) * size * channels; }
  size_t outputCount() const { return size_t(out()) * out() * channels; }
};

// The record of the case over `input` and `output` (8-bit tensors with
// scale 0.5 and zero point 128), prepared.
struct PoolingHost {
  tflite::ops::custom::PoolingParams params{};
  ume::bench::KernelHost host;

  PoolingHost(const Case& c, void* input, void* output)
      : host(c.average ? tflite::ops::custom::Register_POOLING_AVG() : tflite::ops::custom::Register_POOLING_MAX()) {
    const TfLiteType type = c.u8 ? kTfLiteUInt8 : kTfLiteFloat32;
    const int in = host.add(type, {1, c.size, c.size, c.channels}, input);
    const int out = host.add(type, {1, c.out(), c.out(), c.channels}, output);
    for (int t : {in, out}) host.quantize(t, 0.5f, 128);
    params.stride_height = params.stride_width = c.stride;
    params.filter_height = params.filter_width = c.filter;
    params.computed.padding = {c.pad, c.pad, 0, 0};
    host.wire({in}, {out}, &params);
  }
};

xnn_operator_t createXnnPack(const Case& c) {
  xnn_operator_t op = nullptr;
  const uint32_t p = c.pad;
  const uint32_t f = c.filter;
  const uint32_t s = c.stride;
  const size_t ch = c.channels;
  if (c.average && !c.u8) {
    xnn_create_average_pooling2d_nhwc_f32(p, p, p, p, f, f, s, s, ch, ch, ch, -INFINITY, INFINITY, 0, &op);
  } else if (c.average) {
    xnn_create_average_pooling2d_nhwc_qu8(p, p, p, p, f, f, s, s, ch, ch, ch, 128, 0.5f, 128, 0.5f, 0, 255, 0, &op);
  } else if (!c.u8) {
    xnn_create_max_pooling2d_nhwc_f32(p, p, p, p, f, f, s, s, 1, 1, ch, ch, ch, -INFINITY, INFINITY, 0, &op);
  } else {
    xnn_create_max_pooling2d_nhwc_u8(p, p, p, p, f, f, s, s, 1, 1, ch, ch, ch, 0, 255, 0, &op);
  }
  return op;
}

xnn_status setupXnnPack(const Case& c, xnn_operator_t op, const void* in, void* out, pthreadpool_t pool) {
  if (c.average && !c.u8) {
    return xnn_setup_average_pooling2d_nhwc_f32(op, 1, c.size, c.size, static_cast<const float*>(in),
                                                static_cast<float*>(out), pool);
  }
  if (c.average) {
    return xnn_setup_average_pooling2d_nhwc_qu8(op, 1, c.size, c.size, static_cast<const uint8_t*>(in),
                                                static_cast<uint8_t*>(out), pool);
  }
  if (!c.u8) {
    return xnn_setup_max_pooling2d_nhwc_f32(op, 1, c.size, c.size, static_cast<const float*>(in),
                                            static_cast<float*>(out), pool);
  }
  return xnn_setup_max_pooling2d_nhwc_u8(op, 1, c.size, c.size, static_cast<const uint8_t*>(in),
                                         static_cast<uint8_t*>(out), pool);
}

constexpr int kThreads = 4;

void BM_Pooling(benchmark::State& state, Case c) {
  const size_t element = c.u8 ? 1 : 4;
  std::vector<uint8_t> input = ume::bench::imageBytes(c.inputCount(), c.u8, 3);
  std::vector<uint8_t> kernelOut(c.outputCount() * element);
  std::vector<uint8_t> xnnOut(c.outputCount() * element);

  PoolingHost pooling(c, input.data(), kernelOut.data());
  ume::bench::KernelHost& host = pooling.host;
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  xnn_initialize(nullptr);
  ume::bench::KernelWorkerLimit sameThreads(kThreads);
  pthreadpool_t pool = sameThreads.peerPoolOnTheSameCores(kThreads);
  xnn_operator_t op = createXnnPack(c);
  if (op == nullptr || setupXnnPack(c, op, input.data(), xnnOut.data(), pool) != xnn_status_success) {
    state.SkipWithError("XNNPACK operator failed");
    pthreadpool_destroy(pool);
    return;
  }

  ume::bench::BlockTime kernelTime, xnnTime;
  int runs = 1;
  if (ume::bench::timeInTurns(
          state, [&] { return host.invoke() == kTfLiteOk; },
          [&] { return xnn_run_operator(op, pool) == xnn_status_success; }, kernelTime, xnnTime, runs)) {
    const double bytes = static_cast<double>((c.inputCount() + c.outputCount()) * element);
    const double calls = static_cast<double>(state.iterations()) * runs;
    state.counters["kernel_GBps"] = bytes * calls / kernelTime.seconds / 1e9;
    state.counters["xnnpack_GBps"] = bytes * calls / xnnTime.seconds / 1e9;
    state.counters["kernel_over_xnnpack_time"] = kernelTime.seconds / xnnTime.seconds;
    state.counters["kernel_over_xnnpack_fastest"] = kernelTime.fastest / xnnTime.fastest;
    state.counters["kernel_over_xnnpack_median"] = kernelTime.median() / xnnTime.median();
  }
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
}

// {average, u8, size, channels, filter, stride, pad}
BENCHMARK_CAPTURE(BM_Pooling, max3x3s2_112x64_f32, Case{false, false, 112, 64, 3, 2, 1})->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pooling, max3x3s2_112x64_u8, Case{false, true, 112, 64, 3, 2, 1})->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pooling, avg3x3s2_112x64_f32, Case{true, false, 112, 64, 3, 2, 1})->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pooling, avg3x3s2_112x64_u8, Case{true, true, 112, 64, 3, 2, 1})->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pooling, avgGlobal7x7_1024_f32, Case{true, false, 7, 1024, 7, 1, 0})->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pooling, avgGlobal7x7_1024_u8, Case{true, true, 7, 1024, 7, 1, 0})->UseRealTime()->MinTime(1.0);

}  // namespace
