// RunProgram: a run with fixed blocks calls the plain nodes directly and
// arms the others' tensors with the same blocks; it gives the bytes of the
// nodes' own run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"
#include "api/UmeLog.h"
#include "common/Logger.hpp"

namespace ume::cpu::test {
namespace {

// Below the debug and verbose levels: lines a run logs per node or tensor
// would turn the program off.
constexpr uint32_t kInfoLevel = UME_LOG_LEVEL_INFO;
constexpr uint32_t kElements = 4;

int executes(const GraphHarness& h, const std::string& name) {
  for (const auto& node : h.graph->m_nodes) {
    if (node->getName() == name) return static_cast<const TestNodeBase&>(*node).executeCount();
  }
  return -1;
}

struct Outputs {
  Ume_ErrorHandle_t status;
  std::vector<float> first, second;
};

Outputs runTwoOutputs(GraphHarness& h, uint32_t in, uint32_t out1, uint32_t out2, std::vector<float> input) {
  Outputs o{0, std::vector<float>(kElements, -1.0f), std::vector<float>(kElements, -1.0f)};
  const std::vector<Ume_Tensor_t> inputs = {
      idRecord(in, input.data(), static_cast<uint32_t>(input.size() * sizeof(float)))};
  const std::vector<Ume_Tensor_t> outputs = {idRecord(out1, o.first.data(), kElements * sizeof(float)),
                                             idRecord(out2, o.second.data(), kElements * sizeof(float))};
  o.status = h.execute(inputs, outputs);
  return o;
}

// Plain and node steps read each other's tensors, and n1 stays live across
// three nodes: a block it shared with a later tensor would change out1.
TEST(RunProgramTest, PlainStepsAndNodeStepsShareFixedBlocks) {
  GraphHarness h(kInfoLevel);
  const uint32_t in = h.appInput("in", kElements);
  const uint32_t n1 = h.nativeFloat("n1", kElements);
  const uint32_t n2 = h.nativeFloat("n2", kElements);
  const uint32_t n3 = h.nativeFloat("n3", kElements);
  const uint32_t n4 = h.nativeFloat("n4", kElements);
  const uint32_t out1 = h.appOutput("out1", kElements);
  const uint32_t out2 = h.appOutput("out2", kElements);
  ASSERT_EQ(h.addNode("p1", kPlainCopyType, {in}, {n1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("a1", kAddOneType, {in}, {n2}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("p2", kPlainCopyType, {n2}, {n3}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("a2", kAddOneType, {n3}, {n4}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("p3", kPlainCopyType, {n1}, {out1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("c1", kCopyType, {n4}, {out2}), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  EXPECT_TRUE(h.graph->hasRunProgram());

  for (float base : {1.0f, 10.0f, -3.0f}) {
    SCOPED_TRACE(base);
    const std::vector<float> x = {base, base + 0.5f, base - 2.0f, 2.0f * base};
    const Outputs o = runTwoOutputs(h, in, out1, out2, x);
    ASSERT_EQ(o.status, UME_SUCCESS);
    EXPECT_EQ(o.first, x);
    std::vector<float> plusTwo;
    for (float v : x) plusTwo.push_back(v + 2.0f);
    EXPECT_EQ(o.second, plusTwo);
  }
  // The plain nodes ran as plain calls, the others through their execute.
  EXPECT_EQ(executes(h, "p1"), 0);
  EXPECT_EQ(executes(h, "p3"), 0);
  EXPECT_EQ(executes(h, "a2"), 3);

  // With debug lines admitted the nodes run their own execute, and the
  // runs go back and forth between the two ways with the same bytes.
  const std::shared_ptr<log::Logger> logger = log::lookupLogger(h.log.handle());
  ASSERT_TRUE(logger);
  {
    logger->setMaxLevel(UME_LOG_LEVEL_DEBUG);
    const std::vector<float> x = {4.0f, 5.0f, 6.0f, 7.0f};
    const Outputs o = runTwoOutputs(h, in, out1, out2, x);
    ASSERT_EQ(o.status, UME_SUCCESS);
    EXPECT_EQ(o.first, x);
    EXPECT_EQ(o.second, (std::vector<float>{6.0f, 7.0f, 8.0f, 9.0f}));
    EXPECT_EQ(executes(h, "p1"), 1);
    EXPECT_TRUE(h.log.contains("Acquiring memory for tensor"));
    logger->setMaxLevel(kInfoLevel);
  }
  const std::vector<float> x = {-1.0f, -2.0f, -3.0f, -4.0f};
  const Outputs o = runTwoOutputs(h, in, out1, out2, x);
  ASSERT_EQ(o.status, UME_SUCCESS);
  EXPECT_EQ(o.first, x);
  EXPECT_EQ(o.second, (std::vector<float>{1.0f, 0.0f, -1.0f, -2.0f}));
  EXPECT_EQ(executes(h, "p1"), 1);
}

}  // namespace
}  // namespace ume::cpu::test
