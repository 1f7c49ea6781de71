// A profile's events read back through the profile entries as a tree, and
// a profile to record into.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DSP/src/DspProfile.hpp"
#include "DSP/src/ProfileEntries.hpp"
#include "api/UmeError.h"

namespace ume::dsp::test {

struct EventNode {
  uint32_t type;
  uint32_t unit;
  uint64_t value;
  std::string name;
  std::vector<EventNode> subs;
};

inline std::vector<EventNode> readEvents(const UmeProfile_EventId_t* ids, uint32_t count) {
  std::vector<EventNode> nodes;
  for (uint32_t i = 0; i < count; ++i) {
    UmeProfile_EventData_t data{};
    EXPECT_EQ(api::profileGetEventData(ids[i], &data), 0u);
    const UmeProfile_EventId_t* subIds = nullptr;
    uint32_t subCount = 0;
    EXPECT_EQ(api::profileGetSubEvents(ids[i], &subIds, &subCount), 0u);
    nodes.push_back({data.type, data.unit, data.value, data.identifier, readEvents(subIds, subCount)});
  }
  return nodes;
}

// The profile's top-level events as they are: what a change to it would
// change.
inline std::vector<UmeProfile_EventId_t> profileEventIds(uint64_t profile) {
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(api::profileGetEvents(profile, &ids, &count), 0u);
  return ids == nullptr ? std::vector<UmeProfile_EventId_t>{} : std::vector<UmeProfile_EventId_t>(ids, ids + count);
}

inline std::vector<EventNode> profileEvents(uint64_t profile) {
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(api::profileGetEvents(profile, &ids, &count), 0u);
  return readEvents(ids, count);
}

inline std::vector<uint32_t> typesOf(const std::vector<EventNode>& nodes) {
  std::vector<uint32_t> types;
  for (const EventNode& node : nodes) types.push_back(node.type);
  return types;
}

// A profile (made without a backend) and a sink that records into it.
struct Recording {
  explicit Recording(uint32_t level) {
    EXPECT_EQ(api::profileCreate(0, level, &handle), uint32_t{UME_PROFILE_ERROR_INVALID_HANDLE});
    EXPECT_EQ(getDspProfile(sink, handle), 0u);
  }
  ~Recording() { api::profileFree(handle); }
  Ume_ProfileHandle_t handle = 0;
  ProfileEventSink sink;
};

}  // namespace ume::dsp::test
