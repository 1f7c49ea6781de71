// A node's bridge to one kernel written on the TfLite kernel interface: the
// kernel's context, node and tensor array, the graph tensors bound to that
// array, and the context callbacks the kernel calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/IUmeNode.hpp"
#include "TfLiteCompat/Common.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuTensor;

struct TensorBinding {
  std::shared_ptr<CpuTensor> tensor;  // null for an absent optional input
  int32_t index = kTfLiteOptionalTensor;
};

class TfliteAdapter {
public:
  TfliteAdapter();
  // Releases the kernel first when the owning node never did (a node dropped
  // during creation), so nothing the kernel made outlives the adapter.
  ~TfliteAdapter();
  TfliteAdapter(const TfliteAdapter&) = delete;
  TfliteAdapter& operator=(const TfliteAdapter&) = delete;

  void setNodeInfo(Ume_GraphHandle_t graph, std::string nodeName);

  // Binding; each returns 0, or 1 with nothing bound.
  // A bound tensor's record reaches its kernel as the CPU backend reads it
  // (cpuQuantization).
  int addInput(std::shared_ptr<CpuTensor> tensor, bool optional);
  int addOutput(std::shared_ptr<CpuTensor> tensor, bool kernelOutput, bool optional);
  int addTfLiteTensor(const std::shared_ptr<CpuTensor>& tensor, int& index);
  int setTensor(const std::shared_ptr<CpuTensor>& tensor, int index);
  int bindTensorData();
  // The kernel's records a run reads: its tensors, node and bindings.
  void listRunState(std::vector<MemoryRegion>& regions) const;
  static std::vector<int32_t> getTensorIndices(const std::vector<TensorBinding>& bindings);

  // Runs the kernel once with scratch blocks from the graph's kernel pool.
  int invoke();
  // Releases everything made for the kernel, then the context and node.
  void freeKernel();

  // Context callbacks.
  TfLiteStatus resizeTensor(TfLiteTensor* tensor, TfLiteIntArray* newSize);
  TfLiteStatus addTensors(int count, int* firstNewIndex);
  TfLiteExternalContext* getExternalContext(TfLiteExternalContextType type) const;
  void setExternalContext(TfLiteExternalContextType type, TfLiteExternalContext* external);
  TfLiteStatus bytesRequired(TfLiteType type, const int* dims, size_t count, size_t* bytes);
  static void reportError(TfLiteContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

  TfLiteContext* getContext() { return context.get(); }
  TfLiteNode* getNode() { return node.get(); }
  TfLiteTensor* getTensor(int index);
  const std::vector<TfLiteTensor>& getTensors() const { return tensors; }
  const std::vector<TensorBinding>& getInputs() const { return inputs; }
  const std::vector<TensorBinding>& getOutputs() const { return outputs; }
  const std::vector<TensorBinding>& getMemoryOutputs() const { return memoryOutputs; }
  size_t scratchTensorCount() const { return scratchTensors.size(); }
  Ume_GraphHandle_t getGraphHandle() const { return graphHandle; }
  const std::string& getName() const { return name; }

  TfLiteRegistration* registration = nullptr;  // the kernel file's static record

private:
  void releaseTensorArrays(TfLiteTensor& tensor);

  std::vector<TfLiteTensor> tensors;
  std::unique_ptr<TfLiteContext> context;
  std::unique_ptr<TfLiteNode> node;
  std::vector<TensorBinding> inputs;
  std::vector<TensorBinding> outputs;
  std::vector<TensorBinding> memoryOutputs;
  // Scratch tensors by index, not address: AddTensors may move the array.
  std::vector<int> scratchTensors;
  Ume_GraphHandle_t graphHandle = 0;
  std::string name;
};

}  // namespace ume::cpu
