#include "support/AllocationFailure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace ume::testing {
namespace {

TEST(AllocationFailure, FailsTheNthAllocationOnceOrFromThenOn) {
  armAllocationFailure(2, AllocationFailureMode::kOnce);
  void* first = std::malloc(8);
  void* second = std::malloc(8);
  void* third = std::malloc(8);
  EXPECT_EQ(disarmAllocationFailure(), 3u);
  EXPECT_TRUE(allocationWasFailed());
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  std::free(first);
  std::free(third);

  armAllocationFailure(1, AllocationFailureMode::kOnce);
  EXPECT_THROW((void)std::make_unique<int>(2), std::bad_alloc);
  EXPECT_NO_THROW((void)std::make_unique<int>(3));
  disarmAllocationFailure();

  armAllocationFailure(1, AllocationFailureMode::kFromThenOn);
  void* a = std::malloc(16);
  void* b = std::calloc(2, 8);
  int* c = new (std::nothrow) int[4];
  disarmAllocationFailure();
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, nullptr);
}

TEST(AllocationFailure, CountsOnlyTheArmedThreadAndNotWhilePaused) {
  countAllocations();
  std::thread other([] { auto s = std::make_unique<std::string>(100, 'x'); });
  other.join();  // the thread object's own state is the only count here
  const uint64_t withThread = disarmAllocationFailure();

  countAllocations();
  withoutAllocationFailure([] { auto s = std::make_unique<std::string>(100, 'x'); });
  EXPECT_EQ(disarmAllocationFailure(), 0u);
  EXPECT_FALSE(allocationWasFailed());
  EXPECT_LE(withThread, 2u);
}

TEST(AllocationFailure, LiveBytesFollowTheHeap) {
  const size_t before = liveHeapBytes();
  auto block = std::make_unique<char[]>(1 << 20);
  EXPECT_GE(liveHeapBytes(), before + (1 << 20) - 4096);
  block.reset();
  EXPECT_LT(liveHeapBytes(), before + (1 << 20));
}

}  // namespace
}  // namespace ume::testing
