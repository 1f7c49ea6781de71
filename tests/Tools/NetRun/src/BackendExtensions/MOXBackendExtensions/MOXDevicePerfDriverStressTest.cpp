// Timer expiry racing inference start. The sustained and burst profiles
// cancel the release timer while holding the driver's mutex and wait for
// the timer's worker to be idle; an expiry at that moment must neither
// deadlock nor leave the vote in a wrong state. A short hold window makes
// the expiry land next to every kind of report many times over.
//
// A deadlock cannot be undone: after a generous bound the test aborts
// with a message instead of hanging the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "common/interfaces/NetRun/IBackend.hpp"
#include "support/PerfDriverFixture.hpp"

namespace ume::mox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::fakeMoxPerfBackend;
using test::kFakePowerConfigId;
using namespace tools::netrun;

constexpr uint32_t kWindowUs = 200;
constexpr int kRounds = 3000;
constexpr auto kDeadlockBound = 120s;

// Holds the calling thread for a moment without giving up the processor,
// so that the next report lands close to the timer's deadline.
void spinFor(std::chrono::microseconds duration) {
  const Clock::time_point end = Clock::now() + duration;
  while (Clock::now() < end) {
  }
}

// The delay before round i's next report: sweeps both sides of the window.
std::chrono::microseconds sweep(int round) { return std::chrono::microseconds((round * 37) % (2 * kWindowUs + 50)); }

void runBounded(const char* what, const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  std::future<void> finished = task.get_future();
  std::thread runner(std::move(task));
  if (finished.wait_for(kDeadlockBound) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish: the driver and its timer deadlocked\n", what);
    std::abort();
  }
  runner.join();
  finished.get();
}

bool isPair(const PerfPowerConfig& first, const PerfPowerConfig& second, const PerfPowerConfig& a,
            const PerfPowerConfig& b) {
  return test::sameRecord(first, a) && test::sameRecord(second, b);
}

class MOXDevicePerfDriverStressTest : public test::PerfDriverFixture {
protected:
  void SetUp() override {
    PerfDriverFixture::SetUp();
    m_dcvsOff = fixedDcvsRecord(DcvsVote::DcvsOff, kFakePowerConfigId);
    m_release = fixedDcvsRecord(DcvsVote::Release, kFakePowerConfigId);
    m_dcvsOn = fixedDcvsRecord(DcvsVote::DcvsOn, kFakePowerConfigId);
    m_minimum = fixedDcvsRecord(DcvsVote::ReleaseToMinimum, kFakePowerConfigId);
  }

  // Every vote is sent as a pair under the driver's mutex, so the journal
  // is a sequence of whole pairs.
  ::testing::AssertionResult journalIsWholePairs(const std::vector<PerfPowerConfig>& sent) const {
    if (sent.size() % 2 != 0) return ::testing::AssertionFailure() << "odd number of records: " << sent.size();
    for (size_t i = 0; i < sent.size(); i += 2) {
      if (!isPair(sent[i], sent[i + 1], m_up, m_dcvsOff) && !isPair(sent[i], sent[i + 1], m_release, m_dcvsOn) &&
          !isPair(sent[i], sent[i + 1], m_minimum, m_dcvsOn)) {
        return ::testing::AssertionFailure()
               << "record " << i << " starts no known pair: " << test::recordText(sent[i]);
      }
    }
    return ::testing::AssertionSuccess();
  }

  static bool lastPairIs(const PerfPowerConfig& a, const PerfPowerConfig& b) {
    const std::vector<PerfPowerConfig> last = fakeMoxPerfBackend().lastRecords(2);
    return last.size() == 2 && isPair(last[0], last[1], a, b);
  }

  std::unique_ptr<MOXDevicePerfDriver> makeStressedDriver(int32_t perfProfile) {
    EXPECT_TRUE(voteUpRecord(perfProfile, kFakePowerConfigId, &m_up));
    return makeDriver(perfProfile, kWindowUs);
  }

  PerfPowerConfig m_up{};
  PerfPowerConfig m_dcvsOff{};
  PerfPowerConfig m_release{};
  PerfPowerConfig m_dcvsOn{};
  PerfPowerConfig m_minimum{};
};

TEST_F(MOXDevicePerfDriverStressTest, ExpiryRacingAReportedStartNeitherDeadlocksNorDropsTheVote) {
  auto driver = makeStressedDriver(PERF_PROFILE_BURST);
  int startsAtReleasedVote = 0;
  runBounded("reports on the runner's thread", [&] {
    for (int round = 0; round < kRounds; ++round) {
      driver->setState(GRAPH_INFERENCE_START, false);
      // Whether it voted or held an earlier vote, an inference never runs
      // at a released vote.
      if (!lastPairIs(m_up, m_dcvsOff)) ++startsAtReleasedVote;
      driver->setState(GRAPH_INFERENCE_DONE, false);
      spinFor(sweep(round));
    }
  });
  EXPECT_EQ(startsAtReleasedVote, 0);

  // The last inference's release comes, whatever the races before it.
  const Clock::time_point bound = Clock::now() + 10s;
  while (!lastPairIs(m_release, m_dcvsOn) && Clock::now() < bound) {
    fakeMoxPerfBackend().waitForPowerCalls(fakeMoxPerfBackend().powerCallCount() + 1, 100ms);
  }
  EXPECT_TRUE(lastPairIs(m_release, m_dcvsOn)) << "the vote was never released";
  EXPECT_TRUE(journalIsWholePairs(recordsSent()));
}

TEST_F(MOXDevicePerfDriverStressTest, ExpiryRacingTheVotingThreadAndDeinitNeverDeadlocks) {
  // As the hooks report: inference events asynchronously, deinit
  // synchronously; the voting thread and the reporting thread both cancel
  // the timer.
  auto driver = makeStressedDriver(PERF_PROFILE_SUSTAINED_HIGH_PERFORMANCE);
  runBounded("reports through the voting thread", [&] {
    for (int round = 0; round < kRounds; ++round) {
      driver->setState(GRAPH_INFERENCE_START, true);
      driver->setState(GRAPH_INFERENCE_DONE, true);
      spinFor(sweep(round));
      if (round % 8 == 0) driver->setState(GRAPH_DEINIT_START, false);
    }
    driver.reset();  // joins the voting thread and the timer's worker
  });
  EXPECT_TRUE(journalIsWholePairs(recordsSent()));
}

}  // namespace
}  // namespace ume::mox
