// One handler per request record. Each decodes its records with bounds
// checks first and only then touches the domain's state.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspSkel/ContextBlobReader.hpp"
#include "Platform/DspSkel/DspSkelStatus.h"
#include "Platform/DspSkel/SkelDomain.hpp"

namespace ume::dspskel {
namespace {

using Clock = std::chrono::steady_clock;
// A validation request for this package goes to the backend even when no op package was
// registered.
constexpr char kNativePackage[] = "oru.nexo";

// Whole microseconds since start; a negative count reads as 0.
uint64_t microsSince(Clock::time_point start) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  return micros > 0 ? static_cast<uint64_t>(micros) : 0;
}

struct PhaseTimes {
  uint64_t ume;
  uint64_t accelerator;
};

// Scripted times win over measured ones so parser tests see fixed values.
PhaseTimes phaseTimes(uint64_t umeMicros, uint64_t acceleratorMicros) {
  PhaseTimes times{umeMicros, acceleratorMicros};
  DspSim_getScriptedPhaseTimes(&times.ume, &times.accelerator);
  return times;
}

uint32_t fail(uint32_t status, std::string* message, std::string text) {
  *message = std::move(text);
  return status;
}

// The message of a request that threw; with no memory left for it the
// status answers alone.
void keepMessage(std::string* message, const char* text) noexcept {
  // The assignment can itself throw bad_alloc, and the message is then left empty.
  try {
    *message = text;
  } catch (const std::bad_alloc&) {
    message->clear();
  }
}

// The error report of a finalize or deinit response (tag 17 at offset 8).
void checkErrorReport(MutableView response) {
  // sub throws when the response is shorter than offset 8 plus 272 bytes. The host must send a
  // reporting flag of 0 or 1 and a message flag of 0; leaveMessage later sets that flag to 1 when
  // it writes a message.
  const ByteView report = response.view().sub(kReportOffset, kErrorReportSize, "error report");
  checkReplyHeader(report, kErrorReportSize, kTagErrorReport, "error report");
  if (report.u32(8, "reporting flag") > 1 || report.u32(12, "message flag") != 0) {
    malformed("error report flags are {%u, %u}", report.u32(8, "reporting flag"), report.u32(12, "message flag"));
  }
}

// Holds the domain mutex only for the lookup. The returned shared pointer keeps the graph alive
// even if a deinit removes it from the map in the meantime.
std::shared_ptr<PreparedGraph> findGraph(SkelDomain& domain, uint32_t contextId, const std::string& name) {
  std::lock_guard<std::mutex> lock(domain.mutex);
  auto it = domain.graphs.find({contextId, name});
  return it == domain.graphs.end() ? nullptr : it->second;
}

// Prepares a decoded graph under (contextId, its name); called with the domain mutex held.
uint32_t prepareGraph(SkelDomain& domain, GraphRecord graph, ByteView serialized, uint32_t contextId,
                      std::string* message) {
  const auto key = std::make_pair(contextId, graph.name);
  // Duplicates are refused before a backend is created or anything is stored, so a failed prepare
  // leaves the map unchanged.
  if (domain.graphs.count(key) != 0) {
    return fail(DSP_SKEL_GRAPH_EXISTS, message, "graph '" + graph.name + "' is already prepared in its context");
  }
  // backendRunner creates the backend on first use, in the current execute mode.
  std::shared_ptr<IBackendRunner> backend = domain.backendRunner(message);
  if (!backend) return DSP_SKEL_PREPARE_FAILED;
  auto prepared = std::make_shared<PreparedGraph>();
  // prepare sees the graph before it is moved into the entry; a null runner fails the prepare with
  // whatever message the backend left.
  prepared->runner = backend->prepare(graph, message);
  if (!prepared->runner) return DSP_SKEL_PREPARE_FAILED;
  prepared->backend = std::move(backend);
  // The bytes are copied out of the request buffer so that a later graph-binary request can return
  // them.
  prepared->serialized.assign(serialized.data(), serialized.data() + serialized.size());
  prepared->record = std::move(graph);
  domain.graphs[key] = std::move(prepared);
  return DSP_SKEL_OK;
}

// Each init only counts; the options of the latest init replace earlier ones.
uint32_t handleBackendInit(SkelDomain& domain, const RunBuffers& buffers, std::string*) {
  const BackendInitRecord options = decodeBackendInit(buffers.input);
  std::lock_guard<std::mutex> lock(domain.mutex);
  domain.initOptions = options;
  ++domain.backendInits;
  return DSP_SKEL_OK;
}

uint32_t handleTerminate(SkelDomain& domain, const RunBuffers& buffers, std::string*) {
  const ByteView record = recordAt(buffers.input, kTagBackendTerminate, kHeaderSize, "terminate record");
  // A terminate record carries nothing but its header.
  if (record.size() != kHeaderSize) malformed("terminate record is %zu bytes", record.size());
  std::lock_guard<std::mutex> lock(domain.mutex);
  // With the backend dropped, the next request that needs one creates it afresh in the execute
  // mode of that moment. Perf contexts and the log level survive a terminate.
  domain.graphs.clear();
  domain.contextConfigs.clear();
  domain.packages.clear();
  domain.backend.reset();
  domain.backendInits = 0;
  return DSP_SKEL_OK;
}

uint32_t handleOpPackage(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  OpPackageRecord package = decodeOpPackage(buffers.input);
  std::lock_guard<std::mutex> lock(domain.mutex);
  std::shared_ptr<IBackendRunner> backend = domain.backendRunner(message);
  // A package is kept only after the backend has registered it; the backend is created here if
  // this is its first use.
  if (!backend || !backend->registerOpPackage(package, message)) return DSP_SKEL_OP_PACKAGE_FAILED;
  domain.packages.push_back(std::move(package));
  return DSP_SKEL_OK;
}

uint32_t handleLogLevel(SkelDomain& domain, const RunBuffers& buffers, std::string*) {
  const uint32_t level = decodeSkelLogLevel(buffers.input);
  std::lock_guard<std::mutex> lock(domain.mutex);
  domain.logLevel = level;
  return DSP_SKEL_OK;
}

uint32_t handleContextConfig(SkelDomain& domain, const RunBuffers& buffers, std::string*) {
  ContextConfigRecord config = decodeContextConfig(buffers.input);
  std::lock_guard<std::mutex> lock(domain.mutex);
  // A second config for the same context replaces the first.
  domain.contextConfigs[config.contextId] = std::move(config.entries);
  return DSP_SKEL_OK;
}

uint32_t handleFinalize(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  const auto start = Clock::now();
  // The graph record and the host's reply buffer are both checked before any state changes, so a
  // malformed request prepares nothing.
  GraphRecord graph = decodeGraph(buffers.input);
  checkReplyHeader(buffers.inout.view(), kFinalizeResponseSize, kTagFinalizeResponse, "finalize response");
  checkErrorReport(buffers.inout);
  checkReplyHeader(buffers.inout.view().sub(kResponseProfileOffset, kProfileLevelSize, "profile record"),
                   kProfileLevelSize, kTagProfileLevel, "finalize profile record");
  // decodeGraph has checked that the record size at offset 0 fits the buffer; this view is the
  // record alone, without any trailing bytes.
  const ByteView serialized(buffers.input.data(), buffers.input.u32(0, "graph size"));
  const uint32_t contextId = graph.contextId;
  const auto prepareStart = Clock::now();
  uint32_t status;
  {
    std::lock_guard<std::mutex> lock(domain.mutex);
    status = prepareGraph(domain, std::move(graph), serialized, contextId, message);
  }
  // Times are written whether or not the prepare succeeded. The ume time also covers decoding,
  // while the accelerator time covers only the prepare. They go at offsets 16 and 24 of the
  // profile record.
  const PhaseTimes times = phaseTimes(microsSince(start), microsSince(prepareStart));
  buffers.inout.putU64(kResponseProfileOffset + 16, times.ume);
  buffers.inout.putU64(kResponseProfileOffset + 24, times.accelerator);
  return status;
}

// Example: executed {6, 3} against prepared {2, 3} gives 3 batches, while {6, 4} or {5, 3} gives
// false. Only the first dimension may scale.
bool isBatchMultiple(const std::vector<uint32_t>& executed, const std::vector<uint32_t>& prepared, uint32_t* batches) {
  if (executed.size() != prepared.size() || executed.empty()) return false;
  // The prepared shape itself is one batch, also when its first dimension
  // is 0 (a tensor without elements), which no other shape multiplies.
  if (executed == prepared) {
    *batches = 1;
    return true;
  }
  // Avoids a division by 0 and rejects a first dimension that is not a whole multiple.
  if (prepared[0] == 0 || executed[0] % prepared[0] != 0) return false;
  for (size_t i = 1; i < executed.size(); ++i) {
    if (executed[i] != prepared[i]) return false;
  }
  *batches = executed[0] / prepared[0];
  // An executed first dimension of 0 against a nonzero prepared one gives 0 batches, which is
  // refused.
  return *batches > 0;
}

// Binds the execute tensors of one list to the graph's prepared tensors; all
// tensors run the same number of batches of the prepared shape.
uint32_t bindList(const GraphRecord& graph, const std::vector<uint32_t>& ids, const std::vector<ExecuteTensor>& list,
                  MutableView buffer, const char* what, uint32_t* batches, std::vector<TensorBinding>* bindings,
                  std::string* message) {
  // The list must hold as many tensors as the graph's input or output ids, and each of its tensors
  // must be one of those ids.
  if (list.size() != ids.size()) {
    return fail(DSP_SKEL_MALFORMED_RECORD, message,
                std::string(what) + " list holds " + std::to_string(list.size()) + " tensors, the graph " +
                    std::to_string(ids.size()));
  }
  for (const ExecuteTensor& tensor : list) {
    const TensorRecord* prepared = graph.findTensor(tensor.id);
    bool known = false;
    // The tensor must be one of this list's ids, not merely any tensor of the graph.
    for (uint32_t id : ids) known = known || id == tensor.id;
    uint32_t tensorBatches = 0;
    // *batches stays 0 until the first tensor sets it. bindList runs for inputs and then outputs
    // with the same counter, so every tensor of both lists must agree.
    if (!known || prepared->dataType != tensor.dataType ||
        !isBatchMultiple(tensor.dims, prepared->dims, &tensorBatches) || (*batches != 0 && tensorBatches != *batches)) {
      return fail(DSP_SKEL_MALFORMED_RECORD, message,
                  std::string(what) + " tensor " + std::to_string(tensor.id) + " does not match the prepared graph");
    }
    *batches = tensorBatches;
    // bytes covers all batches. The slot may be larger, but the binding takes only the data's
    // size.
    const uint64_t bytes = dataSize(tensor.dataType, tensor.dims);
    if (bytes > tensor.slotSize) {
      return fail(DSP_SKEL_MALFORMED_RECORD, message,
                  std::string(what) + " tensor " + std::to_string(tensor.id) + " slot is smaller than its data");
    }
    // The binding points at the tensor's slot inside the list buffer, slotOffset bytes from its
    // start.
    bindings->push_back(TensorBinding{prepared, buffer.data() + tensor.slotOffset, static_cast<uint32_t>(bytes)});
  }
  return DSP_SKEL_OK;
}

void writeExecuteProfile(MutableView request, uint32_t capacity, const PreparedGraph& graph,
                         const std::vector<uint64_t>& nodeMicros, uint64_t umeMicros, uint64_t runMicros) {
  const size_t base = kExecuteProfileOffset;
  // Nothing is written when the request asks for no profile.
  if (request.view().u32(base + 8, "profile level") == 0) return;
  DspSim_ExecuteProfile_t profile{};
  std::vector<uint64_t> entries(2 * static_cast<size_t>(capacity));
  // A scripted profile replaces the measured one whole, including its node entries.
  if (!DspSim_getScriptedExecuteProfile(&profile, entries.data(), capacity)) {
    profile.acceleratorKind = 0;
    profile.umeAcceleratorTime = umeMicros;
    profile.acceleratorTime = runMicros;
    // Example: a capacity of 10 and a graph of 12 ops report only the first 10 ops. Node times
    // come in op order, so entry i pairs op i's id with its time.
    profile.numNodeEntries = static_cast<uint32_t>(std::min<size_t>(capacity, nodeMicros.size()));
    for (uint32_t i = 0; i < profile.numNodeEntries; ++i) {
      entries[2 * i] = graph.record.ops[i].id;
      entries[2 * i + 1] = nodeMicros[i];
    }
  }
  request.putU32(base + 16, profile.numNodeEntries);
  request.putU32(base + 20, profile.acceleratorKind);
  // Seven 64-bit words at offsets 24 to 79 of the profile record.
  const uint64_t words[] = {profile.umeAcceleratorTime,  profile.acceleratorTime, profile.acceleratorCycles,
                            profile.miscAcceleratorTime, profile.lvrmAcquireTime, profile.powerOnTime,
                            profile.yieldCount};
  request.put(base + 24, words, sizeof(words));
  // Up to 32 yield entries of 32 bytes each start at offset 80 and are zeroed. Since 80 + 32 x 32
  // = 1104, the fixed size, the 16-byte node entries of op id and time follow them.
  const size_t yields = std::min<uint64_t>(profile.yieldCount, kMaxYieldEntries);
  std::vector<uint8_t> zeros(32 * yields, 0);
  if (yields > 0) request.put(base + 80, zeros.data(), zeros.size());
  if (profile.numNodeEntries > 0) {
    request.put(base + kExecuteProfileFixedSize, entries.data(), 16 * static_cast<size_t>(profile.numNodeEntries));
  }
}

uint32_t handleExecute(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  const auto start = Clock::now();
  GraphNameRequest names;
  // The request in inout names the graph and holds the profile area; the input and output lists
  // arrive in the other two buffers.
  const uint32_t capacity = checkExecuteRequest(buffers.inout.view(), &names);
  const std::vector<ExecuteTensor> inputs = decodeExecuteList(buffers.input);
  const std::vector<ExecuteTensor> outputs = decodeExecuteList(buffers.output.view());
  const std::shared_ptr<PreparedGraph> graph = findGraph(domain, names.contextId, names.name);
  if (!graph) {
    return fail(DSP_SKEL_UNKNOWN_GRAPH, message,
                "graph '" + names.name + "' is not prepared in context " + std::to_string(names.contextId));
  }
  // Held for the whole run, so a deinit of this graph, which takes the same mutex before freeing
  // the runner, waits for it. The domain mutex stays free for other requests.
  std::lock_guard<std::mutex> running(graph->runMutex);
  const GraphRecord& record = graph->record;
  uint32_t batches = 0;
  std::vector<TensorBinding> in, out;
  MutableView inputBuffer(const_cast<uint8_t*>(buffers.input.data()), buffers.input.size());
  uint32_t status = bindList(record, record.inputs, inputs, inputBuffer, "input", &batches, &in, message);
  if (status == DSP_SKEL_OK)
    status = bindList(record, record.outputs, outputs, buffers.output, "output", &batches, &out, message);
  if (status != DSP_SKEL_OK) return status;

  // A multiple of the prepared batch runs the prepared graph once per batch.
  // Node times are measured only for a request that asks for a profile.
  const bool profiled = buffers.inout.view().u32(kExecuteProfileOffset + 8, "profile level") != 0;
  const auto runStart = Clock::now();
  // Sums the per-op times of every batch, and stays empty when no profile is asked for.
  std::vector<uint64_t> nodeMicros(profiled ? record.ops.size() : 0, 0);
  std::vector<uint64_t> micros;
  for (uint32_t batch = 0; batch < batches; ++batch) {
    // Example: a 72-byte input over 3 batches gives slices of 24 bytes at offsets 0, 24 and 48.
    // The slices are copies, so in and out keep their whole sizes for the next batch.
    std::vector<TensorBinding> inSlice = in, outSlice = out;
    for (auto* slices : {&inSlice, &outSlice}) {
      for (TensorBinding& binding : *slices) {
        binding.size /= batches;
        binding.data += static_cast<size_t>(binding.size) * batch;
      }
    }
    // A failing batch ends the request at once, and the outputs of earlier batches stay as
    // written.
    if (!graph->runner->execute(inSlice, outSlice, profiled ? &micros : nullptr, message)) {
      return DSP_SKEL_EXECUTE_FAILED;
    }
    // Bounded by both sizes, so a runner that reports fewer or more times than there are ops
    // cannot index past either vector.
    for (size_t i = 0; i < nodeMicros.size() && i < micros.size(); ++i) nodeMicros[i] += micros[i];
  }
  const uint64_t runMicros = microsSince(runStart);
  // The prepared quantization pairs are written back into each output record, as many as both
  // sides hold.
  for (const ExecuteTensor& tensor : outputs) {
    const TensorRecord* prepared = record.findTensor(tensor.id);
    const size_t pairs = std::min(tensor.pairs.size(), prepared->pairs.size());
    if (pairs > 0) buffers.output.put(tensor.pairsOffset, prepared->pairs.data(), 8 * pairs);
  }
  // The ume time spans the whole request from before decoding, while runMicros covers only the
  // batches.
  writeExecuteProfile(buffers.inout, capacity, *graph, nodeMicros, microsSince(start), runMicros);
  return DSP_SKEL_OK;
}

uint32_t handleDeinit(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  const auto start = Clock::now();
  // As with finalize, the request and the whole response are checked before the graph is removed.
  const GraphNameRequest request = decodeGraphNameRequest(buffers.input, kTagGraphDeinit);
  const ByteView response =
      recordAt(buffers.inout.view(), kTagDeinitResponse, kFinalizeResponseSize, "deinit response");
  checkErrorReport(buffers.inout);
  const ByteView profile =
      recordAt(response.sub(kResponseProfileOffset, response.size() - kResponseProfileOffset, "profile"),
               kTagDeinitProfile, kDeinitProfileFixedSize, "deinit profile record");
  // The profile record must fill the rest of the response exactly: 32 fixed bytes plus 8 per slot,
  // with a count of 0. Example: a 336-byte response leaves 48 bytes at offset 288, which is 2
  // slots.
  const uint32_t slots = profile.u32(16, "deinit profile slots");
  if (response.size() != buffers.inout.size() || profile.size() != response.size() - kResponseProfileOffset ||
      profile.size() != kDeinitProfileFixedSize + 8ull * slots || profile.u32(20, "deinit profile count") != 0) {
    malformed("deinit response of %zu bytes does not hold a profile record of %u slots", response.size(), slots);
  }
  std::shared_ptr<PreparedGraph> graph;
  {
    std::lock_guard<std::mutex> lock(domain.mutex);
    auto it = domain.graphs.find({request.contextId, request.name});
    if (it != domain.graphs.end()) {
      // The entry leaves the map under the domain mutex, so no new execute can find it, but one
      // already running still holds its pointer.
      graph = std::move(it->second);
      domain.graphs.erase(it);
    }
  }
  if (!graph) {
    return fail(DSP_SKEL_UNKNOWN_GRAPH, message,
                "graph '" + request.name + "' is not prepared in context " + std::to_string(request.contextId));
  }
  const auto releaseStart = Clock::now();
  {
    // Waits for any running execute of this graph before its runner is freed.
    std::lock_guard<std::mutex> running(graph->runMutex);
    graph->runner.reset();
  }
  const PhaseTimes times = phaseTimes(microsSince(start), microsSince(releaseStart));
  buffers.inout.putU64(kResponseProfileOffset + 24, times.ume);
  // Only the first slot is filled, with the release time, and the count is set to 1 to say so.
  if (slots > 0) {
    buffers.inout.putU64(kResponseProfileOffset + kDeinitProfileFixedSize, times.accelerator);
    buffers.inout.putU32(kResponseProfileOffset + 20, 1);
  }
  return DSP_SKEL_OK;
}

// With sizeOnly the answer is the serialized size in a 16-byte reply; otherwise the reply carries
// the bytes after a 16-byte head.
uint32_t handleGraphBinary(SkelDomain& domain, const RunBuffers& buffers, std::string* message, bool sizeOnly) {
  const GraphNameRequest request =
      decodeGraphNameRequest(buffers.input, sizeOnly ? kTagGraphBinarySizeRequest : kTagGraphBinaryRequest);
  uint32_t capacity = 0;
  if (sizeOnly) {
    checkReplyHeader(buffers.output.view(), 16, kTagGraphBinarySize, "graph binary size reply");
  } else {
    const ByteView reply = recordAt(buffers.output.view(), kTagGraphBinary, 16, "graph binary reply");
    capacity = reply.u32(8, "graph binary capacity");
    // The reply must be its 16-byte head plus the capacity rounded up to 8. Example: a capacity of
    // 100 gives (100 + 23) & ~7 = 120, which is 16 + 104.
    if (reply.size() != buffers.output.size() || reply.size() != ((uint64_t{capacity} + 23) & ~uint64_t{7})) {
      malformed("graph binary reply of %zu bytes does not hold %u bytes", reply.size(), capacity);
    }
  }
  const std::shared_ptr<PreparedGraph> graph = findGraph(domain, request.contextId, request.name);
  if (!graph) {
    return fail(DSP_SKEL_UNKNOWN_GRAPH, message,
                "graph '" + request.name + "' is not prepared in context " + std::to_string(request.contextId));
  }
  // The size of the graph record exactly as it was received, in a finalize or a loaded binary.
  const uint32_t size = static_cast<uint32_t>(graph->serialized.size());
  if (sizeOnly) {
    buffers.output.putU32(8, size);
    return DSP_SKEL_OK;
  }
  // The bytes are copied only when they fit, and the rest of the capacity is zeroed.
  if (capacity < size) {
    return fail(
        DSP_SKEL_MALFORMED_RECORD, message,
        "graph binary reply holds " + std::to_string(capacity) + " bytes, the graph needs " + std::to_string(size));
  }
  buffers.output.put(16, graph->serialized.data(), size);
  std::vector<uint8_t> zeros(capacity - size, 0);
  if (!zeros.empty()) buffers.output.put(16 + size, zeros.data(), zeros.size());
  return DSP_SKEL_OK;
}

uint32_t handleLoadBinary(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  const auto start = Clock::now();
  const LoadBinaryRecord record = decodeLoadBinary(buffers.input);
  checkReplyHeader(buffers.inout.view(), kProfileLevelSize, kTagProfileLevel, "load-binary profile record");
  std::vector<std::pair<GraphRecord, ByteView>> graphs;
  // Every graph in the blob is decoded and checked against its listed name before the domain mutex
  // is taken, so a malformed blob prepares nothing.
  for (const BlobGraph& blobGraph : readContextBlob(record.blob)) {
    GraphRecord graph = decodeGraph(blobGraph.serialized);
    if (graph.name != blobGraph.name) {
      malformed("serialized graph '%s' is listed as '%s'", graph.name.c_str(), blobGraph.name.c_str());
    }
    // The serialized view points into the request buffer; prepareGraph copies it.
    graphs.emplace_back(std::move(graph), blobGraph.serialized);
  }
  const auto prepareStart = Clock::now();
  uint32_t status = DSP_SKEL_OK;
  {
    std::lock_guard<std::mutex> lock(domain.mutex);
    std::vector<std::string> added;
    for (auto& [graph, serialized] : graphs) {
      const std::string name = graph.name;
      // Each graph goes under the load request's context id; the context id inside its own record
      // is not used for the key.
      status = prepareGraph(domain, std::move(graph), serialized, record.contextId, message);
      if (status != DSP_SKEL_OK) break;
      added.push_back(name);
    }
    // A binary loads whole or not at all.
    if (status != DSP_SKEL_OK) {
      // Only graphs this load added are erased. A graph that already held the name, whether from
      // before or earlier in the same blob, stays.
      for (const std::string& name : added) domain.graphs.erase({record.contextId, name});
    }
  }
  const PhaseTimes times = phaseTimes(microsSince(start), microsSince(prepareStart));
  // These are offsets 16 and 24 of the 32-byte profile record that makes up the whole inout
  // buffer.
  buffers.inout.putU64(16, times.ume);
  buffers.inout.putU64(24, times.accelerator);
  return status;
}

uint32_t handlePerf(SkelDomain& domain, const RunBuffers& buffers, std::string*, uint32_t tag) {
  const ByteView settings = decodePerfRecord(buffers.input, tag);
  std::lock_guard<std::mutex> lock(domain.mutex);
  // The first word of the settings block is the power config id that keys the vote.
  const uint32_t powerConfigId = settings.u32(0, "power config id");
  if (tag == kTagPerfSettings) {
    // A new vote for an id replaces its earlier settings, and a destroy of an id that never voted
    // changes nothing.
    domain.perfContexts[powerConfigId].assign(settings.data(), settings.data() + settings.size());
  } else {
    domain.perfContexts.erase(powerConfigId);
  }
  return DSP_SKEL_OK;
}

uint32_t handleOpValidation(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  const OpConfigRecord config = decodeOpConfig(buffers.input);
  checkReplyHeader(buffers.output.view(), kVerdictReportSize, kTagErrorReport, "validation report");
  std::shared_ptr<IBackendRunner> backend;
  {
    std::lock_guard<std::mutex> lock(domain.mutex);
    // Only a package knows its own name: with any package registered, the
    // backend's validator decides; with none, nothing can validate the op.
    if (config.packageName != kNativePackage && domain.packages.empty()) {
      return fail(DSP_SKEL_UNKNOWN_OP_PACKAGE, message, "op package '" + config.packageName + "' is not registered");
    }
    backend = domain.backendRunner(message);
  }
  uint32_t verdict = 0;
  // A backend that gives no verdict makes the op unsupported, while a nonzero verdict is still a
  // successful request.
  if (!backend || !backend->validateOp(config, &verdict, message)) return DSP_SKEL_UNSUPPORTED;
  // The verdict goes at offset 8 of the 16-byte report, and offset 12 is cleared.
  buffers.output.putU32(8, verdict);
  buffers.output.putU32(12, 0);
  return DSP_SKEL_OK;
}

}  // namespace

