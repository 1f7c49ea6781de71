// Node ids given by a graph's node factory.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeFactory.hpp"
#include "CPU/src/OpTypeRegistry.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

// Each node that getNode returns takes the next id, counting from 0. The refused configure and the
// unknown type return no node and spend no id, so the three copies get 0, 1 and 2, and the next id
// is 3.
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
