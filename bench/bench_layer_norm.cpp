// Layer normalization of 1x384x768 over the last axis: the row-parallel
// record beside the default single-threaded record in the same run. The
// counters give each record's GB/s (input plus output bytes) and
// "default/parallel", the default record's time over the parallel one's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CPU/CpuCustomOp/LayerNorm.hpp"
#include "TfLiteCompat/Common.h"

namespace {

// The least the layer normalization records need from their host: a
// growable tensor array, temporaries that get memory when resized, and
// ReportError.
struct KernelHost {
  TfLiteContext context{};
  TfLiteNode node{};
  std::vector<TfLiteTensor> tensors;
  const TfLiteRegistration* kernel;
  tflite::ops::custom::LayerNormParams params{1e-5f};

  static KernelHost* self(TfLiteContext* c) { return static_cast<KernelHost*>(c->impl_); }
  static void reportError(TfLiteContext*, const char*, ...) {}
  static TfLiteStatus addTensors(TfLiteContext* c, int count, int* first) {
    KernelHost* host = self(c);
    *first = static_cast<int>(host->tensors.size());
    host->tensors.resize(host->tensors.size() + static_cast<size_t>(count));
    c->tensors = host->tensors.data();
    c->tensors_size = host->tensors.size();
    return kTfLiteOk;
  }
  static TfLiteStatus resize(TfLiteContext*, TfLiteTensor* t, TfLiteIntArray* size) {
    if (t->allocation_type == kTfLiteArenaRw) {
      size_t bytes = sizeof(float);
      for (int i = 0; i < size->size; ++i) bytes *= static_cast<size_t>(size->data[i]);
      std::free(t->data.raw);
      t->data.raw = static_cast<char*>(std::malloc(bytes));
      t->bytes = bytes;
    }
    TfLiteIntArrayFree(t->dims);
    t->dims = size;
    return kTfLiteOk;
  }

  TfLiteTensor& add(TfLiteType type, std::vector<int> dims, void* data) {
    int index = 0;
    addTensors(&context, 1, &index);
    TfLiteTensor& t = tensors[static_cast<size_t>(index)];
    t.type = type;
    t.dims = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
    for (size_t d = 0; d < dims.size(); ++d) t.dims->data[d] = dims[d];
    t.data.data = data;
    t.allocation_type = kTfLiteMmapRo;
    return t;
  }

  KernelHost(const TfLiteRegistration* record, int32_t* axis, float* input, float* output) : kernel(record) {
    tensors.reserve(8);
    context.impl_ = this;
    context.ReportError = reportError;
    context.AddTensors = addTensors;
    context.ResizeTensor = resize;
    node.user_data = kernel->init(&context, nullptr, 0);
    add(kTfLiteInt32, {1}, axis);
    add(kTfLiteFloat32, {1, 384, 768}, input);
    add(kTfLiteFloat32, {1, 384, 768}, output);
    node.inputs = TfLiteIntArrayCreate(2);
    node.inputs->data[0] = 0;
    node.inputs->data[1] = 1;
    node.outputs = TfLiteIntArrayCreate(1);
    node.outputs->data[0] = 2;
    node.temporaries = TfLiteIntArrayCreate(0);
    node.builtin_data = &params;
    if (kernel->prepare(&context, &node) != kTfLiteOk) std::abort();
  }
  ~KernelHost() {
    kernel->free(&context, node.user_data);
    for (TfLiteTensor& t : tensors) {
      if (t.allocation_type == kTfLiteArenaRw) std::free(t.data.raw);
      TfLiteIntArrayFree(t.dims);
    }
    TfLiteIntArrayFree(node.inputs);
    TfLiteIntArrayFree(node.outputs);
    TfLiteIntArrayFree(node.temporaries);
  }
};

void BM_LayerNormLastAxis(benchmark::State& state) {
  const size_t count = 384 * 768;
  std::vector<float> input(count), general(count), parallel(count);
  for (size_t i = 0; i < count; ++i) input[i] = std::sin(0.013f * static_cast<float>(i)) * 2.0f;
  int32_t axis = 2;
  KernelHost defaultHost(tflite::ops::custom::Register_LAYERNORM(), &axis, input.data(), general.data());
  KernelHost parallelHost(tflite::ops::custom::Register_LAYERNORM_PARALLEL(), &axis, input.data(), parallel.data());
  double defaultSeconds = 0, parallelSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    defaultHost.kernel->invoke(&defaultHost.context, &defaultHost.node);
    auto t1 = std::chrono::steady_clock::now();
    parallelHost.kernel->invoke(&parallelHost.context, &parallelHost.node);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(general.data());
    benchmark::DoNotOptimize(parallel.data());
    defaultSeconds += std::chrono::duration<double>(t1 - t0).count();
    parallelSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  if (general != parallel) state.SkipWithError("the records disagree");
  const double bytes = 2.0 * count * sizeof(float) * static_cast<double>(state.iterations());
  state.counters["default GB/s"] = bytes / defaultSeconds / 1e9;
  state.counters["parallel GB/s"] = bytes / parallelSeconds / 1e9;
  state.counters["default/parallel"] = defaultSeconds / parallelSeconds;
}

BENCHMARK(BM_LayerNormLastAxis)->Unit(benchmark::kMillisecond);

}  // namespace
