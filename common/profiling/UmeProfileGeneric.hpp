// The events of one profile handle and the queries the API serves from them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "api/UmeError.h"
#include "api/UmeProfile.h"
#include "common/profiling/ProfileEvent.hpp"

namespace ume::ume_profile {

class UmeProfileGeneric {
public:
  explicit UmeProfileGeneric(UmeProfile_Level_t level = 0) : m_level(level) {}

  Ume_ErrorHandle_t setLevel(UmeProfile_Level_t level);
  UmeProfile_Level_t level() const { return m_level; }

  void addEvent(std::unique_ptr<ProfileEvent> event);
  // Appends to the parent event alone; the profile's lists are not touched.
  void addSubEvent(ProfileEvent& parent, std::unique_ptr<ProfileEvent> subEvent);
  Ume_ErrorHandle_t clear();

  // Whether the id names an event (or sub-event) this profile holds now.
  bool holdsEvent(UmeProfile_EventId_t id) const;

  Ume_ErrorHandle_t getEvents(const UmeProfile_EventId_t** ids, uint32_t* count) const;
  // Event ids are checked against the events this profile holds: an id of a
  // dropped event or of another profile gives
  // UME_COMMON_ERROR_INVALID_ARGUMENT.
  Ume_ErrorHandle_t getSubEvents(UmeProfile_EventId_t event, const UmeProfile_EventId_t** ids, uint32_t* count) const;
  Ume_ErrorHandle_t getEventData(UmeProfile_EventId_t event, UmeProfile_EventData_t* out) const;
  Ume_ErrorHandle_t getExtendedEventData(UmeProfile_EventId_t event, UmeProfile_ExtendedEventData_t* out) const;

private:
  const ProfileEvent* findEvent(UmeProfile_EventId_t id) const;
  // Enters the event and the sub-events it holds into m_index.
  void indexTree(const ProfileEvent& event);
  // Takes the event and its sub-events out of m_index again.
  void unindexTree(const ProfileEvent& event);

  std::list<std::unique_ptr<ProfileEvent>> m_events;
  std::vector<UmeProfile_EventId_t> m_eventIds;
  UmeProfile_Level_t m_level;
  mutable std::mutex m_mutex;
  // Every event reachable from m_events by id, so a query costs the same
  // however many events the profile holds. A sub-event is entered when its
  // parent is reachable, else with its parent's tree. Under m_indexMutex,
  // taken last and around no call out (no callback can re-enter it).
  std::unordered_map<UmeProfile_EventId_t, const ProfileEvent*> m_index;
  mutable std::mutex m_indexMutex;
};

}  // namespace ume::ume_profile
