// The transpose_conv kernel through its kernel record, beside XNNPACK's
// deconvolution operator of the same geometry in the same run (4-thread
// pthreadpool, as a graph runs XNNPACK): decoder upsampling layers, stride
// 2 with 3x3 (pad 1, output padding 1) and 4x4 (pad 1) filters, 64 -> 32
// channels at 56x56 and 128 -> 64 channels at 28x28, float32 and uint8.
// Each iteration runs both, one after the other; the counters give each
// side's GFLOP/s and kernel time / XNNPACK time.
#include <benchmark/benchmark.h>

#include <pthreadpool.h>
#include <xnnpack.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionTranspose.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelPeerTiming.hpp"

namespace {

struct Case {
  bool u8;
  int size, inChannels, outChannels, filter;

  int pad() const { return 1; }
  int outputPadding() const { return filter % 2; }  // 3x3 pad 1 needs one more row to double
  int out() const { return (size - 1) * 2 + filter - 2 * pad() + outputPadding(); }
  size_t inputCount() const { return size_t(size) * size * inChannels; }
  size_t outputCount() const { return size_t(out()) * out() * outChannels; }
  size_t weightCount() const { return size_t(filter) * filter * inChannels * outChannels; }
  double flops() const { return 2.0 * inputCount() * filter * filter * outChannels; }
};

// The transposed convolution record over the case's operands: output
// shape, weights [out, h, w, in], input and bias (8-bit tensors with scale
// 0.05 and zero point 128, the uint8 bias as int32), stride 2.
struct TransposeConvHost {
  tflite::ops::custom::TransposeConvParams params{};
  std::vector<int32_t> shape;
  ume::bench::KernelHost host{tflite::ops::custom::Register_TRANSPOSE_CONV()};

  TransposeConvHost(const Case& c, void* input, void* weights, void* bias, void* output) {
    const TfLiteType type = c.u8 ? kTfLiteUInt8 : kTfLiteFloat32;
    shape = {1, c.out(), c.out(), c.outChannels};
    const int s = host.add(kTfLiteInt32, {4}, shape.data());
    const int w = host.add(type, {c.outChannels, c.filter, c.filter, c.inChannels}, weights);
    const int in = host.add(type, {1, c.size, c.size, c.inChannels}, input);
    const int b = host.add(c.u8 ? kTfLiteInt32 : kTfLiteFloat32, {c.outChannels}, bias);
    const int out = host.add(type, {1, c.out(), c.out(), c.outChannels}, output);
    if (c.u8) {
      for (int t : {w, in, out}) host.quantize(t, 0.05f, 128);
    }
    params.stride_height = params.stride_width = 2;
    params.padding_values = {c.pad(), c.pad(), 0, 0};
    params.group = 1;
    params.output_padding_height = params.output_padding_width = c.outputPadding();
    host.wire({s, w, in, b}, {out}, &params);
  }
};

xnn_operator_t createXnnPack(const Case& c, const void* weights, const void* bias) {
  xnn_operator_t op = nullptr;
  const uint32_t p = c.pad();
  // XNNPACK crops the padding from the full output: the output padding is
  // one row and column less cropped at the bottom and right.
  const uint32_t pEnd = p - c.outputPadding();
  if (c.u8) {
    xnn_create_deconvolution2d_nhwc_qu8(p, pEnd, pEnd, p, c.filter, c.filter, 2, 2, 1, 1, 1, c.inChannels,
                                        c.outChannels, c.inChannels, c.outChannels, 128, 0.05f, 128, 0.05f,
                                        static_cast<const uint8_t*>(weights), static_cast<const int32_t*>(bias), 128,
                                        0.05f, 0, 255, 0, &op);
  } else {
    xnn_create_deconvolution2d_nhwc_f32(p, pEnd, pEnd, p, c.filter, c.filter, 2, 2, 1, 1, 1, c.inChannels,
                                        c.outChannels, c.inChannels, c.outChannels, static_cast<const float*>(weights),
                                        static_cast<const float*>(bias), -std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::infinity(), 0, &op);
  }
  return op;
}

xnn_status setupXnnPack(const Case& c, xnn_operator_t op, const void* in, void* out, pthreadpool_t pool) {
  if (c.u8) {
    return xnn_setup_deconvolution2d_nhwc_qu8(op, 1, c.size, c.size, 0, 0, static_cast<const uint8_t*>(in),
                                              static_cast<uint8_t*>(out), pool);
  }
  return xnn_setup_deconvolution2d_nhwc_f32(op, 1, c.size, c.size, 0, 0, static_cast<const float*>(in),
                                            static_cast<float*>(out), pool);
}

void BM_TransposeConv(benchmark::State& state, Case c) {
  const size_t element = c.u8 ? 1 : 4;
  std::mt19937 rng(3);
  std::vector<uint8_t> input(c.inputCount() * element);
  std::vector<uint8_t> weights(c.weightCount() * element);
  std::vector<uint8_t> bias(size_t(c.outChannels) * 4);
  for (auto* buffer : {&input, &weights}) {
    if (c.u8) {
      for (uint8_t& v : *buffer) v = static_cast<uint8_t>(118 + rng() % 21);
    } else {
      auto* f = reinterpret_cast<float*>(buffer->data());
      for (size_t i = 0; i < buffer->size() / 4; ++i) f[i] = static_cast<float>(rng() % 200) / 100.0f - 1.0f;
    }
  }
  std::vector<uint8_t> kernelOut(c.outputCount() * element);
  std::vector<uint8_t> xnnOut(c.outputCount() * element);

  TransposeConvHost transposeConv(c, input.data(), weights.data(), bias.data(), kernelOut.data());
  ume::bench::KernelHost& host = transposeConv.host;
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("kernel prepare failed");
    return;
  }
  xnn_initialize(nullptr);
  pthreadpool_t pool = pthreadpool_create(4);
  xnn_operator_t op = createXnnPack(c, weights.data(), bias.data());
  if (op == nullptr || setupXnnPack(c, op, input.data(), xnnOut.data(), pool) != xnn_status_success) {
    state.SkipWithError("XNNPACK operator failed");
    pthreadpool_destroy(pool);
    return;
  }

