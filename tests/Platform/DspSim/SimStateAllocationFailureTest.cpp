// A request through the stub with its nth allocation failing, recorded and
// not: the request is answered all the same, and its record in the log is
// whole or not there at all.
#include <string>
#include <vector>

#include "Platform/DspSim/support/StubHarness.hpp"
#include "support/AllocationFailure.hpp"

namespace ume::dspsim::test {
namespace {

using ume::testing::AllocationFailureMode;
using ume::testing::armAllocationFailure;
using ume::testing::countAllocations;
using ume::testing::disarmAllocationFailure;

// The label names the case in failure messages, recording sets whether the log is on, and mode
// fails either allocation n alone or n and every one after it.
struct SweepCase {
  const char* label;
  bool recording;
  AllocationFailureMode mode;
};

class SimStateAllocationFailureTest : public StubHarness {
protected:
  // A finalize of a graph named after n, with its reply buffer; made before
  // the failures are armed.
  struct Finalize {
    Bytes record;
    Bytes response;
  };
  // Each graph is named after a fresh n so no finalize repeats a graph. Building the record and
  // reply here, before arming, keeps these allocations out of the count.
  static Finalize finalizeOf(uint64_t n) {
    return {graphRecord(copyGraph("g" + std::to_string(n))), finalizeResponse(1, 1)};
  }
};

TEST_F(SimStateAllocationFailureTest, AFinalizeIsAnsweredAndItsRecordIsWholeOrDropped) {
  initBackend();
  const std::vector<SweepCase> cases = {
      {"recording, one failure", true, AllocationFailureMode::kOnce},
      {"recording, every allocation from the nth", true, AllocationFailureMode::kFromThenOn},
      {"not recording, one failure", false, AllocationFailureMode::kOnce},
      {"not recording, every allocation from the nth", false, AllocationFailureMode::kFromThenOn},
  };
  // The counter runs across all cases so names never repeat within the test.
  uint64_t name = 0;
  for (const SweepCase& c : cases) {
    DspSim_setRecording(c.recording ? 1 : 0);
    Finalize clean = finalizeOf(++name);
    // A run with allocations counted, not failed, gives total, the number of allocations one
    // finalize makes. The sweep then fails each of them in turn.
    countAllocations();
    ASSERT_EQ(run(clean.record, &clean.response).status, 0u) << c.label;
    const uint64_t total = disarmAllocationFailure();
    ASSERT_GT(total, 0u) << c.label;

    for (uint64_t n = 1; n <= total; ++n) {
      const std::string where = std::string(c.label) + ", n " + std::to_string(n) + " of " + std::to_string(total);
      Finalize finalize = finalizeOf(++name);
      const uint32_t before = DspSim_getLogCount();
      armAllocationFailure(n, c.mode);
      const Reply reply = run(finalize.record, &finalize.response);
      // Disarming right after the run keeps the checks below from meeting failed allocations.
      disarmAllocationFailure();
      EXPECT_EQ(reply.result, 0u) << where << ": the skeleton answers with a status";
      const uint32_t added = DspSim_getLogCount() - before;
      if (!c.recording) {
        EXPECT_EQ(added, 0u) << where;
        continue;
      }
      // A record either appears whole, matching the request's kind, tag, results and input bytes,
      // or not at all; 0 added counts as dropped.
      ASSERT_LE(added, 1u) << where;
      if (added == 0) continue;
      DspSim_LogEntry_t entry{};
      ASSERT_EQ(DspSim_getLogEntry(before, &entry), 0) << where;
      EXPECT_EQ(entry.kind, DSPSIM_LOG_REQUEST) << where;
      EXPECT_EQ(entry.tag, 5u) << where;
      EXPECT_EQ(entry.transportResult, reply.result) << where;
      EXPECT_EQ(entry.skeletonStatus, reply.status) << where;
      Bytes logged(finalize.record.size());
      EXPECT_EQ(DspSim_getLogBytes(before, DSPSIM_BUFFER_INPUT, logged.data(), static_cast<uint32_t>(logged.size())),
                finalize.record.size())
          << where;
      EXPECT_EQ(logged, finalize.record) << where;
    }
  }
}

}  // namespace
}  // namespace ume::dspsim::test
