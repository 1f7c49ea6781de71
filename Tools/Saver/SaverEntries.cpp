/*
 * This file builds the saver's backend function table and the entry functions behind each slot.
 * Most entries go through recordingEntry. It takes a process-wide entry lock, opens the output
 * files, and runs a body that looks up handles in the saver's registries and calls a record
 * function. A guard then keeps or reverts the names and counters that entry used. Entries that
 * create objects also hold an Unregister guard, which removes the new registration unless the
 * handle is handed back. A few entries answer without opening the files. makeSaverInterface packs
 * the table with the backend id, provider name and API version.
 */
#include "Tools/Saver/SaverEntries.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/Saver.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "common/GuardedInterfaceTable.hpp"
#include "common/Logger.hpp"
#include "common/NotSupported.hpp"

#ifndef UME_SAVER_BUILD_ID
// Used only when the build does not define UME_SAVER_BUILD_ID; backendGetBuildId hands out this
// literal as is.
#define UME_SAVER_BUILD_ID "v1.1.0.000000000000_0"
#endif

namespace ume::saver {

namespace {

// These three values fill the record makeSaverInterface returns; backendGetApiVersion also reports
// kSaverApiVersion.
constexpr uint32_t kSaverBackendId = 2;
constexpr const char* kSaverProviderName = "SAVER_ORU_NEXO";
constexpr Ume_ApiVersion_t kSaverApiVersion = {{2, 12, 0}, {1, 1, 0}};

// Entries log under the entry lock. Called back from the log callback, an
// entry takes the lock only when it is free: this thread may hold it
// already, or the thread holding it may wait for this one's callback. Not
// owned then: the entry answers UME_COMMON_ERROR_OPERATION_NOT_PERMITTED
// and records nothing.
std::unique_lock<std::mutex> lockEntries() {
  // The lock is moved out to the caller and held until the caller returns, so a whole entry runs
  // under it. Every caller checks owns_lock before doing anything else.
  if (!log::inCallbackOnThisThread()) return std::unique_lock<std::mutex>(Saver::entryMutex());
  return std::unique_lock<std::mutex>(Saver::entryMutex(), std::try_to_lock);
}

constexpr Ume_ErrorHandle_t kRefusedFromCallback = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;

// Logs `message` at error level and passes `code` back, so a check and its log fit in one
// expression.
Ume_ErrorHandle_t refuse(const char* message, Ume_ErrorHandle_t code) {
  saverLog(UME_LOG_LEVEL_ERROR, "%s", message);
  return code;
}

constexpr Ume_ErrorHandle_t kOk = UME_SUCCESS;

// The handle checks shared by the entries of one object kind: a null handle
// first, then the registry lookup, each with its own code.
Ume_ErrorHandle_t findContext(Saver& saver, Ume_ContextHandle_t handle, Ume_ErrorHandle_t nullCode,
                              Ume_ErrorHandle_t unregisteredCode, std::shared_ptr<SaverContext>& context) {
  // A zero handle is refused before any lookup. The two codes differ per caller:
  // tensorCreateContextTensor passes the graph code for a zero handle and the context code for an
  // unknown one.
  if (handle == 0) return refuse("Provided context handle is NULL", nullCode);
  context = saver.getContext(handle);
  return context ? kOk : refuse("No context associated with the provided handle", unregisteredCode);
}

// Graph, profile and device lookups use one code for both a zero handle and an unknown one.
Ume_ErrorHandle_t findGraph(Saver& saver, Ume_GraphHandle_t handle, std::shared_ptr<SaverGraph>& graph) {
  if (handle == 0) return refuse("Provided graph handle is NULL", UME_GRAPH_ERROR_INVALID_HANDLE);
  graph = saver.getGraph(handle);
  return graph ? kOk : refuse("No graph associated with the provided handle", UME_GRAPH_ERROR_INVALID_HANDLE);
}

Ume_ErrorHandle_t findProfile(Saver& saver, Ume_ProfileHandle_t handle, std::shared_ptr<SaverProfile>& profile) {
  if (handle == 0) return refuse("Provided profile handle is NULL", UME_PROFILE_ERROR_INVALID_HANDLE);
  profile = saver.getProfile(handle);
  return profile ? kOk : refuse("No profile associated with the provided handle", UME_PROFILE_ERROR_INVALID_HANDLE);
}

Ume_ErrorHandle_t findDevice(Saver& saver, Ume_DeviceHandle_t handle, std::shared_ptr<SaverDevice>& device) {
  if (handle == 0) return refuse("Provided device handle is NULL", UME_DEVICE_ERROR_INVALID_HANDLE);
  device = saver.getDevice(handle);
  return device ? kOk : refuse("No device associated with the provided handle", UME_DEVICE_ERROR_INVALID_HANDLE);
}

// The expression is evaluated once. The do/while wrapper makes the macro a single statement, so it
// works after an unbraced if.
#define SAVER_RETURN_IF_FAILED(expr)            \
  do {                                          \
    const Ume_ErrorHandle_t status_ = (expr);   \
    if (status_ != UME_SUCCESS) return status_; \
  } while (0)

// The opening every recording entry shares: entries run one at a time, and
// only once the output files are open. `checkFirst` runs under the same lock
// before the files are opened: what it refuses is refused even when they
// cannot be.
template <typename CheckFirst, typename Body>
Ume_ErrorHandle_t recordingEntry(CheckFirst&& checkFirst, Body&& body) {
  // The lock is taken first and declared before `entry`, so the keep or revert in Entry's
  // destructor also runs under the lock.
  auto lock = lockEntries();
  if (!lock.owns_lock()) return kRefusedFromCallback;
  Saver& saver = Saver::getInstance();
  SAVER_RETURN_IF_FAILED(checkFirst());
  // A refusal from `checkFirst` comes back unchanged; only after it passes can an open failure
  // answer UME_BACKEND_ERROR_CANNOT_INITIALIZE.
  if (!saver.ensureOpen()) return UME_BACKEND_ERROR_CANNOT_INITIALIZE;
  // A failure (an answer or a throw) that wrote no block gives back every
  // name and counter the entry used.
  struct Entry {
    Saver& saver;
    bool keep = false;
    // `keep` is set only when `body` returns success, so an error or a throw reverts, unless the
    // saver reports that a block was already written.
    ~Entry() {
      if (keep || saver.entryWroteBlock()) {
        saver.keepEntry();
      } else {
        saver.revertEntry();
      }
    }
  } entry{saver};
  // Entry is built before openEntry, so every openEntry is paired with keepEntry or revertEntry
  // even if openEntry or `body` throws.
  saver.openEntry();
  const Ume_ErrorHandle_t status = body(saver);
  entry.keep = status == UME_SUCCESS;
  return status;
}

template <typename Body>
Ume_ErrorHandle_t recordingEntry(Body&& body) {
  // For entries with nothing to refuse before the files open: the first check always passes.
  return recordingEntry([] { return kOk; }, std::forward<Body>(body));
}

// A recording entry on one registered object: `find` looks it up, refusing
// a null or unknown handle, and `body` gets the object.
template <typename Handle, typename Object, typename Body>
Ume_ErrorHandle_t onFound(Ume_ErrorHandle_t (*find)(Saver&, Handle, std::shared_ptr<Object>&), Handle handle,
                          Body&& body) {
  // The lookup runs inside the body, after the files are opened, so a zero or unknown handle still
  // opens the files and then reverts the entry.
  return recordingEntry([&](Saver& saver) -> Ume_ErrorHandle_t {
    std::shared_ptr<Object> object;
    SAVER_RETURN_IF_FAILED(find(saver, handle, object));
    return body(saver, *object);
  });
}

// Contexts looked up for their own entries refuse with the context's code.
Ume_ErrorHandle_t findOwnContext(Saver& saver, Ume_ContextHandle_t handle, std::shared_ptr<SaverContext>& context) {
  return findContext(saver, handle, UME_CONTEXT_ERROR_INVALID_HANDLE, UME_CONTEXT_ERROR_INVALID_HANDLE, context);
}

// Contexts looked up to hold a graph answer an unknown handle with the
// graph's code.
Ume_ErrorHandle_t findGraphContext(Saver& saver, Ume_ContextHandle_t handle, std::shared_ptr<SaverContext>& context) {
  // A zero handle still answers with the context's code; only an unknown one answers
  // UME_GRAPH_ERROR_INVALID_HANDLE, as graphCreate and graphRetrieve see.
  return findContext(saver, handle, UME_CONTEXT_ERROR_INVALID_HANDLE, UME_GRAPH_ERROR_INVALID_HANDLE, context);
}

// Until a new object's handle is handed out, a failure (an answer or a
// throw) leaves it unregistered.
template <typename Forget>
struct Unregister {
  // The undo action, run from the destructor unless `keep` is set. Guards declared later in a body
  // are destroyed first, so their undos run in reverse order.
  Forget forget;
  bool keep = false;
  ~Unregister() {
    if (!keep) forget();
  }
};
// Lets `Unregister{lambda}` deduce the lambda's type without spelling it.
template <typename Forget>
Unregister(Forget) -> Unregister<Forget>;

// ---- backend ----

Ume_ErrorHandle_t propertyHasCapability(UmeProperty_Key_t key) {
  // No argument checks here; the record function gets the key as given.
  return recordingEntry([&](Saver& saver) { return recordPropertyHasCapability(saver, key); });
}

// The log handle is ignored. A NULL handle pointer is refused before the files are opened.
Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t, const UmeBackend_Config_t** config, Ume_BackendHandle_t* backend) {
  return recordingEntry(
      [&] {
        return backend == nullptr
                   ? refuse("Provided backend handle pointer is NULL", UME_BACKEND_ERROR_INVALID_ARGUMENT)
                   : kOk;
      },
      [&](Saver& saver) { return recordBackendCreate(saver, config, backend); });
}

Ume_ErrorHandle_t backendSetConfig(Ume_BackendHandle_t backend, const UmeBackend_Config_t** config) {
  return recordingEntry([&](Saver& saver) { return recordBackendSetConfig(saver, backend, config); });
}

Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* apiVersion) {
  // Answers without the lock, the files, or any record; only a NULL out pointer is refused.
  if (apiVersion == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  *apiVersion = kSaverApiVersion;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendGetBuildId(const char** buildId) {
  // Like the API version, this answers without taking the lock or opening the files.
  if (buildId == nullptr) return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  *buildId = UME_SAVER_BUILD_ID;
  return UME_SUCCESS;
}

// The strings go to the record function unchecked.
Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t backend, const char* libraryPath,
                                           const char* providerSymbol, const char* target) {
  return recordingEntry([&](Saver& saver) {
    return recordBackendRegisterOpPackage(saver, backend, libraryPath, providerSymbol, target);
  });
}

Ume_ErrorHandle_t backendGetSupportedOperations(Ume_BackendHandle_t backend, uint32_t* numOperations,
                                                const UmeBackend_OperationName_t** operations) {
  return recordingEntry(
      [&](Saver& saver) { return recordBackendGetSupportedOperations(saver, backend, numOperations, operations); });
}

Ume_ErrorHandle_t backendValidateOpConfig(Ume_BackendHandle_t backend, Ume_OpConfig_t opConfig) {
  return recordingEntry([&](Saver& saver) { return recordBackendValidateOpConfig(saver, backend, opConfig); });
}

Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t backend) {
  return recordingEntry([&](Saver& saver) { return recordBackendFree(saver, backend); });
}

