/*
 * Builds a graph on the host, serializes it into one flat record and sends it over the record
 * transport to the skeleton, which then runs it and can return its serialized binary. Tensors and
 * ops go into the graph context until finalizeInit writes the record and allocates the input,
 * output and execute-request buffers; once the skeleton accepts the graph it marks it finalized
 * and fills those buffers, which every execute reuses. execute checks the given tensors against
 * the prepared ones, rewrites a list only when its shapes change, copies data in, runs the request
 * and reads outputs back. deinitHeld frees the host buffers before releasing the skeleton's copy.
 * Each entry point takes m_mutex, finalize, execute and deinit as a step; a crash or reset seen by
 * execute marks the graph lost, and a lost graph never executes again.
 */
#include "DSP/src/DspGraphApi.hpp"

#include <cstring>
#include <new>

#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ErrorReportRecord.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/ExecuteLists.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// Each entry takes 16 bytes: kind at +0, value at +8, secondValue at +12; bytes 4 to 7 are not
// written here.
constexpr uint32_t kGraphConfigEntryBytes = 16;

// Narrows a 64-bit byte count to the 32-bit size fields; callers treat an empty result as failure,
// so getFlatDataSize reports 0 and finalizeInit skips its buffer allocation.
std::optional<uint32_t> fitted(uint64_t bytes) { return flatSizeField(bytes); }

// Little-endian, byte by byte, so the target needs no alignment: 0x01020304 is stored as 04 03 02
// 01.
void storeU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

DspGraphApi::DspGraphApi(IDspGraphContext* graphContext, std::string name)
    : m_graphContext(graphContext), m_name(std::move(name)) {}

// A graph deleted while it still holds execute buffers (a lost graph, or one
// whose context went without a remote teardown) gives them back here.
DspGraphApi::~DspGraphApi() { releaseExecuteBuffers(); }

// Used by the destructor, by a finalize that fails and by deinitHeld. Clearing the listed shapes
// with the buffers keeps prepareList from matching shapes that describe buffers no longer held.
void DspGraphApi::releaseExecuteBuffers() {
  m_inputBuffer.reset();
  m_outputBuffer.reset();
  m_executeRequest.reset();
  m_inputSize = 0;
  m_outputSize = 0;
  m_inputListShapes.clear();
  m_outputListShapes.clear();
}

// The sum is header, every tensor record, every op record, 8 bytes per input and output id and 16
// per config entry, in the order writeFlatData lays them out. Any record reporting 0, or a total
// over 32 bits, gives 0, which writeFlatData refuses. With 2 tensors of 40 and 48 bytes, one
// 64-byte op, one input, one output and one config, the size is the fixed part plus 184.
uint32_t DspGraphApi::getFlatDataSize() const {
  uint64_t size = kGraphRecordFixedBytes;
  for (const IDspTensor* tensor : m_graphContext->getTensors()) {
    const uint32_t bytes = tensor->getFlatDataSize();
    if (bytes == 0) return 0;
    size += bytes;
  }
  for (const IDspOp* op : m_graphContext->getOps()) {
    const uint32_t bytes = op->getFlatDataSize();
    if (bytes == 0) return 0;
    size += bytes;
  }
  // 8 bytes per id, matching the u64 writes at the end of writeFlatData.
  size += 8 * uint64_t{m_graphContext->getInputTensors().size()};
  size += 8 * uint64_t{m_graphContext->getOutputTensors().size()};
  size += kGraphConfigEntryBytes * uint64_t{m_configs.size()};
  return fitted(size).value_or(0);
}

