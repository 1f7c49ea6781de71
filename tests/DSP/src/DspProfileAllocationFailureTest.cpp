// Recording profile events with the nth allocation failing, for every n:
// the recording answers with a status (it never throws into the graph
// operation), and the event registry then holds exactly the events the
// profile lists, so freeing the profile leaves none behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/support/ProfileTree.hpp"
#include "support/AllocationFailure.hpp"

namespace ume::dsp {
namespace {

using ::ume::testing::AllocationFailureMode;
using ::ume::testing::armAllocationFailure;
using ::ume::testing::disarmAllocationFailure;

struct RecordCase {
  const char* label;
  std::function<uint32_t(ProfileEventSink&)> record;
};

// Three node times waiting for their parent, then the parent.
uint32_t recordExecute(ProfileEventSink& sink) {
  for (int i = 0; i < 3; ++i) {
    if (const uint32_t status = addExecuteProfileEvent(sink, kEventNodeTime, i, kUnitMicroseconds, "node")) {
      return status;
    }
  }
  return addExecuteProfileEvent(sink, kEventAcceleratorExecuteTime, 7, kUnitMicroseconds, nullptr);
}

uint32_t recordPlain(ProfileEventSink& sink) {
  return addProfileEvent(sink, kEventFinalizeTime, 5, kUnitMicroseconds, nullptr);
}

class DspProfileAllocationFailure : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DspProfileAllocationFailure, AFailedRecordingAnswersAndLeavesNoEventBehind) {
  const size_t before = registeredProfileEventCount();
  bool failedLast = true;
  for (uint64_t n = 1; failedLast && n < 200; ++n) {
    failedLast = false;
    {
      test::Recording r(kDetailedProfileLevel);
      armAllocationFailure(n, AllocationFailureMode::kOnce);
      uint32_t status = 0;
      try {
        status = GetParam().record(r.sink);
      } catch (...) {
        disarmAllocationFailure();
        FAIL() << "recording threw with allocation " << n << " failing";
      }
      failedLast = ::ume::testing::allocationWasFailed();
      disarmAllocationFailure();
      if (failedLast) {
        EXPECT_NE(status, 0u) << "allocation " << n;
      }
      r.sink.pending.clear();
    }
    EXPECT_EQ(registeredProfileEventCount(), before) << "events left registered with allocation " << n << " failing";
  }
  EXPECT_FALSE(failedLast) << "every allocation of the recording was failed once";
}

INSTANTIATE_TEST_SUITE_P(Recordings, DspProfileAllocationFailure,
                         ::testing::Values(RecordCase{"ExecuteWithNodeTimes", recordExecute},
                                           RecordCase{"Plain", recordPlain}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace ume::dsp
