// NativeArmingPlan: each NATIVE tensor is armed just before the first node
// that names it; one that no node names, at the start.
#include <gtest/gtest.h>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NativeArmingPlan.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

TEST(NativeArmingPlanTest, ArmsEachTensorBeforeItsFirstNode) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 2);
  const uint32_t n1 = h.nativeFloat("n1", 2);
  const uint32_t n2 = h.nativeFloat("n2", 2);
  const uint32_t unnamed = h.nativeFloat("unnamed", 2);
  const uint32_t out = h.appOutput("out", 2);
  ASSERT_EQ(h.addNode("a", kCopyType, {in}, {n1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("b", kCopyType, {n1}, {n2}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("c", kCopyType, {n2}, {out}), UME_SUCCESS);

  NativeArmingPlan plan;
  plan.plan(h.graph->m_nodes, {{n1, 1}, {n2, 3}, {unnamed, 2}}, [&h](uint32_t id) { return h.graph->findTensor(id); });
  EXPECT_TRUE(plan.covers(3));
  EXPECT_FALSE(plan.covers(4));
  for (uint32_t id : {n1, n2, unnamed}) h.graph->getTensor(id)->setConsumerCount(-1);
  auto counts = [&h, n1, n2, unnamed] {
    return std::vector<int32_t>{h.graph->getTensor(n1)->getConsumerCount(), h.graph->getTensor(n2)->getConsumerCount(),
                                h.graph->getTensor(unnamed)->getConsumerCount()};
  };
  plan.armAtStart();
  EXPECT_EQ(counts(), (std::vector<int32_t>{-1, -1, 2}));
  plan.armBefore(0);  // a writes n1
  EXPECT_EQ(counts(), (std::vector<int32_t>{1, -1, 2}));
  plan.armBefore(1);  // b reads n1 (armed already) and writes n2
  EXPECT_EQ(counts(), (std::vector<int32_t>{1, 3, 2}));
  h.graph->getTensor(n1)->setConsumerCount(-1);
  plan.armBefore(2);  // c names n2 only, armed before b
  EXPECT_EQ(counts(), (std::vector<int32_t>{-1, 3, 2}));

  plan.clear();
  EXPECT_FALSE(plan.covers(3));
}

}  // namespace
}  // namespace ume::cpu::test
