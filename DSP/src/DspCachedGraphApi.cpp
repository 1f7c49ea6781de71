/*
 * Wraps a graph that is already built on the skeleton, so it can only be executed and torn down.
 * Every build-time call (ops, flat data, tensor lookup, config) is refused with a log, except
 * `addTensor`, which accepts app-write and app-read tensors until the execute request exists.
 * `finalizeInit` builds that request once, and each `execute` then sends it with input and output
 * lists rebuilt only when tensor shapes change. `m_runMutex` is taken as a step by `finalizeInit`
 * and `execute`. `m_lost`, set when a call finds the DSP crashed or reset, makes later `execute`
 * and `deinitHeld` return not-initialized.
 */
#include "DSP/src/DspCachedGraphApi.hpp"

#include <new>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspGraphApi.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ErrorReportRecord.hpp"
#include "DSP/src/ExecuteLists.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// Lists input dims, an empty entry, then output dims. One input `{2}` with no outputs gives
// `{{2},{}}`, while no inputs with one output `{2}` gives `{{},{2}}`, so a different split between
// inputs and outputs never compares equal.
std::vector<std::vector<uint32_t>> shapesOf(const std::vector<DspExecuteTensor>& inputs,
                                            const std::vector<DspExecuteTensor>& outputs) {
  std::vector<std::vector<uint32_t>> shapes;
  for (const DspExecuteTensor& tensor : inputs) shapes.push_back(tensor.dims);
  shapes.emplace_back();  // separates the inputs from the outputs
  for (const DspExecuteTensor& tensor : outputs) shapes.push_back(tensor.dims);
  return shapes;
}

}  // namespace

// `opNames` arrives by value and is handed to the graph context, which later supplies it to
// profile parsing in `execute`.
DspCachedGraphApi::DspCachedGraphApi(IDspGraphContext* graphContext, std::string name, OpNameMap opNames)
    : m_graphContext(graphContext), m_name(std::move(name)) {
  m_graphContext->setOpNames(opNames);
}

uint32_t DspCachedGraphApi::getFlatDataSize() const {
  UME_DSP_LOGE("Flat data operations not supported\n");
  return 0;
}

// Signals failure with all ones, unlike the zero returned by the other two flat data calls.
uint32_t DspCachedGraphApi::writeFlatData(void*, uint32_t) {
  UME_DSP_LOGE("Flat data operations not supported\n");
  return 0xFFFFFFFF;
}

uint32_t DspCachedGraphApi::reservedFlatDataOp() {
  UME_DSP_LOGE("Flat data operations not supported\n");
  return 0;
}

uint32_t DspCachedGraphApi::addOp(IDspOp*) {
  UME_DSP_LOGI("Graph already finalized, unable to add op\n");
  return kGraphFinalized;
}

uint32_t DspCachedGraphApi::validateOpConnection(const IDspOp*) const {
  UME_DSP_LOGI("Graph already finalized, unable to validate op connection\n");
  return kGraphFinalized;
}

uint32_t DspCachedGraphApi::addTensor(IDspTensor* tensor) {
  // The loader adds the graph's tensors before the execute request exists;
  // afterwards an added input or output would no longer match the graph the
  // skeleton holds.
  const uint32_t type = tensor != nullptr ? tensor->getType() : kDspTensorNative;
  // A null tensor is treated as native and so refused, like any tensor that is neither app-write
  // nor app-read.
  if (m_executeRequest || (type != kDspTensorAppWrite && type != kDspTensorAppRead)) {
    UME_DSP_LOGI("Graph already finalized, unable to add tensor\n");
    return kGraphFinalized;
  }
  (type == kDspTensorAppWrite ? m_inputs : m_outputs).push_back(tensor);
  if (m_graphContext->addTensor(tensor) != 0) {
    // The graph context keeps the first tensor of an id; this one stays
    // listed but is owned by nobody else, so it must not be lost.
    (type == kDspTensorAppWrite ? m_inputs : m_outputs).pop_back();
    UME_DSP_LOGI("Graph already finalized, unable to add tensor\n");
    return kGraphFinalized;
  }
  return kGraphOk;
}

IDspTensor* DspCachedGraphApi::getTensor(uint32_t) const {
  UME_DSP_LOGI("Graph already finalized, unable to lookup tensor\n");
  return nullptr;
}

void DspCachedGraphApi::setConfig(const std::vector<GraphConfigEntry>&) {
  UME_DSP_LOGW("Unsupported API to set configs\n");
}

