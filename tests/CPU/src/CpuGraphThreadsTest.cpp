// Several threads executing one graph: each execute binds and runs under
// the graph's mutex, so every thread reads back its own result.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/PoolCrowding.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

TEST(GraphThreadsTest, ConcurrentExecutesKeepTheirOwnBuffers) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 64);
  const uint32_t n1 = h.nativeFloat("n1", 64);
  const uint32_t n2 = h.nativeFloat("n2", 64);
  const uint32_t out = h.appOutput("out", 64);
  ASSERT_EQ(h.addNode("copy", kCopyType, {in}, {n1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("add", kAddOneType, {n1}, {n2}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("out", kCopyType, {n2}, {out}), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);

  constexpr int kThreads = 4;
  constexpr int kRuns = 50;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads' buffers carry the input slack and are read in place,
      // odd threads' are copied: the two bindings alternate on one tensor.
      const uint32_t slackFloats = t % 2 == 0 ? 4 : 0;
      std::vector<float> input(64 + slackFloats, static_cast<float>(t * 10));
      std::vector<float> output(64);
      for (int run = 0; run < kRuns; ++run) {
        std::vector<Ume_Tensor_t> ins = {idRecord(in, input.data(), static_cast<uint32_t>(input.size() * 4))};
        std::vector<Ume_Tensor_t> outs = {idRecord(out, output.data(), 256)};
        if (h.execute(ins, outs) != UME_SUCCESS) ++mismatches[t];
        for (float v : output) {
          if (v != static_cast<float>(t * 10 + 1)) {
            ++mismatches[t];
            break;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// The own pool waits for no worker the scheduler has not run: however many
// pool threads other graphs' runs count, a graph's XNNPACK nodes stay on
// its pool.
TEST(GraphThreadsTest, OnTheOwnPoolOtherRunsCountedLeaveTheNodesOnThePool) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 16);
  const uint32_t out = h.appOutput("out", 16);
  ASSERT_EQ(h.addNode("pool", kPoolCopyType, {in}, {out}), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  auto node = std::dynamic_pointer_cast<PoolCopyNode>(h.graph->m_nodes.at(0));
  ASSERT_NE(node, nullptr);

  // Another thread's run claims more pool threads than any machine has.
  std::promise<void> claimed, done;
  std::thread other([&] {
    const PoolCrowding::Claim claim(PoolCrowding::process(), 1 << 20);
    claimed.set_value();
    done.get_future().wait();
  });
  claimed.get_future().wait();
  std::vector<float> input(16, 1.0f), output(16);
  std::vector<Ume_Tensor_t> ins = {idRecord(in, input.data(), 64)};
  std::vector<Ume_Tensor_t> outs = {idRecord(out, output.data(), 64)};
  const Ume_ErrorHandle_t status = h.execute(ins, outs);
  done.set_value();
  other.join();
  ASSERT_EQ(status, UME_SUCCESS);
  EXPECT_EQ(node->onPoolCount(), 1);
  EXPECT_EQ(output, input);
}

}  // namespace
}  // namespace ume::cpu::test
