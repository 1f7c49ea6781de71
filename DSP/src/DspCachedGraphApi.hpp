// A graph loaded from a context binary. The skeleton already holds the
// prepared graph, so the host keeps only what an execute needs: the name,
// the input and output tensors, the op names and the execute buffers. It
// cannot be built further or serialised again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspGraph.hpp"
#include "DSP/src/DspGraphContext.hpp"
#include "DSP/src/RpcBuffer.hpp"

namespace ume::dsp {

class DspCachedGraphApi final : public IDspGraph {
public:
  // Takes the graph context; hands it a copy of the op names.
  DspCachedGraphApi(IDspGraphContext* graphContext, std::string name, OpNameMap opNames);
  ~DspCachedGraphApi() override = default;
  DspCachedGraphApi(const DspCachedGraphApi&) = delete;
  DspCachedGraphApi& operator=(const DspCachedGraphApi&) = delete;

  uint32_t getFlatDataSize() const override;
  uint32_t writeFlatData(void* buffer, uint32_t size) override;
  uint32_t reservedFlatDataOp() override;

  // Prepares the execute request; nothing is sent.
  uint32_t finalizeInit(ProfileEventSink* sink) override;
  uint32_t execute(ProfileEventSink* sink, std::vector<DspExecuteTensor>& inputs,
                   std::vector<DspExecuteTensor>& outputs) override;
  uint32_t deinitHeld(ProfileEventSink* sink) override;
  CountedMutex& stepMutex() override { return m_runMutex; }
  std::string getName() const override { return m_name; }
  std::vector<IDspTensor*> getInputs() const override { return m_inputs; }
  std::vector<IDspTensor*> getOutputs() const override { return m_outputs; }
  uint32_t getBinarySize() override { return 0; }
  uint32_t getBinary(void*, uint32_t) override { return kGraphInternalFailure; }
  uint32_t addOp(IDspOp* op) override;
  uint32_t validateOpConnection(const IDspOp* op) const override;
  // Takes app-write tensors as inputs and app-read ones as outputs, in the
  // order of adding; refuses any other kind (8).
  uint32_t addTensor(IDspTensor* tensor) override;
  IDspTensor* getTensor(uint32_t id) const override;
  bool isFinalized() const override { return !m_lost; }
  bool callbackMustNotWait() const override { return ::ume::dsp::callbackMustNotWait(m_runMutex); }
  uint32_t getContextId() const override { return m_graphContext->getContextId(); }
  void setConfig(const std::vector<GraphConfigEntry>& entries) override;
  void setProfileOpCount(uint32_t count) override { m_profileOpCount = count; }
  std::map<uint32_t, std::string> getOpNames() const override { return m_graphContext->getOpNames(); }
  std::vector<IDspTensor*> getSortedInputs() override { return m_inputs; }
  std::vector<IDspTensor*> getSortedOutputs() override { return m_outputs; }
  std::unordered_map<uint32_t, std::string> getTensorNameMap() const override { return {}; }

  uint32_t assignGraphTensorId(Ume_Tensor_t& tensor) override;
  void keepTensorDescription(uint32_t, const Ume_Tensor_t&) override {}
  bool describedTensorKind(uint32_t, uint32_t*) const override { return false; }
  void dropTensorDescriptions() override {}

  uint32_t getExecuteRequestSize() const { return static_cast<uint32_t>(m_executeRequest.size()); }

private:
  // Both lists made anew for these tensors: 0, or 5 when RPC memory runs out.
  uint32_t allocateExecuteBuffers(const std::vector<DspExecuteTensor>& inputs,
                                  const std::vector<DspExecuteTensor>& outputs);

  std::unique_ptr<IDspGraphContext> m_graphContext;
  std::string m_name;
  std::atomic<bool> m_lost{false};
  // One of finalize, execute and deinit at a time: deinit may come from a
  // context freed on another thread while an execute is in flight.
  CountedMutex m_runMutex;
  std::vector<IDspTensor*> m_inputs;   // owned by the graph context
  std::vector<IDspTensor*> m_outputs;  // owned by the graph context
  RpcBuffer m_inputBuffer;
  RpcBuffer m_outputBuffer;
  RpcBuffer m_executeRequest;
  uint32_t m_inputSize = 0;
  uint32_t m_outputSize = 0;
  uint32_t m_profileOpCount = 0;
  // The shapes the lists were written for: inputs, an empty entry, outputs.
  std::vector<std::vector<uint32_t>> m_listedShapes;
};

// Null when memory runs out; the graph context is deleted then.
IDspGraph* createCachedGraph(const std::string& name, IDspGraphContext* graphContext, const OpNameMap& opNames);

}  // namespace ume::dsp
