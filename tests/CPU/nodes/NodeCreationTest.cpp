// createNode: the steps in order, the first failure returned and the node
// destroyed on the spot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// The names "fail-validate" and "fail-configure" make the test node refuse at that step. When
// knownTensors is false the input refers to id 999, which is not registered. The steps list
// records each call in the order it happened.
struct CreationCase {
  const char* label;
  std::string name;
  bool knownTensors;
  bool withRequired;
  Ume_ErrorHandle_t status;
  std::vector<std::string> steps;
};

// Creation stops at the first failing step and returns its status, and "destroyed" shows the node
// was torn down before createNode returned. An unknown tensor id fails in setOpConfig, so validate
// never runs. A missing required parameter is caught only after configure has run, so it shares
// both its steps and its status with a refusing configure.
TEST(NodeCreation, FailureOrderAndNodeDestroyed) {
  const CreationCase cases[] = {
      {"op config cannot be copied", "n", false, true, UME_GRAPH_ERROR_INVALID_OP_CONFIG, {"setOpConfig", "destroyed"}},
      {"validation refuses",
       "fail-validate",
       true,
       true,
       UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE,
       {"setOpConfig", "validate", "destroyed"}},
      {"configure refuses",
       "fail-configure",
       true,
       true,
       UME_GRAPH_ERROR_INVALID_ARGUMENT,
       {"setOpConfig", "validate", "configure", "destroyed"}},
      {"required parameter missing",
       "n",
       true,
       false,
       UME_GRAPH_ERROR_INVALID_ARGUMENT,
       {"setOpConfig", "validate", "configure", "destroyed"}},
      {"complete", "n", true, true, UME_SUCCESS, {"setOpConfig", "validate", "configure"}},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    const uint32_t in = harness.appInput("in", 2);
    const uint32_t out = harness.appOutput("out", 2);
    OpConfigBuilder builder;
    builder.name = c.name;
    builder.type = "AddOne";
    builder.inputs.push_back(idRecord(c.knownTensors ? in : 999));
    builder.outputs.push_back(idRecord(out));
    if (c.withRequired) builder.params.push_back(floatParam("required", 1.0f));
    // The step log is shared across rows, so it is cleared for each row to see only its own steps.
    nodeSteps().clear();
    util::Return<std::shared_ptr<IUmeNode>> result =
        createNode<AddOneAdapterNode>(builder.build(), harness.graphHandle);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(nodeSteps(), c.steps);
    // A node comes back exactly when the status is success.
    EXPECT_EQ(result.value == nullptr, c.status != UME_SUCCESS);
    if (result.value) {
      auto* node = static_cast<AddOneAdapterNode*>(result.value.get());
      ASSERT_NE(node->getAdapter(), nullptr);
      EXPECT_EQ(node->getAdapter()->getGraphHandle(), harness.graphHandle);
      EXPECT_EQ(node->getAdapter()->getName(), c.name);
      EXPECT_EQ(node->getGraphHandle(), harness.graphHandle);
      // A use count of 1 means the returned pointer is the only owner; createNode keeps no other
      // reference to the node.
      EXPECT_EQ(result.value.use_count(), 1);
    }
  }
}

// The clamp is created with no parameters at all, and its XNNPACK operator already exists once
// creation succeeds.
TEST(NodeCreation, XnnPackNodesHaveNoRequiredParameters) {
  GraphHarness harness;
  const uint32_t in = harness.appInput("in", 4);
  const uint32_t out = harness.appOutput("out", 4);
  OpConfigBuilder builder;
  builder.name = "clamp";
  builder.type = "ReluMinMax";
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  util::Return<std::shared_ptr<IUmeNode>> result = createNode<ClampXnnPackNode>(builder.build(), harness.graphHandle);
  ASSERT_EQ(result.status, UME_SUCCESS);
  auto* node = static_cast<ClampXnnPackNode*>(result.value.get());
  EXPECT_EQ(node->checkRequiredParams(), UME_SUCCESS);
  EXPECT_EQ(node->getName(), "clamp");
  EXPECT_EQ(node->getGraphHandle(), harness.graphHandle);
  EXPECT_NE(node->getOperator(), nullptr);
}

