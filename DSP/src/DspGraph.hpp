// The graph interface: what the graph entries, the owning context and the
// context-binary writer ask of a graph. A context owns its graphs by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspExecuteTensor.hpp"
#include "DSP/src/DspOp.hpp"
#include "DSP/src/DspTensor.hpp"
#include "DSP/src/FlatData.hpp"
#include "api/UmeTensor.h"

namespace ume::dsp {

struct ProfileEventSink;

// Statuses of the graph operations; the graph entries turn them into API
// codes.
enum : uint32_t {
  kGraphOk = 0,
  kGraphTensorMismatch = 1,  // execute tensors differ from the prepared ones
  kGraphNotInitialized = 2,  // deinit of a graph that is not finalized, or lost
  kGraphRecordFailed = 3,    // a record could not be written or a copy fell short
  kGraphRemoteFailed = 4,    // the skeleton or the transport reported an error
  kGraphNoRpcMemory = 5,
  kGraphConnectionLost = 6,  // the signal processor crashed or the connection was reset
  kGraphFinalized = 8,       // refused: the graph is finalized
  kGraphProfilingFailed = 10,
  kGraphNotFinalized = 13,
  kGraphNoOps = 15,
  kGraphOpNotConnected = 16,
  kGraphRefused = 17,  // a lock refused from the log callback (CountedLock)
  kGraphInternalFailure = 0x7FFFFFFF,
};

// One entry of a graph's configuration as the graph record carries it.
struct GraphConfigEntry {
  uint32_t kind;  // 2 option-value pair, 3 priority, 5 encoding
  uint32_t value;
  uint32_t secondValue;
};
constexpr uint32_t kGraphConfigValuePair = 2;
constexpr uint32_t kGraphConfigPriority = 3;
constexpr uint32_t kGraphConfigEncoding = 5;

class IDspGraph : public IFlatData {
public:
  // True when the calling thread is inside the log callback and the graph's
  // own lock is held by one of the graph's steps on this thread, or by a
  // step of another thread: waiting for it could last for ever.
  virtual bool callbackMustNotWait() const = 0;
  // Sends the graph to the skeleton and prepares the execute buffers.
  virtual uint32_t finalizeInit(ProfileEventSink* sink) = 0;
  // Runs the graph once: the inputs' data goes in, the outputs' buffers and
  // their scale-offset pairs come back (only from a successful run).
  virtual uint32_t execute(ProfileEventSink* sink, std::vector<DspExecuteTensor>& inputs,
                           std::vector<DspExecuteTensor>& outputs) = 0;
  // Releases the graph on the signal processor and its buffers on the host.
  uint32_t deinit(ProfileEventSink* sink);
  // The same, by a caller that holds stepMutex() already.
  virtual uint32_t deinitHeld(ProfileEventSink* sink) = 0;
  // Held by each finalize, execute and deinit for its whole step. A context's
  // release holds it on every graph before it releases the first.
  virtual CountedMutex& stepMutex() = 0;
  virtual std::string getName() const = 0;
  virtual std::vector<IDspTensor*> getInputs() const = 0;
  virtual std::vector<IDspTensor*> getOutputs() const = 0;
  // The size of the graph's serialized form on the skeleton; 0 on failure.
  virtual uint32_t getBinarySize() = 0;
  virtual uint32_t getBinary(void* buffer, uint32_t size) = 0;
  // Takes the op on success.
  virtual uint32_t addOp(IDspOp* op) = 0;
  virtual uint32_t validateOpConnection(const IDspOp* op) const = 0;
  // Takes the tensor on success.
  virtual uint32_t addTensor(IDspTensor* tensor) = 0;
  // The graph's tensor of that id, else the context tensor, else null.
  virtual IDspTensor* getTensor(uint32_t id) const = 0;
  // Finalized and not lost.
  virtual bool isFinalized() const = 0;
  virtual uint32_t getContextId() const = 0;
  virtual void setConfig(const std::vector<GraphConfigEntry>& entries) = 0;
  // The number of ops an execute's profile area is sized for, where the
  // graph does not hold its ops (a graph loaded from a binary).
  virtual void setProfileOpCount(uint32_t count) = 0;
  virtual std::map<uint32_t, std::string> getOpNames() const = 0;
  // Inputs and outputs in the order their tensors were created (getInputs
  // and getOutputs give first use by an op); the binary info lists these.
  virtual std::vector<IDspTensor*> getSortedInputs() = 0;
  virtual std::vector<IDspTensor*> getSortedOutputs() = 0;
  // The name each tensor created in the graph was given, by id.
  virtual std::unordered_map<uint32_t, std::string> getTensorNameMap() const = 0;

  // Tensor bookkeeping of the tensor entries; each call is atomic, since
  // tensors of one graph may be created from several threads.
  // assignTensorId against the graph's name registry: 0, 7003 or 7006.
  virtual uint32_t assignGraphTensorId(Ume_Tensor_t& tensor) = 0;
  // Keeps the description of a created tensor for the output-kind check of
  // graphAddNode; an id already described keeps its first description.
  virtual void keepTensorDescription(uint32_t id, const Ume_Tensor_t& description) = 0;
  // The kept description's kind, or false when the id has none.
  virtual bool describedTensorKind(uint32_t id, uint32_t* kind) const = 0;
  // Finalize drops the descriptions: from then on the op config's own
  // records tell the kinds.
  virtual void dropTensorDescriptions() = 0;
};

// A finalize or execute in flight (the context freed from another thread)
// finishes with its buffers before they go.
inline uint32_t IDspGraph::deinit(ProfileEventSink* sink) {
  const CountedLock lock(stepMutex(), CountedLock::Step);
  if (lock.refused()) return kGraphRefused;
  return deinitHeld(sink);
}

}  // namespace ume::dsp