// ---- context ----

// A new context, recorded by `record` and handed out once recorded.
template <typename Record>
Ume_ErrorHandle_t recordNewContext(Saver& saver, Ume_ContextHandle_t* context, Record&& record) {
  // The order is: register, arm the guard, look up, record, disarm, hand out. `*context` is
  // written only after the record succeeds, and any earlier return or throw forgets the
  // registration.
  if (context == nullptr) return refuse("Provided context handle pointer is NULL", UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  const uint64_t handle = saver.createContext();
  Unregister forget{[&] { saver.forgetContext(handle); }};
  auto created = saver.getContext(handle);
  if (!created) return refuse("Could not create a new context", UME_COMMON_ERROR_MEM_ALLOC);
  SAVER_RETURN_IF_FAILED(record(*created));
  forget.keep = true;
  *context = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                const UmeContext_Config_t** config, Ume_ContextHandle_t* context) {
  return recordingEntry([&](Saver& saver) {
    // Unlike a context from a binary, a refused one leaves no stale handle.
    if (context != nullptr) *context = 0;
    return recordNewContext(saver, context, [&](SaverContext& created) {
      return recordContextCreate(saver, created, backend, device, config);
    });
  });
}

Ume_ErrorHandle_t contextSetConfig(Ume_ContextHandle_t handle, const UmeContext_Config_t** config) {
  return onFound(findOwnContext, handle,
                 [&](Saver& saver, SaverContext& context) { return recordContextSetConfig(saver, context, config); });
}

Ume_ErrorHandle_t contextGetBinarySize(Ume_ContextHandle_t handle, Ume_ContextBinarySize_t* size) {
  return onFound(findOwnContext, handle,
                 [&](Saver& saver, SaverContext& context) { return recordContextGetBinarySize(saver, context, size); });
}

Ume_ErrorHandle_t contextGetBinary(Ume_ContextHandle_t handle, void* buffer, Ume_ContextBinarySize_t bufferSize,
                                   Ume_ContextBinarySize_t* written) {
  return onFound(findOwnContext, handle, [&](Saver& saver, SaverContext& context) {
    return recordContextGetBinary(saver, context, buffer, bufferSize, written);
  });
}

Ume_ErrorHandle_t contextCreateFromBinary(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                          const UmeContext_Config_t** config, const void* binary,
                                          Ume_ContextBinarySize_t binarySize, Ume_ContextHandle_t* context,
                                          Ume_ProfileHandle_t profile) {
  return recordingEntry([&](Saver& saver) {
    return recordNewContext(saver, context, [&](SaverContext& created) {
      return recordContextCreateFromBinary(saver, created, backend, device, config, binary, binarySize, profile);
    });
  });
}

Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t handle, Ume_ProfileHandle_t profile) {
  return recordingEntry([&](Saver& saver) {
    // Only a zero handle is checked here; freeContext decides what an unknown handle or the
    // profile handle means.
    if (handle == 0) return refuse("Provided context handle is NULL", UME_CONTEXT_ERROR_INVALID_HANDLE);
    return saver.freeContext(handle, profile);
  });
}

