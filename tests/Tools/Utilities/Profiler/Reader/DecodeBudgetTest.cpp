#include "DecodeBudget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ume::profiling {
namespace {

// Each table costs its copied bytes plus a fixed share; what was read widens
// the budget 16-fold; once spent it stays spent.
TEST(DecodeBudgetTest, SpendsWhatWasGrantedAndStaysSpent) {
  DecodeBudget budget;
  EXPECT_FALSE(budget.charge(0)) << "nothing read, nothing to decode";
  EXPECT_TRUE(budget.exhausted());
  budget.reset();
  budget.grant(10);  // 160 bytes of decoding
  EXPECT_EQ(budget.bytesRead(), 10u);
  EXPECT_TRUE(budget.charge(100));  // 108 spent
  EXPECT_TRUE(budget.charge(44));   // 160 spent
  EXPECT_FALSE(budget.charge(0));
  EXPECT_TRUE(budget.exhausted());
  budget.grant(100);
  EXPECT_FALSE(budget.charge(0)) << "a spent budget is not refilled";
}

TEST(DecodeBudgetTest, HugeFiguresDoNotWrap) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  DecodeBudget budget;
  budget.grant(kMax / 2);
  budget.grant(kMax / 2);
  budget.grant(kMax);
  EXPECT_EQ(budget.bytesRead(), kMax);
  EXPECT_TRUE(budget.charge(kMax - DecodeBudget::kTableCost));
  EXPECT_FALSE(budget.charge(kMax));
}

}  // namespace
}  // namespace ume::profiling
