// One timed event of a profile, with the sub-events recorded inside it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/UmeOpConfig.h"
#include "api/UmeProfile.h"

namespace ume::ume_profile {

// Unit codes of the events this runtime records.
constexpr uint32_t kUnitMicroseconds = 1;
constexpr uint32_t kUnitObject = 5;

struct ProfileEvent {
  ProfileEvent(std::string identifierText, std::string sourceText, uint32_t eventType, uint32_t eventUnit);
  ~ProfileEvent();
  ProfileEvent(const ProfileEvent&) = delete;
  ProfileEvent& operator=(const ProfileEvent&) = delete;

  std::string identifier;
  std::string source;
  uint32_t type = 0;
  uint64_t reserved = 0;
  std::list<std::unique_ptr<ProfileEvent>> subEvents;
  std::vector<UmeProfile_EventId_t> subEventIds;
  bool hasTypedValue = false;
  uint64_t value = 0;
  Ume_Scalar_t typedValue{};
  std::vector<uint8_t> objectBuffer;
  uint64_t objectWord = 0;
  std::string objectText;
  std::mutex mutex;
  uint32_t unit = kUnitMicroseconds;
  // The id handed to the application. Ids are process-unique and never
  // reused, so an id of a dropped event can be recognised as stale.
  UmeProfile_EventId_t id = 0;
};

// The next process-unique event id (never 0).
UmeProfile_EventId_t nextEventId();

}  // namespace ume::ume_profile
