// Profiles and events: id recycling, the profile entries' codes, the level
// filter, how execute-mode events find their parent, and events (with
// their sub-events) released with their profile.
#include <gtest/gtest.h>

#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RecyclingKeyManager.hpp"
#include "DSP/src/support/ProfileTree.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::EventNode;
using test::profileEvents;
using test::Recording;
using test::typesOf;

// Starting at 1, fresh keys come in order. Released keys are handed out again smallest first,
// before any fresh one. A second release of 3 adds no second copy, since 7 follows 3 and 5. Reset
// starts again from 1.
TEST(RecyclingKeyManagerTest, ReleasedIdsComeBackSmallestFirst) {
  RecyclingKeyManager<uint64_t> keys(1);
  for (uint64_t expected = 1; expected <= 6; ++expected) EXPECT_EQ(keys.acquire(), expected);
  keys.release(5);
  keys.release(3);
  keys.release(3);
  EXPECT_EQ(keys.acquire(), 3u);
  EXPECT_EQ(keys.acquire(), 5u);
  EXPECT_EQ(keys.acquire(), 7u);
  keys.reset();
  EXPECT_EQ(keys.acquire(), 1u);
}

// Reset empties the profile and answers a null id list with count 0. The three events recorded
// after it get the same ids as before, because their released ids are reused smallest first.
TEST(DspProfileTest, EventIdsOfAResetProfileAreReusedSmallestFirst) {
  Recording r(1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(addProfileEvent(r.sink, kEventFinalizeTime, i, 1, nullptr), 0u);
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(api::profileGetEvents(r.handle, &ids, &count), 0u);
  const std::vector<uint64_t> first(ids, ids + count);
  EXPECT_EQ(umeProfileReset(r.handle), 0u);
  ASSERT_EQ(api::profileGetEvents(r.handle, &ids, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ids, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(addProfileEvent(r.sink, kEventFinalizeTime, i, 1, nullptr), 0u);
  ASSERT_EQ(api::profileGetEvents(r.handle, &ids, &count), 0u);
  EXPECT_EQ(std::vector<uint64_t>(ids, ids + count), first);
}

// Codes as the calls answer them here: 1004 for a null output pointer or an unknown config option,
// 12000 for a handle never issued or already freed, and 1000 for the max-events option.
TEST(DspProfileTest, EntryCodes) {
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  Ume_ProfileHandle_t handle = 0;
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  UmeProfile_EventData_t data{};
  EXPECT_EQ(api::profileCreate(0, 1, nullptr), 1004u);
  // Creating with backend 0 reports 12000 yet still hands out a handle, which the calls below use
  // and which must be freed.
  EXPECT_EQ(api::profileCreate(0, 1, &handle), 12000u) << "no backend, yet a live profile";
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(api::profileGetEvents(0, &ids, &count), 12000u);
  EXPECT_EQ(api::profileGetEvents(handle, nullptr, &count), 1004u);
  EXPECT_EQ(api::profileGetEvents(handle, &ids, nullptr), 1004u);
  EXPECT_EQ(api::profileGetEvents(0x1234, &ids, &count), 12000u) << "never issued";
  // Reset of a handle that was never issued answers 0, not an error.
  EXPECT_EQ(umeProfileReset(0x1234), 0u);
  EXPECT_EQ(api::profileGetEventData(0, &data), 12000u);
  // The null data pointer is checked before the id lookup, so it answers 1004 even though the id
  // was never issued.
  EXPECT_EQ(api::profileGetEventData(1ull << 40, nullptr), 1004u);
  EXPECT_EQ(api::profileGetEventData(1ull << 40, &data), 12000u);
  EXPECT_EQ(api::profileGetSubEvents(0, &ids, &count), 12000u);
  EXPECT_EQ(api::profileGetSubEvents(1ull << 40, &ids, &count), 1004u);
  EXPECT_EQ(api::profileSetConfig(0, nullptr), 12000u);
  EXPECT_EQ(api::profileSetConfig(handle, nullptr), 0u);
  UmeProfile_Config_t option{};
  const UmeProfile_Config_t* list[] = {&option, nullptr};
  option.option = UME_PROFILE_CONFIG_OPTION_MAX_EVENTS;
  EXPECT_EQ(api::profileSetConfig(handle, list), 1000u);
  option.option = static_cast<UmeProfile_ConfigOption_t>(3);
  EXPECT_EQ(api::profileSetConfig(handle, list), 1004u);
  EXPECT_EQ(api::profileFree(handle), 0u);
  // Cleared so that the last captured line comes from the calls made after the first free.
  test::LogCapture::lines().clear();
  EXPECT_EQ(api::profileFree(handle), 12000u);
  EXPECT_EQ(api::profileFree(0), 12000u);
  EXPECT_EQ(api::profileGetEvents(handle, &ids, &count), 12000u);
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> fail to find profile handle\n");
}

// Codes in the first list are recorded at every level tried. 404, 3003 and 3005 are recorded only
// at level 2, and the last list at none.
TEST(DspProfileTest, LevelFilterTable) {
  const uint32_t always[] = {100,  300,  400,  500,  1002, 1003, 1004, 2001, 2002, 2003, 3001,
                             3002, 3004, 3006, 3007, 3008, 3009, 3010, 3011, 4001, 4002, 4003};
  for (uint32_t code : always) {
    for (uint32_t level : {0u, 1u, 2u, 7u}) EXPECT_TRUE(shouldRecordProfileEvent(level, code)) << code;
  }
  for (uint32_t code : {404u, 3003u, 3005u}) {
    EXPECT_TRUE(shouldRecordProfileEvent(2, code)) << code;
    for (uint32_t level : {0u, 1u, 3u, 7u}) EXPECT_FALSE(shouldRecordProfileEvent(level, code)) << code;
  }
  for (uint32_t code : {0u, 200u, 405u, 3012u, 9999u}) EXPECT_FALSE(shouldRecordProfileEvent(2, code)) << code;
  EXPECT_STREQ(getProfileEventName(3006), "Unknown event type");
  EXPECT_STREQ(getProfileEventName(3009), "Num times yield occured");

  // Level 7 records as level 1 does; an unknown code is dropped silently.
  Recording r(7);
  // At level 7 the node-time code 404 is not recorded and the unknown code 12345 is dropped, yet
  // both answer 0. Only 300 lands in the profile.
  EXPECT_EQ(setProfileEventValue(&r.sink, RECORD_EXECUTE, 404, 5, 1, "n"), 0u);
  EXPECT_EQ(setProfileEventValue(&r.sink, RECORD_PLAIN, 12345, 5, 1, nullptr), 0u);
  EXPECT_EQ(setProfileEventValue(&r.sink, RECORD_PLAIN, 300, 5, 1, nullptr), 0u);
  EXPECT_EQ(typesOf(profileEvents(r.handle)), (std::vector<uint32_t>{300}));
  EXPECT_EQ(profileEvents(r.handle)[0].name, "UME (finalize) time");
  // Record mode 3 answers 1004, a null sink 12000, a sink with no profile 1004, and code 300 in
  // execute mode 1004.
  EXPECT_EQ(setProfileEventValue(&r.sink, 3, 300, 5, 1, nullptr), 1004u);
  EXPECT_EQ(setProfileEventValue(nullptr, RECORD_PLAIN, 300, 5, 1, nullptr), 12000u);
  ProfileEventSink empty;
  EXPECT_EQ(setProfileEventValue(&empty, RECORD_PLAIN, 300, 5, 1, nullptr), 1004u);
  EXPECT_EQ(setProfileEventValue(&r.sink, RECORD_EXECUTE, 300, 5, 1, nullptr), 1004u) << "no place in an execute";
}

// Execute-mode node times wait until a parent arrives. "a" (microseconds) joins the microsecond
// parent 3004, while "b" (microseconds) is dropped when the next parent, 3003, counts cycles. The
// op event "c" is read back in cycles and joins the last 3003.
TEST(DspProfileTest, NodeTimesJoinTheParentOfTheirUnit) {
  Recording r(2);
  ASSERT_EQ(addExecuteProfileEvent(r.sink, 404, 11, kUnitMicroseconds, "a"), 0u);
  ASSERT_EQ(addExecuteProfileEvent(r.sink, 3004, 100, kUnitMicroseconds, nullptr), 0u);
  ASSERT_EQ(addExecuteProfileEvent(r.sink, 404, 12, kUnitMicroseconds, "b"), 0u);
  ASSERT_EQ(addExecuteProfileEvent(r.sink, 3003, 200, kUnitCycles, nullptr), 0u);
  ASSERT_EQ(setOpEventValue(&r.sink, 13, 4, "c"), 0u);
  ASSERT_EQ(addExecuteProfileEvent(r.sink, 3003, 300, kUnitCycles, nullptr), 0u);
  const std::vector<EventNode> events = profileEvents(r.handle);
  ASSERT_EQ(typesOf(events), (std::vector<uint32_t>{3004, 3003, 3003}));
  ASSERT_EQ(events[0].subs.size(), 1u);
  EXPECT_EQ(events[0].subs[0].name, "a");
  EXPECT_TRUE(events[1].subs.empty()) << "microsecond node times are dropped under a cycles parent";
  ASSERT_EQ(events[2].subs.size(), 1u);
  EXPECT_EQ(events[2].subs[0].unit, kUnitCycles);
}

// Sub-events go with their parent: repeated profiled executes with a reset
// between them keep the registry at the size of one execute.
TEST(DspProfileTest, SubEventsAreReleasedWithTheirParent) {
  // Each recording adds six registry entries: five node times held as sub-events and their one
  // parent.
  Recording r(2);
  auto record = [&] {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(addExecuteProfileEvent(r.sink, 404, i, kUnitMicroseconds, "n"), 0u);
    ASSERT_EQ(addExecuteProfileEvent(r.sink, 3004, 1, kUnitMicroseconds, nullptr), 0u);
  };
  record();
  const size_t afterOne = registeredProfileEventCount();
  // Keeps a sub-event id from the first round, to show later that it is gone once its parent is
  // released.
  const uint64_t subId = [&] {
    const UmeProfile_EventId_t* ids = nullptr;
    uint32_t count = 0;
    api::profileGetEvents(r.handle, &ids, &count);
    const UmeProfile_EventId_t* subs = nullptr;
    api::profileGetSubEvents(ids[0], &subs, &count);
    return subs[0];
  }();
  // Each reset releases the previous round's parent together with its five sub-events, so twenty
  // rounds leave the registry where one round left it.
  for (int round = 0; round < 20; ++round) {
    umeProfileReset(r.handle);
    record();
  }
  EXPECT_EQ(registeredProfileEventCount(), afterOne);
  umeProfileReset(r.handle);
  // The last reset releases the final six entries, parent and sub-events together.
  EXPECT_EQ(registeredProfileEventCount(), afterOne - 6);
  UmeProfile_EventData_t data{};
  EXPECT_EQ(api::profileGetEventData(subId, &data), 12000u) << "the sub-event went with its parent";
}

}  // namespace
}  // namespace ume::dsp
