// Node fusion: rule matching on the node list and the merge of a matched
// pair into one node.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/GraphFusion.hpp"
#include "CPU/src/NodeFusion.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"
#include "CPU/src/support/TestNodes.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::cpu::test {
namespace {

// The merge is exercised with a first node the test node source can build
// ("Copy"); the built-in rules differ from these only in their type names.
FusionPatterns copyActivationRules() {
  // Two patterns, Copy then Relu and Copy then ReluMinMax, both on UQ8 and both merged by
  // mergeFusedNodes.
  FusionPatterns rules;
  for (const char* activation : {"Relu", "ReluMinMax"}) {
    auto pattern = std::make_shared<NodeFusionPattern>(std::string("copy") + activation);
    auto first = std::make_shared<NodeFusionOp>(kCopyType, UQ8);
    auto second = std::make_shared<NodeFusionOp>(activation, UQ8);
    pattern->addOp(first);
    pattern->addOp(second);
    // The edge runs from the first op to the second only, and the second op has no successors, the
    // same shape the built-in rules are checked for below.
    first->successors.push_back(second);
    pattern->setMergeFunction(mergeFusedNodes);
    rules.push_back(pattern);
  }
  return rules;
}

// A 1x4 record with a defined scale-offset encoding, scale 1 and offset 0 unless given, registered
// with the harness; the tensor's id is returned.
uint32_t quantTensor(GraphHarness& harness, const std::string& name, Ume_TensorType_t type, Ume_DataType_t dataType,
                     float scale = 1.0f, int32_t offset = 0) {
  TensorSpec spec{name, type, dataType, {1, 4}};
  Ume_Tensor_t record = makeRecord(spec);
  record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  record.v1.quantizeParams.scaleOffsetEncoding = {scale, offset};
  return addRecordTensor(harness, record);
}

// An activation node of the given type (the XNNPACK clamp double serves
// every activation type here).
std::shared_ptr<IUmeNode> activation(GraphHarness& harness, const std::string& name, const std::string& type,
                                     uint32_t input, uint32_t output, uint64_t id, std::vector<Ume_Param_t> params = {},
                                     const std::string& package = "oru.nexo") {
  OpConfigBuilder builder;
  builder.name = name;
  builder.type = type;
  builder.package = package;
  builder.inputs.push_back(idRecord(input));
  builder.outputs.push_back(idRecord(output));
  builder.params = std::move(params);
  Ume_ErrorHandle_t status = 0;
  // The node is built under the given id rather than a factory id. The status is checked without
  // stopping the test, so a caller may get null back.
  std::shared_ptr<IUmeNode> node = joinNode<ClampXnnPackNode>(harness, builder, id, &status);
  EXPECT_EQ(status, UME_SUCCESS) << name;
  return node;
}

// Names in list order, so a fusion that must do nothing can be compared with the list from before.
std::vector<std::string> nodeNames(const CpuGraph& graph) {
  std::vector<std::string> names;
  for (const auto& node : graph.m_nodes) names.push_back(node->getName());
  return names;
}

uint32_t firstOutputId(IUmeNode& node) { return node.getOpConfig()->outputTensors[0].v1.id; }

// One scenario: data type, the type of the tensor between copy and activation, the activation's
// type, params and package, the quantization shared by mid and out, whether a third node also
// reads mid, and whether a merge is expected.
struct FusionCase {
  const char* label;
  Ume_DataType_t dataType;
  Ume_TensorType_t middleType;
  const char* activationType;
  float outScale;
  int32_t outOffset;
  std::vector<Ume_Param_t> params;
  const char* activationPackage;
  bool secondConsumer;
  bool fused;
};

TEST(NodeFusion, PairsFuseOnlyWhenTheMergeKeepsTheResult) {
  const float inf = std::numeric_limits<float>::infinity();
  // With scale 0.1 and offset 0, a uint8 output spans 0 to 25.5, so a Relu, a clamp to 0..25.5, or
  // a clamp from -1 with no top removes nothing, and the pair fuses. Offset -10 lets the output
  // hold negatives a Relu would cut, and a clamp to 6 cuts values inside the range; dropping
  // either activation would change results, so neither fuses. Relu6, a second reader, an
  // application tensor between, float data or a foreign package also keep both nodes.
  const FusionCase cases[] = {
      {"relu, zero point 0", UQ8, UME_TENSOR_TYPE_NATIVE, "Relu", 0.1f, 0, {}, "oru.nexo", false, true},
      {"relu whose output can hold negatives",
       UQ8,
       UME_TENSOR_TYPE_NATIVE,
       "Relu",
       0.1f,
       -10,
       {},
       "oru.nexo",
       false,
       false},
      {"relu-min-max covering the output range",
       UQ8,
       UME_TENSOR_TYPE_NATIVE,
       "ReluMinMax",
       0.1f,
       0,
       {floatParam("min_value", 0.0f), floatParam("max_value", 25.5f)},
       "oru.nexo",
       false,
       true},
      {"relu-min-max clamping inside the range",
       UQ8,
       UME_TENSOR_TYPE_NATIVE,
       "ReluMinMax",
       0.1f,
       0,
       {floatParam("min_value", 0.0f), floatParam("max_value", 6.0f)},
       "oru.nexo",
       false,
       false},
      {"relu-min-max open above",
       UQ8,
       UME_TENSOR_TYPE_NATIVE,
       "ReluMinMax",
       0.1f,
       0,
       {floatParam("min_value", -1.0f), floatParam("max_value", inf)},
       "oru.nexo",
       false,
       true},
      {"relu6 never fuses", UQ8, UME_TENSOR_TYPE_NATIVE, "Relu6", 0.1f, 0, {}, "oru.nexo", false, false},
      {"two consumers", UQ8, UME_TENSOR_TYPE_NATIVE, "Relu", 0.1f, 0, {}, "oru.nexo", true, false},
      {"application tensor between", UQ8, UME_TENSOR_TYPE_APP_READ, "Relu", 0.1f, 0, {}, "oru.nexo", false, false},
      {"float data", UME_DATATYPE_FLOAT_32, UME_TENSOR_TYPE_NATIVE, "Relu", 0.1f, 0, {}, "oru.nexo", false, false},
      {"activation of another package",
       UQ8,
       UME_TENSOR_TYPE_NATIVE,
       "Relu",
       0.1f,
       0,
       {},
       "other.package",
       false,
       false},
  };
  for (const FusionCase& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    const uint32_t in = quantTensor(harness, "in", UME_TENSOR_TYPE_APP_WRITE, c.dataType);
    // The intermediate on the output's quantization, as a converter writes
    // an activation that only clamps.
    const uint32_t mid = quantTensor(harness, "mid", c.middleType, c.dataType, c.outScale, c.outOffset);
    const uint32_t out = quantTensor(harness, "out", UME_TENSOR_TYPE_APP_READ, c.dataType, c.outScale, c.outOffset);
    const uint32_t side = quantTensor(harness, "side", UME_TENSOR_TYPE_APP_READ, c.dataType);
    ASSERT_EQ(harness.addNode("copy", kCopyType, {in}, {mid}), UME_SUCCESS);  // id 0
    ASSERT_NE(activation(harness, "act", c.activationType, mid, out, 100, c.params, c.activationPackage), nullptr);
    if (c.secondConsumer) {
      ASSERT_EQ(harness.addNode("side", kCopyType, {mid}, {side}), UME_SUCCESS);
    }
    const std::vector<std::string> before = nodeNames(*harness.graph);

    // Fusion succeeds whether or not it merges; a case that must not fuse has to leave the node
    // list exactly as before.
    EXPECT_EQ(fuseGraphNodes(copyActivationRules(), harness.graphHandle), UME_SUCCESS);
    if (!c.fused) {
      EXPECT_EQ(nodeNames(*harness.graph), before);
      continue;
    }
    // The merged node keeps the copy's name, type and one input and takes the activation's output.
    // The copy already took id 0 from the factory, and the activation's hand-set 100 is not
    // reused.
    ASSERT_EQ(harness.graph->m_nodes.size(), 1u);
    IUmeNode& fusedNode = *harness.graph->m_nodes[0];
    EXPECT_EQ(fusedNode.getName(), "copy");
    EXPECT_EQ(fusedNode.getTypeName(), kCopyType);
    EXPECT_EQ(fusedNode.getOpConfig()->numOfInputs, 1u);
    EXPECT_EQ(fusedNode.getOpConfig()->inputTensors[0].v1.id, in);
    EXPECT_EQ(firstOutputId(fusedNode), out);
    EXPECT_EQ(fusedNode.getOpConfig()->numOfParams, 0u);  // the activation's bounds are not carried over
    EXPECT_EQ(fusedNode.getId(), 1u);                     // the graph factory's next id
  }
}

// The first merge leaves a copy writing b, which matches the rule again with relu2; a second merge
// leaves one node writing out.
TEST(NodeFusion, ChainOfTwoActivationsEndsAsOneNode) {
  GraphHarness harness;
  const uint32_t in = quantTensor(harness, "in", UME_TENSOR_TYPE_APP_WRITE, UQ8);
  const uint32_t a = quantTensor(harness, "a", UME_TENSOR_TYPE_NATIVE, UQ8);
  const uint32_t b = quantTensor(harness, "b", UME_TENSOR_TYPE_NATIVE, UQ8);
  const uint32_t out = quantTensor(harness, "out", UME_TENSOR_TYPE_APP_READ, UQ8);
  ASSERT_EQ(harness.addNode("copy", kCopyType, {in}, {a}), UME_SUCCESS);
  activation(harness, "relu1", "Relu", a, b, 100);
  activation(harness, "relu2", "Relu", b, out, 101);
  EXPECT_EQ(fuseGraphNodes(copyActivationRules(), harness.graphHandle), UME_SUCCESS);
  ASSERT_EQ(nodeNames(*harness.graph), std::vector<std::string>{"copy"});
  EXPECT_EQ(firstOutputId(*harness.graph->m_nodes[0]), out);
  EXPECT_EQ(harness.graph->m_nodes[0]->getId(), 2u);  // fused twice: ids 1 and 2

  // The fused graph runs: the copy writes the last activation's output.
  ASSERT_EQ(harness.finalize(), UME_SUCCESS);
  // With scale 1 and offset 0, a Relu leaves every uint8 value as it is, 250 included, so the
  // fused copy must pass the input through unchanged.
  uint8_t input[4] = {1, 2, 3, 250};
  uint8_t output[4] = {};
  ASSERT_EQ(harness.execute({idRecord(in, input, sizeof input)}, {idRecord(out, output, sizeof output)}), UME_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(output, output + 4), std::vector<uint8_t>(input, input + 4));
}

TEST(NodeFusion, BuiltinRulesMatchAndARefusedMergeKeepsBothNodes) {
  // Five uint8 chains come first, then the same five on float, so rule i has chain i mod 5, and
  // rules 0 to 4 are UQ8.
  FusionPatterns rules;
  ASSERT_EQ(getFusionPatterns(rules), UME_SUCCESS);
  // The uint8 rules come first, then the float chains of the same shapes.
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> chains = {
      {"Conv2d", "Relu"}, {"Conv2d", "ReluMinMax"}, {"DepthWiseConv2d", "ReluMinMax"},
      {"DepthWiseConv2d", "Relu"}, {"ElementWiseAdd", "Relu"}};
  // clang-format on
  const std::vector<std::string> names = {
      "conv2dRelu",         "ConvReluMinMax",         "DepthwiseReluMinMax", "DepthwiseRelu",
      "elementwiseAddRelu", "conv2dReluFloat",        "ConvReluMinMaxFloat", "DepthwiseReluMinMaxFloat",
      "DepthwiseReluFloat", "elementwiseAddReluFloat"};
  ASSERT_EQ(rules.size(), names.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const auto& chain = chains[i % chains.size()];
    EXPECT_EQ(rules[i]->name, names[i]);
    ASSERT_EQ(rules[i]->ops.size(), 2u);
    EXPECT_EQ(rules[i]->ops[0]->getTypeName(), chain.first);
    EXPECT_EQ(rules[i]->ops[1]->getTypeName(), chain.second);
    EXPECT_EQ(rules[i]->ops[0]->getDataType(), static_cast<uint32_t>(i < chains.size() ? UQ8 : F32));
    EXPECT_EQ(rules[i]->ops[0]->successors.size(), 1u);
    EXPECT_TRUE(rules[i]->ops[1]->successors.empty());
  }

  GraphHarness harness;
  const uint32_t in = quantTensor(harness, "in", UME_TENSOR_TYPE_APP_WRITE, UQ8);
  const uint32_t mid = quantTensor(harness, "mid", UME_TENSOR_TYPE_NATIVE, UQ8);
  const uint32_t out = quantTensor(harness, "out", UME_TENSOR_TYPE_APP_READ, UQ8);
  activation(harness, "conv", "Conv2d", in, mid, 50);  // a node of type Conv2d the test source cannot rebuild
  activation(harness, "relu", "Relu", mid, out, 51);

  MatchedNodes matched;
  // Rule 0, Conv2d then Relu on uint8, matches conv and relu in order. Rule 1 wants ReluMinMax,
  // finds none, and leaves matched empty after the earlier match.
  EXPECT_EQ(findFusionMatch(*rules[0], harness.graphHandle, matched), UME_SUCCESS);
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0]->getName(), "conv");
  EXPECT_EQ(matched[1]->getName(), "relu");
  EXPECT_EQ(findFusionMatch(*rules[1], harness.graphHandle, matched), UME_SUCCESS);
  EXPECT_TRUE(matched.empty());

  // The pair matches but its merge is refused, so fuseGraphNodes reports not supported and both
  // nodes remain.
  EXPECT_EQ(fuseGraphNodes(rules, harness.graphHandle), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(nodeNames(*harness.graph), (std::vector<std::string>{"conv", "relu"}));
}

