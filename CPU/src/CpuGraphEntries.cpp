// Graph and tensor entries.
#include <memory>
#include <new>
#include <string>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuApiEntries.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu::api {

namespace {

// The tensor-create entries share everything but the owner.
template <typename Owner>
Ume_ErrorHandle_t createTensor(const std::shared_ptr<Owner>& owner, Ume_Tensor_t* tensor,
                               Ume_ErrorHandle_t (CpuTensor::*init)(Ume_Tensor_t&, std::shared_ptr<Owner>)) {
  // A null record is refused before any tensor is allocated, so that path has nothing to undo.
  UME_API_ENSURE(tensor != nullptr, "tensor", UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  // The nothrow form of new gives a null pointer on allocation failure instead of throwing, and
  // the next check turns that into UME_COMMON_ERROR_MEM_ALLOC.
  std::shared_ptr<CpuTensor> cpuTensor(new (std::nothrow) CpuTensor());
  UME_API_ENSURE(cpuTensor, "umeTensor", UME_COMMON_ERROR_MEM_ALLOC);
  // Built on a copy: a refused record goes back to the caller untouched,
  // and only a created tensor's id is written into it.
  Ume_Tensor_t record = *tensor;
  // The member pointer chooses the context or the graph form of init. It fills the copied record,
  // including the id read just below, and is handed the owner.
  Ume_ErrorHandle_t status = ((*cpuTensor).*init)(record, owner);
  UME_API_ENSURE_STATUS(status, "status == UME_TENSOR_NO_ERROR");
  // The owner files the tensor under the id that init wrote into the copy. If the owner refuses,
  // the caller's record keeps its old id.
  status = owner->addTensor(recordId(record), cpuTensor);
  if (status == UME_SUCCESS) tensor->v1.id = record.v1.id;
  return logIfFailed(status, "status == UME_TENSOR_NO_ERROR");
}

// The registered graph, or empty after the failed-check line.
std::shared_ptr<CpuGraph> findGraph(Ume_GraphHandle_t graph) {
  // The lookup gives an empty pointer for a handle the registry does not hold. Each caller maps
  // that to its own error code.
  auto cpuGraph = lookupGraph(graph);
  if (!cpuGraph) logFailedCheck("umeGraph");
  return cpuGraph;
}

// The shared opening of finalize and execute: empty the profile
// (UME_PROFILE_ERROR_INVALID_HANDLE for an unregistered one), then find the
// graph (UME_GRAPH_ERROR_INVALID_HANDLE).
Ume_ErrorHandle_t resetProfileAndFindGraph(Ume_ProfileHandle_t profile, Ume_GraphHandle_t graph,
                                           std::shared_ptr<CpuGraph>& cpuGraph) {
  // The profile is reset before the graph is looked up, so an unregistered profile is reported
  // even when the graph handle is bad too.
  const Ume_ErrorHandle_t status = resetProfileEvents(profile);
  UME_API_ENSURE_STATUS(status, "status == UME_GRAPH_NO_ERROR");
  cpuGraph = findGraph(graph);
  return cpuGraph ? UME_SUCCESS : UME_GRAPH_ERROR_INVALID_HANDLE;
}

}  // namespace

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t context, const char* graphName, const UmeGraph_Config_t** config,
                              Ume_GraphHandle_t* graph) {
  logApiName("UmeGraph_create");
  // The name is checked before the context, so a null name gives UME_GRAPH_ERROR_INVALID_NAME
  // whatever the context handle is.
  if (graphName == nullptr) return UME_GRAPH_ERROR_INVALID_NAME;
  if (graph == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // The name is copied once here because both init and addGraph take it.
  const std::string name = graphName;
  auto cpuContext = lookupContext(context);
  UME_API_ENSURE(cpuContext, "umeContext", UME_GRAPH_ERROR_INVALID_HANDLE);
  std::shared_ptr<CpuGraph> cpuGraph(new (std::nothrow) CpuGraph());
  UME_API_ENSURE(cpuGraph, "umeGraph", UME_COMMON_ERROR_MEM_ALLOC);
  cpuGraph->init(name, context);
  // If the config is refused, this returns before registration, and the new graph is freed with
  // its last shared_ptr.
  Ume_ErrorHandle_t status = cpuGraph->setConfig(config);
  UME_API_ENSURE_STATUS(status, "status == UME_GRAPH_NO_ERROR");
  // Registration comes before addGraph because the context lists its graphs by handle, so the
  // handle must exist first.
  const uint64_t handle = graphRegistry().insert(cpuGraph);
  try {
    status = cpuContext->addGraph(name, handle);
  } catch (...) {
    graphRegistry().erase(handle);  // a graph no context lists is never released
    throw;
  }
  if (status != UME_SUCCESS) {
    // A duplicate name must not leave an unreachable graph registered.
    graphRegistry().erase(handle);
    logFailedCheck("status == UME_GRAPH_NO_ERROR");
    return status;
  }
  *graph = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t graph, const UmeGraph_Config_t** config) {
  auto cpuGraph = findGraph(graph);
  if (!cpuGraph) return UME_GRAPH_ERROR_INVALID_HANDLE;
  // A config is only applied while the graph's context and that context's backend are still
  // present. A missing one returns UME_CONTEXT_ERROR_INVALID_HANDLE rather than a graph error.
  const auto& cpuContext = cpuGraph->getContext();
  UME_API_ENSURE(cpuContext, "umeContext", UME_CONTEXT_ERROR_INVALID_HANDLE);
  UME_API_ENSURE(cpuContext->getBackend(), "umeBackend", UME_CONTEXT_ERROR_INVALID_HANDLE);
  const Ume_ErrorHandle_t status = cpuGraph->setConfig(config);
  return logIfFailed(status, "status == UME_GRAPH_NO_ERROR");
}

Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t graph, Ume_OpConfig_t opConfig) {
  logApiName("UmeGraph_addNode");
  auto cpuGraph = findGraph(graph);
  if (!cpuGraph) return UME_GRAPH_ERROR_INVALID_HANDLE;
  // The graph's own handle is passed along with the op config to CpuGraph::addNode.
  const Ume_ErrorHandle_t status = cpuGraph->addNode(opConfig, graph);
  return logIfFailed(status, "status == UME_GRAPH_NO_ERROR");
}

