/*
 * Times a scope and stores the result as a profile event when the ScopedMetrics object is
 * destroyed. Construction looks the profile up through the caller's lookup function and starts the
 * clock only when the profile's level reaches the required one. The destructor records the elapsed
 * time and hands the event either to the parent's profile, as a sub-event of the parent's event,
 * or to its own profile. The factory functions return null for profile handle 0; the sub-event
 * factory also returns null when there is no parent or the level is too low.
 */
#include "common/profiling/ScopedMetrics.hpp"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/Clock.hpp"

namespace ume::ume_profile {

namespace {

// A profile that cannot be found counts as level 1.
UmeProfile_Level_t effectiveLevel(const std::shared_ptr<UmeProfileGeneric>& profile) {
  // Example: with no profile found, a required level of 2 leaves timing off; a required level of 1
  // turns it on, but the destructor then stores nothing because m_profile is null.
  return profile ? profile->level() : 1u;
}

}  // namespace

ScopedMetrics::ScopedMetrics(ProfileLookup lookup, uint64_t profileHandle, uint32_t eventCode, const char* identifier,
                             const char* source, uint32_t unit)
    : m_profile(lookup != nullptr ? lookup(profileHandle) : nullptr),
      m_event(std::make_unique<ProfileEvent>(identifier != nullptr ? identifier : "", source != nullptr ? source : "",
                                             eventCode, unit)) {}

ScopedMetrics::ScopedMetrics(std::shared_ptr<ScopedMetrics> parent, ProfileLookup lookup, uint64_t profileHandle,
                             uint32_t requiredLevel, uint32_t eventCode, const char* identifier, const char* source,
                             uint32_t unit, ClockSource clock)
    : ScopedMetrics(lookup, profileHandle, eventCode, identifier, source, unit) {
  // This runs after the delegating constructor, so m_profile has already been looked up when the
  // level is compared.
  open(requiredLevel, clock);
  // Only an enabled scope keeps its parent. A disabled child holds no reference to it, and an
  // enabled child without a parent goes to its own profile.
  if (m_enabled && parent) {
    m_parent = std::move(parent);
    m_isSubEvent = true;
  }
}

void ScopedMetrics::open(uint32_t requiredLevel, ClockSource clock) {
  m_clock = clock != nullptr ? clock : clock::steadyClockMicros;
  m_enabled = effectiveLevel(m_profile) >= requiredLevel;
  if (m_enabled) m_startTime = m_clock();
}

ScopedMetrics::~ScopedMetrics() {
  if (m_enabled) {
    m_endTime = m_clock();
    // The difference is in the clock's units, which are microseconds with the default clock.
    const uint64_t elapsed = m_endTime - m_startTime;
    if (m_event) {
      m_event->hasTypedValue = true;
      m_event->typedValue.dataType = UME_DATATYPE_UINT_64;
      std::memcpy(&m_event->typedValue.stringValue, &elapsed, sizeof elapsed);
    }
    // A destructor has no one to answer: an event that cannot be stored for
    // want of memory is dropped.
    try {
      if (m_isSubEvent && m_parent) {
        // The event is moved out before the parent is checked. A sub-event whose parent has no
        // profile or event is therefore dropped rather than added to its own profile.
        std::unique_ptr<ProfileEvent> event = std::move(m_event);
        if (event && m_parent->m_profile && m_parent->m_event) {
          m_parent->m_profile->addSubEvent(*m_parent->m_event, std::move(event));
        }
      } else if (m_profile && m_event) {
        m_profile->addEvent(std::move(m_event));
      }
    } catch (const std::bad_alloc&) {
    }
  }
  // The parent is released first. If this was the last reference, the parent's destructor runs
  // here and stores its own event after this sub-event was added to it.
  m_parent.reset();
  m_event.reset();
  m_profile.reset();
}

std::shared_ptr<ScopedMetrics> makeScopedMetrics(ProfileLookup lookup, uint64_t profileHandle, uint32_t requiredLevel,
                                                 const char* identifier, uint32_t eventCode, const char* source,
                                                 uint32_t unit) {
  if (profileHandle == 0) return nullptr;
  return std::make_shared<ScopedMetrics>(nullptr, lookup, profileHandle, requiredLevel, eventCode, identifier, source,
                                         unit, clock::steadyClockMicros);
}

std::shared_ptr<ScopedMetrics> makeScopedSubMetrics(const std::shared_ptr<ScopedMetrics>& parent, ProfileLookup lookup,
                                                    uint64_t profileHandle, uint32_t requiredLevel, const char* name,
                                                    const char* nodeName, uint32_t eventCode, const char* source,
                                                    uint32_t unit) {
  if (profileHandle == 0 || !parent) return nullptr;
  // Checking the level here means no object is built at all for a scope that would not be timed.
  if (effectiveLevel(lookup != nullptr ? lookup(profileHandle) : nullptr) < requiredLevel) return nullptr;
  // Example: name "conv" and nodeName "n1" give "conv_n1"; a null name with nodeName "n1" gives
  // "_n1".
  std::string identifier = name != nullptr ? name : "";
  if (nodeName != nullptr) {
    identifier += "_";
    identifier += nodeName;
  }
  return std::make_shared<ScopedMetrics>(parent, lookup, profileHandle, requiredLevel, eventCode, identifier.c_str(),
                                         source, unit, clock::steadyClockMicros);
}

Ume_ErrorHandle_t resetProfileEvents(ProfileLookup lookup, uint64_t profileHandle) {
  // Handle 0 means profiling is off, so there is nothing to clear; a nonzero handle that the
  // lookup cannot resolve is an error.
  if (profileHandle == 0) return UME_SUCCESS;
  std::shared_ptr<UmeProfileGeneric> profile = lookup != nullptr ? lookup(profileHandle) : nullptr;
  if (!profile) return UME_PROFILE_ERROR_INVALID_HANDLE;
  return profile->clear();
}

}  // namespace ume::ume_profile
