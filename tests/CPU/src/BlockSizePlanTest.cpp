// BlockSizePlan: the plan it keeps per tensor is the one the pairing gives
// when it sorts every live size and block again at each tensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CPU/src/BlockSizePlan.hpp"

namespace ume::cpu::test {
namespace {

// The pairing done the plain way: sort the live sizes up and the blocks
// down, pair them by index, keep the larger of each pair, then the unpaired.
class SortingPlan {
public:
  void addLive(uint64_t size) {
    m_live.push_back(size);
    std::vector<uint64_t> live = m_live;
    std::sort(live.begin(), live.end());
    std::vector<uint64_t> blocks = m_blocks;
    std::sort(blocks.begin(), blocks.end(), std::greater<uint64_t>());
    std::vector<uint64_t> merged;
    size_t k = 0;
    for (; k < live.size() && k < blocks.size(); ++k) merged.push_back(std::max(blocks[k], live[k]));
    for (size_t i = k; i < blocks.size(); ++i) merged.push_back(blocks[i]);
    for (size_t i = k; i < live.size(); ++i) merged.push_back(live[i]);
    m_blocks = std::move(merged);
  }
  void removeLive(uint64_t size) { m_live.erase(std::find(m_live.begin(), m_live.end(), size)); }
  const std::vector<uint64_t>& sizes() const { return m_blocks; }
  size_t liveCount() const { return m_live.size(); }
  uint64_t live(size_t i) const { return m_live[i]; }

private:
  std::vector<uint64_t> m_live;
  std::vector<uint64_t> m_blocks;
};

// A step: a tensor of `size` becomes live, or (size 0) the live tensor at
// `index` modulo the live count ends.
struct Step {
  uint64_t size;
  size_t index;
};

void expectSamePlans(const std::vector<Step>& steps) {
  BlockSizePlan plan;
  SortingPlan reference;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].size != 0) {
      plan.addLive(steps[i].size);
      reference.addLive(steps[i].size);
    } else if (reference.liveCount() > 0) {
      const uint64_t size = reference.live(steps[i].index % reference.liveCount());
      plan.removeLive(size);
      reference.removeLive(size);
    }
    ASSERT_EQ(plan.sizes(), reference.sizes());
    ASSERT_EQ(plan.blockCount(), reference.sizes().size());
  }
}

TEST(BlockSizePlanTest, LabelledSequencesGiveTheSortingPlan) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"chain of equal sizes", {{64, 0}, {64, 0}, {0, 0}, {64, 0}, {0, 0}, {64, 0}}},
      {"small then large live", {{100, 0}, {50, 0}, {0, 0}, {100, 0}, {0, 0}}},
      {"growing sizes", {{10, 0}, {20, 0}, {30, 0}, {0, 0}, {0, 0}, {40, 0}, {50, 0}, {60, 0}}},
      {"shrinking sizes", {{60, 0}, {50, 0}, {40, 0}, {0, 1}, {0, 0}, {30, 0}, {20, 0}, {10, 0}}},
      {"wide branches then a join", {{8, 0}, {8, 0}, {8, 0}, {8, 0}, {32, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"largest ends first", {{5, 0}, {500, 0}, {50, 0}, {0, 1}, {7, 0}, {70, 0}, {700, 0}}},
      {"repeated values around a grown block", {{3, 0}, {3, 0}, {9, 0}, {0, 0}, {9, 0}, {9, 0}, {0, 2}, {3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectSamePlans(c.steps);
  }
}

TEST(BlockSizePlanTest, RandomSequencesGiveTheSortingPlan) {
  std::mt19937 random(20261216);
  for (int sequence = 0; sequence < 150; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    // Few distinct sizes make ties; many make every pairing differ.
    const uint64_t distinct = sequence % 3 == 0 ? 3 : 1000;
    std::vector<Step> steps;
    for (int i = 0; i < 120; ++i) {
      const bool ends = random() % 100 < 45;
      steps.push_back({ends ? 0 : 1 + random() % distinct * 16, static_cast<size_t>(random())});
    }
    expectSamePlans(steps);
  }
}

TEST(BlockSizePlanTest, WideLiveSetsOfFewSizesGiveTheSortingPlan) {
  // Thousands of live tensors sharing two sizes, as wide branches of one
  // shape make them: the pairing walks many copies of each size.
  std::mt19937 random(1612);
  for (int sequence = 0; sequence < 3; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    std::vector<Step> steps;
    for (int i = 0; i < 1500; ++i) {
      const bool ends = random() % 100 < 30;
      steps.push_back({ends ? 0 : 256 * (1 + random() % 2), static_cast<size_t>(random())});
    }
    expectSamePlans(steps);
  }
}

}  // namespace
}  // namespace ume::cpu::test