// Reports a tensor parameter error instead of `kGraphFinalized`, the code this call's callers
// check.
uint32_t DspCachedGraphApi::assignGraphTensorId(Ume_Tensor_t&) {
  UME_DSP_LOGI("Graph already finalized, unable to add tensor\n");
  return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
}

// Lays out the execute request: tag header, graph name at byte 8, context id at byte 136, and a
// profile record for `m_profileOpCount + 3` entries. With 5 profiled ops, capacity is 8.
// `m_executeRequest` is replaced only after every step succeeds, so a failed call leaves any
// earlier request in place.
uint32_t DspCachedGraphApi::finalizeInit(ProfileEventSink*) {
  const CountedLock lock(m_runMutex, CountedLock::Step);
  if (lock.refused()) return kGraphRefused;
  const uint64_t ops = m_profileOpCount;
  // An empty size, which also yields a zero-byte buffer, is reported as an allocation failure just
  // like a failed allocation.
  const std::optional<uint32_t> size = flatSizeField(executeRequestBytes(ops));
  RpcBuffer request(size.value_or(0));
  if (!size || !request) {
    UME_DSP_LOGE("Fail to allocate rpc memory\n");
    return kGraphNoRpcMemory;
  }
  FlatWriter writer(request.data(), request.size());
  writer.header(FlatDataTag::Execute);
  writer.name(8, kGraphNameFieldBytes, m_name.c_str());
  writer.u32(136, getContextId());
  const auto capacity = static_cast<uint32_t>(ops + 3);
  const auto profileBytes = static_cast<uint32_t>(executeProfileRecordBytes(capacity));
  if (writeExecuteProfileRecord(writer.at(kExecuteRequestProfileOffset), profileBytes, capacity) != 0) {
    UME_DSP_LOGE("Fail to set execute profile flat data\n");
    return kGraphProfilingFailed;
  }
  m_executeRequest = std::move(request);
  return kGraphOk;
}

// Clears both buffers, both sizes and the shape key before allocating. A failure therefore leaves
// nothing that matches, and the next `execute` tries again. Sizes and shapes are recorded only
// once both buffers exist.
uint32_t DspCachedGraphApi::allocateExecuteBuffers(const std::vector<DspExecuteTensor>& inputs,
                                                   const std::vector<DspExecuteTensor>& outputs) {
  const std::optional<uint32_t> inputSize = flatSizeField(getExecuteDataSize(inputs));
  const std::optional<uint32_t> outputSize = flatSizeField(getExecuteDataSize(outputs));
  m_inputBuffer.reset();
  m_outputBuffer.reset();
  m_inputSize = m_outputSize = 0;
  m_listedShapes.clear();
  if (inputSize && outputSize) {
    m_inputBuffer = RpcBuffer(*inputSize);
    m_outputBuffer = RpcBuffer(*outputSize);
  }
  if (!m_inputBuffer || !m_outputBuffer) {
    UME_DSP_LOGE("Fail to allocate memory for graph %s in context %d\n", m_name.c_str(),
                 static_cast<int>(getContextId()));
    return kGraphNoRpcMemory;
  }
  m_inputSize = *inputSize;
  m_outputSize = *outputSize;
  writeExecuteData(m_inputBuffer.data(), m_inputSize, inputs);
  writeExecuteData(m_outputBuffer.data(), m_outputSize, outputs);
  m_listedShapes = shapesOf(inputs, outputs);
  return kGraphOk;
}

