// Scoped timers that record profile events when they go out of scope.
#pragma once

#include <cstdint>
#include <memory>

#include "api/UmeError.h"
#include "common/profiling/ProfileEvent.hpp"
#include "common/profiling/UmeProfileGeneric.hpp"

namespace ume::ume_profile {

// How a backend turns a profile handle into its profile; each backend keeps
// its own profile registry.
using ProfileLookup = std::shared_ptr<UmeProfileGeneric> (*)(uint64_t handle);
using ClockSource = uint64_t (*)();

class ScopedMetrics {
public:
  // Base form: finds the profile and creates the event; nothing is timed.
  ScopedMetrics(ProfileLookup lookup, uint64_t profileHandle, uint32_t eventCode, const char* identifier,
                const char* source, uint32_t unit);
  // Opens a timed event; a parent makes it a sub-event of the parent's event.
  ScopedMetrics(std::shared_ptr<ScopedMetrics> parent, ProfileLookup lookup, uint64_t profileHandle,
                uint32_t requiredLevel, uint32_t eventCode, const char* identifier, const char* source, uint32_t unit,
                ClockSource clock);
  ~ScopedMetrics();
  ScopedMetrics(const ScopedMetrics&) = delete;
  ScopedMetrics& operator=(const ScopedMetrics&) = delete;

  bool enabled() const { return m_enabled; }

private:
  void open(uint32_t requiredLevel, ClockSource clock);

  std::shared_ptr<UmeProfileGeneric> m_profile;
  std::unique_ptr<ProfileEvent> m_event;
  ClockSource m_clock = nullptr;
  std::shared_ptr<ScopedMetrics> m_parent;
  uint64_t m_startTime = 0;
  uint64_t m_endTime = 0;
  bool m_enabled = false;
  bool m_isSubEvent = false;
};

// A top-level event; empty for profile handle 0 (nothing looked up or timed).
std::shared_ptr<ScopedMetrics> makeScopedMetrics(ProfileLookup lookup, uint64_t profileHandle, uint32_t requiredLevel,
                                                 const char* identifier, uint32_t eventCode, const char* source,
                                                 uint32_t unit);

// A sub-event named name + "_" + nodeName (just name without a node name);
// empty when the handle is 0, the parent is empty or the level is too low.
std::shared_ptr<ScopedMetrics> makeScopedSubMetrics(const std::shared_ptr<ScopedMetrics>& parent, ProfileLookup lookup,
                                                    uint64_t profileHandle, uint32_t requiredLevel, const char* name,
                                                    const char* nodeName, uint32_t eventCode, const char* source,
                                                    uint32_t unit);

// Drops every event of the profile: 0 for handle 0 or a registered profile,
// UME_PROFILE_ERROR_INVALID_HANDLE for a handle the lookup does not know.
Ume_ErrorHandle_t resetProfileEvents(ProfileLookup lookup, uint64_t profileHandle);

}  // namespace ume::ume_profile
