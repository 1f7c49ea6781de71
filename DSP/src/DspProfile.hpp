// Profiles of the DSP backend: the profile and event objects, the two
// process-wide registries that own events and issue ids, and the recording
// operations the context and graph operations call.
//
// Lock order: the profile mutex before a registry mutex; a registry mutex
// is held only around one map operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/UmeProfile.h"

namespace ume::dsp {

// Levels: 2 records the detailed events; every other value the basic ones.
constexpr uint32_t kDetailedProfileLevel = 2;

// Units of event values.
enum : uint32_t { kUnitMicroseconds = 1, kUnitCycles = 3, kUnitCount = 4 };

struct DspProfile {
  std::vector<uint64_t> eventIds;  // top-level events, in recording order
  uint32_t level = 0;              // stored as given
  uint64_t handle = 0;             // what the application holds; never issued twice in a process
};

struct DspProfileEvent {
  std::string name;
  uint32_t type = 0;
  std::vector<uint64_t> subEventIds;
  uint64_t value = 0;
  uint32_t unit = 0;
};

// A profile found for one operation; held for that operation only, it keeps
// the profile alive should another thread free it meanwhile.
struct DspProfileWrapper {
  std::shared_ptr<DspProfile> profile;
};

enum ProfileRecordMode : uint32_t { RECORD_PLAIN = 0, RECORD_EXECUTE = 1, RECORD_DEINIT = 2 };

// What every recording operation takes; made empty at the start of one
// context or graph operation and dropped at its end. Belongs to one thread.
struct ProfileEventSink {
  std::shared_ptr<DspProfileWrapper> profile;
  std::vector<std::unique_ptr<DspProfileEvent>> pending;  // node times waiting for their parent
  uint32_t pendingUnitFlag = 0x7FFFFFFF;                  // 0 microseconds, 1 cycles
};

// 0 with the profile in the sink; 12000 for a zero or unknown handle.
uint32_t getDspProfile(ProfileEventSink& sink, uint64_t profileHandle);
// The level of the sink's profile, 0 when it holds none.
uint32_t getProfileLevel(const ProfileEventSink& sink);
// 0; 12000 for a null sink; 1004 for an unknown mode or a failed add.
uint32_t setProfileEventValue(ProfileEventSink* sink, uint32_t mode, uint32_t code, uint64_t value, uint32_t unit,
                              const char* identifier);
// A node time (code 404, cycles) in RECORD_EXECUTE named by name.
uint32_t setOpEventValue(ProfileEventSink* sink, uint64_t value, uint32_t opId, const char* name);
// Drops every event of the profile; always 0.
uint32_t umeProfileReset(uint64_t profileHandle);
// The start of an entry that records into a profile: drops the profile's
// events and binds the sink to it. Null for handle 0, and (logged) when the
// handle names no profile, in which case the entry goes on without one.
ProfileEventSink* resetAndBindProfile(ProfileEventSink& sink, uint64_t profileHandle);

uint32_t addProfileEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit, const char* identifier);
uint32_t addDeinitProfileEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit,
                               const char* identifier);
uint32_t addExecuteProfileEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit,
                                const char* identifier);

// Registry operations the entries use.
uint32_t createDspProfile(uint32_t level, std::shared_ptr<DspProfile>* out);
// 0 when the handle names a live profile; 12000 (with a warning) otherwise.
uint32_t findDspProfile(uint64_t handle, std::shared_ptr<DspProfile>* out);
// Removes the profile's events (their sub-events with them) and its id; the
// profile is freed once no operation holds it any more.
uint32_t removeDspProfile(DspProfile* profile);
// A copy of the event's fields; false for an unknown id.
bool getProfileEventData(uint64_t eventId, UmeProfile_EventData_t* out);
bool getProfileSubEvents(uint64_t eventId, const uint64_t** ids, uint32_t* count);
// Number of events the event registry holds; for tests of releasing.
size_t registeredProfileEventCount();

}  // namespace ume::dsp
