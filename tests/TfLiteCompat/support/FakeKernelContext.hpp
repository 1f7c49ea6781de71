// A minimal host for one kernel in tests: owns a TfLiteContext, a node and
// the tensor array, records every ReportError message, serves ResizeTensor
// and AddTensors, and hands out the CPU backend external context.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/ExternalCpuBackendContext.hpp"

namespace ume::test {

class FakeKernelContext {
public:
  FakeKernelContext();
  ~FakeKernelContext();
  FakeKernelContext(const FakeKernelContext&) = delete;
  FakeKernelContext& operator=(const FakeKernelContext&) = delete;

  // Adds a tensor over caller-owned float data; returns its index.
  int addFloatTensor(std::initializer_list<int> dims, float* data);
  // Adds a tensor of any fixed-size type over caller-owned data.
  int addTensor(TfLiteType type, std::initializer_list<int> dims, void* data);
  int addTensor(TfLiteType type, const std::vector<int>& dims, void* data);
  // Gives a tensor a per-tensor affine quantization (held by the host).
  void quantize(int index, float scale, int32_t zeroPoint);
  // One scale and zero point per index of `dimension`; params keep the first.
  void quantizePerChannel(int index, const std::vector<float>& scales, const std::vector<int32_t>& zeroPoints,
                          int dimension);

  void setInputs(std::initializer_list<int> indices) { replace(node.inputs, indices); }
  void setOutputs(std::initializer_list<int> indices) { replace(node.outputs, indices); }

  // Gives every scratch temporary (allocation none) a buffer of its size,
  // as the backend does for one invoke.
  void provideScratch();

  TfLiteContext context{};
  TfLiteNode node{};
  std::vector<TfLiteTensor> tensors;
  std::vector<std::string> messages;
  tflite::ExternalCpuBackendContext cpuBackendContext;
  std::deque<std::vector<float>> scratch;

private:
  struct Quantization {
    TfLiteAffineQuantization affine{};
  };
  std::deque<Quantization> m_quantizations;

  static void replace(TfLiteIntArray*& array, std::initializer_list<int> indices);
  static void reportError(TfLiteContext* context, const char* format, ...);
  static TfLiteStatus resizeTensor(TfLiteContext* context, TfLiteTensor* tensor, TfLiteIntArray* newSize);
  static TfLiteStatus addTensors(TfLiteContext* context, int count, int* firstNewIndex);
  static TfLiteExternalContext* getExternalContext(TfLiteContext* context, TfLiteExternalContextType type);
};

// One kernel record hosted on a fake context: init at construction (with
// the parameter block as builtin data), free at destruction.
class KernelRun {
public:
  KernelRun(const TfLiteRegistration* kernel, void* builtinData) : m_kernel(kernel) {
    if (m_kernel->init != nullptr) host.node.user_data = m_kernel->init(&host.context, nullptr, 0);
    host.node.builtin_data = builtinData;
  }
  ~KernelRun() {
    if (m_kernel->free != nullptr) m_kernel->free(&host.context, host.node.user_data);
  }
  KernelRun(const KernelRun&) = delete;
  KernelRun& operator=(const KernelRun&) = delete;

  TfLiteStatus prepare() { return m_kernel->prepare(&host.context, &host.node); }
  TfLiteStatus invoke() { return m_kernel->invoke(&host.context, &host.node); }
  // The last ReportError message, "" when there was none.
  std::string lastMessage() const { return host.messages.empty() ? std::string() : host.messages.back(); }

  FakeKernelContext host;

private:
  const TfLiteRegistration* m_kernel;
};

}  // namespace ume::test