// Returns 0 on success; 0xFFFFFFFF for a null buffer or a record that failed to write, 0xFFFFFFFE
// for misalignment, 0xFFFFFFFD for a size that is not exactly the computed one (a larger buffer is
// refused too).
uint32_t DspGraphApi::writeFlatData(void* buffer, uint32_t size) {
  if (buffer == nullptr) {
    UME_DSP_LOGE("buffer is NULL\n");
    return 0xFFFFFFFF;
  }
  if (!isFlatAligned(buffer)) {
    UME_DSP_LOGE("buffer is not 8 byte aligned\n");
    return 0xFFFFFFFE;
  }
  const uint32_t expected = getFlatDataSize();
  if (expected == 0 || size != expected) {
    UME_DSP_LOGE("incorrect buffer size\n");
    return 0xFFFFFFFD;
  }
  // The header, name at 8, context id at 136 and the five counts at 140 to 156 go first; config
  // entries start at the fixed size, followed by the tensor records, the op records and finally
  // the id lists, each placed at the running offset.
  const IDspGraphContext& graph = *m_graphContext;
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::Graph);
  writer.name(8, kGraphNameFieldBytes, m_name.c_str());
  writer.u32(136, getContextId());
  writer.u32(140, static_cast<uint32_t>(graph.getOps().size()));
  writer.u32(144, static_cast<uint32_t>(graph.getTensors().size()));
  writer.u32(148, static_cast<uint32_t>(graph.getInputTensors().size()));
  writer.u32(152, static_cast<uint32_t>(graph.getOutputTensors().size()));
  writer.u32(156, static_cast<uint32_t>(m_configs.size()));
  uint32_t offset = kGraphRecordFixedBytes;
  for (const GraphConfigEntry& entry : m_configs) {
    writer.u32(offset, entry.kind);
    writer.u32(offset + 8, entry.value);
    writer.u32(offset + 12, entry.secondValue);
    offset += kGraphConfigEntryBytes;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Each record is sized again by its own getFlatDataSize, so it lands where getFlatDataSize's
  // total reserved it; a failed record ends the write with the buffer partly filled.
  for (IDspTensor* tensor : graph.getTensors()) {
    const uint32_t recordSize = tensor->getFlatDataSize();
    if (tensor->writeFlatData(bytes + offset, recordSize) != 0) {
      UME_DSP_LOGE("fail to write flat data for tensor id %llu\n", static_cast<unsigned long long>(tensor->getId()));
      return 0xFFFFFFFF;
    }
    offset += recordSize;
  }
  for (IDspOp* op : graph.getOps()) {
    const uint32_t recordSize = op->getFlatDataSize();
    if (op->writeFlatData(bytes + offset, recordSize) != 0) {
      UME_DSP_LOGE("fail to write flat data for op name %s from package %s\n", op->getTypeName().c_str(),
                   op->getPackageName().c_str());
      return 0xFFFFFFFF;
    }
    offset += recordSize;
  }
  // Input ids first, then output ids, each widened to 64 bits.
  for (const auto* list : {&graph.getInputTensors(), &graph.getOutputTensors()}) {
    for (const IDspTensor* tensor : *list) {
      writer.u64(offset, tensor->getId());
      offset += 8;
    }
  }
  // The writer's own state settles the result of the fixed-offset writes made through it.
  return writer.ok() ? 0 : 0xFFFFFFFF;
}

// These accessors take m_mutex without the step kind; when CountedLock refuses, they return an
// empty result instead of waiting.
std::vector<IDspTensor*> DspGraphApi::getInputs() const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_graphContext->getInputTensors();
}

std::vector<IDspTensor*> DspGraphApi::getOutputs() const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_graphContext->getOutputTensors();
}

IDspTensor* DspGraphApi::getTensor(uint32_t id) const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return nullptr;
  return m_graphContext->getTensor(id);
}

// The whole list is replaced. Entries only reach the skeleton through the record finalizeInit
// builds, and this method does not check whether the graph is finalized.
void DspGraphApi::setConfig(const std::vector<GraphConfigEntry>& entries) {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return;
  m_configs = entries;
}

std::map<uint32_t, std::string> DspGraphApi::getOpNames() const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_graphContext->getOpNames();
}

std::vector<IDspTensor*> DspGraphApi::getSortedInputs() {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_graphContext->getSortedInputs();
}

std::vector<IDspTensor*> DspGraphApi::getSortedOutputs() {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_graphContext->getSortedOutputs();
}

// Names come from this graph's own registry filled by assignGraphTensorId, not from the graph
// context.
std::unordered_map<uint32_t, std::string> DspGraphApi::getTensorNameMap() const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return {};
  return m_tensorNames.idToName;
}

// Any nonzero answer from the context becomes kGraphInternalFailure; the status is logged on every
// path.
uint32_t DspGraphApi::addTensor(IDspTensor* tensor) {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return kGraphRefused;
  uint32_t status = kGraphOk;
  if (m_finalized) {
    UME_DSP_LOGE("Graph already finalized\n");
    status = kGraphFinalized;
  } else if (m_graphContext->addTensor(tensor) != 0) {
    status = kGraphInternalFailure;
  }
  UME_DSP_LOGI("the graph addTensor exits with %u\n", status);
  return status;
}

