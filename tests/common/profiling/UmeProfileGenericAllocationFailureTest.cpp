// Adding an event or a sub-event with the nth allocation failing, for every
// n: the failure comes out as std::bad_alloc, and the profile then answers
// for exactly the events it lists, none of them the dropped one.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>
#include <string>

#include "common/profiling/UmeProfileGeneric.hpp"
#include "support/AllocationFailure.hpp"

namespace ume::ume_profile {
namespace {

using ::ume::testing::AllocationFailureMode;
using ::ume::testing::armAllocationFailure;
using ::ume::testing::disarmAllocationFailure;

std::unique_ptr<ProfileEvent> makeEvent(const char* name) {
  return std::make_unique<ProfileEvent>(name, "test", 1, kUnitMicroseconds);
}

// Every id the profile reaches from its event list.
std::set<UmeProfile_EventId_t> reachable(const UmeProfileGeneric& profile) {
  std::set<UmeProfile_EventId_t> ids;
  const UmeProfile_EventId_t* top = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(profile.getEvents(&top, &count), UME_SUCCESS);
  for (uint32_t i = 0; i < count; ++i) {
    ids.insert(top[i]);
    const UmeProfile_EventId_t* subs = nullptr;
    uint32_t subCount = 0;
    EXPECT_EQ(profile.getSubEvents(top[i], &subs, &subCount), UME_SUCCESS) << "listed event " << top[i];
    for (uint32_t k = 0; k < subCount; ++k) ids.insert(subs[k]);
  }
  return ids;
}

// The ids issued between `first` and `last` that the profile does not
// reach must name nothing in it.
void expectOnlyReachableHeld(const UmeProfileGeneric& profile, UmeProfile_EventId_t first, UmeProfile_EventId_t last,
                             uint64_t n) {
  const std::set<UmeProfile_EventId_t> ids = reachable(profile);
  for (UmeProfile_EventId_t id = first; id < last; ++id) {
    EXPECT_EQ(profile.holdsEvent(id), ids.count(id) != 0) << "id " << id << " with allocation " << n << " failing";
  }
}

struct AddCase {
  const char* label;
  bool subEvent;  // add a sub-event to an event already listed, else a top-level event holding one
};

class UmeProfileGenericAllocationFailure : public ::testing::TestWithParam<AddCase> {};

TEST_P(UmeProfileGenericAllocationFailure, AFailedAddLeavesNothingNamingTheDroppedEvent) {
  bool threwLast = true;
  for (uint64_t n = 1; threwLast && n < 64; ++n) {
    UmeProfileGeneric profile(2);
    auto parent = makeEvent("parent");
    ProfileEvent* listed = parent.get();
    if (GetParam().subEvent) profile.addEvent(std::move(parent));
    auto event = makeEvent("event");
    if (!GetParam().subEvent) profile.addSubEvent(*event, makeEvent("inner"));
    const UmeProfile_EventId_t first = nextEventId();
    threwLast = false;
    armAllocationFailure(n, AllocationFailureMode::kOnce);
    try {
      if (GetParam().subEvent) {
        profile.addSubEvent(*listed, std::move(event));
      } else {
        profile.addEvent(std::move(event));
      }
    } catch (const std::bad_alloc&) {
      threwLast = true;
    }
    disarmAllocationFailure();
    expectOnlyReachableHeld(profile, first, nextEventId(), n);
  }
  EXPECT_FALSE(threwLast) << "every allocation of the add was failed once";
}

INSTANTIATE_TEST_SUITE_P(Adds, UmeProfileGenericAllocationFailure,
                         ::testing::Values(AddCase{"TopLevelEvent", false}, AddCase{"SubEventOfAListedEvent", true}),
                         [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::ume_profile
