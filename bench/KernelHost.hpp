// What the kernel benchmarks share: a minimal host for one kernel record
// over caller data, and the timing of a kernel beside its peer.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "TfLiteCompat/Common.h"

namespace ume::bench {

// The least a kernel record needs from its host: tensors over caller
// data, a node, ReportError and a ResizeTensor that only confirms shapes.
struct KernelHost {
  // Both structs are value-initialized, so every context callback and node field not set by this
  // host stays null or zero.
  TfLiteContext context{};
  TfLiteNode node{};
  // context.tensors points into this vector once start runs. Every add must come before start,
  // because a later push_back can reallocate the storage.
  std::vector<TfLiteTensor> tensors;
  const TfLiteRegistration* kernel;

  static void reportError(TfLiteContext*, const char*, ...) {}
  // The requested array is freed on both paths. The call succeeds only when the requested shape
  // equals the dims given to add, so a kernel asking for a different output shape fails in
  // prepare.
  static TfLiteStatus resize(TfLiteContext*, TfLiteTensor* t, TfLiteIntArray* size) {
    const bool same = TfLiteIntArrayEqual(t->dims, size) != 0;
    TfLiteIntArrayFree(size);
    return same ? kTfLiteOk : kTfLiteError;
  }

  // params is stored as builtin_data, not copied, so it must outlive the host. Reserving 8 entries
  // keeps the first eight adds from reallocating.
  KernelHost(const TfLiteRegistration* registration, void* params) : kernel(registration) {
    tensors.reserve(8);
    context.ReportError = reportError;
    context.ResizeTensor = resize;
    node.builtin_data = params;
  }
  ~KernelHost() {
    // user_data is what init returned in start, or null when the kernel has no init.
    if (kernel->free != nullptr) kernel->free(&context, node.user_data);
    for (TfLiteTensor& t : tensors) TfLiteIntArrayFree(t.dims);
    TfLiteIntArrayFree(node.inputs);
    TfLiteIntArrayFree(node.outputs);
  }
  // The dims are copied into an array this host frees in its destructor. The data pointer is taken
  // as given. The index returned counts from 0 in order of adding, so the first tensor is 0 and
  // the third is 2.
  int add(TfLiteType type, std::vector<int> dims, void* data, size_t bytes) {
    TfLiteTensor t{};
    t.type = type;
    t.dims = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
    for (size_t i = 0; i < dims.size(); ++i) t.dims->data[i] = dims[i];
    t.data.data = data;
    t.bytes = bytes;
    t.allocation_type = kTfLiteMmapRo;
    tensors.push_back(t);
    return static_cast<int>(tensors.size() - 1);
  }
  // The inputs and outputs are indices returned by add. The order matters: the tensor table is
  // published first, then the node's arrays are built, init runs with no buffer, and prepare runs
  // last. invoke belongs only after this returns true.
  bool start(std::vector<int> inputs, std::vector<int> outputs) {
    context.tensors = tensors.data();
    context.tensors_size = tensors.size();
    node.inputs = TfLiteIntArrayCreate(static_cast<int>(inputs.size()));
    for (size_t i = 0; i < inputs.size(); ++i) node.inputs->data[i] = inputs[i];
    node.outputs = TfLiteIntArrayCreate(static_cast<int>(outputs.size()));
    for (size_t i = 0; i < outputs.size(); ++i) node.outputs->data[i] = outputs[i];
    if (kernel->init != nullptr) node.user_data = kernel->init(&context, nullptr, 0);
    return kernel->prepare(&context, &node) == kTfLiteOk;
  }
  bool invoke() { return kernel->invoke(&context, &node) == kTfLiteOk; }
};

// One call's wall time in milliseconds from the steady clock, so a call taking 2.5 ms returns 2.5.
template <typename Fn>
double millis(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// kernel_ms and peer_ms are totals averaged per iteration. kernel/peer is a ratio, where below 1
// means the kernel took less time. For 50 iterations with 100 ms and 200 ms: 2, 4 and 0.5.
inline void report(benchmark::State& state, double kernelMs, double peerMs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["kernel_ms"] = kernelMs / n;
  state.counters["peer_ms"] = peerMs / n;
  state.counters["kernel/peer"] = kernelMs / peerMs;
}

}  // namespace ume::bench
