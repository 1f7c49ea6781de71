#include "CPU/src/NodeFusion.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {

constexpr uint32_t kFusedDataType = UME_DATATYPE_UFIXED_POINT_8;

std::shared_ptr<NodeFusionPattern> makeTwoStepPattern(const char* name, const char* firstType, const char* secondType,
                                                      uint32_t dataType = kFusedDataType) {
  auto pattern = std::make_shared<NodeFusionPattern>(name);
  auto first = std::make_shared<NodeFusionOp>(firstType, dataType);
  auto second = std::make_shared<NodeFusionOp>(secondType, dataType);
  pattern->addOp(first);
  pattern->addOp(second);
  first->successors.push_back(second);
  pattern->setMergeFunction(mergeFusedNodes);
  return pattern;
}

// Float chains of the same shapes as the uint8 rules. They fuse only into a
// node that carries the activation's clamp in its own output range
// (findFusionMatch asks the first node), which computes exactly what the two
// nodes did and saves a pass over the tensor.
struct ClampChain {
  const char* name;
  const char* first;
  const char* second;
};
constexpr ClampChain kFloatClampChains[] = {
    {"conv2dReluFloat", "Conv2d", "Relu"},
    {"ConvReluMinMaxFloat", "Conv2d", "ReluMinMax"},
    {"DepthwiseReluMinMaxFloat", "DepthWiseConv2d", "ReluMinMax"},
    {"DepthwiseReluFloat", "DepthWiseConv2d", "Relu"},
    {"elementwiseAddReluFloat", "ElementWiseAdd", "Relu"},
};

bool nodeMatchesStep(IUmeNode& node, const NodeFusionOp& step) {
  return node.getTypeName() == step.typeName && node.getInputDataType() == step.dataType;
}

bool isBuiltinPackage(IUmeNode& node) { return node.getPackageName() == UME_OP_PACKAGE_NAME_BUILTIN; }

// Position of the node with that id in the graph's node list, or the list's
// size when there is none.
size_t findNodePosition(const CpuGraph& graph, uint64_t id) {
  for (size_t i = 0; i < graph.m_nodes.size(); ++i) {
    if (graph.m_nodes[i]->getId() == id) return i;
  }
  return graph.m_nodes.size();
}

// A uint8 record's per-tensor quantization and the real values its bytes
// reach.
struct ScaleOffset {
  float scale = 0.0f;
  int32_t offset = 0;
  float lowest() const { return static_cast<float>(static_cast<double>(scale) * (0 - zeroPointOfOffset(offset))); }
  float highest() const { return static_cast<float>(static_cast<double>(scale) * (255 - zeroPointOfOffset(offset))); }
};

// False for a record that is not uint8 with one positive scale.
bool byteScaleOffset(const Ume_Tensor_t& record, ScaleOffset& out) {
  if (record.version != UME_TENSOR_VERSION_1 || record.v1.dataType != UME_DATATYPE_UFIXED_POINT_8) return false;
  const OperandQuantization q = cpuQuantization(record);
  if (!q.isPerTensor()) return false;
  out = {q.scale, q.offset};
  return out.scale > 0.0f && std::isfinite(out.scale);
}

}  // namespace

