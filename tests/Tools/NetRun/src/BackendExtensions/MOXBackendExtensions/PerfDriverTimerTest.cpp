// The one-shot timer's state machine, with its worker thread and real time.
// Waits are on conditions, each bounded so that a fault fails the test
// instead of hanging it.
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfDriverTimer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace ume::mox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 10s;

// What the callback saw, and a gate that can hold it inside the callback.
struct Expiries {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool inside = false;
  bool holdInside = false;
  Clock::time_point lastAt;
  std::atomic<int> sequence{0};
  int leftAt = -1;  // sequence number when the callback last returned

  static void callback(void* context) {
    auto* self = static_cast<Expiries*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    ++self->count;
    self->lastAt = Clock::now();
    self->inside = true;
    self->changed.notify_all();
    self->changed.wait(lock, [self] { return !self->holdInside; });
    self->inside = false;
    self->leftAt = self->sequence++;
  }

  bool waitFor(int expected) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return count >= expected; });
  }

  bool waitInside() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return inside; });
  }

  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    holdInside = false;
    changed.notify_all();
  }

  int countNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

TEST(PerfDriverTimerTest, WithoutAWorkerNothingRuns) {
  PerfDriverTimer timer;
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_NO_THREAD);
  EXPECT_FALSE(timer.start(1000));
  EXPECT_FALSE(timer.stop());
  EXPECT_EQ(timer.getRemainingTimeUs(), PerfDriverTimer::kNoTimer);
  timer.release();  // nothing to end

  Expiries expiries;
  ASSERT_TRUE(timer.create(Expiries::callback, &expiries));
  timer.release();
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_NO_THREAD);
  EXPECT_FALSE(timer.start(1000));
  EXPECT_EQ(timer.getRemainingTimeUs(), PerfDriverTimer::kNoTimer);
}

TEST(PerfDriverTimerTest, CreateStartsOneWorkerAndReturnsOnceItIsIdle) {
  PerfDriverTimer timer;
  Expiries expiries;
  ASSERT_TRUE(timer.create(Expiries::callback, &expiries));
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_IDLE);
  EXPECT_EQ(timer.getRemainingTimeUs(), 0u);
  EXPECT_FALSE(timer.create(Expiries::callback, &expiries)) << "a second worker";
  EXPECT_TRUE(timer.stop()) << "stop on an idle timer";
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_IDLE);
}

TEST(PerfDriverTimerTest, ACountingTimerKeepsItsDeadlineAndStopCancelsIt) {
  PerfDriverTimer timer;
  Expiries expiries;
  ASSERT_TRUE(timer.create(Expiries::callback, &expiries));
  ASSERT_TRUE(timer.start(60000000));  // a minute: it cannot fire during the test
  const uint32_t first = timer.getRemainingTimeUs();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 60000000u);

  EXPECT_FALSE(timer.start(90000000)) << "a counting timer is not restarted";
  EXPECT_LE(timer.getRemainingTimeUs(), first) << "the first deadline stays";

  EXPECT_TRUE(timer.stop());
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_IDLE);
  EXPECT_EQ(timer.getRemainingTimeUs(), 0u);
  EXPECT_EQ(expiries.countNow(), 0);

  // Idle again, so it can be armed again.
  EXPECT_TRUE(timer.start(60000000));
  timer.release();
  EXPECT_EQ(expiries.countNow(), 0) << "release does not fire";
}

TEST(PerfDriverTimerTest, ExpiryCallsBackOnceNoEarlierThanTheDeadline) {
  PerfDriverTimer timer;
  Expiries expiries;
  ASSERT_TRUE(timer.create(Expiries::callback, &expiries));
  const Clock::time_point armedAt = Clock::now();
  ASSERT_TRUE(timer.start(20000));
  ASSERT_TRUE(expiries.waitFor(1));
  EXPECT_GE(expiries.lastAt - armedAt, 20ms);
  ASSERT_TRUE(timer.stop());  // the worker is back to idle once stop returns
  EXPECT_EQ(timer.getRemainingTimeUs(), 0u);
  EXPECT_EQ(expiries.countNow(), 1);

  // One shot per start.
  ASSERT_TRUE(timer.start(1000));
  ASSERT_TRUE(expiries.waitFor(2));
  ASSERT_TRUE(timer.stop());
  EXPECT_EQ(expiries.countNow(), 2);
}

TEST(PerfDriverTimerTest, StopDuringTheCallbackReturnsOnlyAfterIt) {
  PerfDriverTimer timer;
  Expiries expiries;
  expiries.holdInside = true;
  ASSERT_TRUE(timer.create(Expiries::callback, &expiries));
  ASSERT_TRUE(timer.start(1000));
  ASSERT_TRUE(expiries.waitInside());

  // While firing: no remaining time, and no new count.
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_FIRING);
  EXPECT_EQ(timer.getRemainingTimeUs(), 0u);
  EXPECT_FALSE(timer.start(1000));

  std::atomic<int> stopReturnedAt{-1};
  std::promise<void> stopping;
  std::thread stopper([&] {
    stopping.set_value();
    EXPECT_TRUE(timer.stop());
    stopReturnedAt = expiries.sequence++;
  });
  // Let the callback go once the stop is under way (it usually is waiting
  // by then; the order checked below holds either way).
  EXPECT_EQ(stopping.get_future().wait_for(kBound), std::future_status::ready);
  expiries.open();
  stopper.join();
  EXPECT_GE(expiries.leftAt, 0);
  EXPECT_GT(stopReturnedAt.load(), expiries.leftAt) << "stop returned while the callback ran";
  EXPECT_EQ(timer.state(), PerfDriverTimer::STATE_IDLE);
  EXPECT_EQ(expiries.countNow(), 1);
}

TEST(PerfDriverTimerTest, ReleaseEndsACountingWorkerWithoutFiring) {
  Expiries expiries;
  {
    PerfDriverTimer timer;
    ASSERT_TRUE(timer.create(Expiries::callback, &expiries));
    ASSERT_TRUE(timer.start(60000000));
  }  // the destructor releases
  EXPECT_EQ(expiries.countNow(), 0);
}

}  // namespace
}  // namespace ume::mox