  const ume::bench::SideBySideSeconds seconds = ume::bench::timeSideBySide(
      state, [&] { host.invoke(); }, [&] { xnn_run_operator(op, pool); });
  const double kernelSeconds = seconds.kernel;
  const double xnnSeconds = seconds.peer;
  // Both sides compute the same layer: a disagreement makes the ratio moot.
  size_t differ = 0;
  for (size_t i = 0; i < c.outputCount(); ++i) {
    if (c.u8) {
      differ += std::abs(int(kernelOut[i]) - int(xnnOut[i])) > 1;
    } else {
      const float a = reinterpret_cast<const float*>(kernelOut.data())[i];
      const float b = reinterpret_cast<const float*>(xnnOut.data())[i];
      differ += std::fabs(a - b) > 1e-3f * (1.0f + std::fabs(b));
    }
  }
  if (differ != 0) state.SkipWithError("kernel and XNNPACK outputs differ");
  const double flops = c.flops() * state.iterations();
  state.counters["kernel_GFLOPs"] = flops / kernelSeconds / 1e9;
  state.counters["xnnpack_GFLOPs"] = flops / xnnSeconds / 1e9;
  state.counters["kernel_over_xnnpack_time"] = kernelSeconds / xnnSeconds;
  xnn_delete_operator(op);
  pthreadpool_destroy(pool);
}

// {u8, size, in channels, out channels, filter}
BENCHMARK_CAPTURE(BM_TransposeConv, s2_3x3_56x56_64to32_f32, Case{false, 56, 64, 32, 3})->UseRealTime();
BENCHMARK_CAPTURE(BM_TransposeConv, s2_4x4_56x56_64to32_f32, Case{false, 56, 64, 32, 4})->UseRealTime();
BENCHMARK_CAPTURE(BM_TransposeConv, s2_3x3_28x28_128to64_f32, Case{false, 28, 128, 64, 3})->UseRealTime();
BENCHMARK_CAPTURE(BM_TransposeConv, s2_4x4_28x28_128to64_f32, Case{false, 28, 128, 64, 4})->UseRealTime();
BENCHMARK_CAPTURE(BM_TransposeConv, s2_3x3_56x56_64to32_u8, Case{true, 56, 64, 32, 3})->UseRealTime();
BENCHMARK_CAPTURE(BM_TransposeConv, s2_4x4_28x28_128to64_u8, Case{true, 28, 128, 64, 4})->UseRealTime();

}  // namespace