Ume_ErrorHandle_t NodeFusionPattern::merge(Ume_GraphHandle_t graph, MatchedNodes& matched) const {
  if (mergeFunction == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  return mergeFunction(graph, matched);
}

std::shared_ptr<NodeFusionPattern> makeConv2dReluPattern() {
  return makeTwoStepPattern("conv2dRelu", "Conv2d", "Relu");
}

std::shared_ptr<NodeFusionPattern> makeConvReluMinMaxPattern() {
  return makeTwoStepPattern("ConvReluMinMax", "Conv2d", "ReluMinMax");
}

std::shared_ptr<NodeFusionPattern> makeDepthwiseReluMinMaxPattern() {
  return makeTwoStepPattern("DepthwiseReluMinMax", "DepthWiseConv2d", "ReluMinMax");
}

std::shared_ptr<NodeFusionPattern> makeDepthwiseReluPattern() {
  return makeTwoStepPattern("DepthwiseRelu", "DepthWiseConv2d", "Relu");
}

std::shared_ptr<NodeFusionPattern> makeElementWiseAddReluPattern() {
  return makeTwoStepPattern("elementwiseAddRelu", "ElementWiseAdd", "Relu");
}

Ume_ErrorHandle_t getFusionPatterns(FusionPatterns& patterns) {
  patterns.push_back(makeConv2dReluPattern());
  patterns.push_back(makeConvReluMinMaxPattern());
  patterns.push_back(makeDepthwiseReluMinMaxPattern());
  patterns.push_back(makeDepthwiseReluPattern());
  patterns.push_back(makeElementWiseAddReluPattern());
  for (const ClampChain& chain : kFloatClampChains) {
    patterns.push_back(makeTwoStepPattern(chain.name, chain.first, chain.second, UME_DATATYPE_FLOAT_32));
  }
  return UME_SUCCESS;
}

const FusionPatterns& builtinFusionPatterns() {
  static const FusionPatterns patterns = [] {
    FusionPatterns built;
    getFusionPatterns(built);
    return built;
  }();
  return patterns;
}

namespace {

// The position, from `from` on, of the first node that starts a chain of the
// rule whose fusion keeps the graph's result, with the chain in `matched`;
// the list's size when there is none. Empty places are skipped.
size_t findMatchFrom(const NodeFusionPattern& pattern, const CpuGraph& graph, size_t from, MatchedNodes& matched) {
  for (size_t i = from; i < graph.m_nodes.size(); ++i) {
    if (matchFusionAt(pattern, graph, i, matched)) return i;
  }
  matched.clear();
  return graph.m_nodes.size();
}

// The node that does what the matched pair did, not yet in the graph's list.
util::Return<std::shared_ptr<IUmeNode>> buildFusedNode(CpuGraph& graph, Ume_GraphHandle_t graphHandle, IUmeNode& first,
                                                       IUmeNode& second) {
  const NodeOpConfig& firstConfig = *first.getOpConfig();
  const NodeOpConfig& secondConfig = *second.getOpConfig();
  const FusedClamp clamp = fusedActivationClamp(first, second);
  if (!clamp.keepsResult) return {UME_GRAPH_ERROR_INVALID_ARGUMENT, nullptr};

  MallocDataAllocator allocator;
  Ume_OpConfig_t fused{};
  fused.version = UME_OPCONFIG_VERSION_1;
  Ume_ErrorHandle_t status = copyNodeToOpConfig(fused, firstConfig, graphHandle, allocator);
  if (status != UME_SUCCESS) {
    freeOpConfigArrays(fused, allocator);
    return {status, nullptr};
  }
  // The fused node writes the activation's outputs. The output array built
  // above is the merge's own and is freed with the others; the activation's
  // array stays the activation's.
  Ume_Tensor_t* builtOutputs = fused.v1.outputTensors;
  const uint32_t builtOutputCount = fused.v1.numOfOutputs;
  fused.v1.numOfOutputs = secondConfig.numOfOutputs;
  fused.v1.outputTensors = secondConfig.outputTensors;
  util::Return<std::shared_ptr<IUmeNode>> created = graph.makeNode(fused, graphHandle);
  fused.v1.outputTensors = builtOutputs;
  fused.v1.numOfOutputs = builtOutputCount;
  freeOpConfigArrays(fused, allocator);
  if (created.status != UME_SUCCESS) return created;
  if (clamp.needsClamp) {
    const Ume_ErrorHandle_t fuseStatus = created.value->fuseActivation(clamp.lower, clamp.upper);
    if (fuseStatus != UME_SUCCESS) {
      // The two nodes stay as they were.
      (void)created.value->release();
      return {fuseStatus, nullptr};
    }
  }
  return created;
}

// The fused node takes the first node's place; the activation's consumers
// become its consumers. Both nodes are released; the activation's place is
// left to the caller.
void replaceFusedPair(CpuGraph& graph, size_t firstPosition, IUmeNode& second,
                      const std::shared_ptr<IUmeNode>& fusedNode) {
  std::shared_ptr<IUmeNode> first = std::move(graph.m_nodes[firstPosition]);
  graph.m_nodes[firstPosition] = fusedNode;
  (void)first->release();
  for (const std::shared_ptr<IUmeNode>& consumer : second.getConsumers()) fusedNode->addConsumer(consumer);
  (void)second.release();
}

// One rule's pass over the node list. After a merge the search goes on at
// the fused node: the nodes before it cannot start a chain they did not
// start before, as a merge changes no other node's type or consumers.
// Places of fused activations stay empty until the pass ends, so a merge
// moves no other node.
class FusionPass {
public:
  FusionPass(CpuGraph& graph, Ume_GraphHandle_t handle) : m_graph(graph), m_handle(handle) {}
  ~FusionPass() { closeGaps(); }

  // `status` becomes that of each merge that runs.
  void run(const NodeFusionPattern& pattern, Ume_ErrorHandle_t& status) {
    if (pattern.ops.empty()) return;
    MatchedNodes matched;
    size_t from = 0;
    for (;;) {
      const size_t at = findMatchFrom(pattern, m_graph, from, matched);
      if (matched.empty()) break;
      if (pattern.mergeFunction == mergeFusedNodes) {
        status = merge(matched, at);
        from = at;
      } else {
        // Another merge may move any node: it gets the list whole and the
        // search starts again.
        closeGaps();
        status = pattern.merge(m_handle, matched);
        from = 0;
      }
      if (status != UME_SUCCESS) break;
    }
    closeGaps();
  }

private:
  Ume_ErrorHandle_t merge(const MatchedNodes& matched, size_t firstPosition) {
    if (matched.size() < 2) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const size_t secondPosition = positionOf(*matched[1]);
    if (secondPosition == m_graph.m_nodes.size()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const IUmeNode* first = m_graph.m_nodes[firstPosition].get();
    const IUmeNode* second = m_graph.m_nodes[secondPosition].get();
    const Ume_ErrorHandle_t status = mergePairInPlace(m_graph, m_handle, firstPosition, secondPosition);
    if (status != UME_SUCCESS) return status;
    m_positions.erase(first);
    m_positions.erase(second);
    m_positions[m_graph.m_nodes[firstPosition].get()] = firstPosition;
    m_gaps = true;
    return UME_SUCCESS;
  }

  // A node's place in the list, or the list's size; the table of places is
  // made at the first merge that needs it.
  size_t positionOf(const IUmeNode& node) {
    if (m_positions.empty()) {
      for (size_t i = 0; i < m_graph.m_nodes.size(); ++i) {
        if (m_graph.m_nodes[i]) m_positions.emplace(m_graph.m_nodes[i].get(), i);
      }
    }
    auto found = m_positions.find(&node);
    return found == m_positions.end() ? m_graph.m_nodes.size() : found->second;
  }

  void closeGaps() {
    m_positions.clear();
    if (!m_gaps) return;
    auto& nodes = m_graph.m_nodes;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), nullptr), nodes.end());
    m_gaps = false;
  }

  CpuGraph& m_graph;
  Ume_GraphHandle_t m_handle;
  std::unordered_map<const IUmeNode*, size_t> m_positions;
  bool m_gaps = false;
};

}  // namespace