// An op's id is its index: the op count before it is added, so the first op gets 0 and the fifth
// gets 4.
uint32_t DspGraphApi::addOp(IDspOp* op) {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return kGraphRefused;
  if (m_finalized) {
    UME_DSP_LOGE("Graph already finalized\n");
    return kGraphFinalized;
  }
  const uint64_t id = m_graphContext->getOps().size();
  if (op->setId(id) != 0) {
    UME_DSP_LOGE("fail to set op id for %lluth op in graph %s\n", static_cast<unsigned long long>(id), m_name.c_str());
    return kGraphInternalFailure;
  }
  if (m_graphContext->addOpConnections(op) != 0) {
    UME_DSP_LOGE("fail to add op for %lluth op to graph %s\n", static_cast<unsigned long long>(id), m_name.c_str());
    return kGraphInternalFailure;
  }
  return kGraphOk;
}

// Only a refused lock or a missing connection fail; the context's own code is not passed on.
uint32_t DspGraphApi::validateOpConnection(const IDspOp* op) const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return kGraphRefused;
  if (m_graphContext->checkOpConnection(op) != 0) {
    UME_DSP_LOGE("fail to find op connection\n");
    return kGraphOpNotConnected;
  }
  return kGraphOk;
}

// Returns API codes rather than kGraph statuses: a refused lock gives
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED.
uint32_t DspGraphApi::assignGraphTensorId(Ume_Tensor_t& tensor) {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  return assignTensorId(tensor, m_tensorNames);
}

// The kind is worked out before locking, so the lock covers only the map; a description of any
// version other than 1 is kept as undefined, and emplace leaves an id's first kind in place.
void DspGraphApi::keepTensorDescription(uint32_t id, const Ume_Tensor_t& description) {
  // Only the kind is read later, so only the kind is kept.
  const uint32_t kind = description.version == UME_TENSOR_VERSION_1 ? static_cast<uint32_t>(description.v1.type)
                                                                    : static_cast<uint32_t>(UME_TENSOR_TYPE_UNDEFINED);
  const CountedLock lock(m_mutex);
  if (lock.refused()) return;
  m_tensorKinds.emplace(id, kind);
}

// On false *kind is not written, so the caller's value stays as it was.
bool DspGraphApi::describedTensorKind(uint32_t id, uint32_t* kind) const {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return false;
  auto it = m_tensorKinds.find(id);
  if (it == m_tensorKinds.end()) return false;
  *kind = it->second;
  return true;
}

void DspGraphApi::dropTensorDescriptions() {
  const CountedLock lock(m_mutex);
  if (lock.refused()) return;
  m_tensorKinds.clear();
}

// Runs only after the skeleton accepted the graph, into buffers finalizeInit sized from the same
// tensors. Adopting the shapes lets a first execute with the prepared shapes skip prepareList's
// rewrite.
uint32_t DspGraphApi::fillExecuteBuffers(const std::vector<DspExecuteTensor>& inputs,
                                         const std::vector<DspExecuteTensor>& outputs,
                                         std::vector<std::vector<uint32_t>>&& inputShapes,
                                         std::vector<std::vector<uint32_t>>&& outputShapes) {
  writeExecuteData(m_inputBuffer.data(), m_inputSize, inputs);
  writeExecuteData(m_outputBuffer.data(), m_outputSize, outputs);
  m_inputListShapes = std::move(inputShapes);
  m_outputListShapes = std::move(outputShapes);
  const uint32_t ops = static_cast<uint32_t>(m_graphContext->getOps().size());
  FlatWriter request(m_executeRequest.data(), m_executeRequest.size());
  request.header(FlatDataTag::Execute);
  request.name(8, kGraphNameFieldBytes, m_name.c_str());
  request.u32(136, getContextId());
  // The profile area is sized for the op count plus 3 entries: 5 ops give a capacity of 8.
  const uint32_t capacity = ops + 3;
  const auto profileBytes = static_cast<uint32_t>(executeProfileRecordBytes(capacity));
  if (writeExecuteProfileRecord(request.at(kExecuteRequestProfileOffset), profileBytes, capacity) != 0) {
    UME_DSP_LOGE("Fail to set execute profile flat data\n");
    return kGraphProfilingFailed;
  }
  return kGraphOk;
}

