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

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionTranspose.hpp"
#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/ExternalCpuBackendContext.hpp"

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

// What the kernel record needs from its host: the operand tensors, room
// for its temporaries, ResizeTensor (fixed shapes for the operands, own
// buffers for dynamic temporaries), ReportError and the backend context.
struct KernelHost {
  TfLiteContext context{};
  TfLiteNode node{};
  std::vector<TfLiteTensor> tensors;
  TfLiteAffineQuantization quantization{};
  tflite::ExternalCpuBackendContext backendContext;
  tflite::ops::custom::TransposeConvParams params{};
  std::vector<int32_t> shape;
  const TfLiteRegistration* kernel = tflite::ops::custom::Register_TRANSPOSE_CONV();

  static KernelHost* self(TfLiteContext* c) { return static_cast<KernelHost*>(c->impl_); }
  static void reportError(TfLiteContext*, const char*, ...) {}
  static size_t elementSize(TfLiteType type) { return type == kTfLiteUInt8 ? 1 : (type == kTfLiteInt64 ? 8 : 4); }
  static TfLiteStatus resize(TfLiteContext*, TfLiteTensor* t, TfLiteIntArray* size) {
    if (t->allocation_type != kTfLiteDynamic) {
      const bool same = TfLiteIntArrayEqual(t->dims, size) != 0;
      TfLiteIntArrayFree(size);
      return same ? kTfLiteOk : kTfLiteError;
    }
    size_t bytes = elementSize(t->type);
    for (int i = 0; i < size->size; ++i) bytes *= static_cast<size_t>(size->data[i]);
    if (t->data.raw == nullptr || t->bytes < bytes) {
      std::free(t->data.raw);
      t->data.raw = static_cast<char*>(std::malloc(bytes));
    }
    t->bytes = bytes;
    TfLiteIntArrayFree(t->dims);
    t->dims = size;
    return kTfLiteOk;
  }
  static TfLiteStatus addTensors(TfLiteContext* c, int count, int* first) {
    KernelHost* host = self(c);
    *first = static_cast<int>(host->tensors.size());
    host->tensors.resize(host->tensors.size() + count, TfLiteTensor{});
    c->tensors = host->tensors.data();
    c->tensors_size = host->tensors.size();
    return kTfLiteOk;
  }
  static TfLiteExternalContext* external(TfLiteContext* c, TfLiteExternalContextType type) {
    return type == kTfLiteCpuBackendContext ? &self(c)->backendContext : nullptr;
  }

  int add(TfLiteType type, std::vector<int> dims, void* data) {
    int index = 0;
    addTensors(&context, 1, &index);
    TfLiteTensor& t = tensors[index];
    t.type = type;
    t.dims = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
    for (size_t i = 0; i < dims.size(); ++i) t.dims->data[i] = dims[i];
    t.data.data = data;
    t.allocation_type = kTfLiteMmapRo;
    if (type == kTfLiteUInt8) {
      t.params = {0.05f, 128};
      t.quantization = {kTfLiteAffineQuantization, &quantization};
    }
    return index;
  }

  KernelHost(const Case& c, void* input, void* weights, void* bias, void* output) {
    tensors.reserve(8);
    context.impl_ = this;
    context.ReportError = reportError;
    context.ResizeTensor = resize;
    context.AddTensors = addTensors;
    context.GetExternalContext = external;
    context.recommended_num_threads = 4;
    quantization.scale = TfLiteFloatArrayCreate(1);
    quantization.scale->data[0] = 0.05f;
    quantization.zero_point = TfLiteIntArrayCreate(1);
    quantization.zero_point->data[0] = 128;
    const TfLiteType type = c.u8 ? kTfLiteUInt8 : kTfLiteFloat32;
    shape = {1, c.out(), c.out(), c.outChannels};
    const int s = add(kTfLiteInt32, {4}, shape.data());
    const int w = add(type, {c.outChannels, c.filter, c.filter, c.inChannels}, weights);
    const int in = add(type, {1, c.size, c.size, c.inChannels}, input);
    const int b = add(c.u8 ? kTfLiteInt32 : kTfLiteFloat32, {c.outChannels}, bias);
    tensors[b].quantization = {};
    const int out = add(type, {1, c.out(), c.out(), c.outChannels}, output);
    node.inputs = TfLiteIntArrayCreate(4);
    const int inputs[4] = {s, w, in, b};
    for (int i = 0; i < 4; ++i) node.inputs->data[i] = inputs[i];
    node.outputs = TfLiteIntArrayCreate(1);
    node.outputs->data[0] = out;
    node.temporaries = TfLiteIntArrayCreate(0);
    params.stride_height = params.stride_width = 2;
    params.padding_values = {c.pad(), c.pad(), 0, 0};
    params.group = 1;
    params.output_padding_height = params.output_padding_width = c.outputPadding();
    node.builtin_data = &params;
    node.user_data = kernel->init(&context, nullptr, 0);
  }
  ~KernelHost() {
    kernel->free(&context, node.user_data);
    for (TfLiteTensor& t : tensors) {
      TfLiteIntArrayFree(t.dims);
      if (t.allocation_type == kTfLiteDynamic) std::free(t.data.raw);
    }
    TfLiteIntArrayFree(node.inputs);
    TfLiteIntArrayFree(node.outputs);
    TfLiteIntArrayFree(node.temporaries);
    TfLiteFloatArrayFree(quantization.scale);
    TfLiteIntArrayFree(quantization.zero_point);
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

  KernelHost host(c, input.data(), weights.data(), bias.data(), kernelOut.data());
  if (host.kernel->prepare(&host.context, &host.node) != kTfLiteOk) {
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
