/*
 * Implements the three context-binary entry points and the loader behind creation from a binary.
 * contextCreateFromBinary makes a plain context through contextCreate and then calls
 * loadBinaryContext. The loader opens the container with a Serializer and checks the backend id
 * and the blob version. It then reads the whole blob on the host and rejects duplicate graph
 * names, sends the blob to the skeleton through the context's loadBinary, and re-creates each
 * graph record as a cached graph with its input and output tensors. Any failure frees the new
 * context, so no handle goes out; the size and write entries check their arguments and hand off to
 * the context's serializer.
 */
#include "DSP/src/ContextBinaryEntries.hpp"

#include <chrono>
#include <memory>
#include <set>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/ContextEntries.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspCachedGraphApi.hpp"
#include "DSP/src/DspGraphContext.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/Serializer.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// Backend id a container must carry; loadBinaryContext rejects any other with
// UME_CONTEXT_ERROR_CREATE_FROM_BINARY before reading the blob.
constexpr uint32_t kDspBackendId = 5;

// Passes the value of each custom config entry of kind kContextEntryEncoding to
// setLoadConfigValue, in list order; entries of other kinds are ignored.
void applyLoadConfig(DspContext& context) {
  for (const ContextConfigEntry& entry : context.getCustomConfig()) {
    if (entry.kind == kContextEntryEncoding) context.setLoadConfigValue(entry.value);
  }
}

// All three fields must match exactly, so a blob that differs only in its patch number is still
// rejected.
bool sameVersion(const Ume_Version_t& version, const BlobVersion& expected) {
  return version.major == expected.major && version.minor == expected.minor && version.patch == expected.patch;
}

// The skeleton took every graph of the blob; those the host could not
// re-create are released there through a graph object made for the call.
void releaseUnlistedGraphs(DspContext& context, const std::vector<BlobGraphRecord>& graphs) {
  // Graphs the context already holds are skipped, since they are released with the context; each
  // other record gets a temporary cached graph whose deinit releases it on the skeleton, and the
  // unique_ptr then destroys that object.
  for (const BlobGraphRecord& record : graphs) {
    if (context.getGraphByName(record.name) != nullptr) continue;
    std::unique_ptr<IDspGraph> graph(createCachedGraph(record.name, createGraphContext(&context), record.opNames));
    if (graph) graph->deinit(nullptr);
  }
}

}  // namespace