// ---- graph ----

// A new graph under a name the context does not hold yet.
Ume_ErrorHandle_t createNamedGraph(SaverContext& context, const char* graphName, uint64_t& handle,
                                   std::shared_ptr<SaverGraph>& created) {
  // Duplicates are found by the variable name graphVariableName derives, not by the raw string, so
  // two names that derive the same variable collide.
  const std::string variable = context.graphVariableName(graphName);
  if (context.getGraphNames().count(variable) != 0) {
    saverLog(UME_LOG_LEVEL_ERROR, "Graph with name %s already exists within the context", graphName);
    return UME_GRAPH_ERROR_INVALID_NAME;
  }
  // The graph is registered in the context before the lookup, so a failed lookup returns MEM_ALLOC
  // with the handle still set for the caller's guard.
  handle = context.createGraph(graphName);
  created = context.getGraph(handle);
  return created ? kOk : refuse("Could not create a new graph", UME_COMMON_ERROR_MEM_ALLOC);
}

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t contextHandle, const char* graphName,
                              const UmeGraph_Config_t** config, Ume_GraphHandle_t* graph) {
  return onFound(findGraphContext, contextHandle, [&](Saver& saver, SaverContext& context) -> Ume_ErrorHandle_t {
    if (graphName == nullptr || graph == nullptr) {
      return refuse("Provided graph handle or graph name is NULL", UME_GRAPH_ERROR_INVALID_ARGUMENT);
    }
    *graph = 0;
    uint64_t handle = 0;
    std::shared_ptr<SaverGraph> created;
    // Kept so the guard can drop the same variable name it registered.
    const std::string variable = context.graphVariableName(graphName);
    SAVER_RETURN_IF_FAILED(createNamedGraph(context, graphName, handle, created));
    // Until the handle is handed out, a failure (an answer or a throw)
    // leaves no graph behind to hold the name.
    Unregister forget{[&] {
      saver.forgetGraphContext(handle);
      context.forgetGraph(handle, variable);
    }};
    // Known before the record, so nothing can fail once it is written.
    saver.setGraphContext(handle, contextHandle);
    SAVER_RETURN_IF_FAILED(recordGraphCreate(saver, *created, config, context.name()));
    forget.keep = true;
    *graph = handle;
    return UME_SUCCESS;
  });
}