// Everything that can be allocated or sized is done before the transport call, so that nothing
// after the skeleton accepts the graph has to allocate.
uint32_t DspGraphApi::finalizeInit(ProfileEventSink* sink) {
  const CountedLock lock(m_mutex, CountedLock::Step);
  if (lock.refused()) return kGraphRefused;
  // A second finalize would send the graph again, which the skeleton
  // refuses, and would replace the execute buffers under the first.
  if (m_finalized) {
    UME_DSP_LOGE("Graph already finalized\n");
    return kGraphFinalized;
  }
  if (m_graphContext->getOps().empty()) {
    UME_DSP_LOGE("Fail to finalize graph with zero nodes\n");
    return kGraphNoOps;
  }
  // A size of 0 from a failed record sum is refused by writeFlatData below, giving
  // kGraphRecordFailed.
  const uint32_t recordSize = getFlatDataSize();
  const std::vector<DspExecuteTensor> inputs = buildExecuteTensors(m_graphContext->getInputTensors());
  const std::vector<DspExecuteTensor> outputs = buildExecuteTensors(m_graphContext->getOutputTensors());
  // The execute lists' shapes are made before the skeleton holds the graph,
  // so that filling the execute buffers once it does allocates nothing and
  // cannot leave a finalized graph that cannot execute.
  std::vector<std::vector<uint32_t>> inputShapes;
  std::vector<std::vector<uint32_t>> outputShapes;
  for (const DspExecuteTensor& tensor : inputs) inputShapes.push_back(tensor.dims);
  for (const DspExecuteTensor& tensor : outputs) outputShapes.push_back(tensor.dims);
  // A count that does not fit 32 bits leaves the three buffers unassigned, so the allocation check
  // below reports kGraphNoRpcMemory.
  const std::optional<uint32_t> inputSize = fitted(getExecuteDataSize(inputs));
  const std::optional<uint32_t> outputSize = fitted(getExecuteDataSize(outputs));
  const std::optional<uint32_t> requestSize = fitted(executeRequestBytes(m_graphContext->getOps().size()));

  // A finalize that fails, by an answer or a throw, leaves no execute
  // buffer behind.
  struct ReleaseUnlessFinalized {
    DspGraphApi& graph;
    ~ReleaseUnlessFinalized() {
      if (!graph.m_finalized) graph.releaseExecuteBuffers();
    }
  } releaseUnlessFinalized{*this};
  RpcBuffer record(recordSize);
  RpcBuffer response(kFinalizeResponseBytes);
  if (inputSize && outputSize && requestSize) {
    m_inputBuffer = RpcBuffer(*inputSize);
    m_outputBuffer = RpcBuffer(*outputSize);
    m_executeRequest = RpcBuffer(*requestSize);
    m_inputSize = *inputSize;
    m_outputSize = *outputSize;
  }
  if (!record || !response || !m_inputBuffer || !m_outputBuffer || !m_executeRequest) {
    UME_DSP_LOGE("Fail to allocate memory for graph %s in context %d\n", m_name.c_str(),
                 static_cast<int>(getContextId()));
    releaseExecuteBuffers();
    return kGraphNoRpcMemory;
  }
  if (writeFlatData(record.data(), recordSize) != 0) {
    UME_DSP_LOGE("Fail to write flat data\n");
    releaseExecuteBuffers();
    return kGraphRecordFailed;
  }

  // called tells whether the transport ran at all, since otherwise sent and skelStatus keep their
  // presets; filled holds the fill status until the end.
  uint32_t result = kGraphOk;
  uint32_t filled = kGraphOk;
  bool called = false;
  uint32_t sent = kTransportOk;
  uint32_t skelStatus = kSkelStatusPreset;
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance for graph %s in context %d\n", m_name.c_str(),
                 static_cast<int>(getContextId()));
  } else {
    FlatWriter writer(response.data(), response.size());
    writer.header(FlatDataTag::FinalizeResponse);
    // The response carries a preset error report and the requested profile level; if either cannot
    // be written the transport is not run and the outcome below is kGraphRemoteFailed.
    const bool prepared =
        presetErrorReport(response.data() + kResponseErrorReportOffset, kErrorReportRecordBytes) &&
        writeProfileLevelRecord(response.data() + kResponseProfileOffset, sink ? getProfileLevel(*sink) : 0) == 0;
    if (!prepared) {
      UME_DSP_LOGE("Fail to set finalize profile flat data\n");
    } else {
      uint64_t micros = 0;
      sent =
          transport->run(record.data(), recordSize, response.data(), response.size(), nullptr, 0, &skelStatus, &micros);
      called = true;
      // Known at once, before anything that could throw: a graph the
      // skeleton holds is one the host deinitializes with its context, and
      // one an execute finds with its buffers filled, whatever profiling
      // makes of the result.
      if (!crashedOrReset(sent) && succeeded(sent, skelStatus)) {
        m_finalized = true;
        filled = fillExecuteBuffers(inputs, outputs, std::move(inputShapes), std::move(outputShapes));
      }
      // A failure to record the transport time does not undo the finalization already set.
      if (sink != nullptr &&
          setProfileEventValue(sink, RECORD_PLAIN, kEventRpcFinalizeTime, micros, kUnitMicroseconds, nullptr) != 0)
        result = kGraphProfilingFailed;
    }
  }

  // A crash or reset gives kGraphConnectionLost; any other failure, or no call, gives
  // kGraphRemoteFailed, absorbing the skeleton's error report only if a call was made; success
  // parses the finalize profile.
  if (called && crashedOrReset(sent)) {
    UME_DSP_LOGE("ZDSP crashed\n");
    result = kGraphConnectionLost;
  } else if (!called || !succeeded(sent, skelStatus)) {
    UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), static_cast<int>(getContextId()));
    if (called) absorbErrorReport(response.data() + kResponseErrorReportOffset, kErrorReportRecordBytes);
    result = kGraphRemoteFailed;
  } else {
    m_finalized = true;
    if (sink != nullptr && parseFinalizeProfileData(response.data() + kResponseProfileOffset, sink) != 0)
      result = kGraphProfilingFailed;
  }
  // The record and response are freed here; only the execute buffers outlive the call.
  record.reset();
  response.reset();

  // The fill status surfaces only if nothing else failed: a fill failure with a clean transport
  // call returns that failure while the graph stays finalized.
  if (m_finalized && result == kGraphOk) result = filled;
  UME_DSP_LOGI("the graph finalizeInit exits with %u\n", result);
  return result;
}

