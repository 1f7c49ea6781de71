/*
 * Copies op configs in both directions between the API record and a node's own copy. Each
 * direction allocates the params, inputs and outputs arrays through the given allocator and copies
 * the names and scalar params. Each tensor record is then rebuilt from the graph's registered
 * tensor with the same id, not copied from the caller's record, so every record shows the graph's
 * view of the tensor. Tensor params must name STATIC tensors. The node copy's arrays are freed
 * through its allocator, while API-side arrays are freed with std::free.
 */
#include "CPU/src/NodeOpConfig.hpp"

#include <cstdlib>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// The message is logged only while the handle still names a graph; otherwise it is dropped and
// only the status reaches the caller.
void report(Ume_GraphHandle_t graphHandle, const char* fmt, uint32_t value, const char* nodeName) {
  if (std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle)) {
    log::logMessage(graph->logHandle(), UME_LOG_LEVEL_ERROR, fmt, value, nodeName);
  }
}

template <typename T>
T* allocateArray(DataAllocator& allocator, uint32_t count) {
  // The byte count is count times element size computed in 64 bits, so a large count cannot wrap a
  // 32-bit product.
  return static_cast<T*>(allocator.allocate(uint64_t{count} * sizeof(T)));
}

// Fills one tensor record from the graph's tensor of the source record's id.
Ume_ErrorHandle_t fillTensorRecord(const Ume_Tensor_t& source, Ume_Tensor_t& target, Ume_GraphHandle_t graph,
                                   const char* nodeName) {
  // The record is reset first, so it holds defined values even when the id is not registered.
  target = defaultTensorRecord();
  const uint32_t id = recordId(source);
  std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, id);
  if (!tensor) {
    report(graph, "Tensor not registered with ID: %u, configured for Node: %s", id, nodeName);
    return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
  }
  // The graph tensor's own status is returned as it is.
  return tensor->getApiTensor(target);
}