// The signal argument is unnamed and ignored.
Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t graph, Ume_ProfileHandle_t profile, Ume_SignalHandle_t) {
  logApiName("UmeGraph_finalize");
  std::shared_ptr<CpuGraph> cpuGraph;
  Ume_ErrorHandle_t status = resetProfileAndFindGraph(profile, graph, cpuGraph);
  if (status != UME_SUCCESS) return status;
  // The graph handle is passed on as well; CpuGraph::finalize hands it to FinalizeFusion unless
  // the graph is in node-callback mode.
  status = cpuGraph->finalize(profile, graph);
  return logIfFailed(status, "status == UME_GRAPH_NO_ERROR");
}

Ume_ErrorHandle_t graphRetrieve(Ume_ContextHandle_t context, const char* graphName, Ume_GraphHandle_t* graph) {
  logApiName("UmeGraph_retrieve");
  // Either null pointer gives UME_GRAPH_ERROR_INVALID_NAME here, whereas graphCreate returns
  // UME_GRAPH_ERROR_INVALID_ARGUMENT for a null handle pointer.
  if (graphName == nullptr || graph == nullptr) return UME_GRAPH_ERROR_INVALID_NAME;
  auto cpuContext = lookupContext(context);
  UME_API_ENSURE(cpuContext, "umeContext", UME_GRAPH_ERROR_INVALID_HANDLE);
  uint64_t handle = 0;
  // When the name is not found, the context's status is returned as it is and *graph is left
  // untouched.
  const Ume_ErrorHandle_t status = cpuContext->getGraphHandle(graphName, handle);
  UME_API_ENSURE_STATUS(status, "status == UME_GRAPH_NO_ERROR");
  *graph = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                               Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                               Ume_SignalHandle_t) {
  logApiName("UmeGraph_execute");
  // Both arrays must be non-null here even when their counts are zero. CpuGraph::checkBindings
  // then repeats a check that takes the counts into account.
  if (inputs == nullptr || outputs == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  std::shared_ptr<CpuGraph> cpuGraph;
  Ume_ErrorHandle_t status = resetProfileAndFindGraph(profile, graph, cpuGraph);
  if (status != UME_SUCCESS) return status;
  // Binding and running happen under the graph's mutex, so two threads
  // executing one graph cannot swap each other's buffers.
  status = cpuGraph->execute(profile, numInputs, inputs, numOutputs, outputs);
  // The execute overload checks the bindings, binds the inputs and then the outputs, and runs the
  // nodes. On failure it zeroes the whole-written outputs whose producer had not completed.
  return logIfFailed(status, "status == UME_GRAPH_NO_ERROR");
}

Ume_ErrorHandle_t graphExecuteAsync(Ume_GraphHandle_t graph, const Ume_Tensor_t*, uint32_t, Ume_Tensor_t*, uint32_t,
                                    Ume_ProfileHandle_t profile, Ume_SignalHandle_t, UmeGraph_NotifyFn_t, void*) {
  logApiName("UmeGraph_executeAsync");
  // The profile is still reset and the graph still looked up, so bad handles get their own codes
  // ahead of UME_COMMON_ERROR_NOT_SUPPORTED.
  const Ume_ErrorHandle_t status = resetProfileEvents(profile);
  if (status != UME_SUCCESS) return status;
  if (!lookupGraph(graph)) return UME_GRAPH_ERROR_INVALID_HANDLE;
  // Nothing runs asynchronously on this backend: answering success would
  // tell the caller its outputs are on their way when nothing is bound,
  // queued or written.
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t tensorCreateContextTensor(Ume_ContextHandle_t context, Ume_Tensor_t* tensor) {
  logApiName("UmeTensor_createContextTensor");
  auto cpuContext = lookupContext(context);
  UME_API_ENSURE(cpuContext, "umeContextCpu", UME_TENSOR_ERROR_INVALID_HANDLE);
  // The context becomes the tensor's owner, and createTensor registers the tensor with it through
  // addTensor.
  return createTensor(cpuContext, tensor, &CpuTensor::initContextTensor);
}

Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor) {
  logApiName("UmeTensor_createGraphTensor");
  auto cpuGraph = lookupGraph(graph);
  UME_API_ENSURE(cpuGraph, "umeGraphCpu", UME_TENSOR_ERROR_INVALID_HANDLE);
  // This takes the same path as the context form, with the graph as owner and initGraphTensor as
  // the init.
  return createTensor(cpuGraph, tensor, &CpuTensor::initGraphTensor);
}

Ume_ErrorHandle_t graphDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** descriptors, uint32_t count) {
  // The handle is checked first, then the array. Only the first descriptor is read: kinds 0 and 1
  // give UME_COMMON_ERROR_NOT_SUPPORTED and any other kind is an invalid argument.
  if (!findGraph(graph)) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if (descriptors == nullptr || count == 0 || descriptors[0] == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const uint32_t kind = descriptors[0]->kind;
  return kind == 0 || kind == 1 ? UME_COMMON_ERROR_NOT_SUPPORTED : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t graphGetProperty(Ume_GraphHandle_t graph, const UmeGraph_Property_t** properties) {
  logApiName("UmeGraph_getProperty");
  // Only a zero handle is refused here; the handle is not looked up in the registry.
  if (graph == 0) return UME_GRAPH_ERROR_INVALID_HANDLE;
  if (properties == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // A list whose first entry is null succeeds with nothing to fill. Otherwise only the first
  // property is read: key 0 is unsupported and any other key is an invalid argument.
  if (properties[0] == nullptr) return UME_SUCCESS;
  return properties[0]->key == 0 ? UME_COMMON_ERROR_NOT_SUPPORTED : UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

}  // namespace ume::cpu::api