uint32_t handleRequest(SkelDomain& domain, const RunBuffers& buffers, std::string* message) {
  try {
    // A MalformedRecord thrown by any read or decoder below ends in the first catch.
    const uint32_t tag = buffers.input.u32(4, "request tag");
    // Perf votes address the domain's power, not a backend: a session
    // reopened after a reset votes before any backend is initialised on it.
    const bool needsBackend = tag != kTagBackendInit && tag != kTagBackendTerminate && tag != kTagPerfSettings &&
                              tag != kTagDestroyPerfContext;
    // The domain mutex is released before the handler runs, and each handler takes it again for
    // its own state.
    if (needsBackend) {
      std::lock_guard<std::mutex> lock(domain.mutex);
      if (domain.backendInits == 0) return fail(DSP_SKEL_NOT_INITIALIZED, message, "no backend was initialised");
    }
    switch (tag) {
      case kTagBackendInit: return handleBackendInit(domain, buffers, message);
      case kTagOpPackage: return handleOpPackage(domain, buffers, message);
      case kTagBackendTerminate: return handleTerminate(domain, buffers, message);
      case kTagSkelLogLevel: return handleLogLevel(domain, buffers, message);
      case kTagContextConfig: return handleContextConfig(domain, buffers, message);
      case kTagGraph: return handleFinalize(domain, buffers, message);
      case kTagExecute: return handleExecute(domain, buffers, message);
      case kTagGraphDeinit: return handleDeinit(domain, buffers, message);
      case kTagGraphBinarySizeRequest: return handleGraphBinary(domain, buffers, message, true);
      case kTagGraphBinaryRequest: return handleGraphBinary(domain, buffers, message, false);
      case kTagLoadBinary: return handleLoadBinary(domain, buffers, message);
      case kTagPerfSettings:
      case kTagDestroyPerfContext: return handlePerf(domain, buffers, message, tag);
      case kTagOpConfig: return handleOpValidation(domain, buffers, message);
      // Nested or reply tags, such as 17 or 22, land here too.
      default: return fail(DSP_SKEL_UNEXPECTED_TAG, message, "tag " + std::to_string(tag) + " is not a request");
    }
  } catch (const MalformedRecord& error) {
    keepMessage(message, error.what());
    return DSP_SKEL_MALFORMED_RECORD;
  } catch (const std::exception& error) {
    // The signal processor answers every request, also when it runs out of memory.
    keepMessage(message, error.what());
    // Any other exception answers as unsupported, with its what() text as the message.
    return DSP_SKEL_UNSUPPORTED;
  }
}

}  // namespace ume::dspskel