// Fills params, inputs and outputs of target from the source arrays; the
// param names are already in place.
Ume_ErrorHandle_t fillRecords(const Ume_Param_t* sourceParams, uint32_t numParams, const Ume_Tensor_t* sourceInputs,
                              uint32_t numInputs, const Ume_Tensor_t* sourceOutputs, uint32_t numOutputs,
                              Ume_Param_t* params, Ume_Tensor_t* inputs, Ume_Tensor_t* outputs, Ume_GraphHandle_t graph,
                              const char* nodeName) {
  for (uint32_t i = 0; i < numParams; ++i) {
    const Ume_Param_t& source = sourceParams[i];
    Ume_Param_t& target = params[i];
    target.paramType = source.paramType;
    // Params of any type other than scalar or tensor get only their type tag copied.
    if (source.paramType == UME_PARAMTYPE_SCALAR) {
      target.scalarParam = source.scalarParam;
    } else if (source.paramType == UME_PARAMTYPE_TENSOR) {
      const uint32_t id = recordId(source.tensorParam);
      std::shared_ptr<CpuTensor> tensor = getGraphTensor(graph, id);
      if (!tensor) {
        report(graph, "Tensor not registered with ID: %u, configured for Node: %s", id, nodeName);
        return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
      }
      // A tensor param must be STATIC; graph inputs, outputs and intermediates are rejected and
      // the offending index is logged.
      if (tensor->getType() != UME_TENSOR_TYPE_STATIC) {
        report(graph, "Param cannot be of any type other than STATIC. Param index: %u, configured for Node: %s", i,
               nodeName);
        return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
      }
      tensor->getApiTensor(target.tensorParam);
    }
  }
  for (uint32_t i = 0; i < numInputs; ++i) {
    // Inputs are filled before outputs, and the first failing record stops the copy, so later
    // records stay as they were allocated.
    const Ume_ErrorHandle_t status = fillTensorRecord(sourceInputs[i], inputs[i], graph, nodeName);
    if (status != UME_SUCCESS) return status;
  }
  for (uint32_t i = 0; i < numOutputs; ++i) {
    const Ume_ErrorHandle_t status = fillTensorRecord(sourceOutputs[i], outputs[i], graph, nodeName);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

}  // namespace

// Every other field is zero through value-initialisation, and the enums are set explicitly to
// their undefined values.
Ume_Tensor_t defaultTensorRecord() {
  Ume_Tensor_t record{};
  record.version = UME_TENSOR_VERSION_1;
  record.v1.type = UME_TENSOR_TYPE_UNDEFINED;
  record.v1.dataType = UME_DATATYPE_UNDEFINED;
  record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  record.v1.memType = UME_TENSORMEMTYPE_UNDEFINED;
  return record;
}

Ume_ErrorHandle_t copyOpConfigToNode(const Ume_OpConfig_t& source, NodeOpConfig& target, Ume_GraphHandle_t graph,
                                     DataAllocator& allocator) {
  if (source.version != UME_OPCONFIG_VERSION_1) return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
  const Ume_OpConfigV1_t& c = source.v1;
  // All three names are required because they are stored in std::string, which cannot be built
  // from a null pointer.
  if (c.name == nullptr || c.packageName == nullptr || c.typeName == nullptr) return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
  target.name = c.name;
  target.packageName = c.packageName;
  target.typeName = c.typeName;

  target.numOfParams = c.numOfParams;
  target.params = allocateArray<Ume_Param_t>(allocator, c.numOfParams);
  target.numOfInputs = c.numOfInputs;
  target.inputTensors = allocateArray<Ume_Tensor_t>(allocator, c.numOfInputs);
  target.numOfOutputs = c.numOfOutputs;
  target.outputTensors = allocateArray<Ume_Tensor_t>(allocator, c.numOfOutputs);
  if (target.params == nullptr || target.inputTensors == nullptr || target.outputTensors == nullptr) {
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // Names are owned by the copy; the vector never grows after this, so the
  // records' pointers stay put.
  target.paramNames.clear();
  target.paramNames.reserve(c.numOfParams);
  for (uint32_t i = 0; i < c.numOfParams; ++i) {
    // An entry is stored in paramNames for every param, even one without a name, so paramNames[i]
    // always belongs to params[i]. A null name still comes out as null in the copy.
    target.params[i].tensorParam = defaultTensorRecord();
    const char* name = c.params[i].name;
    target.paramNames.emplace_back(name != nullptr ? name : "");
    target.params[i].name = name != nullptr ? target.paramNames.back().c_str() : nullptr;
  }
  return fillRecords(c.params, c.numOfParams, c.inputTensors, c.numOfInputs, c.outputTensors, c.numOfOutputs,
                     target.params, target.inputTensors, target.outputTensors, graph, c.name);
}

Ume_ErrorHandle_t copyNodeToOpConfig(Ume_OpConfig_t& target, const NodeOpConfig& source, Ume_GraphHandle_t graph,
                                     DataAllocator& allocator) {
  // The names point into the source's strings, so the result is only valid while the node copy
  // lives and keeps those strings unchanged.
  target.version = UME_OPCONFIG_VERSION_1;
  Ume_OpConfigV1_t& c = target.v1;
  c.name = source.name.c_str();
  c.packageName = source.packageName.c_str();
  c.typeName = source.typeName.c_str();
  c.numOfParams = source.numOfParams;
  c.params = allocateArray<Ume_Param_t>(allocator, source.numOfParams);
  c.numOfInputs = source.numOfInputs;
  c.inputTensors = allocateArray<Ume_Tensor_t>(allocator, source.numOfInputs);
  c.numOfOutputs = source.numOfOutputs;
  c.outputTensors = allocateArray<Ume_Tensor_t>(allocator, source.numOfOutputs);
  if (c.params == nullptr || c.inputTensors == nullptr || c.outputTensors == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
  for (uint32_t i = 0; i < source.numOfParams; ++i) {
    c.params[i].tensorParam = defaultTensorRecord();
    // The param names are the node copy's pointers into its paramNames, not new strings.
    c.params[i].name = source.params[i].name;
  }
  return fillRecords(source.params, source.numOfParams, source.inputTensors, source.numOfInputs, source.outputTensors,
                     source.numOfOutputs, c.params, c.inputTensors, c.outputTensors, graph, source.name.c_str());
}

void freeOpConfigArrays(Ume_OpConfig_t& config, DataAllocator& /*allocator*/) {
  if (config.version != UME_OPCONFIG_VERSION_1) return;
  // The arrays always come from the C heap (a MallocDataAllocator).
  std::free(config.v1.params);
  std::free(config.v1.inputTensors);
  std::free(config.v1.outputTensors);
  // The pointers are set to null so that a second call frees nothing, since std::free of a null
  // pointer does nothing.
  config.v1.params = nullptr;
  config.v1.inputTensors = nullptr;
  config.v1.outputTensors = nullptr;
}

void freeNodeOpConfigArrays(NodeOpConfig& config, DataAllocator& allocator) {
  allocator.deallocate(config.params);
  allocator.deallocate(config.inputTensors);
  allocator.deallocate(config.outputTensors);
  // Only the arrays are cleared here; the counts stay as they were, and a caller that reuses the
  // copy resets them itself.
  config.params = nullptr;
  config.inputTensors = nullptr;
  config.outputTensors = nullptr;
}

std::shared_ptr<CpuTensor> makeParamTensor(Ume_Tensor_t& record, Ume_GraphHandle_t graph, void* data) {
  // Only a version-1 record gets the data pointer. The tensor is built from the record and the
  // graph found for the handle, and it is returned whatever initGraphTensor reports.
  if (record.version == UME_TENSOR_VERSION_1) record.v1.clientBuf.data = data;
  auto tensor = std::make_shared<CpuTensor>();
  (void)tensor->initGraphTensor(record, lookupGraph(graph));
  return tensor;
}

}  // namespace ume::cpu
