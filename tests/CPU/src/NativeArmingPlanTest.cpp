// NativeArmingPlan: each NATIVE tensor is armed just before the first node
// that names it; one that no node names, at the start.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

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

// Against a plain search for the first node naming each tensor: a graph of
// branches joined by one node, and tensors named again and again later.
TEST(NativeArmingPlanTest, ArmsAsThePlainSearchForTheFirstNamingNode) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 2);
  std::vector<uint32_t> branches;
  for (int i = 0; i < 6; ++i) {
    branches.push_back(h.nativeFloat("b" + std::to_string(i), 2));
    ASSERT_EQ(h.addNode("branch" + std::to_string(i), kCopyType, {in}, {branches.back()}), UME_SUCCESS);
  }
  const uint32_t joined = h.nativeFloat("joined", 2);
  ASSERT_EQ(h.addNode("join", kCopyType, branches, {joined}), UME_SUCCESS);
  const uint32_t out = h.appOutput("out", 2);
  ASSERT_EQ(h.addNode("last", kCopyType, {joined, branches[2], branches[0]}, {out}), UME_SUCCESS);
  const uint32_t unnamed = h.nativeFloat("unnamed", 2);
  std::unordered_map<uint32_t, uint32_t> consumers = h.graph->nativeConsumers();
  consumers[unnamed] = 4;

  const std::vector<std::shared_ptr<IUmeNode>>& nodes = h.graph->m_nodes;
  // The reference: each tensor's first naming node, or the start (nodes.size()).
  std::map<uint32_t, size_t> firstUse;
  for (const auto& [id, count] : consumers) firstUse[id] = nodes.size();
  for (size_t position = nodes.size(); position-- > 0;) {
    const NodeOpConfig& config = *nodes[position]->getOpConfig();
    for (uint32_t i = 0; i < config.numOfInputs + config.numOfOutputs; ++i) {
      const Ume_Tensor_t& record =
          i < config.numOfInputs ? config.inputTensors[i] : config.outputTensors[i - config.numOfInputs];
      if (consumers.count(record.v1.id) != 0) firstUse[record.v1.id] = position;
    }
  }

  NativeArmingPlan plan;
  plan.plan(nodes, consumers, [&h](uint32_t id) { return h.graph->findTensor(id); });
  ASSERT_TRUE(plan.covers(nodes.size()));
  for (const auto& [id, count] : consumers) h.graph->getTensor(id)->setConsumerCount(-1);
  // Which tensors each step arms: those whose count it set.
  auto armedBy = [&](const std::function<void()>& step) {
    step();
    std::set<uint32_t> armed;
    for (const auto& [id, count] : consumers) {
      if (h.graph->getTensor(id)->getConsumerCount() == static_cast<int32_t>(count)) armed.insert(id);
      h.graph->getTensor(id)->setConsumerCount(-1);
    }
    return armed;
  };
  auto expectedAt = [&](size_t position) {
    std::set<uint32_t> ids;
    for (const auto& [id, first] : firstUse) {
      if (first == position) ids.insert(id);
    }
    return ids;
  };
  EXPECT_EQ(armedBy([&] { plan.armAtStart(); }), expectedAt(nodes.size()));
  for (size_t position = 0; position < nodes.size(); ++position) {
    SCOPED_TRACE(position);
    EXPECT_EQ(armedBy([&] { plan.armBefore(position); }), expectedAt(position));
  }
}

}  // namespace
}  // namespace ume::cpu::test
