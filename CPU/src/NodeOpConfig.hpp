// A node's own deep copy of its op config, and the conversions between it
// and the API's op-config record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/DataAllocator.hpp"
#include "api/UmeError.h"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuTensor;

struct NodeOpConfig {
  std::string name;
  std::string packageName;
  std::string typeName;
  uint32_t numOfParams = 0;
  Ume_Param_t* params = nullptr;
  uint32_t numOfInputs = 0;
  Ume_Tensor_t* inputTensors = nullptr;
  uint32_t numOfOutputs = 0;
  Ume_Tensor_t* outputTensors = nullptr;
  // Owned storage of the param names the records point at, so the copy
  // outlives the application's op config.
  std::vector<std::string> paramNames;
};

// The record every tensor record starts from before it is filled.
Ume_Tensor_t defaultTensorRecord();

// Fills target from source, re-reading every tensor from the graph by id.
// UME_GRAPH_ERROR_INVALID_OP_CONFIG for an unregistered tensor, a non-STATIC
// tensor param or a missing name (the node needs all three names).
Ume_ErrorHandle_t copyOpConfigToNode(const Ume_OpConfig_t& source, NodeOpConfig& target, Ume_GraphHandle_t graph,
                                     DataAllocator& allocator);

// Builds a version-1 op config from a node's copy; its arrays are the
// caller's, to be released with freeOpConfigArrays.
Ume_ErrorHandle_t copyNodeToOpConfig(Ume_OpConfig_t& target, const NodeOpConfig& source, Ume_GraphHandle_t graph,
                                     DataAllocator& allocator);

void freeOpConfigArrays(Ume_OpConfig_t& config, DataAllocator& allocator);

// Frees the three arrays of a node's copy through the node's allocator.
void freeNodeOpConfigArrays(NodeOpConfig& config, DataAllocator& allocator);

// Wraps a tensor record (data pointing at data) into an unregistered graph
// tensor of the graph.
std::shared_ptr<CpuTensor> makeParamTensor(Ume_Tensor_t& record, Ume_GraphHandle_t graph, void* data);

}  // namespace ume::cpu