// Copy chains the copy rules fuse, and some they do not: a copy right
// before its Relu, one before two Relus in a row (fused twice), one whose
// Relu comes many nodes later, and one read by two Relus (never fused).
void buildMixedCopyGraph(GraphHarness& h) {
  // Relu ids are set by hand from 100 up, while copies take theirs from the graph's factory.
  uint64_t nextId = 100;
  auto tensor = [&h](const std::string& name) { return quantTensor(h, name, UME_TENSOR_TYPE_NATIVE, UQ8, 0.1f, 0); };
  auto copy = [&h](const std::string& name, uint32_t input, uint32_t output) {
    // A failed ASSERT inside a void lambda returns only from the lambda; the test wraps the whole
    // builder in ASSERT_NO_FATAL_FAILURE to stop on it.
    ASSERT_EQ(h.addNode(name, kCopyType, {input}, {output}), UME_SUCCESS) << name;
  };
  auto relu = [&h, &nextId](const std::string& name, uint32_t input, uint32_t output) {
    ASSERT_NE(activation(h, name, "Relu", input, output, nextId++), nullptr) << name;
  };
  const uint32_t in = quantTensor(h, "in", UME_TENSOR_TYPE_APP_WRITE, UQ8);
  const uint32_t nearCopy = tensor("nearCopy"), nearRelu = tensor("nearRelu");
  copy("near", in, nearCopy);
  relu("nearRelu", nearCopy, nearRelu);
  const uint32_t twiceCopy = tensor("twiceCopy"), twiceRelu1 = tensor("twiceRelu1"), twiceRelu2 = tensor("twiceRelu2");
  copy("twice", nearRelu, twiceCopy);
  relu("twiceRelu1", twiceCopy, twiceRelu1);
  relu("twiceRelu2", twiceRelu1, twiceRelu2);
  const uint32_t farCopy = tensor("farCopy");
  copy("far", twiceRelu2, farCopy);
  // Twelve chained copies sit between far and farRelu, so farRelu comes 13 places after far in the
  // list.
  uint32_t between = twiceRelu2;
  for (int i = 0; i < 12; ++i) {
    const uint32_t step = tensor("between" + std::to_string(i));
    copy("between" + std::to_string(i), between, step);
    between = step;
  }
  relu("farRelu", farCopy, tensor("farRelu"));
  const uint32_t sharedCopy = tensor("sharedCopy");
  // sharedCopy has two Relu readers, so its output is not consumed by one node alone, and no rule
  // may fuse it.
  copy("shared", in, sharedCopy);
  relu("sharedReluA", sharedCopy, tensor("sharedReluA"));
  relu("sharedReluB", sharedCopy, tensor("sharedReluB"));
}

