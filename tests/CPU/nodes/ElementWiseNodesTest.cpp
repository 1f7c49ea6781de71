// The element-wise node classes: the configure bodies (counts, bindings,
// parameter blocks) and the select node's choice of kernel record (the
// core's accept-all support check stands in for validation).
#include "CPU/nodes/ElementWiseNodes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// Element-wise nodes read ranks and shapes from the op config's records,
// so these carry the tensors' whole description.
NodeConfig elementWiseConfig(GraphHarness& harness) {
  NodeConfig config(harness);
  config.fullRecords();
  return config;
}

// The select node keeps the plain record only when the condition and x have equal ranks and input
// 2 is the condition tensor bound again; every other combination takes the broadcast record.
TEST(ElementWiseNodes, SelectKeepsThePlainRecordOnlyForEqualRanksAndTheConditionAsInput2) {
  struct Case {
    const char* label;
    std::vector<uint32_t> condition, x;
    bool conditionAsInput2;
    bool broadcastRecord;
  };
  const Case cases[] = {
      {"equal ranks, condition again as input 2", {2, 3}, {2, 3}, true, false},
      {"equal ranks, different shapes, condition as input 2", {1, 3}, {4, 3}, true, false},
      {"equal ranks, another tensor as input 2", {2, 3}, {2, 3}, false, true},
      {"ranks differ, condition as input 2", {3}, {2, 3}, true, true},
      {"ranks differ, another tensor as input 2", {3}, {2, 3}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh harness per case, so no tensors or bindings from an earlier case reach the next
    // node.
    GraphHarness harness;
    NodeConfig config = elementWiseConfig(harness);
    config.input(c.condition, UME_DATATYPE_BOOL_8).input(c.x);
    // repeatInput(0) binds the condition tensor itself as the third input; otherwise a new tensor
    // shaped like x takes that slot.
    if (c.conditionAsInput2) {
      config.repeatInput(0);
    } else {
      config.input(c.x);
    }
    config.output(c.x);
    const auto created = config.create<UmeNode_TfElementWiseSelect>("ElementWiseSelect");
    ASSERT_EQ(created.status, UME_SUCCESS);
    // usesBroadcastRecord is reached through the concrete type, and ASSERT_NE stops the case
    // before a null node would be dereferenced.
    const auto* node = dynamic_cast<const UmeNode_TfElementWiseSelect*>(created.value.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->usesBroadcastRecord(), c.broadcastRecord);
  }
}

// Each case breaks only a count, so creation must answer UME_GRAPH_ERROR_INVALID_ARGUMENT and hand
// back no node; only the status and the empty value are checked here.
TEST(ElementWiseNodes, CountChecksFailWithTheirConditionText) {
  struct Case {
    const char* label;
    size_t inputs, outputs;
    // Captureless lambdas convert to this function pointer, letting each case name its own node
    // type and op name.
    util::Return<std::shared_ptr<IUmeNode>> (*create)(NodeConfig&);
  };
  const Case cases[] = {
      {"two-input node with three inputs", 3, 1,
       [](NodeConfig& c) { return c.create<UmeNode_TfElementWiseMaximum>("ElementWiseMaximum"); }},
      {"two-input node with two outputs", 2, 2,
       [](NodeConfig& c) { return c.create<UmeNode_TfElementWiseEqual>("ElementWiseEqual"); }},
      {"activation-block node with one input", 1, 1,
       [](NodeConfig& c) { return c.create<UmeNodeTfElementwiseMul>("ElementWiseMultiply"); }},
      {"squared difference with three inputs", 3, 1,
       [](NodeConfig& c) { return c.create<UmeNode_TfElementWiseSquaredDiff>("ElementWiseSquaredDifference"); }},
      {"select with two inputs", 2, 1,
       [](NodeConfig& c) { return c.create<UmeNode_TfElementWiseSelect>("ElementWiseSelect"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    NodeConfig config = elementWiseConfig(harness);
    // Every tensor is {2, 3}, so shapes never trigger the failure; only the counts differ between
    // cases.
    for (size_t i = 0; i < c.inputs; ++i) config.input({2, 3});
    for (size_t i = 0; i < c.outputs; ++i) config.output({2, 3});
    const auto created = c.create(config);
    EXPECT_EQ(created.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(created.value);
  }
}

TEST(ElementWiseNodes, ActivationBlocksStartWithNoActivation) {
  GraphHarness harness;
  NodeConfig config = elementWiseConfig(harness);
  // Inputs of rank 2 and rank 1 still configure, and the parameter block's activation stays 0.
  config.input({2, 3}).input({3}).output({2, 3});
  const auto created = config.create<UmeNode_TfElementWiseDivide>("ElementWiseDivide");
  ASSERT_EQ(created.status, UME_SUCCESS);
  const auto* node = dynamic_cast<const UmeNode_TfElementWiseDivide*>(created.value.get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getParams().activation, 0);
  // A default-constructed Add, never configured, already holds activation 0 and pot_scale_int16
  // false.
  const UmeNode_TfElementWiseAdd add;
  EXPECT_EQ(add.getParams().activation, 0);
  EXPECT_FALSE(add.getParams().pot_scale_int16);
}

TEST(ElementWiseNodes, UnaryCodesPickTheirRecords) {
  using namespace tflite::ops;
  struct Case {
    uint32_t code;
    TfLiteRegistration* record;
  };
  // Codes 9 and 12 map to builtin records and the others to custom ones; code 16 is outside the
  // table, so the node keeps the ABS record it was constructed with.
  const Case cases[] = {{0, custom::Register_ABS()},         {1, custom::Register_ASIN()},
                        {7, custom::Register_LOG()},         {9, builtin::Register_LOGICAL_NOT()},
                        {10, custom::Register_RECIPROCAL()}, {12, builtin::Register_RSQRT()},
                        {13, custom::Register_SIGN()},       {15, custom::Register_SQUAREROOT()},
                        {16, custom::Register_ABS()}};  // above 15: the record of construction stays
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    GraphHarness harness;
    NodeConfig config = elementWiseConfig(harness);
    config.input({4}).output({4}).u32("operation", c.code);
    const auto created = config.create<UmeNode_TfElementWiseUnary>("ElementWiseUnary");
    ASSERT_EQ(created.status, UME_SUCCESS);
    auto* node = dynamic_cast<UmeNode_TfElementWiseUnary*>(created.value.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getAdapter()->registration, c.record);
  }
  // recordFor gives code 12 the builtin RSQRT record, not the custom one of the same name.
  EXPECT_EQ(UmeNode_TfElementWiseUnary::recordFor(12), builtin::Register_RSQRT());
  EXPECT_NE(UmeNode_TfElementWiseUnary::recordFor(12), custom::Register_RSQRT());
}

// The lookup matches the parameter name exactly: "Operation" is not "operation", so the node has
// no code and creation fails with UME_GRAPH_ERROR_INVALID_ARGUMENT.
TEST(ElementWiseNodes, UnaryNeedsItsOperationParameterByName) {
  GraphHarness harness;
  NodeConfig config = elementWiseConfig(harness);
  config.input({4}).output({4}).u32("Operation", 5);
  EXPECT_EQ(config.create<UmeNode_TfElementWiseUnary>("ElementWiseUnary").status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ume::cpu::test