Ume_ErrorHandle_t graphCreateSubgraph(Ume_GraphHandle_t parentHandle, const char* graphName,
                                      Ume_GraphHandle_t* subgraph) {
  return onFound(findGraph, parentHandle, [&](Saver& saver, SaverGraph& parent) -> Ume_ErrorHandle_t {
    if (graphName == nullptr || subgraph == nullptr) {
      return refuse("Provided subgraph handle or subgraph name is NULL", UME_GRAPH_ERROR_INVALID_ARGUMENT);
    }
    *subgraph = 0;
    SaverContext& context = parent.context();
    uint64_t handle = 0;
    std::shared_ptr<SaverGraph> created;
    // Subgraphs share the parent's context, so a subgraph name must be unique within that whole
    // context.
    const std::string variable = context.graphVariableName(graphName);
    SAVER_RETURN_IF_FAILED(createNamedGraph(context, graphName, handle, created));
    Unregister forget{[&] {
      saver.forgetGraphContext(handle);
      context.forgetGraph(handle, variable);
    }};
    // The subgraph is mapped to the parent's context handle, so a lookup of its context gives the
    // same context as the parent's.
    saver.setGraphContext(handle, saver.getGraphContext(parentHandle));
    SAVER_RETURN_IF_FAILED(recordGraphCreateSubgraph(saver, *created, parent.name()));
    forget.keep = true;
    *subgraph = handle;
    return UME_SUCCESS;
  });
}

Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t handle, const UmeGraph_Config_t** config) {
  return onFound(findGraph, handle,
                 [&](Saver& saver, SaverGraph& graph) { return recordGraphSetConfig(saver, graph, config); });
}

Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t handle, Ume_OpConfig_t opConfig) {
  return onFound(findGraph, handle,
                 [&](Saver& saver, SaverGraph& graph) { return recordGraphAddNode(saver, graph, opConfig); });
}

Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t handle, Ume_ProfileHandle_t profile, Ume_SignalHandle_t signal) {
  return onFound(findGraph, handle,
                 [&](Saver& saver, SaverGraph& graph) { return recordGraphFinalize(saver, graph, profile, signal); });
}

