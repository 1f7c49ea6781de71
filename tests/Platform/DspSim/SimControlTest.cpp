// The control API: the pause latch, the request log, recording and reset.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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

std::vector<DspSim_LogKind_t> loggedKinds() {
  std::vector<DspSim_LogKind_t> kinds;
  for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
    DspSim_LogEntry_t entry{};
    if (DspSim_getLogEntry(i, &entry) == 0) kinds.push_back(entry.kind);
  }
  return kinds;
}

uint32_t journaled(DspSim_CallKind_t kind) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < DspSim_getCallCount(); ++i) {
    DspSim_Call_t call{};
    if (DspSim_getCall(i, &call) == 0 && call.kind == kind) ++count;
  }
  return count;
}

DspSim_Kept_t kept() {
  DspSim_Kept_t kept{};
  DspSim_getKept(&kept);
  return kept;
}

// Requests, opens, closes and calls of the RPC library are kept only while
// recording: off, nothing; on, each; off again, what was kept stays and
// nothing is added.
TEST_F(SimControlTest, LogAndJournalGrowOnlyWhileRecording) {
  DspSim_setRecording(0);
  DspSim_reset();
  initBackend();
  transport = openTransport();  // the first session closes, the next run opens one
  initBackend();
  EXPECT_EQ(DspSim_getLogCount(), 0u);
  EXPECT_EQ(DspSim_getCallCount(), 0u);
  EXPECT_EQ(kept().logEntries, 0u);
  EXPECT_EQ(kept().calls, 0u);
  DspSim_LogEntry_t entry{};
  EXPECT_EQ(DspSim_getLogEntry(0, &entry), -1);

  DspSim_setRecording(1);
  ASSERT_EQ(run(logLevelRecord(2)).status, 0u);
  transport = openTransport();
  ASSERT_EQ(run(perfRecord(24, {})).status, 0u);
  EXPECT_EQ(loggedKinds(),
            std::vector<DspSim_LogKind_t>({DSPSIM_LOG_REQUEST, DSPSIM_LOG_CLOSE, DSPSIM_LOG_OPEN, DSPSIM_LOG_REQUEST}));
  ASSERT_EQ(DspSim_getLogEntry(0, &entry), 0);
  EXPECT_EQ(entry.tag, 18u);
  EXPECT_EQ(lastRequest().tag, 24u);
  EXPECT_EQ(journaled(DSPSIM_CALL_HANDLE_INVOKE), 2u);
  EXPECT_EQ(journaled(DSPSIM_CALL_HANDLE_CLOSE), 1u);
  EXPECT_EQ(journaled(DSPSIM_CALL_HANDLE_OPEN), 1u);
  const uint32_t logged = DspSim_getLogCount();
  const uint32_t calls = DspSim_getCallCount();
  EXPECT_EQ(kept().logEntries, logged);
  EXPECT_EQ(kept().calls, calls);

  DspSim_setRecording(0);
  ASSERT_EQ(run(perfRecord(24, {})).status, 0u);
  transport = openTransport();
  ASSERT_EQ(run(perfRecord(24, {})).status, 0u);
  EXPECT_EQ(DspSim_getLogCount(), logged);
  EXPECT_EQ(DspSim_getCallCount(), calls);
  EXPECT_EQ(lastRequest().tag, 24u) << "what was recorded is still read back";
}

// The simulator's own state does not grow with the requests it serves: a
// warm session that finalizes, executes and releases a graph over and over
// keeps the same records and bytes as after its first round.
TEST_F(SimControlTest, KeptStateStaysFlatWhileRequestsRun) {
  DspSim_setRecording(0);
  initBackend();
  const std::vector<float> scripted = {5, 6, 7, 8};
  ASSERT_EQ(DspSim_scriptOutput(2, floatBytes(scripted).data(), 16), 0);
  const TensorSpec input{1, 2, 0x232, {1, 4}};
  const TensorSpec output{2, 1, 0x232, {1, 4}};
  auto round = [&] {
    Bytes response = finalizeResponse(1, 1);
    ASSERT_EQ(run(graphRecord(copyGraph("g")), &response).status, 0u);
    for (int execute = 0; execute < 2; ++execute) {
      const Bytes inputs = executeList({input}, {floatBytes({1, 2, 3, 4})});
      Bytes outputs = executeList({output}, {});
      Bytes request = executeRequest("g", 1, 1, 1, 1);
      ASSERT_EQ(run(inputs, &request, &outputs).status, 0u);
    }
    response = deinitResponse(1, 1, 1);
    ASSERT_EQ(run(graphNameRequest(10, "g", 1), &response).status, 0u);
  };
  round();
  const DspSim_Kept_t warm = kept();
  for (int i = 0; i < 300; ++i) {
    round();
    if (HasFatalFailure()) return;
  }
  const DspSim_Kept_t after = kept();
  EXPECT_EQ(after.logEntries, 0u);
  EXPECT_EQ(after.calls, 0u);
  EXPECT_EQ(after.bytes, warm.bytes) << "bytes kept after the first round and after 300 more";

  // The same count sees records once they are kept.
  DspSim_setRecording(1);
  round();
  EXPECT_EQ(kept().logEntries, 4u);
  EXPECT_GT(kept().bytes, warm.bytes);
}

// Fault rules do not depend on recording: an armed skeleton status (with its
// message) and an armed crash still reach the request they match.
TEST_F(SimControlTest, FaultsFireWhileNothingIsRecorded) {
  DspSim_setRecording(0);
  initBackend();
  const DspSim_FaultRule_t refuse{DSPSIM_MATCH_TAG, 5, DSPSIM_FAULT_SKELETON_STATUS, 31, "graph refused by test", 1};
  ASSERT_EQ(DspSim_addFaultRule(&refuse), 0);
  Bytes response = finalizeResponse(1, 0);
  EXPECT_EQ(run(graphRecord(copyGraph("g")), &response).status, 31u);
  EXPECT_STREQ(reinterpret_cast<const char*>(response.data() + 24), "graph refused by test");
  const DspSim_FaultRule_t crash{DSPSIM_MATCH_TAG, 18, DSPSIM_FAULT_CRASH, 0, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&crash), 0);
  EXPECT_EQ(run(logLevelRecord(3)).result, static_cast<uint32_t>(kTransportCrashed));
  EXPECT_EQ(DspSim_getLogCount(), 0u);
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
