#include "CPU/src/NodeFusion.hpp"

#include <algorithm>
#include <cmath>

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

Ume_ErrorHandle_t fuseGraphNodes(const FusionPatterns& patterns, Ume_GraphHandle_t graph) {
  Ume_ErrorHandle_t status = UME_SUCCESS;
  for (const std::shared_ptr<NodeFusionPattern>& pattern : patterns) {
    MatchedNodes matched;
    do {
      (void)findFusionMatch(*pattern, graph, matched);
      if (!matched.empty()) status = pattern->merge(graph, matched);
    } while (!matched.empty() && status == UME_SUCCESS);
  }
  return status;
}

Ume_ErrorHandle_t findFusionMatch(const NodeFusionPattern& pattern, Ume_GraphHandle_t graphHandle,
                                  MatchedNodes& matched) {
  matched.clear();
  std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
  UME_API_ENSURE(graph, "cpuGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  if (pattern.ops.empty()) return UME_SUCCESS;
  for (const std::shared_ptr<IUmeNode>& node : graph->m_nodes) {
    matched.clear();
    // A chain fuses only where the fused node can give the two nodes'
    // result (fusedActivationClamp).
    if (matchFusionNode(pattern, node, 0, matched) && matched.size() > 1 &&
        fusedActivationClamp(*matched.front(), *matched.back()).keepsResult) {
      return UME_SUCCESS;
    }
  }
  matched.clear();
  return UME_SUCCESS;
}

bool matchFusionNode(const NodeFusionPattern& pattern, std::shared_ptr<IUmeNode> node, size_t step,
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
      std::shared_ptr<IUmeNode> consumer = node->getConsumers().front();
      return matchFusionNode(pattern, consumer, step + 1, matched);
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
  const uint64_t firstId = matched[0]->getId();
  const uint64_t secondId = matched[1]->getId();
  const size_t firstPosition = findNodePosition(*graph, firstId);
  const size_t secondPosition = findNodePosition(*graph, secondId);
  if (firstPosition == graph->m_nodes.size() || secondPosition == graph->m_nodes.size()) {
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  // Both nodes stay in the list, and so alive, until the fused node exists.
  std::shared_ptr<IUmeNode> first = graph->m_nodes[firstPosition];
  std::shared_ptr<IUmeNode> second = graph->m_nodes[secondPosition];
  const NodeOpConfig& firstConfig = *first->getOpConfig();
  const NodeOpConfig& secondConfig = *second->getOpConfig();
  const FusedClamp clamp = fusedActivationClamp(*first, *second);
  if (!clamp.keepsResult) return UME_GRAPH_ERROR_INVALID_ARGUMENT;

  MallocDataAllocator allocator;
  Ume_OpConfig_t fused{};
  fused.version = UME_OPCONFIG_VERSION_1;
  Ume_ErrorHandle_t status = copyNodeToOpConfig(fused, firstConfig, graphHandle, allocator);
  if (status != UME_SUCCESS) {
    freeOpConfigArrays(fused, allocator);
    return status;
  }
  // The fused node writes the activation's outputs. The output array built
  // above is the merge's own and is freed with the others; the activation's
  // array stays the activation's.
  Ume_Tensor_t* builtOutputs = fused.v1.outputTensors;
  const uint32_t builtOutputCount = fused.v1.numOfOutputs;
  fused.v1.numOfOutputs = secondConfig.numOfOutputs;
  fused.v1.outputTensors = secondConfig.outputTensors;
  util::Return<std::shared_ptr<IUmeNode>> created = graph->createNode(fused, graphHandle, firstPosition);
  fused.v1.outputTensors = builtOutputs;
  fused.v1.numOfOutputs = builtOutputCount;
  freeOpConfigArrays(fused, allocator);
  if (created.status != UME_SUCCESS) return created.status;
  if (clamp.needsClamp) {
    const Ume_ErrorHandle_t fuseStatus = created.value->fuseActivation(clamp.lower, clamp.upper);
    if (fuseStatus != UME_SUCCESS) {
      // The two nodes stay as they were.
      eraseGraphNode(*graph, findNodePosition(*graph, created.value->getId()));
      return fuseStatus;
    }
  }

  eraseGraphNode(*graph, findNodePosition(*graph, firstId));
  const size_t secondNow = findNodePosition(*graph, secondId);
  if (secondNow < graph->m_nodes.size()) {
    for (const std::shared_ptr<IUmeNode>& consumer : graph->m_nodes[secondNow]->getConsumers()) {
      created.value->addConsumer(consumer);
    }
    eraseGraphNode(*graph, secondNow);
  }
  return UME_SUCCESS;
}

void eraseGraphNode(CpuGraph& graph, size_t position) {
  if (position >= graph.m_nodes.size()) return;
  (void)graph.m_nodes[position]->release();
  graph.m_nodes.erase(graph.m_nodes.begin() + static_cast<std::ptrdiff_t>(position));
}

}  // namespace ume::cpu