Ume_ErrorHandle_t graphRetrieve(Ume_ContextHandle_t contextHandle, const char* graphName, Ume_GraphHandle_t* graph) {
  return onFound(findGraphContext, contextHandle, [&](Saver& saver, SaverContext& context) -> Ume_ErrorHandle_t {
    if (graphName == nullptr || graph == nullptr) {
      return refuse("Provided graph handle or graph name is NULL", UME_GRAPH_ERROR_INVALID_ARGUMENT);
    }
    const std::string variable = context.graphVariableName(graphName);
    // The graph is found by variable name, or created when absent. The record function is told
    // whether its handle is already declared, and the guard removes only a graph this call made.
    uint64_t handle = context.findGraphByName(variable);
    auto found = context.getGraph(handle);
    const bool existed = found != nullptr;
    if (!existed) handle = context.createGraph(graphName);
    // A graph this call made is gone again when its record fails.
    Unregister forget{[&] {
      if (existed) return;
      saver.forgetGraphContext(handle);
      context.forgetGraph(handle, variable);
    }};
    if (!existed) {
      found = context.getGraph(handle);
      // A graph created here whose lookup fails is still removed by the guard on return.
      if (!found) return refuse("Could not create a new graph", UME_COMMON_ERROR_MEM_ALLOC);
      saver.setGraphContext(handle, contextHandle);
    }
    SAVER_RETURN_IF_FAILED(recordGraphRetrieve(saver, context, *found, graphName, found->isHandleDeclared()));
    forget.keep = true;
    *graph = handle;
    return UME_SUCCESS;
  });
}

Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t handle, const Ume_Tensor_t* inputs, uint32_t numInputs,
                               Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                               Ume_SignalHandle_t signal) {
  return onFound(findGraph, handle, [&](Saver& saver, SaverGraph& graph) {
    // A NULL array passes only with a zero count: inputs NULL with numInputs 0 is accepted, while
    // NULL with 1 is refused.
    if ((inputs == nullptr && numInputs != 0) || (outputs == nullptr && numOutputs != 0)) {
      return refuse("Provided tensor array is NULL while its count is not zero", UME_GRAPH_ERROR_INVALID_ARGUMENT);
    }
    return recordGraphExecute(saver, graph, inputs, numInputs, outputs, numOutputs, profile, signal);
  });
}

