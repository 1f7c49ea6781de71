// The graph slots of the interface table: creating, configuring and
// retrieving graphs, adding nodes, finalizing, and the slots this backend
// answers without a graph operation.
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraph.hpp"
#include "api/UmeConfig.h"
#include "api/UmeInterface.h"

namespace ume::dsp {

// The graph config check of graphCreate and graphSetConfig: a null list
// passes; otherwise every entry must be a custom encoding of 1 or 2 or a
// custom priority of 0, 100 or 200. The first refusal is logged.
bool checkGraphConfig(const UmeGraph_Config_t** config);

// The context's entries as graph entries, in order: option-value pairs,
// priorities and encodings.
void appendContextGraphConfig(const std::vector<ContextConfigEntry>& context, std::vector<GraphConfigEntry>& out);
// A checked list's entries as graph entries, in list order.
void appendGraphCustomConfig(const UmeGraph_Config_t** config, std::vector<GraphConfigEntry>& out);

// Graph names are carried in 128-byte fields with their NUL, so a graph
// name is at most this long.
constexpr size_t kMaxGraphNameLength = 127;

namespace api {

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t context, const char* name, const UmeGraph_Config_t** config,
                              Ume_GraphHandle_t* graph);
Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t graph, const UmeGraph_Config_t** config);
Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t graph, Ume_OpConfig_t opConfig);
Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t graph, Ume_ProfileHandle_t profile, Ume_SignalHandle_t signal);
Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                               Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                               Ume_SignalHandle_t signal);
Ume_ErrorHandle_t graphRetrieve(Ume_ContextHandle_t context, const char* name, Ume_GraphHandle_t* graph);
Ume_ErrorHandle_t graphExecuteAsync(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                    Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                    Ume_SignalHandle_t signal, UmeGraph_NotifyFn_t notifyFn, void* notifyParam);
Ume_ErrorHandle_t graphDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** descriptors, uint32_t count);
Ume_ErrorHandle_t graphGetProperty(Ume_GraphHandle_t graph, const UmeGraph_Property_t** properties);

}  // namespace api

}  // namespace ume::dsp
