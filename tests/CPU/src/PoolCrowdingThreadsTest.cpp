// The pools of the graphs executing at once against the processors: a run
// that would crowd them keeps its XNNPACK operators on its calling thread,
// with the same bytes as on the pool.
#include <gtest/gtest.h>
#include <pthreadpool.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/PoolCrowding.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

// ---- counting ---------------------------------------------------------------

struct CrowdCase {
  const char* label;
  size_t processors;
  std::vector<size_t> pools;  // threads of each execute counted, each on a thread of its own
  bool crowded;
};
void PrintTo(const CrowdCase& c, std::ostream* os) { *os << c.label; }

class PoolCrowdingTest : public ::testing::TestWithParam<CrowdCase> {};

// Each claim is held by a thread of its own (claims nested on one thread
// count once), until the reading is taken.
TEST_P(PoolCrowdingTest, CrowdedWhenThePoolsOutnumberTheProcessors) {
  const CrowdCase& c = GetParam();
  PoolCrowding crowding;
  std::promise<void> readingTaken;
  std::shared_future<void> taken = readingTaken.get_future().share();
  std::vector<std::future<void>> claimed;
  std::vector<std::thread> holders;
  for (size_t threads : c.pools) {
    auto held = std::make_shared<std::promise<void>>();
    claimed.push_back(held->get_future());
    holders.emplace_back([&crowding, threads, held, taken] {
      const PoolCrowding::Claim claim(crowding, threads);
      held->set_value();
      taken.wait();
    });
  }
  for (auto& f : claimed) f.wait();
  EXPECT_EQ(crowding.crowded(c.processors), c.crowded);
  readingTaken.set_value();
  for (auto& t : holders) t.join();
  EXPECT_FALSE(crowding.crowded(c.processors)) << "every claim is gone";
}

const CrowdCase kCrowdCases[] = {
    {"NothingCounted", 4, {}, false},
    {"OnePoolOfFourOnFour", 4, {4}, false},
    {"TwoPoolsOfFourOnEight", 8, {4, 4}, false},
    {"ThreePoolsOfFourOnEight", 8, {4, 4, 4}, true},
    {"TwoPoolsOfTwoOnTwo", 2, {2, 2}, true},
    {"TwoCallersAloneOnTwo", 2, {1, 1}, false},
    {"UnknownProcessorsNeverCrowd", 0, {4, 4, 4}, false},
};

INSTANTIATE_TEST_SUITE_P(Claims, PoolCrowdingTest, ::testing::ValuesIn(kCrowdCases),
                         [](const ::testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.label); });

TEST(PoolCrowdingNesting, ARunNestedOnTheSameThreadCountsNothingMore) {
  PoolCrowding crowding;
  const PoolCrowding::Claim outer(crowding, 4);
  {
    const PoolCrowding::Claim nested(crowding, 4);
    EXPECT_FALSE(crowding.crowded(4));
    EXPECT_FALSE(crowding.othersCounted(4));
  }
  EXPECT_FALSE(crowding.crowded(4));
}