// Answers without the lock or the files, and serves both descriptor slots. Only the first
// descriptor's kind is read: 0 or 1 answers NOT_SUPPORTED, and any other kind answers
// INVALID_ARGUMENT.
Ume_ErrorHandle_t graphDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** descriptors, uint32_t count) {
  if (graph == 0) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if (descriptors == nullptr || count == 0 || descriptors[0] == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const uint32_t kind = descriptors[0]->kind;
  return kind == 0 || kind == 1 ? UME_COMMON_ERROR_NOT_SUPPORTED : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t graphGetProperty(Ume_GraphHandle_t graph, const UmeGraph_Property_t** properties) {
  // Opens the files but calls no record function. The handle is only checked against zero, never
  // looked up. An empty list succeeds, a first key of zero answers NOT_SUPPORTED, and any other
  // key answers INVALID_ARGUMENT.
  return recordingEntry([&](Saver&) -> Ume_ErrorHandle_t {
    if (graph == 0) return refuse("Provided graph handle is NULL", UME_GRAPH_ERROR_INVALID_HANDLE);
    if (properties == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    if (properties[0] == nullptr) return UME_SUCCESS;
    return properties[0]->key != 0 ? UME_GRAPH_ERROR_INVALID_ARGUMENT : UME_COMMON_ERROR_NOT_SUPPORTED;
  });
}

// ---- tensors ----

Ume_ErrorHandle_t refuseNullTensor(const Ume_Tensor_t* tensor) {
  // Used as the check that runs first, so a NULL tensor is refused before the files are opened.
  return tensor == nullptr ? refuse("Provided tensor ptr is NULL", UME_TENSOR_ERROR_INVALID_TENSOR_PARAM) : kOk;
}

// Names, registers and records a tensor of `owner` (the context or one of
// its graphs); the application's record gets its id only once all of it
// succeeded, and a failure takes the name and the registration back.
template <typename Owner>
Ume_ErrorHandle_t createTensor(Saver& saver, SaverContext& context, Owner& owner, TensorOwnerKind kind,
                               Ume_Tensor_t* tensor) {
  // Registration and the record both use this one copy. The caller's tensor is written only at the
  // end, after every step succeeded.
  const Ume_Tensor_t copy = *tensor;
  // The mark lets a failure drop every name made since this point, not just the last one. The two
  // guards undo in reverse: unregister first, then the names.
  const TensorNameMark mark = owner.markTensorNames();
  Unregister unname{[&] { owner.dropTensorNamesSince(mark); }};
  const std::string& variable = owner.makeTensorName();
  uint32_t id = 0;
  SAVER_RETURN_IF_FAILED(context.registerTensor(copy, variable, id));
  Unregister unregister{[&] { context.unregisterTensor(copy, id); }};
  SAVER_RETURN_IF_FAILED(recordTensorCreate(saver, copy, kind, owner.name(), variable));
  unname.keep = true;
  unregister.keep = true;
  // Only a version 1 tensor gets its id written back; other versions are still registered and
  // recorded but are left unchanged.
  if (tensor->version == UME_TENSOR_VERSION_1) tensor->v1.id = id;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t tensorCreateContextTensor(Ume_ContextHandle_t handle, Ume_Tensor_t* tensor) {
  const auto record = [&](Saver& saver) -> Ume_ErrorHandle_t {
    std::shared_ptr<SaverContext> context;
    SAVER_RETURN_IF_FAILED(
        findContext(saver, handle, UME_GRAPH_ERROR_INVALID_HANDLE, UME_CONTEXT_ERROR_INVALID_HANDLE, context));
    return createTensor(saver, *context, *context, TensorOwnerKind::Context, tensor);
  };
  return recordingEntry([&] { return refuseNullTensor(tensor); }, record);
}

Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t handle, Ume_Tensor_t* tensor) {
  const auto record = [&](Saver& saver) -> Ume_ErrorHandle_t {
    std::shared_ptr<SaverGraph> graph;
    SAVER_RETURN_IF_FAILED(findGraph(saver, handle, graph));
    // A graph tensor is registered in the graph's context but named and recorded under the graph.
    return createTensor(saver, graph->context(), *graph, TensorOwnerKind::Graph, tensor);
  };
  return recordingEntry([&] { return refuseNullTensor(tensor); }, record);
}

// ---- log ----

Ume_ErrorHandle_t logCreate(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel, Ume_LogHandle_t* logger) {
  // The log entries take the entry lock but neither open the files nor go through the keep/revert
  // guard.
  auto lock = lockEntries();
  if (!lock.owns_lock()) return kRefusedFromCallback;
  return saverLogCreate(callback, maxLogLevel, logger);
}

Ume_ErrorHandle_t logSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t maxLogLevel) {
  auto lock = lockEntries();
  if (!lock.owns_lock()) return kRefusedFromCallback;
  return saverLogSetLevel(logger, maxLogLevel);
}

Ume_ErrorHandle_t logFree(Ume_LogHandle_t logger) {
  auto lock = lockEntries();
  if (!lock.owns_lock()) return kRefusedFromCallback;
  return saverLogFree(logger);
}

// ---- profile ----

Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level, Ume_ProfileHandle_t* profile) {
  return recordingEntry([&](Saver& saver) -> Ume_ErrorHandle_t {
    // `*profile` is zeroed before creation, so any later failure leaves 0 in it.
    if (profile == nullptr) {
      return refuse("Provided profile handle pointer is NULL", UME_COMMON_ERROR_INVALID_ARGUMENT);
    }
    *profile = 0;
    const uint64_t handle = saver.createProfile();
    Unregister forget{[&] { saver.forgetProfile(handle); }};
    auto created = saver.getProfile(handle);
    if (!created) return refuse("Could not create a new profile", UME_COMMON_ERROR_MEM_ALLOC);
    SAVER_RETURN_IF_FAILED(recordProfileCreate(saver, *created, backend, level));
    forget.keep = true;
    *profile = handle;
    return UME_SUCCESS;
  });
}

Ume_ErrorHandle_t profileSetConfig(Ume_ProfileHandle_t handle, const UmeProfile_Config_t** config) {
  return onFound(findProfile, handle,
                 [&](Saver& saver, SaverProfile& profile) { return recordProfileSetConfig(saver, profile, config); });
}

Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t handle, const UmeProfile_EventId_t** events,
                                   uint32_t* numEvents) {
  return onFound(findProfile, handle, [&](Saver& saver, SaverProfile& profile) {
    return recordProfileGetEvents(saver, profile, events, numEvents);
  });
}