// Order of work: refuse if the lock is refused, if the graph is lost or if it is not finalized.
// Then refresh the lists if needed, copy tensor data in, run over the transport, and read outputs
// and profile data.
uint32_t DspCachedGraphApi::execute(ProfileEventSink* sink, std::vector<DspExecuteTensor>& inputs,
                                    std::vector<DspExecuteTensor>& outputs) {
  const CountedLock lock(m_runMutex, CountedLock::Step);
  if (lock.refused()) return kGraphRefused;
  const int contextId = static_cast<int>(getContextId());
  if (m_lost) {
    UME_DSP_LOGE("graph %s in context %d lost due to zdsp crash\n", m_name.c_str(), contextId);
    return kGraphNotInitialized;
  }
  if (!m_executeRequest) {
    UME_DSP_LOGE("graph %s in context %d not initialized\n", m_name.c_str(), contextId);
    return kGraphNotInitialized;
  }
  uint32_t result = kGraphOk;
  // The lists are reused while the tensors keep their shapes; any other
  // shape (another batch, say) makes both anew, so that the dimensions the
  // skeleton reads are always this execute's.
  if (!m_inputBuffer || !m_outputBuffer || shapesOf(inputs, outputs) != m_listedShapes)
    result = allocateExecuteBuffers(inputs, outputs);
  if (result != kGraphOk) return result;
  result = copyExecuteData(m_inputBuffer.data(), inputs, m_outputBuffer.data(), outputs);
  if (result != kGraphOk) return result;

  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  bool callFailed = false;
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance for graph %s in context %d\n", m_name.c_str(), contextId);
    callFailed = true;
  }
  uint8_t* request = m_executeRequest.data();
  // Runs even when the transport is missing, so the request's reporting area is prepared before
  // the failure path reads its message flag.
  prepareExecuteReporting(request);
  // Must match the capacity `finalizeInit` used when writing the profile record into this same
  // request.
  const auto capacity = static_cast<uint32_t>(uint64_t{m_profileOpCount} + 3);
  if (setExecuteProfileLevel(request + kExecuteRequestProfileOffset, sink ? getProfileLevel(*sink) : 0, capacity) !=
      0) {
    UME_DSP_LOGE("Fail to set execute profile level\n");
    callFailed = true;
  }
  if (!callFailed) {
    uint32_t skelStatus = kSkelStatusPreset;
    uint64_t micros = 0;
    const uint32_t sent = transport->run(m_inputBuffer.data(), m_inputSize, request, m_executeRequest.size(),
                                         m_outputBuffer.data(), m_outputSize, &skelStatus, &micros);
    // The RPC time is recorded for every completed call, crashed or failed ones included.
    if (sink != nullptr)
      setProfileEventValue(sink, RECORD_EXECUTE, kEventRpcExecuteTime, micros, kUnitMicroseconds, nullptr);
    // A crash skips the message read below. The graph is marked lost, so later executes and deinit
    // report it as not initialized.
    if (crashedOrReset(sent)) {
      m_lost = true;
      UME_DSP_LOGE("ZDSP crashed\n");
      result = kGraphConnectionLost;
    } else if (succeeded(sent, skelStatus)) {
      result = readGraphOutputs(m_outputBuffer.data(), outputs);
      if (result == kGraphOk && sink != nullptr) {
        const OpNameMap& names = m_graphContext->getOpNames();
        // The profile area runs from its offset to the end of the request, so this is all the
        // space `finalizeInit` gave it.
        const auto bytes = static_cast<uint32_t>(m_executeRequest.size() - kExecuteRequestProfileOffset);
        if (parseExecuteProfileData(request + kExecuteRequestProfileOffset, bytes, sink, &names) != 0) {
          UME_DSP_LOGE("fail to set event value for node time or misc accel\n");
          result = kGraphProfilingFailed;
        }
      }
    } else {
      // A reply that is neither a crash nor a success falls through to the shared failure path.
      callFailed = true;
    }
  }
  if (callFailed) {
    UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), contextId);
    // A flag value of 1 at the flag offset means the skeleton left a message in the request; it is
    // absorbed before the result is overwritten with `kGraphRemoteFailed`.
    if (loadU32(request, kExecuteMessageFlagOffset) == 1)
      absorbSkeletonMessage(reinterpret_cast<const char*>(request + kExecuteMessageOffset), kExecuteMessageBytes);
    result = kGraphRemoteFailed;
  }
  UME_DSP_LOGI("exits with %u\n", result);
  return result;
}

// Releases all host buffers before the lost check, so even a lost graph frees them; a lost graph
// then skips the skeleton call. This method takes no lock itself.
uint32_t DspCachedGraphApi::deinitHeld(ProfileEventSink* sink) {
  m_inputBuffer.reset();
  m_outputBuffer.reset();
  m_executeRequest.reset();
  m_inputSize = m_outputSize = 0;
  m_listedShapes.clear();
  if (m_lost) {
    UME_DSP_LOGE("graph %s in context %d lost due to zdsp crash\n", m_name.c_str(), static_cast<int>(getContextId()));
    return kGraphNotInitialized;
  }
  const uint32_t result = deinitGraphOnSkeleton(m_name, getContextId(), m_graphContext->getContextData(), sink);
  UME_DSP_LOGI("graph deinit exits with %u\n", result);
  return result;
}

// A null context yields null. If construction throws `bad_alloc`, the context is deleted here, so
// the caller must not free it after a null return.
IDspGraph* createCachedGraph(const std::string& name, IDspGraphContext* graphContext, const OpNameMap& opNames) {
  if (graphContext == nullptr) return nullptr;
  try {
    return new DspCachedGraphApi(graphContext, name, opNames);
  } catch (const std::bad_alloc&) {
    delete graphContext;
    return nullptr;
  }
}

}  // namespace ume::dsp
