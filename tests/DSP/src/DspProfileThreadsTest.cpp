// Profiles recorded, read, reset and freed from several threads at once:
// the two registries and the profile list stay consistent (run under the
// race detector with the "threads" label).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "DSP/src/ProfileRecords.hpp"

namespace ume::dsp {
namespace {

TEST(DspProfileThreadsTest, ThreadsRecordIntoTheirOwnProfiles) {
  const size_t before = registeredProfileEventCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 50; ++round) {
        Ume_ProfileHandle_t handle = 0;
        api::profileCreate(0, kDetailedProfileLevel, &handle);
        ProfileEventSink sink;
        ASSERT_EQ(getDspProfile(sink, handle), 0u);
        for (int i = 0; i < 3; ++i)
          ASSERT_EQ(addExecuteProfileEvent(sink, kEventNodeTime, i, kUnitMicroseconds, "n"), 0u);
        ASSERT_EQ(addExecuteProfileEvent(sink, kEventAcceleratorExecuteTime, 1, kUnitMicroseconds, nullptr), 0u);
        const UmeProfile_EventId_t* ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(api::profileGetEvents(handle, &ids, &count), 0u);
        ASSERT_EQ(count, 1u);
        UmeProfile_EventData_t data{};
        ASSERT_EQ(api::profileGetEventData(ids[0], &data), 0u);
        EXPECT_EQ(data.type, uint32_t{kEventAcceleratorExecuteTime});
        if (round % 2 == 0) umeProfileReset(handle);
        ASSERT_EQ(api::profileFree(handle), 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(registeredProfileEventCount(), before) << "every event went with its profile";
}

}  // namespace
}  // namespace ume::dsp
