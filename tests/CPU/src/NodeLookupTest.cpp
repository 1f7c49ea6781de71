// The node lookup behind the node factory: built-in registry or op package.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/NodeLookup.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// One row of the routing table: the package and type names put into the op config, whether the
// harness's real graph handle is passed, and the status expected back. A success status is also
// the only case in which a node must come back.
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
  // Package names match exactly. A different letter case or a trailing blank gives
  // package-not-found and never falls back to the built-in registry. A known package with an
  // unknown type gives not-supported instead.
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
    // A fresh harness for each case, so no tensors or log lines carry over from one case to the
    // next.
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
    // The log is cleared after the tensors are set up, so the check below only sees lines written
    // by the lookup itself.
    harness.log.clear();
    // A handle value the harness never registered makes the lookup fail with invalid-handle before
    // any node is made.
    const NodeResult result = lookupAndCreateNode(builder.build(), c.validGraph ? harness.graphHandle : 0xBAD);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.value != nullptr, c.status == UME_SUCCESS);
    // The getNode line, with the package and type exactly as given, is only asserted when the real
    // graph handle was passed.
    if (c.validGraph) {
      EXPECT_TRUE(harness.log.contains("ume::cpu::NodeFactory::getNode OpPackage-Name : " + c.package +
                                       " Node-Type : " + c.type));
    }
  }
}

// The registered factories throw instead of returning. The lookup turns std::bad_alloc into a
// memory-allocation status and any other exception into invalid-argument, so neither escapes to
// the caller.
TEST(NodeLookup, AllocationFailuresBecomeStatuses) {
  registerOp(getOpRegistry(), "NodeLookupTestBadAlloc",
             [](Ume_OpConfig_t, Ume_GraphHandle_t) -> NodeResult { throw std::bad_alloc(); });
  registerOp(getOpRegistry(), "NodeLookupTestThrows",
             [](Ume_OpConfig_t, Ume_GraphHandle_t) -> NodeResult { throw std::runtime_error("factory"); });
  GraphHarness harness;
  OpConfigBuilder builder;
  builder.name = "node";
  // The package is left at the builder's default. The status below shows that this default routes
  // to the built-in registry, because the throwing factory was reached.
  builder.type = "NodeLookupTestBadAlloc";
  EXPECT_EQ(lookupAndCreateNode(builder.build(), harness.graphHandle).status, UME_COMMON_ERROR_MEM_ALLOC);
  builder.type = "NodeLookupTestThrows";
  EXPECT_EQ(lookupAndCreateNode(builder.build(), harness.graphHandle).status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(NodeLookup, DebugLineOnlyAtDebugLevel) {
  // Built with 4, where the routing test uses 5. The lookup still fails as not-supported, but no
  // getNode line may be written.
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

}  // namespace
}  // namespace ume::cpu::test