// The event id is not looked up here; the record function gets the raw id.
Ume_ErrorHandle_t profileGetSubEvents(UmeProfile_EventId_t eventId, const UmeProfile_EventId_t** subEvents,
                                      uint32_t* numSubEvents) {
  return recordingEntry(
      [&](Saver& saver) { return recordProfileGetSubEvents(saver, eventId, subEvents, numSubEvents); });
}

Ume_ErrorHandle_t profileGetEventData(UmeProfile_EventId_t eventId, UmeProfile_EventData_t* eventData) {
  return recordingEntry([&](Saver& saver) { return recordProfileGetEventData(saver, eventId, eventData); });
}

Ume_ErrorHandle_t profileGetExtendedEventData(UmeProfile_EventId_t eventId, UmeProfile_ExtendedEventData_t* eventData) {
  return recordingEntry([&](Saver& saver) { return recordProfileGetExtendedEventData(saver, eventId, eventData); });
}

Ume_ErrorHandle_t profileFree(Ume_ProfileHandle_t handle) {
  return recordingEntry([&](Saver& saver) {
    if (handle == 0) return refuse("Provided profile handle is NULL", UME_PROFILE_ERROR_INVALID_HANDLE);
    // Only a zero handle is checked; freeProfile handles unknown ones.
    return saver.freeProfile(handle);
  });
}

// ---- device ----

Ume_ErrorHandle_t deviceGetPlatformInfo(Ume_LogHandle_t, const UmeDevice_PlatformInfo_t** platformInfo) {
  // The log handle is ignored, as in backendCreate and deviceCreate.
  return recordingEntry([&](Saver& saver) { return recordDeviceGetPlatformInfo(saver, platformInfo); });
}

Ume_ErrorHandle_t deviceGetInfrastructure(const UmeDevice_Infrastructure_t* infrastructure) {
  return recordingEntry([&](Saver& saver) { return recordDeviceGetInfrastructure(saver, infrastructure); });
}

Ume_ErrorHandle_t deviceCreate(Ume_LogHandle_t, const UmeDevice_Config_t** config, Ume_DeviceHandle_t* device) {
  return recordingEntry([&](Saver& saver) -> Ume_ErrorHandle_t {
    // Unlike profileCreate, `*device` is not zeroed, so on failure it keeps whatever the caller
    // left in it.
    if (device == nullptr) return refuse("Provided device handle pointer is NULL", UME_COMMON_ERROR_INVALID_ARGUMENT);
    const uint64_t handle = saver.createDevice();
    Unregister forget{[&] { saver.forgetDevice(handle); }};
    auto created = saver.getDevice(handle);
    if (!created) return refuse("Could not create a new device", UME_COMMON_ERROR_MEM_ALLOC);
    SAVER_RETURN_IF_FAILED(recordDeviceCreate(saver, *created, config));
    forget.keep = true;
    *device = handle;
    return UME_SUCCESS;
  });
}

Ume_ErrorHandle_t deviceSetConfig(Ume_DeviceHandle_t handle, const UmeDevice_Config_t** config) {
  return onFound(findDevice, handle,
                 [&](Saver& saver, SaverDevice& device) { return recordDeviceSetConfig(saver, device, config); });
}

Ume_ErrorHandle_t deviceGetInfo(Ume_DeviceHandle_t handle, const UmeDevice_PlatformInfo_t** platformInfo) {
  return onFound(findDevice, handle,
                 [&](Saver& saver, SaverDevice& device) { return recordDeviceGetInfo(saver, device, platformInfo); });
}

