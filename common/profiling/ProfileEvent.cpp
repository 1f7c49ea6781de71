/*
 * Builds and tears down profile events, and hands out their ids from one process-wide counter.
 */
#include "common/profiling/ProfileEvent.hpp"

#include <atomic>
#include <utility>

namespace ume::ume_profile {

ProfileEvent::ProfileEvent(std::string identifierText, std::string sourceText, uint32_t eventType, uint32_t eventUnit)
    : identifier(std::move(identifierText)), source(std::move(sourceText)), type(eventType), unit(eventUnit) {
  typedValue.dataType = UME_DATATYPE_UNDEFINED;
}

ProfileEvent::~ProfileEvent() {
  // The lock is the event's own mutex, so destruction waits for any thread still holding it before
  // the sub-events are freed.
  std::lock_guard<std::mutex> lock(mutex);
  subEvents.clear();
  subEventIds.clear();
}

UmeProfile_EventId_t nextEventId() {
  static std::atomic<UmeProfile_EventId_t> counter{0};
  // fetch_add returns the old value, so the first call returns 1.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace ume::ume_profile
