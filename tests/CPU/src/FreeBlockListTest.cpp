// FreeBlockList: a request takes the smallest free block that holds it,
// over any sequence of blocks listed and taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "CPU/src/FreeBlockList.hpp"

namespace ume::cpu::test {
namespace {

TEST(FreeBlockListTest, TakesTheSmallestBlockThatHoldsTheRequest) {
  FreeBlockList list;
  // Slots 0..4 of sizes 100, 64, 64, 32, 300.
  const uint64_t sizes[] = {100, 64, 64, 32, 300};
  for (uint32_t slot = 0; slot < 5; ++slot) list.push(sizes[slot], slot);
  struct Step {
    uint64_t request;
    uint64_t grantedSize;  // 0: none holds it
  };
  const Step steps[] = {{64, 64}, {50, 64}, {50, 100}, {301, 0}, {0, 32}, {1, 300}, {1, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.request);
    const uint32_t slot = list.takeBestFit(s.request);
    if (s.grantedSize == 0) {
      EXPECT_EQ(slot, FreeBlockList::kNone);
    } else {
      ASSERT_NE(slot, FreeBlockList::kNone);
      EXPECT_EQ(sizes[slot], s.grantedSize);
    }
  }
  EXPECT_TRUE(list.empty());
}

// Against a plain ordered multimap, over random pushes and takes of sizes
// spread over more buckets than one word of the non-empty bits holds.
TEST(FreeBlockListTest, AgreesWithAnOrderedListOverRandomUse) {
  for (const uint32_t seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint64_t> size(0, 200);
    FreeBlockList list;
    std::multimap<uint64_t, uint32_t> reference;
    std::map<uint32_t, uint64_t> sizeOf;
    uint32_t nextSlot = 0;
    for (int step = 0; step < 5000; ++step) {
      if (random() % 3 != 0) {
        const uint64_t s = size(random);
        list.push(s, nextSlot);
        reference.emplace(s, nextSlot);
        sizeOf[nextSlot++] = s;
      } else {
        const uint64_t request = size(random);
        const uint32_t slot = list.takeBestFit(request);
        auto expected = reference.lower_bound(request);
        if (expected == reference.end()) {
          ASSERT_EQ(slot, FreeBlockList::kNone) << "step " << step;
          continue;
        }
        ASSERT_NE(slot, FreeBlockList::kNone) << "step " << step;
        // Any block of the best size will do.
        ASSERT_EQ(sizeOf[slot], expected->first) << "step " << step;
        auto taken = reference.equal_range(expected->first);
        bool found = false;
        for (auto it = taken.first; it != taken.second; ++it) {
          if (it->second == slot) {
            reference.erase(it);
            found = true;
            break;
          }
        }
        ASSERT_TRUE(found) << "slot " << slot << " was not free";
      }
      ASSERT_EQ(list.count(), reference.size());
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.takeBestFit(0), FreeBlockList::kNone);
  }
}

}  // namespace
}  // namespace ume::cpu::test
