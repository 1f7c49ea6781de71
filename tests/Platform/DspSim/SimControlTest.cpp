// The control API: the pause latch, the request log and reset.
#include <algorithm>
#include <atomic>
#include <thread>

#include "Platform/DspSim/support/StubHarness.hpp"

namespace ume::dspsim::test {
namespace {

class SimControlTest : public StubHarness {};

TEST_F(SimControlTest, PauseLatchHoldsTheChosenCallInFlight) {
  initBackend();
  DspSim_armPause(DSPSIM_MATCH_TAG, 24);
  EXPECT_EQ(run(logLevelRecord(3)).status, 0u) << "other tags pass";
  std::atomic<bool> done{false};
  std::thread held([&] {
    EXPECT_EQ(run(perfRecord(24, {})).status, 0u);
    done = true;
  });
  ASSERT_EQ(DspSim_waitUntilPaused(30000), 0);
  EXPECT_FALSE(done) << "held until released";
  EXPECT_EQ(lastRequest().tag, 24u) << "logged before it is held";
  EXPECT_EQ(run(logLevelRecord(2)).status, 0u) << "other calls go on meanwhile";
  DspSim_releasePause();
  held.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(run(perfRecord(24, {})).status, 0u) << "the latch holds once";
}

TEST_F(SimControlTest, WaitingWithoutAHeldCallTimesOut) {
  DspSim_armPause(DSPSIM_MATCH_NTH_CALL, 5);
  EXPECT_EQ(DspSim_waitUntilPaused(1), -1);
}

TEST_F(SimControlTest, ResetReleasesAHeldCallAndForgetsTheLog) {
  initBackend();
  DspSim_armPause(DSPSIM_MATCH_ANY, 0);
  std::thread held([&] { run(logLevelRecord(3)); });
  ASSERT_EQ(DspSim_waitUntilPaused(30000), 0);
  DspSim_reset();
  held.join();
  EXPECT_EQ(DspSim_getLogCount(), 0u);
  DspSim_LogEntry_t entry;
  EXPECT_EQ(DspSim_getLogEntry(0, &entry), -1);
  EXPECT_EQ(DspSim_getLogBytes(0, DSPSIM_BUFFER_INPUT, nullptr, 0), 0u);
}

TEST_F(SimControlTest, LogKeepsTheReplyBuffersAsSent) {
  initBackend();
  Bytes response = finalizeResponse(1, 1);
  const Bytes sent = response;
  ASSERT_EQ(run(graphRecord(copyGraph("g")), &response).status, 0u);
  const uint32_t index = DspSim_getLogCount() - 1;
  Bytes logged(sent.size());
  EXPECT_EQ(DspSim_getLogBytes(index, DSPSIM_BUFFER_INOUT, logged.data(), static_cast<uint32_t>(logged.size())),
            sent.size());
  EXPECT_EQ(logged, sent);
  EXPECT_EQ(DspSim_getLogBytes(index, DSPSIM_BUFFER_OUTPUT, nullptr, 0), 0u);
}

// An execute's output slots are not copied into the log whole: it keeps the
// head of a large reply buffer and its full size.
TEST_F(SimControlTest, LogKeepsTheHeadOfALargeReplyBuffer) {
  initBackend();
  constexpr uint32_t kKept = 4096;
  Bytes output(kKept + 4096);
  for (size_t i = 0; i < output.size(); ++i) output[i] = static_cast<uint8_t>(i % 251);
  run(graphRecord(copyGraph("g")), nullptr, &output);
  const uint32_t index = DspSim_getLogCount() - 1;
  Bytes logged(output.size(), 0);
  EXPECT_EQ(DspSim_getLogBytes(index, DSPSIM_BUFFER_OUTPUT, logged.data(), static_cast<uint32_t>(logged.size())),
            output.size());
  EXPECT_TRUE(std::equal(logged.begin(), logged.begin() + kKept, output.begin()));
  EXPECT_EQ(std::count(logged.begin() + kKept, logged.end(), 0), 4096);
}

TEST_F(SimControlTest, ScriptsRefuseNullData) {
  EXPECT_EQ(DspSim_scriptOutput(1, nullptr, 4), -1);
  EXPECT_EQ(DspSim_scriptOutput(1, nullptr, 0), 0);
  EXPECT_EQ(DspSim_scriptExecuteProfile(nullptr), -1);
  const DspSim_ExecuteProfile_t noEntries{0, 0, 0, 0, 0, 0, 0, 0, 2, nullptr};
  EXPECT_EQ(DspSim_scriptExecuteProfile(&noEntries), -1);
  EXPECT_EQ(DspSim_scriptVerdict(nullptr, "T", 0), -1);
}

}  // namespace
}  // namespace ume::dspsim::test
