// The transport's condition variable with a DspMutex: a waiter is woken by a
// signal and holds the mutex again on return; empty holders refuse.
#include "MOX/src/DspConditionVariable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "MOX/src/LiveTransports.hpp"

namespace ume::moxstub {
namespace {

TEST(DspConditionVariableTest, SignalWakesAWaiterThatHoldsTheMutexAgain) {
  DspMutex mutex;
  mutex.create();
  DspConditionVariable condition;
  condition.create();
  ASSERT_EQ(condition.check(), 0u);
  int pending = 1;

  ASSERT_EQ(mutex.lock(), 0u);
  std::thread finisher([&] {
    mutex.lock();
    pending = 0;
    mutex.unlock();
    EXPECT_EQ(condition.signal(), 0u);
  });
  while (pending != 0) ASSERT_EQ(condition.wait(mutex), 0u);
  // Held again: the finisher's own lock is long done, and nobody else can take it.
  EXPECT_FALSE(mutex.native()->try_lock());
  EXPECT_EQ(mutex.unlock(), 0u);
  finisher.join();
  EXPECT_EQ(condition.destroy(), 0u);
}

TEST(DspConditionVariableTest, EmptyHoldersRefuse) {
  DspConditionVariable empty;
  DspMutex mutex;
  mutex.create();
  EXPECT_EQ(empty.check(), kDspMutexUndefined);
  EXPECT_EQ(empty.signal(), kDspMutexUndefined);
  EXPECT_EQ(empty.wait(mutex), kDspMutexUndefined);
  EXPECT_EQ(empty.destroy(), kDspMutexUndefined);

  DspConditionVariable condition;
  condition.create();
  DspMutex noMutex;
  // Returns at once instead of waiting forever on nothing.
  EXPECT_EQ(condition.wait(noMutex), kWaitWithoutMutex);
}

TEST(LiveTransportsTest, RegisteredTransportsAreListedUntilRemoved) {
  clearLiveTransports();
  auto* first = reinterpret_cast<DspTransport*>(uintptr_t{0x1000});
  auto* second = reinterpret_cast<DspTransport*>(uintptr_t{0x2000});
  registerLiveTransport(first);
  registerLiveTransport(second);
  registerLiveTransport(first);
  std::vector<DspTransport*> live = liveTransportsSnapshot();
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<DspTransport*>{first, second}));
  unregisterLiveTransport(first);
  EXPECT_EQ(liveTransportsSnapshot(), std::vector<DspTransport*>{second});
  clearLiveTransports();
  EXPECT_TRUE(liveTransportsSnapshot().empty());
}

}  // namespace
}  // namespace ume::moxstub
