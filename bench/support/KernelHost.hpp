// What a kernel record needs from its host in a benchmark, in one place:
// tensors over the caller's data, room for the temporaries the record adds
// (given memory when it resizes them), a ResizeTensor that only confirms
// the shape of the caller's tensors, a silent ReportError and the backend
// context. Plus the deterministic inputs the benchmarks fill.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/ExternalCpuBackendContext.hpp"

namespace ume::bench {

class KernelHost {
public:
  explicit KernelHost(const TfLiteRegistration* kernel);
  ~KernelHost();
  KernelHost(const KernelHost&) = delete;
  KernelHost& operator=(const KernelHost&) = delete;

  // Binds a tensor of `type` and `dims` over the caller's data (never
  // freed here); returns its index.
  int add(TfLiteType type, const std::vector<int>& dims, void* data);
  // One affine scale and zero point for tensor `index` (held by the host).
  void quantize(int index, float scale, int32_t zeroPoint);
  TfLiteTensor& tensor(int index) { return m_tensors[static_cast<size_t>(index)]; }

  // The node's tensors and builtin data; runs the record's init.
  void wire(const std::vector<int>& inputs, const std::vector<int>& outputs, void* builtinData);
  TfLiteStatus prepare() { return kernel->prepare(&context, &node); }
  TfLiteStatus invoke() { return kernel->invoke(&context, &node); }

  const TfLiteRegistration* kernel;
  TfLiteContext context{};
  TfLiteNode node{};

private:
  static KernelHost* self(TfLiteContext* context) { return static_cast<KernelHost*>(context->impl_); }
  static void reportError(TfLiteContext*, const char*, ...) {}
  static TfLiteStatus addTensors(TfLiteContext* context, int count, int* first);
  static TfLiteStatus resizeTensor(TfLiteContext* context, TfLiteTensor* tensor, TfLiteIntArray* size);
  static TfLiteExternalContext* externalContext(TfLiteContext* context, TfLiteExternalContextType type);

  std::vector<TfLiteTensor> m_tensors;
  std::vector<TfLiteAffineQuantization*> m_quantizations;
  std::vector<void*> m_allocations;
  // Bytes of the host's own memory behind each temporary, by tensor index.
  std::vector<size_t> m_capacities;
  tflite::ExternalCpuBackendContext m_backendContext;
  bool m_initialized = false;
};

// n values (int(rng() % levels) + offset) / divisor, from a generator seeded
// with `seed`.
std::vector<float> uniformFloats(size_t n, uint32_t seed, uint32_t levels, int offset, float divisor);
// n bytes, each the low byte of the generator's next value.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);
// The bytes of n image values: uint8 as randomBytes, else floats in
// [0, 10) in steps of 0.01.
std::vector<uint8_t> imageBytes(size_t n, bool u8, uint32_t seed);

}  // namespace ume::bench