// When the shapes match the listed ones nothing is written. Otherwise the buffer is replaced only
// when it must grow: a 64-byte list rewritten for 48 bytes keeps its buffer with writtenSize 48,
// while one needing 96 bytes gets a new buffer. On allocation failure the listed shapes and size
// are cleared, so the next execute rewrites.
uint32_t DspGraphApi::prepareList(RpcBuffer& list, uint32_t& writtenSize, std::vector<std::vector<uint32_t>>& listed,
                                  const std::vector<DspExecuteTensor>& tensors, const char* which) {
  std::vector<std::vector<uint32_t>> shapes;
  for (const DspExecuteTensor& tensor : tensors) shapes.push_back(tensor.dims);
  // The lists hold the shapes of the last execute that wrote them: any
  // other shape, the prepared one included, rewrites dimensions, data sizes
  // and slots.
  if (shapes == listed) return kGraphOk;
  const std::optional<uint32_t> size = fitted(getExecuteDataSize(tensors));
  if (!size || *size > list.size()) {
    list.reset();
    if (size) list = RpcBuffer(*size);
    if (!list) {
      UME_DSP_LOGE("Error growing rpc %s buffer to size: %u for graph: %sin context: %d\n", which, size.value_or(0),
                   m_name.c_str(), static_cast<int>(getContextId()));
      listed.clear();
      writtenSize = 0;
      return kGraphNoRpcMemory;
    }
  }
  writeExecuteData(list.data(), *size, tensors);
  writtenSize = *size;
  listed = std::move(shapes);
  return kGraphOk;
}

