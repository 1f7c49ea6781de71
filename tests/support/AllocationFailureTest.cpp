#include "support/AllocationFailure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace ume::testing {
namespace {

// Hands a block to code the optimizer cannot see into. The compiler may
// drop an allocation whose block it sees unused (malloc and free, and a
// new-expression's operator new), so each block of these tests escapes, and
// operator new is called as a function, which is never dropped.
void* escaped(void* block) {
  asm volatile("" : : "g"(block) : "memory");
  return block;
}

TEST(AllocationFailure, FailsTheNthAllocationOnceOrFromThenOn) {
  armAllocationFailure(2, AllocationFailureMode::kOnce);
  void* first = escaped(std::malloc(8));
  void* second = escaped(std::malloc(8));
  void* third = escaped(std::malloc(8));
  EXPECT_EQ(disarmAllocationFailure(), 3u);
  EXPECT_TRUE(allocationWasFailed());
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  std::free(first);
  std::free(third);

  armAllocationFailure(1, AllocationFailureMode::kOnce);
  EXPECT_THROW(::operator delete(escaped(::operator new(sizeof(int)))), std::bad_alloc);
  EXPECT_NO_THROW(::operator delete(escaped(::operator new(sizeof(int)))));
  disarmAllocationFailure();

  armAllocationFailure(1, AllocationFailureMode::kFromThenOn);
  void* a = escaped(std::malloc(16));
  void* b = escaped(std::calloc(2, 8));
  void* c = escaped(::operator new[](4 * sizeof(int), std::nothrow));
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
  // A small block the allocator keeps for reuse once freed, and one large
  // enough to be mapped on its own.
  for (const size_t bytes : {size_t{64}, size_t{1} << 20}) {
    const size_t before = liveHeapBytes();
    void* block = escaped(::operator new(bytes));
    EXPECT_GE(liveHeapBytes(), before + bytes) << bytes;
    ::operator delete(block);
    EXPECT_EQ(liveHeapBytes(), before) << bytes;
  }

  const size_t before = liveHeapBytes();
  void* block = escaped(std::malloc(16));
  block = escaped(std::realloc(block, 1 << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_GE(liveHeapBytes(), before + (1 << 20));
  block = escaped(std::realloc(block, 32));
  ASSERT_NE(block, nullptr);
  EXPECT_LT(liveHeapBytes(), before + 4096);
  std::free(block);
  EXPECT_EQ(liveHeapBytes(), before);
}

}  // namespace
}  // namespace ume::testing
