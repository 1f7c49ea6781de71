// A manifest's network built with XNNPACK's subgraph API called directly,
// without this runtime: the independent peer the example models are checked
// and timed against.
#pragma once

#include <pthreadpool.h>
#include <xnnpack.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/NetRun/models/ModelManifest.hpp"

namespace ume::models {

class XnnpackDirectModel {
public:
  // Builds the runtime of `graph` (one input, any outputs) on `threadpool`.
  // The manifest must outlive the model. Returns null with the reason in
  // *error when XNNPACK refuses a step or the graph uses an op it lacks here.
  static std::unique_ptr<XnnpackDirectModel> create(const ManifestGraph& graph, pthreadpool_t threadpool,
                                                    std::string* error);
  ~XnnpackDirectModel();
  XnnpackDirectModel(const XnnpackDirectModel&) = delete;
  XnnpackDirectModel& operator=(const XnnpackDirectModel&) = delete;

  // One inference: the input and the outputs (in the graph's output order)
  // in the graph's own data types.
  bool run(const void* input, const std::vector<void*>& outputs, std::string* error);

private:
  XnnpackDirectModel() = default;

  xnn_runtime_t m_runtime = nullptr;
  pthreadpool_t m_threadpool = nullptr;
  std::vector<size_t> m_outputs;  // graph output tensors, in order
  // XNNPACK reads static data from these until the runtime is deleted.
  std::vector<std::vector<uint8_t>> m_staticData;
  // The quantized softmax runs as an operator of its own after the runtime:
  // this XNNPACK's subgraph has no quantized softmax.
  xnn_operator_t m_softmax = nullptr;
  size_t m_softmaxInput = 0;   // graph output the softmax reads
  size_t m_softmaxOutput = 0;  // graph output it writes
  size_t m_softmaxBatch = 0;
};

}  // namespace ume::models
