// RunPrefetchPlan: used only for a graph whose run state outgrows the
// cache; fetching ahead from any node stays within the plan.
#include <gtest/gtest.h>

#include <limits>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/RunPrefetchPlan.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

TEST(RunPrefetchPlanTest, ActiveOnlyWhenTheRunStateOutgrowsTheCache) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 2);
  const uint32_t n1 = h.nativeFloat("n1", 2);
  const uint32_t out = h.appOutput("out", 2);
  ASSERT_EQ(h.addNode("a", kCopyType, {in}, {n1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("b", kCopyType, {n1}, {out}), UME_SUCCESS);
  const auto lookup = [&h](uint32_t id) { return h.graph->findTensor(id); };
  struct Case {
    const char* label;
    size_t cacheBytes;
    bool active;
  };
  const Case cases[] = {{"no cache", 0, true},
                        {"cache larger than any graph", std::numeric_limits<size_t>::max(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunPrefetchPlan plan;
    plan.plan(h.graph->m_nodes, lookup, c.cacheBytes);
    EXPECT_EQ(plan.active(), c.active);
    // Ahead of every node, the last ones included: nothing past the plan.
    plan.fetchFirst();
    for (size_t position = 0; position < h.graph->m_nodes.size(); ++position) plan.fetchAhead(position);
    plan.clear();
    EXPECT_FALSE(plan.active());
  }
}

}  // namespace
}  // namespace ume::cpu::test