// Stops at the first failure: a tensor that cannot be created gives
// UME_CONTEXT_ERROR_CREATE_FROM_BINARY, and one the graph refuses is deleted here and the graph's
// status is returned. Tensors added before the failure stay in the graph. Empty scale-offset or
// dims lists are passed as a null pointer with a count of 0.
uint32_t addGraphTensorsFromBinary(std::vector<BlobTensorInfo>& infos, IDspGraph& graph) {
  for (const BlobTensorInfo& info : infos) {
    IDspTensor* tensor = createDspTensor(
        info.type, info.id, info.dataFormat, info.dataType, info.encodingDefinition, info.quantizationEncoding,
        static_cast<int32_t>(info.axis), info.scaleOffsets.empty() ? nullptr : info.scaleOffsets.data(),
        static_cast<uint32_t>(info.scaleOffsets.size()), info.dims.empty() ? nullptr : info.dims.data(),
        static_cast<uint32_t>(info.dims.size()), info.memType);
    if (tensor == nullptr) {
      UME_DSP_LOGE("Failed to create tensor %lu from context binary\n", static_cast<unsigned long>(info.id));
      return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
    const uint32_t status = graph.addTensor(tensor);
    if (status != 0) {
      UME_DSP_LOGE("Failed to add tensor %lu to graph\n", static_cast<unsigned long>(info.id));
      delete tensor;
      return status;
    }
  }
  // The list is emptied only when every tensor went in, so after a failure the infos are still
  // there for logging or a retry.
  infos.clear();
  return 0;
}

// Steps run in this order: graph context, cached graph with the record's op names, input tensors,
// output tensors, and then handing the graph to the context. Until addGraph succeeds, the
// unique_ptr deletes the graph on every early return.
uint32_t createGraphFromBinary(DspContext& context, BlobGraphRecord& record, uint64_t profileHandle) {
  (void)profileHandle;  // a cached graph prepares its execute request without profiling
  IDspGraphContext* graphContext = createGraphContext(&context);
  if (graphContext == nullptr) {
    UME_DSP_LOGE("fail to create IDspGraphContext for graph %s\n", record.name.c_str());
    return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  std::unique_ptr<IDspGraph> graph(createCachedGraph(record.name, graphContext, record.opNames));
  if (!graph) {
    UME_DSP_LOGE("fail to create IDspGraph %s\n", record.name.c_str());
    return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  uint32_t status = addGraphTensorsFromBinary(record.inputs, *graph);
  if (status != 0) {
    UME_DSP_LOGE("Add input tensors into graph failed.\n");
    return status;
  }
  status = addGraphTensorsFromBinary(record.outputs, *graph);
  if (status != 0) {
    UME_DSP_LOGE("Add output tensors into graph failed.\n");
    return status;
  }
  IDspGraph* added = graph.get();
  if (context.addGraph(added) != 0) {
    UME_DSP_LOGE("fail to add DspGraph %s\n", record.name.c_str());
    return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  graph.release();  // the context owns it now
  // One more than the number of op names; for example, 3 op names give a count of 4.
  added->setProfileOpCount(static_cast<uint32_t>(record.opNames.size() + 1));
  // finalizeInit runs only once the context owns the graph. On failure, removeGraph drops it by
  // name, so the context keeps no half-made graph.
  status = added->finalizeInit(nullptr);
  if (status != 0) {
    context.removeGraph(record.name);
    return status;
  }
  return 0;
}

// Every check before loadBinary fails without touching the skeleton: container, backend id,
// version against kCv2BlobVersion, blob parse, and unique names. Only the graph re-creation after
// the load can leave graphs on the skeleton, and those are released before returning.
uint32_t loadBinaryContext(const uint8_t* binary, uint64_t size, DspContext& context, uint64_t profileHandle) {
  Serializer serializer;
  uint32_t status = serializer.deSerialize(binary, size);
  if (status != 0) {
    UME_DSP_LOGE("Serializer deSerialize error.\n");
    return status;
  }
  const UmeSystemContext_BinaryInfo_t* info = nullptr;
  status = serializer.getContextBinaryInfo(&info);
  if (status != 0) {
    UME_DSP_LOGE("Serializer getContextBinaryInfo error.\n");
    return status;
  }
  if (info->contextBinaryInfoV1.backendId != kDspBackendId) {
    UME_DSP_LOGE("The context binary is not produced by UME DSP.\n");
    UME_DSP_LOGE("Check Context Binary meta error.\n");
    return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  if (!sameVersion(info->contextBinaryInfoV1.contextBlobVersion, kCv2BlobVersion)) {
    UME_DSP_LOGE("This context blob is not supported in UME DSP.\n");
    UME_DSP_LOGE("Check Context Binary meta error.\n");
    return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  const uint8_t* blob = nullptr;
  uint64_t blobSize = 0;
  status = serializer.getContextBlob(&blob, &blobSize);
  if (status != 0) {
    UME_DSP_LOGE("Serializer getContextBlob error.\n");
    return status;
  }

  // The blob is read and checked whole on the host before the skeleton sees
  // it: a blob the host refuses is never loaded on the signal processor.
  std::vector<BlobGraphRecord> graphs;
  uint64_t failedGraph = 0;
  // Each status other than Ok returns here; failedGraph is logged only for GraphRecord, where it
  // gives the index of the record that could not be read.
  switch (readContextBlob(blob, blobSize, graphs, &failedGraph)) {
    case BlobReadStatus::Ok: break;
    case BlobReadStatus::BlobVersion:
      UME_DSP_LOGE("UME binary blob version check failed\n");
      return UME_CONTEXT_ERROR_BINARY_VERSION;
    case BlobReadStatus::BufferVersion:
      UME_DSP_LOGE("Binary buffer version number check failed for binary blob\n");
      return UME_CONTEXT_ERROR_BINARY_VERSION;
    case BlobReadStatus::ContextMeta:
      UME_DSP_LOGE("Failed to read out the number of graphs in the binary.\n");
      return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
    case BlobReadStatus::GraphRecord:
      UME_DSP_LOGE("Failed to read out the number of graphs in the binary.\n");
      UME_DSP_LOGE("Create graph %u from binary failed.\n", static_cast<unsigned>(failedGraph));
      return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  // A context holds one graph of a name.
  std::set<std::string> names;
  // For example, names a, b, a make the third insert fail, and index 2 is logged.
  for (size_t i = 0; i < graphs.size(); ++i) {
    if (!names.insert(graphs[i].name).second) {
      UME_DSP_LOGE("fail to add DspGraph %s\n", graphs[i].name.c_str());
      UME_DSP_LOGE("Create graph %u from binary failed.\n", static_cast<unsigned>(i));
      return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
  }

  applyLoadConfig(context);
  status = context.loadBinary(blob, blobSize, profileHandle);
  // A lost connection is reported as UME_COMMON_ERROR_SYSTEM_COMMUNICATION, not as the raw status.
  if (status == kGraphConnectionLost) {
    UME_DSP_LOGE("CONN Reset\n");
    return UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
  }
  if (status != 0) {
    UME_DSP_LOGE("Skel side failed when loading context binary.\n");
    return status;
  }
  UME_DSP_LOGI("Api UnBlobbing %llu graphs\n", static_cast<unsigned long long>(graphs.size()));
  for (size_t i = 0; i < graphs.size(); ++i) {
    status = createGraphFromBinary(context, graphs[i], profileHandle);
    if (status != 0) {
      UME_DSP_LOGE("Create graph %u from binary failed.\n", static_cast<unsigned>(i));
      // The skeleton holds every graph of the blob by now, so after a partial failure the ones not
      // re-created on the host are released there as well.
      releaseUnlistedGraphs(context, graphs);
      return status;
    }
  }
  return 0;
}

namespace api {

Ume_ErrorHandle_t contextGetBinarySize(Ume_ContextHandle_t handle, Ume_ContextBinarySize_t* binaryBufferSize) {
  // Handle 0 is rejected without a lookup. The shared_ptr keeps the context alive for the rest of
  // the call.
  const std::shared_ptr<DspContext> context = handle != 0 ? lookupDspContext(handle) : nullptr;
  if (!context) return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  if (binaryBufferSize == nullptr) {
    UME_DSP_LOGE("exits with %u, binaryBufferSize is NULL\n",
                 static_cast<unsigned>(UME_CONTEXT_ERROR_INVALID_ARGUMENT));
    return recordApiError(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  }
  // The binary asks every graph for its tensors, under the graph's lock.
  if (context->callbackMustNotWaitForGraphs()) {
    UME_DSP_LOGE("exits with %u, called from a log callback while a step holds a graph of the context\n",
                 static_cast<unsigned>(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED));
    return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  // A graph read refused on the way is why it failed.
  const RefusedLocks refusals;
  const uint32_t status = context->initSerializer(binaryBufferSize);
  // Even a zero status becomes OPERATION_NOT_PERMITTED when a refusal was recorded, so a size
  // computed while a graph was skipped is never reported.
  return recordApiError(refusals.any() ? static_cast<uint32_t>(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) : status);
}

Ume_ErrorHandle_t contextGetBinary(Ume_ContextHandle_t handle, void* binaryBuffer,
                                   Ume_ContextBinarySize_t binaryBufferSize,
                                   Ume_ContextBinarySize_t* writtenBufferSize) {
  const std::shared_ptr<DspContext> context = handle != 0 ? lookupDspContext(handle) : nullptr;
  if (!context) return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  // Every null or zero argument maps to UME_CONTEXT_ERROR_INVALID_ARGUMENT. Checks run in the
  // order buffer, size, written size, and the first failure is the one logged.
  const auto refuse = [](const char* what) {
    UME_DSP_LOGE("exits with %u, %s is NULL\n", static_cast<unsigned>(UME_CONTEXT_ERROR_INVALID_ARGUMENT), what);
    return recordApiError(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  };
  if (binaryBuffer == nullptr) return refuse("binaryBuffer");
  if (binaryBufferSize == 0) return refuse("binaryBufferSize");
  if (writtenBufferSize == nullptr) return refuse("writtenBufferSize");
  // Whether the buffer is large enough is left to serializeContextBinary.
  return recordApiError(context->serializeContextBinary(binaryBuffer, binaryBufferSize, writtenBufferSize));
}

Ume_ErrorHandle_t contextCreateFromBinary(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                          const UmeContext_Config_t** config, const void* binaryBuffer,
                                          Ume_ContextBinarySize_t binaryBufferSize, Ume_ContextHandle_t* out,
                                          Ume_ProfileHandle_t profile) {
  // Taken before any check, so the load time reported to the profile covers both context creation
  // and loading.
  const auto start = std::chrono::steady_clock::now();
  const auto refuse = [](const char* what) {
    UME_DSP_LOGE("exits with %u, %s is NULL\n", static_cast<unsigned>(UME_CONTEXT_ERROR_INVALID_ARGUMENT), what);
    return recordApiError(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  };
  if (out == nullptr) return refuse("context handle");
  if (binaryBuffer == nullptr) return refuse("binaryBuffer");
  if (binaryBufferSize == 0) return refuse("binaryBufferSize");
  // The backend stays counted for the rest of the call: a refused count maps to
  // OPERATION_NOT_PERMITTED, and a backend that cannot be counted maps to INVALID_HANDLE.
  const CountedApiCall counted(backend);
  if (counted.refused()) return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  if (!counted.counted()) return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  // The blob goes to the signal processor through RPC memory: decided before
  // the context is made.
  if (callbackMustNotWaitForRpcMemory()) {
    UME_DSP_LOGE("A context cannot be loaded from a log callback of a call on RPC memory\n");
    return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }

  Ume_ContextHandle_t handle = 0;
  // From here on every failure must free the context made by this call.
  Ume_ErrorHandle_t result = contextCreate(backend, device, config, &handle);
  if (result != UME_SUCCESS) {
    UME_DSP_LOGE("Context creation failed\n");
    return recordApiError(result);
  }
  std::shared_ptr<DspContext> context = lookupDspContext(handle);
  if (!context) {
    UME_DSP_LOGE("Context must exist prior to calling UmeContext_createFromBinary\n");
    return recordApiError(UME_CONTEXT_ERROR_INVALID_HANDLE);
  }
  ProfileEventSink sink;
  // bound is null when no profile could be bound. That matters only on success, where it turns the
  // result into UME_CONTEXT_ERROR_SET_PROFILE.
  ProfileEventSink* bound = resetAndBindProfile(sink, profile);
  applyLoadConfig(*context);
  const RefusedLocks refusals;
  result = loadBinaryContext(static_cast<const uint8_t*>(binaryBuffer), binaryBufferSize, *context, profile);
  // A block refused on the way (the memory turned busy since the check) is
  // a refusal, not a lack of memory.
  if (result != UME_SUCCESS && refusals.any()) result = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  if (result != UME_SUCCESS) {
    UME_DSP_LOGE("Fail to loadBinaryContext\n");
  } else {
    // Marked as made from a binary only after every graph was re-created.
    context->setFromBinary();
    if (profile != 0) {
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      // For example, a load that took 2.5 ms records 2500 microseconds. A failure to record fails
      // the whole call and frees the context.
      if (bound == nullptr || setProfileEventValue(bound, RECORD_PLAIN, kEventLoadBinaryTime,
                                                   static_cast<uint64_t>(micros), kUnitMicroseconds, nullptr) != 0)
        result = UME_CONTEXT_ERROR_SET_PROFILE;
    }
  }
  if (result != UME_SUCCESS) {
    // Nothing of a failed load stays: the graphs re-created so far are
    // released on the skeleton with the context, and no handle goes out.
    context.reset();
    // Dropping this call's shared_ptr first means it holds no reference to the context being
    // freed.
    contextFree(handle, 0);
    return recordApiError(result);
  }
  *out = handle;
  return recordApiError(UME_SUCCESS);
}

}  // namespace api

}  // namespace ume::dsp