TEST(PoolCrowdingNesting, OthersCountedSeesOnlyOtherThreadsClaims) {
  PoolCrowding crowding;
  const PoolCrowding::Claim own(crowding, 4);
  EXPECT_FALSE(crowding.othersCounted(4));
  std::promise<void> held, done;
  std::thread other([&] {
    const PoolCrowding::Claim claim(crowding, 4);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_TRUE(crowding.othersCounted(4));
  done.set_value();
  other.join();
  EXPECT_FALSE(crowding.othersCounted(4));
}

// ---- graphs -----------------------------------------------------------------

// A graph of one XNNPACK clamp over enough rows for the pool to share out.
struct ClampGraph {
  static constexpr uint32_t kRows = 256;
  static constexpr uint32_t kChannels = 64;
  static constexpr uint32_t kElements = kRows * kChannels;

  GraphHarness harness;
  ClampXnnPackNode* clamp = nullptr;
  uint32_t in = 0, out = 0;

  bool build() {
    in = harness.addTensor({"in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {kRows, kChannels}});
    out = harness.addTensor({"out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, {kRows, kChannels}});
    OpConfigBuilder builder;
    builder.name = "clamp";
    builder.type = "ReluMinMax";
    builder.inputs.push_back(idRecord(in));
    builder.outputs.push_back(idRecord(out));
    builder.params = {floatParam("min_value", -1.0f), floatParam("max_value", 2.0f)};
    Ume_ErrorHandle_t status = 0;
    clamp = static_cast<ClampXnnPackNode*>(joinNode<ClampXnnPackNode>(harness, builder, 0, &status).get());
    return clamp != nullptr && status == UME_SUCCESS && harness.finalize() == UME_SUCCESS;
  }

  static std::vector<float> input(int seed) {
    std::vector<float> values(kElements);
    for (uint32_t i = 0; i < kElements; ++i)
      values[i] = static_cast<float>(static_cast<int>((i * 7 + seed) % 97) - 48) / 16.0f;
    return values;
  }

  static std::vector<float> reference(const std::vector<float>& input) {
    std::vector<float> values(input.size());
    for (size_t i = 0; i < input.size(); ++i) values[i] = std::min(std::max(input[i], -1.0f), 2.0f);
    return values;
  }

  Ume_ErrorHandle_t execute(std::vector<float>& input, std::vector<float>& output) {
    return harness.execute({idRecord(in, input.data(), kElements * 4)}, {idRecord(out, output.data(), kElements * 4)});
  }
};

TEST(PoolCrowdingGraph, ACrowdedRunKeepsItsOperatorsOnTheCallingThread) {
  ClampGraph g;
  ASSERT_TRUE(g.build());
  // The rule of a process that bound the system pool.
  g.harness.graph->m_systemPool = true;
  const size_t poolThreads = pthreadpool_get_threads_count(g.harness.graph->m_threadPool.get());
  if (poolThreads < 2) GTEST_SKIP() << "the process may run on one processor: the pool has no workers";
  std::vector<float> input = ClampGraph::input(3);
  const std::vector<float> expected = ClampGraph::reference(input);

  std::vector<float> pooled(ClampGraph::kElements, -99.0f);
  ASSERT_EQ(g.execute(input, pooled), UME_SUCCESS);
  EXPECT_EQ(g.clamp->lastPool(), g.harness.graph->m_threadPool.get());
  EXPECT_EQ(pooled, expected);

  // Another thread's execute wants more threads than the processors hold.
  std::promise<void> held, done;
  std::thread other([&] {
    const PoolCrowding::Claim claim(PoolCrowding::process(), 1024);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  std::vector<float> crowded(ClampGraph::kElements, -99.0f);
  const Ume_ErrorHandle_t status = g.execute(input, crowded);
  const pthreadpool_t crowdedPool = g.clamp->lastPool();
  done.set_value();
  other.join();
  ASSERT_EQ(status, UME_SUCCESS);
  EXPECT_EQ(crowdedPool, nullptr);
  EXPECT_EQ(crowded, expected);

  // Back on the pool once the crowd is gone.
  std::vector<float> again(ClampGraph::kElements, -99.0f);
  ASSERT_EQ(g.execute(input, again), UME_SUCCESS);
  EXPECT_EQ(g.clamp->lastPool(), g.harness.graph->m_threadPool.get());
  EXPECT_EQ(again, expected);
}

// More graphs than the processors hold pools for, each executed from a
// thread of its own: every run computes its own input's answer, on the pool
// or off it.
TEST(PoolCrowdingGraph, GraphsExecutedAtOnceEachComputeTheirOwnAnswer) {
  const size_t graphs = std::max<size_t>(3, std::thread::hardware_concurrency() / 2 + 1);
  std::vector<std::unique_ptr<ClampGraph>> all;
  for (size_t i = 0; i < graphs; ++i) {
    all.push_back(std::make_unique<ClampGraph>());
    ASSERT_TRUE(all.back()->build());
  }
  constexpr int kRuns = 20;
  std::vector<int> mismatches(graphs, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < graphs; ++t) {
    threads.emplace_back([&, t] {
      for (int run = 0; run < kRuns; ++run) {
        std::vector<float> input = ClampGraph::input(static_cast<int>(t * kRuns + run));
        std::vector<float> output(ClampGraph::kElements, -99.0f);
        if (all[t]->execute(input, output) != UME_SUCCESS || output != ClampGraph::reference(input)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(graphs, 0));
}

}  // namespace
}  // namespace ume::cpu::test