// Float16 tensors are refused during createNode itself with NOT_SUPPORTED, not later at prepare.
TEST(NodeCreation, XnnPackSelectorTypeOtherThanFloatOrU8IsNotSupported) {
  GraphHarness harness;
  const uint32_t in = harness.addTensor({"in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_16, {4}});
  const uint32_t out = harness.addTensor({"out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_16, {4}});
  OpConfigBuilder builder;
  builder.name = "clamp";
  builder.type = "ReluMinMax";
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  EXPECT_EQ(createNode<ClampXnnPackNode>(builder.build(), harness.graphHandle).status, UME_BACKEND_ERROR_NOT_SUPPORTED);
}

TEST(NodeCreation, KernelExceptionsBecomeStatuses) {
  GraphHarness harness;
  // The graph gets a native kernel memory manager before the kernel node is created.
  harness.graph->m_kernelMemMgr = std::make_shared<NativeMemoryManager>();
  const uint32_t in = harness.appInput("in", 2);
  const uint32_t out = harness.appOutput("out", 2);
  OpConfigBuilder builder;
  builder.name = "throws";
  builder.type = "AddOne";
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  builder.params.push_back(floatParam("required", 1.0f));
  util::Return<std::shared_ptr<IUmeNode>> node = createNode<ThrowingKernelNode>(builder.build(), harness.graphHandle);
  ASSERT_EQ(node.status, UME_SUCCESS);
  // The kernel's exceptions from prepare and execute come back as INVALID_ARGUMENT, while release
  // still reports success.
  EXPECT_EQ(node.value->prepare(), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(node.value->execute(), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(node.value->release(), UME_SUCCESS);
  EXPECT_EQ(node.value->execute(), UME_GRAPH_ERROR_INVALID_ARGUMENT);  // released nodes do not run
}

// A raw parameter word, the type that says how to read it, and the value expected from each
// reader.
struct ScalarCase {
  Ume_DataType_t type;
  uint64_t word;
  uint32_t asUint32;
  int32_t asInt32;
  bool asBool;
};

// Puts the float32 bit pattern in the low 32 bits with the high bits zero; memcpy copies the bits
// without type punning.
uint64_t floatWord(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Float -1.5 reads as uint32 0 and int32 -1, so negatives clamp at zero unsigned and truncate
// toward zero signed. 3e9 saturates int32 at 2147483647. INT_8 0xFF is -1, which wraps to
// 4294967295 as uint32. INT_64 keeps only 5 of (1 << 32) + 5. A bool is false only when the value
// is zero.
TEST(NodeScalarParams, ReadersConvertByDataType) {
  const ScalarCase cases[] = {
      {UME_DATATYPE_FLOAT_32, floatWord(-1.5f), 0u, -1, true},
      {UME_DATATYPE_FLOAT_32, floatWord(3.9f), 3u, 3, true},
      {UME_DATATYPE_FLOAT_32, floatWord(3e9f), 3000000000u, 2147483647, true},
      {UME_DATATYPE_INT_8, 0xFF, 4294967295u, -1, true},
      {UME_DATATYPE_INT_8, 256, 0u, 0, false},  // only the low byte counts
      {UME_DATATYPE_INT_16, 256, 256u, 256, true},
      {UME_DATATYPE_INT_64, (uint64_t{1} << 32) + 5, 5u, 5, true},
      {UME_DATATYPE_UINT_8, 200, 200u, 200, true},
      {UME_DATATYPE_UFIXED_POINT_8, floatWord(2.0f), 2u, 2, true},  // read as a float32 pattern
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.word);
    EXPECT_EQ(getScalarParam<uint32_t>(c.type, c.word), c.asUint32);
    EXPECT_EQ(getScalarParam<int32_t>(c.type, c.word), c.asInt32);
    EXPECT_EQ(getScalarParam<bool>(c.type, c.word), c.asBool);
  }
  // NaN reads as true for bool but as 0 for uint32. An INT_16 word of 0xFFFF reads as float -1.0.
  EXPECT_TRUE(getScalarParam<bool>(UME_DATATYPE_FLOAT_32, floatWord(std::nanf(""))));
  EXPECT_EQ(getScalarParam<uint32_t>(UME_DATATYPE_FLOAT_32, floatWord(std::nanf(""))), 0u);
  EXPECT_EQ(getScalarParam<float>(UME_DATATYPE_INT_16, 0xFFFF), -1.0f);
}

}  // namespace
}  // namespace ume::cpu::test
