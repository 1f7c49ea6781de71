// Fixed fusion rules applied at finalize: a convolution, depthwise
// convolution or add on unsigned 8-bit data whose only consumer is a ReLU
// activation becomes one node that writes the activation's outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/IUmeNode.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuGraph;

using MatchedNodes = std::vector<std::shared_ptr<IUmeNode>>;
using MergeFunction = Ume_ErrorHandle_t (*)(Ume_GraphHandle_t graph, MatchedNodes& matched);

// One step of a rule: the type a node must have, the data type of its first
// input, and the steps that follow (a node matching a step with successors
// must have exactly that many consumers).
class NodeFusionOp {
public:
  NodeFusionOp(std::string typeName, uint32_t dataType) : typeName(std::move(typeName)), dataType(dataType) {}
  std::string getTypeName() const { return typeName; }
  uint32_t getDataType() const { return dataType; }

  std::string typeName;
  uint32_t dataType;
  std::vector<std::shared_ptr<NodeFusionOp>> successors;
};

class NodeFusionPattern {
public:
  explicit NodeFusionPattern(std::string name) : name(std::move(name)) {}
  void addOp(std::shared_ptr<NodeFusionOp> op) { ops.push_back(std::move(op)); }
  void setMergeFunction(MergeFunction function) { mergeFunction = function; }
  Ume_ErrorHandle_t merge(Ume_GraphHandle_t graph, MatchedNodes& matched) const;

  std::string name;
  std::vector<std::shared_ptr<NodeFusionOp>> ops;
  MergeFunction mergeFunction = nullptr;
};

using FusionPatterns = std::vector<std::shared_ptr<NodeFusionPattern>>;

std::shared_ptr<NodeFusionPattern> makeConv2dReluPattern();
std::shared_ptr<NodeFusionPattern> makeConvReluMinMaxPattern();
std::shared_ptr<NodeFusionPattern> makeDepthwiseReluMinMaxPattern();
std::shared_ptr<NodeFusionPattern> makeDepthwiseReluPattern();
std::shared_ptr<NodeFusionPattern> makeElementWiseAddReluPattern();

// Appends the five built-in rules in the order they are applied.
Ume_ErrorHandle_t getFusionPatterns(FusionPatterns& patterns);
// The built-in rules, built once per process.
const FusionPatterns& builtinFusionPatterns();

// Applies each rule until it no longer matches; the status of the last
// merge that ran (0 when none ran).
Ume_ErrorHandle_t fuseGraphNodes(const FusionPatterns& patterns, Ume_GraphHandle_t graph);
// The earliest chain of the graph's nodes that matches the rule (and whose
// fusion keeps the graph's result), or an empty list.
// UME_GRAPH_ERROR_INVALID_HANDLE for an unregistered graph.
Ume_ErrorHandle_t findFusionMatch(const NodeFusionPattern& pattern, Ume_GraphHandle_t graph, MatchedNodes& matched);
bool matchFusionNode(const NodeFusionPattern& pattern, const std::shared_ptr<IUmeNode>& node, size_t step,
                     MatchedNodes& matched);
// Whether the node at that place of the graph's list starts a chain of the
// rule whose fusion keeps the graph's result; the chain in `matched`.
bool matchFusionAt(const NodeFusionPattern& pattern, const CpuGraph& graph, size_t position, MatchedNodes& matched);
// Puts the node fusing the pair at those places in the first one and leaves
// the second one empty (null); both nodes are released. The list is as it
// was when the fused node cannot be made.
Ume_ErrorHandle_t mergePairInPlace(CpuGraph& graph, Ume_GraphHandle_t graphHandle, size_t firstPosition,
                                   size_t secondPosition);
// What fusing a producer and the activation that reads its output takes.
struct FusedClamp {
  // The fused node gives the two nodes' result: exactly for float data,
  // within one step for uint8 (whose intermediate rounds and saturates).
  bool keepsResult = false;
  // ... when it takes [lower, upper] (real values) into its output range;
  // false where the output's own range clamps as much.
  bool needsClamp = false;
  float lower = 0.0f;
  float upper = 0.0f;
};
// The activation's clamp ("Relu" [0, +inf], "ReluMinMax" its bounds)
// narrowed to the intermediate tensor's byte range. A uint8 chain whose
// intermediate has coarser steps than the output keeps no result fused.
FusedClamp fusedActivationClamp(IUmeNode& first, IUmeNode& activation);
Ume_ErrorHandle_t mergeFusedNodes(Ume_GraphHandle_t graph, MatchedNodes& matched);
void eraseGraphNode(CpuGraph& graph, size_t position);

}  // namespace ume::cpu
