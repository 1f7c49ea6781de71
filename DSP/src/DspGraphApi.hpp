// The graph built through the API. While it is built it collects tensors
// and ops in its graph context; finalize sends it to the skeleton as one
// graph record and lays out the RPC buffers every execute reuses; deinit
// drops it on the skeleton and releases them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspExecuteTensor.hpp"
#include "DSP/src/DspGraph.hpp"
#include "DSP/src/DspGraphContext.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/TensorEntries.hpp"

namespace ume::dsp {

constexpr uint32_t kGraphRecordFixedBytes = 160;
constexpr uint32_t kExecuteRequestFixedBytes = 1568;
constexpr uint32_t kExecuteRequestProfileOffset = 416;
// Where the skeleton may leave a message in the execute request.
constexpr uint32_t kExecuteReportingFlagOffset = 144;
constexpr uint32_t kExecuteMessageFlagOffset = 148;
constexpr uint32_t kExecuteMessageOffset = 152;
constexpr uint32_t kExecuteMessageBytes = 260;

// 16 x ops + 1568.
constexpr uint64_t executeRequestBytes(uint64_t ops) { return kExecuteRequestFixedBytes + 16 * ops; }

class DspGraphApi : public IDspGraph {
public:
  // Takes the graph context.
  DspGraphApi(IDspGraphContext* graphContext, std::string name);
  ~DspGraphApi() override;
  DspGraphApi(const DspGraphApi&) = delete;
  DspGraphApi& operator=(const DspGraphApi&) = delete;

  // The graph record (tag 5); 0 when it would not fit a u32 size field.
  uint32_t getFlatDataSize() const override;
  uint32_t writeFlatData(void* buffer, uint32_t size) override;
  uint32_t reservedFlatDataOp() override { return 0; }

  uint32_t finalizeInit(ProfileEventSink* sink) override;
  uint32_t execute(ProfileEventSink* sink, std::vector<DspExecuteTensor>& inputs,
                   std::vector<DspExecuteTensor>& outputs) override;
  uint32_t deinitHeld(ProfileEventSink* sink) override;
  CountedMutex& stepMutex() override { return m_mutex; }
  std::string getName() const override { return m_name; }
  std::vector<IDspTensor*> getInputs() const override;
  std::vector<IDspTensor*> getOutputs() const override;
  uint32_t getBinarySize() override;
  uint32_t getBinary(void* buffer, uint32_t size) override;
  uint32_t addOp(IDspOp* op) override;
  uint32_t validateOpConnection(const IDspOp* op) const override;
  uint32_t addTensor(IDspTensor* tensor) override;
  IDspTensor* getTensor(uint32_t id) const override;
  bool isFinalized() const override { return m_finalized && !m_lost; }
  bool callbackMustNotWait() const override { return ::ume::dsp::callbackMustNotWait(m_mutex); }
  uint32_t getContextId() const override { return m_graphContext->getContextId(); }
  void setConfig(const std::vector<GraphConfigEntry>& entries) override;
  // A built graph sizes its profile area by its own ops.
  void setProfileOpCount(uint32_t) override {}
  std::map<uint32_t, std::string> getOpNames() const override;
  std::vector<IDspTensor*> getSortedInputs() override;
  std::vector<IDspTensor*> getSortedOutputs() override;
  std::unordered_map<uint32_t, std::string> getTensorNameMap() const override;

  uint32_t assignGraphTensorId(Ume_Tensor_t& tensor) override;
  void keepTensorDescription(uint32_t id, const Ume_Tensor_t& description) override;
  bool describedTensorKind(uint32_t id, uint32_t* kind) const override;
  void dropTensorDescriptions() override;

  const std::vector<GraphConfigEntry>& getConfigs() const { return m_configs; }

protected:
  // The execute buffers a finalized graph holds; empty before finalize and
  // after deinit.
  RpcBuffer m_inputBuffer;
  RpcBuffer m_outputBuffer;
  RpcBuffer m_executeRequest;
  uint32_t m_inputSize = 0;
  uint32_t m_outputSize = 0;
  // The shapes the lists hold now: the prepared ones after finalize, an
  // execute's after it rewrote them.
  std::vector<std::vector<uint32_t>> m_inputListShapes;
  std::vector<std::vector<uint32_t>> m_outputListShapes;
  // Read without the building lock by the context's teardown.
  std::atomic<bool> m_finalized{false};
  std::atomic<bool> m_lost{false};

private:
  void releaseExecuteBuffers();
  // Fills the execute buffers from the prepared tensors and takes their
  // shapes as the lists'; allocates nothing: 0, or 10 when the request's
  // profile record cannot be written.
  uint32_t fillExecuteBuffers(const std::vector<DspExecuteTensor>& inputs, const std::vector<DspExecuteTensor>& outputs,
                              std::vector<std::vector<uint32_t>>&& inputShapes,
                              std::vector<std::vector<uint32_t>>&& outputShapes);
  // Makes the list hold these tensors' shapes, growing it when they need
  // more room: 0, or 5 when RPC memory runs out.
  uint32_t prepareList(RpcBuffer& list, uint32_t& writtenSize, std::vector<std::vector<uint32_t>>& listed,
                       const std::vector<DspExecuteTensor>& tensors, const char* which);
  uint32_t parseExecuteProfile(ProfileEventSink* sink, const uint8_t* request) const;

  std::unique_ptr<IDspGraphContext> m_graphContext;
  std::string m_name;
  std::vector<GraphConfigEntry> m_configs;

  // Guards the building state (graph context, configs, tensor names and
  // descriptions) and finalize, so the building entries may reach one graph
  // from several threads. Taken before a context's mutex, never after it:
  // deinit and the binary requests, which the context runs under its own
  // mutex, do not take it.
  mutable CountedMutex m_mutex;
  TensorNameRegistry m_tensorNames;
  // The kind each graph tensor was described with at creation, by id.
  std::unordered_map<uint32_t, uint32_t> m_tensorKinds;
};

// Tells the skeleton, in an execute request, whether this thread collects
// errors, and clears the request's message flag.
void prepareExecuteReporting(uint8_t* request);
// The 144-byte request that names a graph (tags 10, 26, 28).
void writeGraphNameRequest(RpcBuffer& request, FlatDataTag tag, const std::string& name, uint32_t contextId);
// Releases the graph on the skeleton (request tag 10, response tag 23 sized
// for the context's graphs): 0, 4, 5, 6 or 10. Shared by built and cached
// graphs, which release their own execute buffers first.
uint32_t deinitGraphOnSkeleton(const std::string& name, uint32_t contextId, uint64_t graphs, ProfileEventSink* sink);

// Null when memory runs out; the graph context is deleted then.
IDspGraph* createDspGraph(const char* name, IDspGraphContext* graphContext);

}  // namespace ume::dsp
