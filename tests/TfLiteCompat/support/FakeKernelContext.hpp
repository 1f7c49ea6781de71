// A minimal host for one kernel in tests: owns a TfLiteContext, a node and
// the tensor array, records every ReportError message, serves ResizeTensor
// and AddTensors, and hands out the CPU backend external context.
#pragma once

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
  static void replace(TfLiteIntArray*& array, std::initializer_list<int> indices);
  static void reportError(TfLiteContext* context, const char* format, ...);
  static TfLiteStatus resizeTensor(TfLiteContext* context, TfLiteTensor* tensor, TfLiteIntArray* newSize);
  static TfLiteStatus addTensors(TfLiteContext* context, int count, int* firstNewIndex);
  static TfLiteExternalContext* getExternalContext(TfLiteContext* context, TfLiteExternalContextType type);
};

}  // namespace ume::test