Ume_ErrorHandle_t fuseGraphNodes(const FusionPatterns& patterns, Ume_GraphHandle_t graphHandle) {
  Ume_ErrorHandle_t status = UME_SUCCESS;
  std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
  if (!graph) {
    MatchedNodes matched;
    for (const std::shared_ptr<NodeFusionPattern>& pattern : patterns)
      (void)findFusionMatch(*pattern, graphHandle, matched);
    return status;
  }
  FusionPass pass(*graph, graphHandle);
  for (const std::shared_ptr<NodeFusionPattern>& pattern : patterns) pass.run(*pattern, status);
  return status;
}

bool matchFusionAt(const NodeFusionPattern& pattern, const CpuGraph& graph, size_t position, MatchedNodes& matched) {
  matched.clear();
  // A chain fuses only where the fused node can give the two nodes' result
  // (fusedActivationClamp).
  return matchFusionNode(pattern, graph.m_nodes[position], 0, matched) && matched.size() > 1 &&
         fusedActivationClamp(*matched.front(), *matched.back()).keepsResult;
}

Ume_ErrorHandle_t mergePairInPlace(CpuGraph& graph, Ume_GraphHandle_t graphHandle, size_t firstPosition,
                                   size_t secondPosition) {
  // Both nodes stay in the list, and so alive, until the fused node exists.
  std::shared_ptr<IUmeNode> second = graph.m_nodes[secondPosition];
  util::Return<std::shared_ptr<IUmeNode>> created =
      buildFusedNode(graph, graphHandle, *graph.m_nodes[firstPosition], *second);
  if (created.status != UME_SUCCESS) return created.status;
  replaceFusedPair(graph, firstPosition, *second, created.value);
  graph.m_nodes[secondPosition] = nullptr;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t findFusionMatch(const NodeFusionPattern& pattern, Ume_GraphHandle_t graphHandle,
                                  MatchedNodes& matched) {
  matched.clear();
  std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
  UME_API_ENSURE(graph, "cpuGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  if (pattern.ops.empty()) return UME_SUCCESS;
  (void)findMatchFrom(pattern, *graph, 0, matched);
  return UME_SUCCESS;
}

bool matchFusionNode(const NodeFusionPattern& pattern, const std::shared_ptr<IUmeNode>& node, size_t step,
                     MatchedNodes& matched) {
  if (step >= pattern.ops.size()) return true;
  const NodeFusionOp& op = *pattern.ops[step];
  if (!node) {
    matched.clear();
    return false;
  }
  if (op.successors.empty() && nodeMatchesStep(*node, op) && isBuiltinPackage(*node)) {
    matched.push_back(node);
    return true;
  }
  if (nodeMatchesStep(*node, op) && node->getConsumers().size() == op.successors.size() && isBuiltinPackage(*node)) {
    matched.push_back(node);
    if (!node->getConsumers().empty()) {
      // Not copied: the consumer's count, far away in a large graph, stays
      // untouched unless the consumer matches.
      return matchFusionNode(pattern, node->getConsumers().front(), step + 1, matched);
    }
    return true;
  }
  matched.clear();
  return false;
}

FusedClamp fusedActivationClamp(IUmeNode& first, IUmeNode& activation) {
  FusedClamp clamp;
  const NodeOpConfig* config = activation.getOpConfig();
  if (config == nullptr || config->numOfInputs == 0 || config->inputTensors == nullptr || config->numOfOutputs == 0 ||
      config->outputTensors == nullptr) {
    return clamp;
  }
  if (config->typeName != "ReluMinMax" && config->typeName != "Relu") return clamp;
  const ClampRange range = activationClampRange(config->typeName.c_str(), config->params, config->numOfParams);
  if (config->typeName == "ReluMinMax" && (!range.lowerGiven || !range.upperGiven)) return clamp;
  clamp.lower = range.lower;
  clamp.upper = range.upper;
  const Ume_Tensor_t& middle = config->inputTensors[0];
  const Ume_Tensor_t& output = config->outputTensors[0];
  if (output.version != UME_TENSOR_VERSION_1 || output.v1.dataType != UME_DATATYPE_UFIXED_POINT_8) {
    // Unquantized results: the fused node computes the same values when it
    // clamps them itself.
    clamp.needsClamp = true;
    clamp.keepsResult = first.acceptsFusedActivation();
    return clamp;
  }
  ScaleOffset mid;
  ScaleOffset out;
  if (!byteScaleOffset(middle, mid) || !byteScaleOffset(output, out)) return clamp;
  // The first node rounds onto the intermediate's steps before the
  // activation rounds onto the output's; fused, only the output's rounding
  // is left. Steps no coarser than the output's move a result by one step
  // at most.
  const bool sameQuantization = mid.scale == out.scale && mid.offset == out.offset;
  if (!sameQuantization && !(mid.scale <= out.scale)) return clamp;
  // The intermediate also saturates to its byte range; where that range
  // ends inside the output's, the fused node clamps there too.
  if (mid.lowest() > out.lowest()) clamp.lower = std::max(clamp.lower, mid.lowest());
  if (mid.highest() < out.highest()) clamp.upper = std::min(clamp.upper, mid.highest());
  if (byteClampCoversRange(clamp.lower, clamp.upper, out.offset, out.scale)) {
    clamp.keepsResult = true;  // the output's own byte range clamps as much
    return clamp;
  }
  clamp.needsClamp = true;
  clamp.keepsResult = first.acceptsFusedActivation();
  return clamp;
}

Ume_ErrorHandle_t mergeFusedNodes(Ume_GraphHandle_t graphHandle, MatchedNodes& matched) {
  std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
  UME_API_ENSURE(graph, "cpuGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  if (matched.size() < 2) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const size_t firstPosition = findNodePosition(*graph, matched[0]->getId());
  const size_t secondPosition = findNodePosition(*graph, matched[1]->getId());
  if (firstPosition == graph->m_nodes.size() || secondPosition == graph->m_nodes.size()) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  // Both nodes stay in the list, and so alive, until the fused node exists.
  std::shared_ptr<IUmeNode> second = graph->m_nodes[secondPosition];
  util::Return<std::shared_ptr<IUmeNode>> created =
      buildFusedNode(*graph, graphHandle, *graph->m_nodes[firstPosition], *second);
  if (created.status != UME_SUCCESS) return created.status;
  replaceFusedPair(*graph, firstPosition, *second, created.value);
  graph->m_nodes.erase(graph->m_nodes.begin() + static_cast<std::ptrdiff_t>(secondPosition));
  return UME_SUCCESS;
}

void eraseGraphNode(CpuGraph& graph, size_t position) {
  if (position >= graph.m_nodes.size()) return;
  (void)graph.m_nodes[position]->release();
  graph.m_nodes.erase(graph.m_nodes.begin() + static_cast<std::ptrdiff_t>(position));
}

}  // namespace ume::cpu
