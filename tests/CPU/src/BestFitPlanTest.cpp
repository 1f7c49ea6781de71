// BestFitPlan: the pool it plans costs no more than a block per tensor, and
// the free-block list execute hands blocks out with serves every tensor
// from it, in run order, without a block made on demand.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "CPU/src/BestFitPlan.hpp"
#include "CPU/src/FreeBlockList.hpp"

namespace ume::cpu::test {
namespace {

// A step: a tensor of `size` bytes becomes live, or (size 0) the live
// tensor at `index` modulo the live count has its last reader.
struct Step {
  uint64_t size;
  size_t index;
};

struct Lifetimes {
  BestFitPlan plan;
  // Per step: the lifetime begun, or the one ended.
  std::vector<uint32_t> lifetimes;
  std::vector<bool> ends;
  std::vector<uint64_t> sizes;
};

void record(const std::vector<Step>& steps, Lifetimes& out) {
  std::vector<uint32_t> live;
  for (const Step& step : steps) {
    if (step.size != 0) {
      live.push_back(out.plan.begin(step.size));
      out.lifetimes.push_back(live.back());
      out.ends.push_back(false);
      out.sizes.push_back(step.size);
    } else if (!live.empty()) {
      const size_t at = step.index % live.size();
      out.plan.end(live[at]);
      out.lifetimes.push_back(live[at]);
      out.ends.push_back(true);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

// Runs the steps through a free-block list of the pool, as execute does:
// false at the first tensor no free block holds.
::testing::AssertionResult servedWithoutMiss(const std::vector<uint64_t>& pool, const Lifetimes& lifetimes) {
  FreeBlockList free;
  for (size_t slot = 0; slot < pool.size(); ++slot) free.push(pool[slot], static_cast<uint32_t>(slot));
  std::vector<uint32_t> holding(lifetimes.sizes.size(), FreeBlockList::kNone);
  for (size_t i = 0; i < lifetimes.lifetimes.size(); ++i) {
    const uint32_t lifetime = lifetimes.lifetimes[i];
    if (lifetimes.ends[i]) {
      free.push(pool[holding[lifetime]], holding[lifetime]);
      continue;
    }
    holding[lifetime] = free.takeBestFit(lifetimes.sizes[lifetime]);
    if (holding[lifetime] == FreeBlockList::kNone) {
      return ::testing::AssertionFailure()
             << "no free block holds lifetime " << lifetime << " of " << lifetimes.sizes[lifetime] << " bytes";
    }
  }
  return ::testing::AssertionSuccess();
}

uint64_t sum(const std::vector<uint64_t>& sizes) { return std::accumulate(sizes.begin(), sizes.end(), uint64_t{0}); }

TEST(BestFitPlanTest, LabelledLifetimesArePlannedWithinABlockPerTensorAndServed) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* label;
    std::vector<Step> steps;
    // The pool's sizes, largest first.
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"no tensors", {}, {}},
      {"chain of equal sizes", {{64, 0}, {64, 0}, {0, 0}, {64, 0}, {0, 0}, {64, 0}}, {64, 64}},
      // Small tensors stay live while one large one at a time is: one large
      // block, one small block per small tensor.
      {"small ones stay live beside one large",
       {{kMiB, 0}, {64, 0}, {0, 0}, {kMiB, 0}, {64, 0}, {0, 1}, {kMiB, 0}, {64, 0}, {0, 2}, {kMiB, 0}},
       {kMiB, 64, 64, 64}},
      // Execute would hand the small tensor the one large block free, so
      // the pool has a block of its size.
      {"small one after a large one ended", {{100, 0}, {0, 0}, {10, 0}, {100, 0}}, {100, 10}},
      {"split into parts then joined",
       {{2048, 0}, {64, 0}, {512, 0}, {256, 0}, {0, 0}, {1024, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {4096, 0}},
       {4096, 2048, 512, 256, 64}},
      {"tensors no node reads stay live",
       {{300, 0}, {30, 0}, {300, 0}, {30, 0}, {0, 1}, {300, 0}},
       {300, 300, 300, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Lifetimes lifetimes;
    record(c.steps, lifetimes);
    const std::vector<uint64_t> pool = lifetimes.plan.blockSizes();
    EXPECT_EQ(pool, c.expected);
    EXPECT_LE(sum(pool), lifetimes.plan.perTensorBytes());
    EXPECT_TRUE(servedWithoutMiss(pool, lifetimes));
  }
}

TEST(BestFitPlanTest, RandomLifetimesArePlannedWithinABlockPerTensorAndServed) {
  std::mt19937 random(20261217);
  for (int sequence = 0; sequence < 200; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    // Few distinct sizes make ties; many spread over powers of two make a
    // small tensor take a large block whenever it is the one free.
    const bool fewSizes = sequence % 3 == 0;
    std::vector<Step> steps;
    for (int i = 0; i < 300; ++i) {
      const bool ends = random() % 100 < 45;
      const uint64_t size = fewSizes ? 16 * (1 + random() % 3) : (uint64_t{16} << (random() % 16)) + random() % 64;
      steps.push_back({ends ? 0 : size, static_cast<size_t>(random())});
    }
    Lifetimes lifetimes;
    record(steps, lifetimes);
    const std::vector<uint64_t> pool = lifetimes.plan.blockSizes();
    EXPECT_LE(sum(pool), lifetimes.plan.perTensorBytes());
    EXPECT_TRUE(servedWithoutMiss(pool, lifetimes));
  }
}

TEST(BestFitPlanTest, ClearForgetsTheLifetimes) {
  BestFitPlan plan;
  plan.end(plan.begin(128));
  EXPECT_EQ(plan.perTensorBytes(), 128u);
  plan.clear();
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(plan.perTensorBytes(), 0u);
  EXPECT_TRUE(plan.blockSizes().empty());
}

}  // namespace
}  // namespace ume::cpu::test