uint32_t DspGraphApi::execute(ProfileEventSink* sink, std::vector<DspExecuteTensor>& inputs,
                              std::vector<DspExecuteTensor>& outputs) {
  const CountedLock lock(m_mutex, CountedLock::Step);
  if (lock.refused()) return kGraphRefused;
  const int contextId = static_cast<int>(getContextId());
  // This path returns the API code itself rather than a kGraph status.
  if (!m_finalized || m_lost) {
    UME_DSP_LOGE("graph %s in context %d not initialized, or graph lost due to zdsp crash\n", m_name.c_str(),
                 contextId);
    return UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED;
  }
  const std::vector<IDspTensor*>& preparedInputs = m_graphContext->getInputTensors();
  const std::vector<IDspTensor*>& preparedOutputs = m_graphContext->getOutputTensors();
  if (!matchExecuteTensors(inputs, preparedInputs) || !matchExecuteTensors(outputs, preparedOutputs)) {
    UME_DSP_LOGE("execute tensor provided does not match with tensors provided at init time for graph %scontext %d\n",
                 m_name.c_str(), contextId);
    return kGraphTensorMismatch;
  }
  bool dynamic = false;
  if (!checkExecuteTensorDims(inputs, preparedInputs, outputs, preparedOutputs, &dynamic)) {
    UME_DSP_LOGE("execute tensors provided have inconsistant dimensions for execute dynamic for graph %scontext %d\n",
                 m_name.c_str(), contextId);
    return kGraphTensorMismatch;
  }
  uint32_t result = kGraphOk;
  // A missing transport only sets result; every later step checks result first, so the null
  // pointer is never called.
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance for graph %s in context %d\n", m_name.c_str(), contextId);
    result = kGraphInternalFailure;
  }
  uint8_t* request = m_executeRequest.data();
  // The reporting flags are reset on every execute, before any check, so no flag left from the
  // previous call is read after this one.
  prepareExecuteReporting(request);
  const auto capacity = static_cast<uint32_t>(m_graphContext->getOps().size() + 3);
  if (result == kGraphOk && setExecuteProfileLevel(request + kExecuteRequestProfileOffset,
                                                   sink ? getProfileLevel(*sink) : 0, capacity) != 0) {
    UME_DSP_LOGE("Fail to set execute profile level\n");
    result = kGraphProfilingFailed;
  }
  // The lists are made current before the data copy, which writes into the same buffers.
  if (result == kGraphOk) result = prepareList(m_inputBuffer, m_inputSize, m_inputListShapes, inputs, "input");
  if (result == kGraphOk) result = prepareList(m_outputBuffer, m_outputSize, m_outputListShapes, outputs, "output");
  if (result == kGraphOk) result = copyExecuteData(m_inputBuffer.data(), inputs, m_outputBuffer.data(), outputs);
  if (result == kGraphOk) {
    uint32_t skelStatus = kSkelStatusPreset;
    uint64_t micros = 0;
    const uint32_t sent = transport->run(m_inputBuffer.data(), m_inputBuffer.size(), request, m_executeRequest.size(),
                                         m_outputBuffer.data(), m_outputBuffer.size(), &skelStatus, &micros);
    // A failure to record the time skips reading the outputs, though crash and remote failures
    // below still override it.
    if (sink != nullptr &&
        setProfileEventValue(sink, RECORD_EXECUTE, kEventRpcExecuteTime, micros, kUnitMicroseconds, nullptr) != 0)
      result = kGraphProfilingFailed;
    if (crashedOrReset(sent)) {
      // The skeleton lost the graph with its domain: this graph never runs again.
      m_lost = true;
      UME_DSP_LOGE("ZDSP crashed\n");
      result = kGraphConnectionLost;
    } else if (!succeeded(sent, skelStatus)) {
      // The skeleton's message is read only when it set the flag that prepareExecuteReporting
      // cleared before the call.
      if (loadU32(request, kExecuteMessageFlagOffset) == 1)
        absorbSkeletonMessage(reinterpret_cast<const char*>(request + kExecuteMessageOffset), kExecuteMessageBytes);
      UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), contextId);
      result = kGraphRemoteFailed;
    } else if (result == kGraphOk) {
      // Outputs are read only from a reply the skeleton filled.
      result = readGraphOutputs(m_outputBuffer.data(), outputs);
      if (result == kGraphOk && sink != nullptr) result = parseExecuteProfile(sink, request);
    }
  }
  UME_DSP_LOGI("the graph execute exits with %u\n", result);
  return result;
}

// The profile kind sits at byte 20 of the profile area: 1 parses without op names, 0 with the
// context's op names, and any other kind passes unparsed. The area runs to the end of the request.
uint32_t DspGraphApi::parseExecuteProfile(ProfileEventSink* sink, const uint8_t* request) const {
  const uint8_t* profile = request + kExecuteRequestProfileOffset;
  const uint32_t kind = loadU32(profile, 20);
  const auto bytes = static_cast<uint32_t>(m_executeRequest.size() - kExecuteRequestProfileOffset);
  uint32_t status = 0;
  if (kind == 1) {
    status = parseExecuteProfileData(profile, bytes, sink, nullptr);
  } else if (kind == 0) {
    const std::map<uint32_t, std::string>& names = m_graphContext->getOpNames();
    status = parseExecuteProfileData(profile, bytes, sink, &names);
  }
  if (status != 0) {
    UME_DSP_LOGE("fail to set event value for node time or misc accel\n");
    return kGraphProfilingFailed;
  }
  return kGraphOk;
}

// The caller holds stepMutex. Host buffers are freed and the finalized flag cleared before the
// skeleton is asked, so the graph is unfinalized whatever the remote answer; a lost graph skips
// the remote call and reports kGraphNotInitialized.
uint32_t DspGraphApi::deinitHeld(ProfileEventSink* sink) {
  if (!m_finalized) {
    UME_DSP_LOGE("graph %s in context %d not initialized\n", m_name.c_str(), static_cast<int>(getContextId()));
    return kGraphNotInitialized;
  }
  releaseExecuteBuffers();
  m_finalized = false;
  if (m_lost) {
    UME_DSP_LOGE("graph %s in context %d lost due to zdsp crash\n", m_name.c_str(), static_cast<int>(getContextId()));
    return kGraphNotInitialized;
  }
  const uint32_t result = deinitGraphOnSkeleton(m_name, getContextId(), m_graphContext->getContextData(), sink);
  UME_DSP_LOGI("the graph deinit exits with %u\n", result);
  return result;
}