// Record names joined by commas, in record order.
std::string recordNames(const Ume_Tensor_t* records, uint32_t count) {
  std::string names;
  for (uint32_t i = 0; i < count; ++i) names += std::string(i ? "," : "") + records[i].v1.name;
  return names;
}

// Each node as "name (inputs) -> outputs", by tensor names.
std::vector<std::string> describeNodes(const CpuGraph& graph) {
  std::vector<std::string> nodes;
  for (const auto& node : graph.m_nodes) {
    const NodeOpConfig& config = *node->getOpConfig();
    nodes.push_back(node->getName() + " (" + recordNames(config.inputTensors, config.numOfInputs) + ") -> " +
                    recordNames(config.outputTensors, config.numOfOutputs));
  }
  return nodes;
}

// The two graphs are identical: one is fused by fuseGraphNodes over the whole list, the other by
// FinalizeFusion at each position in turn. The loop re-reads the list size because merges shrink
// it. Of 22 nodes, four Relus go, leaving 18.
TEST(NodeFusion, NodeByNodeFusionMergesAsTheRulesDoOverTheWholeList) {
  GraphHarness stepwise;
  GraphHarness whole;
  ASSERT_NO_FATAL_FAILURE(buildMixedCopyGraph(stepwise));
  ASSERT_NO_FATAL_FAILURE(buildMixedCopyGraph(whole));
  const size_t added = stepwise.graph->m_nodes.size();
  const FusionPatterns rules = copyActivationRules();

  EXPECT_EQ(fuseGraphNodes(rules, whole.graphHandle), UME_SUCCESS);
  {
    FinalizeFusion fusion(*stepwise.graph, stepwise.graphHandle, rules);
    for (size_t i = 0; i < stepwise.graph->m_nodes.size(); ++i) fusion.fuseAt(i);
  }
  // The near, twice (two) and far Relus are gone; the shared copy stays.
  EXPECT_EQ(stepwise.graph->m_nodes.size(), added - 4);
  EXPECT_EQ(describeNodes(*stepwise.graph), describeNodes(*whole.graph));
}

// 0xBAD names no registered graph. Matching and merging report an invalid handle, while
// fuseGraphNodes still returns success because no merge ran.
TEST(NodeFusion, UnregisteredGraph) {
  FusionPatterns rules;
  getFusionPatterns(rules);
  MatchedNodes matched;
  EXPECT_EQ(findFusionMatch(*rules[0], 0xBAD, matched), UME_GRAPH_ERROR_INVALID_HANDLE);
  EXPECT_EQ(mergeFusedNodes(0xBAD, matched), UME_GRAPH_ERROR_INVALID_HANDLE);
  EXPECT_EQ(fuseGraphNodes(rules, 0xBAD), UME_SUCCESS);  // no merge ran
}

}  // namespace
}  // namespace ume::cpu::test
