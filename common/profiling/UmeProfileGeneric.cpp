/*
 * Holds a profile's events as a list of owned top-level trees, plus a vector of their ids for
 * getEvents and an id-to-event map that lets queries reach any event or sub-event without walking
 * the trees. Adding locks m_mutex (or the parent event's mutex) and then m_indexMutex. Each add
 * rolls back on an exception so the list, the ids and the index stay in step. Query results point
 * into event storage and stay valid until clear drops the events.
 */
#include "common/profiling/UmeProfileGeneric.hpp"

#include <cstring>
#include <utility>

namespace ume::ume_profile {

// Any level is accepted; nothing here checks it against events already recorded.
Ume_ErrorHandle_t UmeProfileGeneric::setLevel(UmeProfile_Level_t level) {
  m_level = level;
  return UME_SUCCESS;
}

// Adding is all or nothing: an allocation that fails part way (the caller
// drops the event) takes back what was entered, so no id or index entry
// names a freed event.
void UmeProfileGeneric::addEvent(std::unique_ptr<ProfileEvent> event) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The id is set before the event enters any list, so m_eventIds and the index record the same
  // number.
  event->id = nextEventId();
  // This reference stays valid after the move below because std::list nodes never relocate.
  const ProfileEvent& added = *event;
  m_events.push_back(std::move(event));
  try {
    m_eventIds.push_back(added.id);
    try {
      std::lock_guard<std::mutex> indexLock(m_indexMutex);
      try {
        indexTree(added);
      } catch (...) {
        // unindexTree also erases entries indexTree never reached; erasing an absent id does
        // nothing.
        unindexTree(added);
        throw;
      }
    } catch (...) {
      m_eventIds.pop_back();
      throw;
    }
  } catch (...) {
    // Popping destroys the event, which is why its index and id entries are removed first.
    m_events.pop_back();
    throw;
  }
}

void UmeProfileGeneric::indexTree(const ProfileEvent& event) {
  m_index[event.id] = &event;
  for (const auto& sub : event.subEvents) indexTree(*sub);
}

void UmeProfileGeneric::unindexTree(const ProfileEvent& event) {
  m_index.erase(event.id);
  for (const auto& sub : event.subEvents) unindexTree(*sub);
}

void UmeProfileGeneric::addSubEvent(ProfileEvent& parent, std::unique_ptr<ProfileEvent> subEvent) {
  if (!subEvent) return;
  std::lock_guard<std::mutex> lock(parent.mutex);
  subEvent->id = nextEventId();
  const ProfileEvent& added = *subEvent;
  parent.subEvents.push_back(std::move(subEvent));
  try {
    parent.subEventIds.push_back(added.id);
    try {
      std::lock_guard<std::mutex> indexLock(m_indexMutex);
      try {
        // If the parent is not yet reachable (its id is still 0, or it is not in the index), the
        // sub-event stays unindexed. addEvent's indexTree enters it later along with the parent's
        // whole tree.
        if (parent.id != 0 && m_index.count(parent.id) != 0) indexTree(added);
      } catch (...) {
        unindexTree(added);
        throw;
      }
    } catch (...) {
      parent.subEventIds.pop_back();
      throw;
    }
  } catch (...) {
    parent.subEvents.pop_back();
    throw;
  }
}

Ume_ErrorHandle_t UmeProfileGeneric::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  {
    std::lock_guard<std::mutex> indexLock(m_indexMutex);
    // The index is emptied before the events are destroyed, so findEvent never hands out a pointer
    // to a freed event.
    m_index.clear();
  }
  m_events.clear();
  m_eventIds.clear();  // keeps its storage for the next run's events
  return UME_SUCCESS;
}

const ProfileEvent* UmeProfileGeneric::findEvent(UmeProfile_EventId_t id) const {
  // Id 0 never names an event here, so it is refused without taking the lock.
  if (id == 0) return nullptr;
  std::lock_guard<std::mutex> indexLock(m_indexMutex);
  auto found = m_index.find(id);
  return found == m_index.end() ? nullptr : found->second;
}

bool UmeProfileGeneric::holdsEvent(UmeProfile_EventId_t id) const {
  // m_mutex is held across the lookup, so clear cannot drop the event between the lookup and the
  // answer; the lock order matches addEvent's.
  std::lock_guard<std::mutex> lock(m_mutex);
  return findEvent(id) != nullptr;
}

Ume_ErrorHandle_t UmeProfileGeneric::getEvents(const UmeProfile_EventId_t** ids, uint32_t* count) const {
  if (ids == nullptr || count == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  // With no events *ids is left as the caller set it; only the count of 0 is meaningful then.
  if (!m_eventIds.empty()) *ids = m_eventIds.data();
  *count = static_cast<uint32_t>(m_eventIds.size());
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeProfileGeneric::getSubEvents(UmeProfile_EventId_t eventId, const UmeProfile_EventId_t** ids,
                                                  uint32_t* count) const {
  if (ids == nullptr || count == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  const ProfileEvent* event = findEvent(eventId);
  if (event == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  if (!event->subEventIds.empty()) *ids = event->subEventIds.data();
  *count = static_cast<uint32_t>(event->subEventIds.size());
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeProfileGeneric::getEventData(UmeProfile_EventId_t eventId, UmeProfile_EventData_t* out) const {
  const ProfileEvent* event = findEvent(eventId);
  if (event == nullptr || out == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  // Timed events carry a typed value, which this record cannot express.
  if (event->hasTypedValue) return UME_PROFILE_ERROR_INCOMPATIBLE_EVENT;
  // The identifier pointer written out points into the event and is valid until clear drops it.
  out->type = event->type;
  out->unit = event->unit;
  out->value = event->value;
  out->identifier = event->identifier.c_str();
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeProfileGeneric::getExtendedEventData(UmeProfile_EventId_t eventId,
                                                          UmeProfile_ExtendedEventData_t* out) const {
  const ProfileEvent* event = findEvent(eventId);
  if (event == nullptr || out == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  // Zeroing first leaves every field this version does not set at 0.
  std::memset(out, 0, sizeof *out);
  out->version = UME_PROFILE_DATA_VERSION_1;
  out->v1.type = event->type;
  out->v1.unit = event->unit;
  if (!event->hasTypedValue) {
    out->v1.scalarValue.dataType = UME_DATATYPE_UINT_64;
    // The untyped 64-bit value is copied byte for byte to the start of the stringValue storage and
    // tagged UINT_64.
    std::memcpy(&out->v1.scalarValue.stringValue, &event->value, sizeof event->value);
  } else if (event->unit == kUnitObject) {
    // The API field is non-const; the buffer stays owned by the event.
    out->v1.objectValue.buffer = const_cast<uint8_t*>(event->objectBuffer.data());
    out->v1.objectValue.size = event->objectWord;
    out->v1.objectValue.text = event->objectText.c_str();
  } else {
    out->v1.scalarValue = event->typedValue;
  }
  out->v1.reserved = event->reserved;
  out->v1.identifier = event->identifier.c_str();
  return UME_SUCCESS;
}

}  // namespace ume::ume_profile