// graphs sizes the response at 8 bytes per graph beyond the fixed part and the deinit profile
// record; a count too large for 32 bits requests an empty response buffer.
uint32_t deinitGraphOnSkeleton(const std::string& name, uint32_t contextId, uint64_t graphs, ProfileEventSink* sink) {
  const std::optional<uint32_t> responseSize = fitted(kFinalizeResponseBytes + 8 * graphs);
  RpcBuffer request(kGraphDeinitRecordBytes);
  RpcBuffer response(responseSize.value_or(0));
  if (!request || !response) {
    UME_DSP_LOGE("Fail to allocate rpc memory\n");
    return kGraphNoRpcMemory;
  }
  writeGraphNameRequest(request, FlatDataTag::GraphDeinit, name, contextId);
  FlatWriter writer(response.data(), response.size());
  writer.header(FlatDataTag::DeinitResponse);
  presetErrorReport(response.data() + kResponseErrorReportOffset, kErrorReportRecordBytes);

  uint32_t result = kGraphOk;
  const uint32_t level = sink != nullptr ? getProfileLevel(*sink) : 0;
  const auto profileBytes = static_cast<uint32_t>(deinitProfileRecordBytes(graphs));
  if (writeDeinitProfileRecord(response.data() + kResponseProfileOffset, level, profileBytes,
                               static_cast<uint32_t>(graphs)) != 0) {
    UME_DSP_LOGE("Fail to set deinit profile flat data\n");
    result = kGraphProfilingFailed;
  }
  // A profile record that could not be written stops the call and is reported as
  // kGraphRemoteFailed, with the preset error report absorbed.
  bool callFailed = result != kGraphOk;
  uint32_t sent = kTransportOk;
  uint32_t skelStatus = kSkelStatusPreset;
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance for graph %s in context %d\n", name.c_str(),
                 static_cast<int>(contextId));
    callFailed = true;
  } else if (!callFailed) {
    uint64_t micros = 0;
    sent = transport->run(request.data(), request.size(), response.data(), response.size(), nullptr, 0, &skelStatus,
                          &micros);
    if (sink != nullptr &&
        setProfileEventValue(sink, RECORD_DEINIT, kEventRpcDeinitTime, micros, kUnitMicroseconds, nullptr) != 0)
      result = kGraphProfilingFailed;
    // A crash or reset is not a failed call here, so its error report is not absorbed.
    if (crashedOrReset(sent)) {
      UME_DSP_LOGE("ZDSP crashed\n");
      result = kGraphConnectionLost;
    } else if (!succeeded(sent, skelStatus)) {
      callFailed = true;
    }
  }
  if (callFailed) {
    UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", name.c_str(), static_cast<int>(contextId));
    absorbErrorReport(response.data() + kResponseErrorReportOffset, kErrorReportRecordBytes);
    result = kGraphRemoteFailed;
  }
  // The deinit profile is parsed only when nothing before it failed.
  if (result == kGraphOk && sink != nullptr &&
      parseDeinitProfileData(response.data() + kResponseProfileOffset, profileBytes, sink) != 0)
    result = kGraphProfilingFailed;
  return result;
}

// The first flag tells the skeleton whether this thread's error state is registered; the message
// flag starts at 0 so execute reads a message only when the skeleton set it.
void prepareExecuteReporting(uint8_t* request) {
  const std::shared_ptr<ThreadErrorState> threads = sharedThreadErrorState();
  storeU32(request + kExecuteReportingFlagOffset, threads ? threads->isRegistered() : 0);
  storeU32(request + kExecuteMessageFlagOffset, 0);
}

// The shared prefix of the deinit, binary-size and binary requests: tag, name at 8 and context id
// at 136, the same positions as in the graph record.
void writeGraphNameRequest(RpcBuffer& request, FlatDataTag tag, const std::string& name, uint32_t contextId) {
  FlatWriter writer(request.data(), request.size());
  writer.header(tag);
  writer.name(8, kGraphNameFieldBytes, name.c_str());
  writer.u32(136, contextId);
}