Ume_ErrorHandle_t deviceFree(Ume_DeviceHandle_t handle) {
  return onFound(findDevice, handle,
                 [&](Saver& saver, SaverDevice& device) { return recordDeviceFree(saver, device); });
}

// ---- error text: the files are opened, nothing is recorded ----

Ume_ErrorHandle_t errorEntry(Ume_ErrorHandle_t, const char**) {
  // Opens the files but always answers NOT_SUPPORTED. One function serves all three error slots,
  // so the arguments go unused.
  return recordingEntry([](Saver&) { return UME_COMMON_ERROR_NOT_SUPPORTED; });
}

struct SaverTable {
  static UME_INTERFACE_VER_TYPE makeTable();
};

// The table starts value-initialized, so any slot not assigned below stays null.
UME_INTERFACE_VER_TYPE SaverTable::makeTable() {
  UME_INTERFACE_VER_TYPE t{};
  t.propertyHasCapability = propertyHasCapability;
  t.backendCreate = backendCreate;
  t.backendSetConfig = backendSetConfig;
  t.backendGetApiVersion = backendGetApiVersion;
  t.backendGetBuildId = backendGetBuildId;
  t.backendRegisterOpPackage = backendRegisterOpPackage;
  t.backendGetSupportedOperations = backendGetSupportedOperations;
  t.backendValidateOpConfig = backendValidateOpConfig;
  t.backendFree = backendFree;
  t.contextCreate = contextCreate;
  t.contextSetConfig = contextSetConfig;
  t.contextGetBinarySize = contextGetBinarySize;
  t.contextGetBinary = contextGetBinary;
  t.contextCreateFromBinary = contextCreateFromBinary;
  t.contextFree = contextFree;
  t.graphCreate = graphCreate;
  t.graphCreateSubgraph = graphCreateSubgraph;
  t.graphSetConfig = graphSetConfig;
  t.graphAddNode = graphAddNode;
  t.graphFinalize = graphFinalize;
  t.graphRetrieve = graphRetrieve;
  t.graphExecute = graphExecute;
  // Async execute, memory registration, platform-info release and every signal slot are filled by
  // notSupportedFor with the slot passed in.
  t.graphExecuteAsync = notSupportedFor(t.graphExecuteAsync);
  t.tensorCreateContextTensor = tensorCreateContextTensor;
  t.tensorCreateGraphTensor = tensorCreateGraphTensor;
  t.logCreate = logCreate;
  t.logSetLevel = logSetLevel;
  t.logFree = logFree;
  t.profileCreate = profileCreate;
  t.profileSetConfig = profileSetConfig;
  t.profileGetEvents = profileGetEvents;
  t.profileGetSubEvents = profileGetSubEvents;
  t.profileGetEventData = profileGetEventData;
  t.profileGetExtendedEventData = profileGetExtendedEventData;
  t.profileFree = profileFree;
  t.memRegister = notSupportedFor(t.memRegister);
  t.memDeregister = notSupportedFor(t.memDeregister);
  t.deviceGetPlatformInfo = deviceGetPlatformInfo;
  t.deviceFreePlatformInfo = notSupportedFor(t.deviceFreePlatformInfo);
  t.deviceGetInfrastructure = deviceGetInfrastructure;
  t.deviceCreate = deviceCreate;
  t.deviceSetConfig = deviceSetConfig;
  t.deviceGetInfo = deviceGetInfo;
  t.deviceFree = deviceFree;
  t.signalCreate = notSupportedFor(t.signalCreate);
  t.signalSetConfig = notSupportedFor(t.signalSetConfig);
  t.signalTrigger = notSupportedFor(t.signalTrigger);
  t.signalFree = notSupportedFor(t.signalFree);
  t.errorGetMessage = errorEntry;
  t.errorReserved1 = errorEntry;
  t.errorReserved2 = errorEntry;
  // Prepare and release share one function and so answer alike for the same arguments.
  t.graphPrepareDescriptors = graphDescriptors;
  t.graphReleaseDescriptors = graphDescriptors;
  t.graphGetProperty = graphGetProperty;
  return t;
}

}  // namespace

// The record carries this backend's fixed id, provider name and API version next to the table from
// guardInterfaceTable.
UmeInterface_t makeSaverInterface() {
  UmeInterface_t record{};
  record.backendId = kSaverBackendId;
  record.providerName = kSaverProviderName;
  record.apiVersion = kSaverApiVersion;
  record.UME_INTERFACE_VER_NAME = guardInterfaceTable<SaverTable>();
  return record;
}

}  // namespace ume::saver
