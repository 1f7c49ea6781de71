// For op types with both an XNNPACK node and a kernel node, the choice of
// class at node creation. The decisions are separate from the factories so
// that they can be asked on their own.
#pragma once

#include "CPU/src/OpTypeRegistry.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

enum class NodeChoice { XnnPack, Adapter };

// Each decision reads only what its rule names; anything it needs that the
// op config or the graph lacks (an input, a tensor, two elements of a pool
// parameter, a last dimension) chooses the adapter class, whose validation
// then refuses the config.
NodeChoice chooseWeightedConvolution(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
// The weighted rule, and float weights all finite.
NodeChoice chooseDepthwiseConvolution(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
NodeChoice chooseFullyConnected(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
NodeChoice chooseActivation(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
NodeChoice chooseElementWiseAdd(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
NodeChoice choosePoolAvg2d(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
NodeChoice choosePoolMax2d(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
NodeChoice chooseSoftmax(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);

// Scalar conversions of the choice rules.
bool countPadForEdgesValue(const Ume_Scalar_t& scalar);
uint32_t softmaxAxisValue(const Ume_Scalar_t& scalar);
float softmaxBetaValue(const Ume_Scalar_t& scalar);

// The factories the registry holds for the nine op types.
NodeResult createConv2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createDepthWiseConv2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createFullyConnectedNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createReluNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createReluMinMaxNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createElementWiseAddNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createPoolAvg2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createPoolMax2dNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);
NodeResult createSoftmaxNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);

// "Relu6" is always the XNNPACK clamp node.
NodeResult xnnPackReluMinMaxFactory(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph);

}  // namespace ume::cpu