// Every failure returns 0, so callers cannot tell causes apart; on success the size is read from
// byte 8 of the reply.
uint32_t DspGraphApi::getBinarySize() {
  if (!m_finalized) {
    UME_DSP_LOGE("Graph in context not finalized.\n");
    return 0;
  }
  RpcBuffer request(kGraphBinarySizeRequestBytes);
  if (!request) {
    UME_DSP_LOGE("Fail to allocate memory for serializeSizeIn in graph %s.\n", m_name.c_str());
    return 0;
  }
  writeGraphNameRequest(request, FlatDataTag::GraphBinarySizeRequest, m_name, getContextId());
  RpcBuffer reply(kGraphBinarySizeReplyBytes);
  if (!reply) {
    UME_DSP_LOGE("Fail to allocate memory for serializeSizeOut in graph %s.\n", m_name.c_str());
    return 0;
  }
  FlatWriter(reply.data(), reply.size()).header(FlatDataTag::GraphBinarySize);
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance for graph %s in context %d\n", m_name.c_str(),
                 static_cast<int>(getContextId()));
    UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), static_cast<int>(getContextId()));
    return 0;
  }
  uint32_t skelStatus = kSkelStatusPreset;
  const uint32_t sent =
      transport->run(request.data(), request.size(), nullptr, 0, reply.data(), reply.size(), &skelStatus, nullptr);
  if (sent == kTransportCrashed) {
    UME_DSP_LOGE("ZDSP crashed\n");
    return 0;
  }
  if (!succeeded(sent, skelStatus)) {
    UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), static_cast<int>(getContextId()));
    return 0;
  }
  return loadU32(reply.data(), 8);
}

// The reply carries a 16-byte prefix with the caller's size at byte 8, then the binary. Its size
// is the caller's plus 16, rounded up to the flat alignment: with the 8 bytes the alignment check
// names, 100 becomes 120.
uint32_t DspGraphApi::getBinary(void* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    UME_DSP_LOGE("buf is null or size is 0\n");
    return kGraphInternalFailure;
  }
  if (!m_finalized) {
    UME_DSP_LOGE("Graph %s in context %d is not finalize.\n", m_name.c_str(), static_cast<int>(getContextId()));
    return kGraphNotFinalized;
  }
  RpcBuffer request(kGraphBinaryRequestBytes);
  if (!request) {
    UME_DSP_LOGE("Fail to allocate memory for serializeIn in graph %s.\n", m_name.c_str());
    return kGraphNoRpcMemory;
  }
  writeGraphNameRequest(request, FlatDataTag::GraphBinaryRequest, m_name, getContextId());
  const std::optional<uint32_t> replySize = fitted(roundUpToFlatAlignment(uint64_t{size} + 16));
  RpcBuffer reply(replySize.value_or(0));
  if (!reply) {
    UME_DSP_LOGE("Fail to allocate memory for serializeOut in graph %s.\n", m_name.c_str());
    return kGraphNoRpcMemory;
  }
  FlatWriter writer(reply.data(), reply.size());
  writer.header(FlatDataTag::GraphBinary);
  writer.u32(8, size);
  uint32_t result = kGraphOk;
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance for graph %s in context %d\n", m_name.c_str(),
                 static_cast<int>(getContextId()));
    UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), static_cast<int>(getContextId()));
    result = kGraphRemoteFailed;
  } else {
    uint32_t skelStatus = kSkelStatusPreset;
    const uint32_t sent =
        transport->run(request.data(), request.size(), nullptr, 0, reply.data(), reply.size(), &skelStatus, nullptr);
    if (crashedOrReset(sent)) {
      UME_DSP_LOGE("ZDSP crashed\n");
      result = kGraphConnectionLost;
    } else if (!succeeded(sent, skelStatus)) {
      UME_DSP_LOGE("Error from rpc for graph %s in context %d\n", m_name.c_str(), static_cast<int>(getContextId()));
      result = kGraphRemoteFailed;
    }
  }
  // Only a reply the skeleton filled reaches the caller's buffer.
  if (result == kGraphOk) boundedCopy(buffer, size, reply.data() + 16, reply.size() - 16);
  return result;
}

// A null name gives a graph with an empty name. When allocation throws, the context passed in is
// deleted here and null is returned, so the caller must not use that context again.
IDspGraph* createDspGraph(const char* name, IDspGraphContext* graphContext) {
  try {
    return new DspGraphApi(graphContext, name != nullptr ? name : "");
  } catch (const std::bad_alloc&) {
    delete graphContext;
    return nullptr;
  }
}

}  // namespace ume::dsp
