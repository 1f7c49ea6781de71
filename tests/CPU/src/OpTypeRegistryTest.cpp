// The op-type registry, the node lookup behind the node factory, and node
// ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/NodeFactory.hpp"
#include "CPU/src/NodeLookup.hpp"
#include "CPU/src/OpTypeRegistry.hpp"
#include "CPU/src/doubles/CoreHarness.hpp"
#include "CPU/src/doubles/NodeLayerDoubles.hpp"
#include "CPU/src/doubles/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

NodeResult answer7(Ume_OpConfig_t, Ume_GraphHandle_t) { return {7}; }
NodeResult answer8(Ume_OpConfig_t, Ume_GraphHandle_t) { return {8}; }

TEST(OpTypeRegistry, BuiltinRegistrationListsEveryOpTypeOnce) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  EXPECT_EQ(registry.size(), 134u);
  std::set<std::string> folded;
  for (const auto& entry : registry) {
    std::string lower = entry.first;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    folded.insert(lower);
  }
  EXPECT_EQ(folded.size(), 134u);  // distinct also without case
  for (const char* name : {"RoiAlign", "Conv2d", "Relu6", "ElementWiseMultiply", "ElementWiseSoftplus", "Transpose",
                           "ElementWiseAdd", "HeatMapMaxKeyPoint", "UnPack"}) {
    EXPECT_EQ(getOpFactory(registry, name).status, UME_SUCCESS) << name;
  }
  // Registering again changes nothing.
  registerBuiltinOps(registry);
  EXPECT_EQ(registry.size(), 134u);
}

TEST(OpTypeRegistry, NamesMatchByteForByte) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  for (const char* miss : {"conv2d", "RELU", "", "Conv2d ", " Conv2d"}) {
    const util::Return<OpFactory> found = getOpFactory(registry, miss);
    EXPECT_EQ(found.status, UME_COMMON_ERROR_NOT_SUPPORTED) << '"' << miss << '"';
    EXPECT_FALSE(found.value);
  }
}

TEST(OpTypeRegistry, FirstRegistrationWins) {
  OpRegistry registry;
  EXPECT_TRUE(registerOp(registry, "Twice", answer7));
  EXPECT_FALSE(registerOp(registry, "Twice", answer8));
  const util::Return<OpFactory> found = getOpFactory(registry, "Twice");
  ASSERT_EQ(found.status, UME_SUCCESS);
  EXPECT_EQ(found.value(Ume_OpConfig_t{}, 0).status, 7u);
}

TEST(OpTypeRegistry, ClassesNotBuiltYetAnswerNotSupported) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  GraphHarness harness;
  const uint32_t in = harness.nativeFloat("in", 4);
  OpConfigBuilder builder;
  builder.name = "n";
  builder.inputs.push_back(idRecord(in));
  for (const char* name : {"RoiAlign", "ElementWiseMultiply", "Relu6", "Relu", "Conv2d"}) {
    builder.type = name;
    EXPECT_EQ(getOpFactory(registry, name).value(builder.build(), harness.graphHandle).status,
              UME_COMMON_ERROR_NOT_SUPPORTED)
        << name;
  }
}

// ---- node lookup -------------------------------------------------------

struct LookupCase {
  const char* label;
  std::string package;
  std::string type;
  bool validGraph;
  Ume_ErrorHandle_t status;
};

TEST(NodeLookup, RoutesByPackageAndType) {
  // A test type in the library's registry, built by the adapter double.
  registerOp(getOpRegistry(), "NodeLookupTestAddOne", createNode<AddOneAdapterNode>);
  const LookupCase cases[] = {
      {"registered built-in type", "oru.nexo", "NodeLookupTestAddOne", true, UME_SUCCESS},
      {"unknown built-in type", "oru.nexo", "NoSuchType", true, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"package differing in case", "Oru.nexo", "NodeLookupTestAddOne", true, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND},
      {"package with trailing blank", "oru.nexo ", "NodeLookupTestAddOne", true,
       UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND},
      {"unregistered graph", "oru.nexo", "NodeLookupTestAddOne", false, UME_GRAPH_ERROR_INVALID_HANDLE},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness(5);
    const uint32_t in = harness.appInput("in", 2);
    const uint32_t out = harness.appOutput("out", 2);
    OpConfigBuilder builder;
    builder.name = "node";
    builder.package = c.package;
    builder.type = c.type;
    builder.inputs.push_back(idRecord(in));
    builder.outputs.push_back(idRecord(out));
    builder.params.push_back(floatParam("required", 1.0f));
    harness.log.clear();
    const NodeResult result = lookupAndCreateNode(builder.build(), c.validGraph ? harness.graphHandle : 0xBAD);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.value != nullptr, c.status == UME_SUCCESS);
    if (c.validGraph) {
      EXPECT_TRUE(harness.log.contains("ume::cpu::NodeFactory::getNode OpPackage-Name : " + c.package +
                                       " Node-Type : " + c.type));
    }
  }
}

TEST(NodeLookup, AllocationFailuresBecomeStatuses) {
  registerOp(getOpRegistry(), "NodeLookupTestBadAlloc",
             [](Ume_OpConfig_t, Ume_GraphHandle_t) -> NodeResult { throw std::bad_alloc(); });
  registerOp(getOpRegistry(), "NodeLookupTestThrows",
             [](Ume_OpConfig_t, Ume_GraphHandle_t) -> NodeResult { throw std::runtime_error("factory"); });
  GraphHarness harness;
  OpConfigBuilder builder;
  builder.name = "node";
  builder.type = "NodeLookupTestBadAlloc";
  EXPECT_EQ(lookupAndCreateNode(builder.build(), harness.graphHandle).status, UME_COMMON_ERROR_MEM_ALLOC);
  builder.type = "NodeLookupTestThrows";
  EXPECT_EQ(lookupAndCreateNode(builder.build(), harness.graphHandle).status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(NodeLookup, DebugLineOnlyAtDebugLevel) {
  GraphHarness harness(4);
  const uint32_t in = harness.appInput("in", 2);
  OpConfigBuilder builder;
  builder.name = "node";
  builder.type = "NoSuchType";
  builder.inputs.push_back(idRecord(in));
  harness.log.clear();
  EXPECT_EQ(lookupAndCreateNode(builder.build(), harness.graphHandle).status, UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(harness.log.contains("NodeFactory::getNode"));
}

// ---- node ids ------------------------------------------------------------

TEST(NodeFactoryIds, DenseAndUsedOnlyOnSuccess) {
  GraphHarness harness;
  const uint32_t in = harness.appInput("in", 2);
  const uint32_t out = harness.appOutput("out", 2);
  NodeFactory factory;
  const std::vector<std::pair<const char*, bool>> steps = {
      {kCopyType, true}, {kRefuseConfigureType, false}, {"NoSuchType", false}, {kCopyType, true}, {kCopyType, true}};
  uint64_t expectedId = 0;
  for (const auto& [type, succeeds] : steps) {
    OpConfigBuilder builder;
    builder.name = "n";
    builder.type = type;
    builder.inputs.push_back(idRecord(in));
    builder.outputs.push_back(idRecord(out));
    const NodeResult result = factory.getNode(builder.build(), harness.graphHandle);
    EXPECT_EQ(result.status == UME_SUCCESS, succeeds) << type;
    if (result.value) {
      EXPECT_EQ(result.value->getId(), expectedId++);
    }
  }
  EXPECT_EQ(factory.peekNextNodeId(), 3u);
}

}  // namespace
}  // namespace ume::cpu::test
