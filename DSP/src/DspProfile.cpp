#include "DSP/src/DspProfile.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RecyclingKeyManager.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

constexpr uint32_t kInvalidProfile = UME_PROFILE_ERROR_INVALID_HANDLE;
constexpr uint32_t kInvalidArgument = UME_COMMON_ERROR_INVALID_ARGUMENT;

// Guards the list of live profiles and every change of a profile's event
// id list. Taken before either registry mutex.
std::mutex& profileMutex() {
  static std::mutex mutex;
  return mutex;
}

// Handles are serials, not addresses: a freed profile's memory goes back to
// the heap while its handle is never issued again, so a stale handle finds
// no profile. The tag in the top bits keeps small integers and other kinds
// of handles from naming one.
constexpr uint64_t kProfileHandleTag = 0x5D00000000000000ull;

struct ProfileRegistry {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::shared_ptr<DspProfile>> entries;
  RecyclingKeyManager<uint64_t> keys{1};
  uint64_t lastSerial = 0;
  // Ids of the live profiles in creation order; under the profile mutex.
  std::vector<uint64_t> live;
};

ProfileRegistry& profileRegistry() {
  static ProfileRegistry registry;
  return registry;
}

class ProfileEventRegistry {
public:
  // The event is taken only when it was entered; on a failure it stays the
  // caller's.
  uint64_t insert(std::unique_ptr<DspProfileEvent>&& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t id = m_keys.acquire();
    try {
      // The entry first: a failure to make it (or to rehash) leaves the
      // event untouched.
      m_entries.emplace(id, nullptr).first->second = std::move(event);
    } catch (...) {
      releaseKey(id);
      throw;
    }
    return id;
  }
  // Drops the event and every event below it: sub-events are owned by
  // their parent's life, so repeated profiled executes do not grow the
  // registry without bound.
  void removeTree(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    removeTreeLocked(id);
  }
  bool data(uint64_t id, UmeProfile_EventData_t* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return false;
    const DspProfileEvent& event = *it->second;
    *out = {event.type, event.unit, event.value, event.name.c_str()};
    return true;
  }
  bool subEvents(uint64_t id, const uint64_t** ids, uint32_t* count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return false;
    const std::vector<uint64_t>& subs = it->second->subEventIds;
    *ids = subs.empty() ? nullptr : subs.data();
    *count = static_cast<uint32_t>(subs.size());
    return true;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
  }

private:
  // Allocates nothing but the key's return, which may fail: the id is then
  // never issued again, which costs nothing.
  void removeTreeLocked(uint64_t id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    const std::unique_ptr<DspProfileEvent> event = std::move(it->second);
    m_entries.erase(it);
    releaseKey(id);
    for (uint64_t sub : event->subEventIds) removeTreeLocked(sub);
  }
  void releaseKey(uint64_t id) noexcept {
    try {
      m_keys.release(id);
    } catch (...) {
    }
  }

  std::mutex m_mutex;
  std::unordered_map<uint64_t, std::unique_ptr<DspProfileEvent>> m_entries;
  RecyclingKeyManager<uint64_t> m_keys{1};
};

ProfileEventRegistry& eventRegistry() {
  static ProfileEventRegistry registry;
  return registry;
}

DspProfile* profileOf(const ProfileEventSink& sink) { return sink.profile ? sink.profile->profile.get() : nullptr; }

// Drops what the sub-events of an event that could not be added registered.
void removeSubEvents(const DspProfileEvent& event) {
  for (uint64_t id : event.subEventIds) eventRegistry().removeTree(id);
}

// Room for one more id, growing as push_back would.
void reserveOneMore(std::vector<uint64_t>& ids) {
  if (ids.size() == ids.capacity()) ids.reserve(ids.empty() ? 4 : 2 * ids.capacity());
}

// A top-level event of the sink's profile. All or nothing: when memory runs
// out, neither the event nor the sub-events it holds stay registered.
void addEvent(ProfileEventSink& sink, std::unique_ptr<DspProfileEvent> event) {
  std::lock_guard<std::mutex> lock(profileMutex());
  DspProfile* profile = profileOf(sink);
  try {
    if (profile != nullptr) reserveOneMore(profile->eventIds);
    const uint64_t id = eventRegistry().insert(std::move(event));
    if (profile != nullptr) profile->eventIds.push_back(id);
  } catch (...) {
    if (event) removeSubEvents(*event);
    throw;
  }
}

void addSubEvent(DspProfileEvent& parent, std::unique_ptr<DspProfileEvent> event) {
  reserveOneMore(parent.subEventIds);
  parent.subEventIds.push_back(eventRegistry().insert(std::move(event)));
}

void removeEvents(DspProfile& profile) {
  std::lock_guard<std::mutex> lock(profileMutex());
  for (uint64_t id : profile.eventIds) eventRegistry().removeTree(id);
  profile.eventIds.clear();
}

enum class MakeResult { Made, Filtered, Failed };

// Steps 1 to 3 of every add: a sink with a profile, the level filter, the event.
MakeResult makeEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit, const char* identifier,
                     std::unique_ptr<DspProfileEvent>& out, uint32_t& status) {
  if (!sink.profile) {
    UME_DSP_LOGE("invalid profile handle\n");
    status = kInvalidProfile;
    return MakeResult::Failed;
  }
  if (!shouldRecordProfileEvent(getProfileLevel(sink), code)) {
    status = 0;
    return MakeResult::Filtered;
  }
  try {
    out = std::make_unique<DspProfileEvent>();
    out->name = identifier != nullptr ? identifier : getProfileEventName(code);
  } catch (const std::bad_alloc&) {
    UME_DSP_LOGE("fail to create event handle for event type %d\n", static_cast<int>(code));
    status = UME_COMMON_ERROR_MEM_ALLOC;
    return MakeResult::Failed;
  }
  out->type = code;
  out->value = value;
  out->unit = unit;
  return MakeResult::Made;
}

uint32_t addPlainOrDeinit(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit, const char* identifier,
                          bool deinit) {
  std::unique_ptr<DspProfileEvent> event;
  uint32_t status = 0;
  if (makeEvent(sink, code, value, unit, identifier, event, status) != MakeResult::Made) return status;
  // A failure is answered, not thrown: the operation recording the event
  // goes on to finish what it prepared.
  try {
    addEvent(sink, std::move(event));
  } catch (const std::bad_alloc&) {
    UME_DSP_LOGE("fail to create event handle for event type %d\n", static_cast<int>(code));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  if (deinit) {
    UME_DSP_LOGI("event added and value set for event type %d\n\n", static_cast<int>(code));
  } else {
    UME_DSP_LOGI("event added and value set for event type %d\n", static_cast<int>(code));
  }
  return 0;
}

}  // namespace

uint32_t getDspProfile(ProfileEventSink& sink, uint64_t profileHandle) {
  if (profileHandle == 0) {
    UME_DSP_LOGE("invalid profile handle\n");
    return kInvalidProfile;
  }
  std::shared_ptr<DspProfile> profile;
  if (findDspProfile(profileHandle, &profile) != 0) {
    UME_DSP_LOGE("fail to find profile object\n");
    return kInvalidProfile;
  }
  auto wrapper = std::make_shared<DspProfileWrapper>();
  wrapper->profile = std::move(profile);
  sink.profile = std::move(wrapper);
  return 0;
}

uint32_t getProfileLevel(const ProfileEventSink& sink) {
  const DspProfile* profile = profileOf(sink);
  return profile != nullptr ? profile->level : 0;
}

uint32_t addProfileEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit, const char* identifier) {
  return addPlainOrDeinit(sink, code, value, unit, identifier, false);
}

uint32_t addDeinitProfileEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit,
                               const char* identifier) {
  return addPlainOrDeinit(sink, code, value, unit, identifier, true);
}

uint32_t addExecuteProfileEvent(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit,
                                const char* identifier) {
  std::unique_ptr<DspProfileEvent> event;
  uint32_t status = 0;
  if (makeEvent(sink, code, value, unit, identifier, event, status) != MakeResult::Made) return status;
  // Attaches the pending node times when their unit is the one this parent
  // sums (always for forceAttach), adds the parent, and empties the list.
  auto closePending = [&](bool attach) {
    if (attach) {
      try {
        for (auto& pending : sink.pending) addSubEvent(*event, std::move(pending));
      } catch (...) {
        removeSubEvents(*event);
        sink.pending.clear();
        throw;
      }
    }
    sink.pending.clear();
    addEvent(sink, std::move(event));
  };
  try {
    switch (code) {
      case kEventExecuteTime:
      case kEventRpcExecuteTime:
      case kEventUmeAcceleratorExecuteTime:
      case kEventLvrmAcquireTime:
      case kEventPowerOnTime: addEvent(sink, std::move(event)); break;
      case kEventNodeTime:
        sink.pendingUnitFlag = unit != kUnitMicroseconds ? 1 : 0;
        sink.pending.push_back(std::move(event));
        break;
      case kEventMiscAcceleratorTime:
        sink.pendingUnitFlag = 0;
        sink.pending.push_back(std::move(event));
        break;
      case kEventYieldReleaseCycles:
      case kEventYieldWaitCycles:
      case kEventYieldRestoreCycles: sink.pending.push_back(std::move(event)); break;
      case kEventAcceleratorExecuteCycles: closePending(sink.pendingUnitFlag == 1); break;
      case kEventAcceleratorExecuteTime: closePending(sink.pendingUnitFlag == 0); break;
      case kEventYieldCount: closePending(true); break;
      default: UME_DSP_LOGE("invalid event type\n"); return kInvalidArgument;
    }
  } catch (const std::bad_alloc&) {
    UME_DSP_LOGE("fail to create event handle for event type %d\n", static_cast<int>(code));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  UME_DSP_LOGI("event added and value set for event type %d\n\n", static_cast<int>(code));
  return 0;
}

uint32_t setProfileEventValue(ProfileEventSink* sink, uint32_t mode, uint32_t code, uint64_t value, uint32_t unit,
                              const char* identifier) {
  if (sink == nullptr) {
    UME_DSP_LOGE("Invalid profile pointer\n");
    return kInvalidProfile;
  }
  uint32_t status = 0;
  switch (mode) {
    case RECORD_PLAIN: status = addProfileEvent(*sink, code, value, unit, identifier); break;
    case RECORD_EXECUTE: status = addExecuteProfileEvent(*sink, code, value, unit, identifier); break;
    case RECORD_DEINIT: status = addDeinitProfileEvent(*sink, code, value, unit, identifier); break;
    default: UME_DSP_LOGE("Invalid profile type %d\n", static_cast<int>(mode)); return kInvalidArgument;
  }
  if (status != 0) {
    UME_DSP_LOGE("Fail to set event value for event type %u\n", code);
    return kInvalidArgument;
  }
  return 0;
}

uint32_t setOpEventValue(ProfileEventSink* sink, uint64_t value, uint32_t opId, const char* name) {
  if (sink == nullptr) {
    UME_DSP_LOGE("Invalid profile pointer\n");
  } else if (addExecuteProfileEvent(*sink, kEventNodeTime, value, kUnitCycles, name) == 0) {
    return 0;
  } else {
    UME_DSP_LOGE("Fail to set event value for event type %u\n", kEventNodeTime);
  }
  UME_DSP_LOGE("fail to set event value for event type %u of op OpId_%d\n\n", kEventNodeTime, static_cast<int>(opId));
  return kInvalidArgument;
}

uint32_t umeProfileReset(uint64_t profileHandle) {
  if (profileHandle == 0) return 0;
  std::shared_ptr<DspProfile> profile;
  if (findDspProfile(profileHandle, &profile) == 0) removeEvents(*profile);
  UME_DSP_LOGI("umeProfileReset %p\n", reinterpret_cast<void*>(profileHandle));
  return 0;
}

uint32_t createDspProfile(uint32_t level, std::shared_ptr<DspProfile>* out) {
  out->reset();
  ProfileRegistry& registry = profileRegistry();
  try {
    auto profile = std::make_shared<DspProfile>();
    profile->level = level;
    std::lock_guard<std::mutex> lock(profileMutex());
    // Room in the list first, so that nothing after the id is taken can fail.
    registry.live.reserve(registry.live.size() + 1);
    {
      std::lock_guard<std::mutex> registryLock(registry.mutex);
      const uint64_t id = registry.keys.acquire();
      try {
        registry.entries[id] = profile;
      } catch (...) {
        registry.keys.release(id);
        throw;
      }
      profile->handle = kProfileHandleTag | ++registry.lastSerial;
      registry.live.push_back(id);
    }
    *out = std::move(profile);
    return 0;
  } catch (const std::bad_alloc&) {
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
}

uint32_t findDspProfile(uint64_t handle, std::shared_ptr<DspProfile>* out) {
  ProfileRegistry& registry = profileRegistry();
  {
    std::lock_guard<std::mutex> lock(profileMutex());
    for (uint64_t id : registry.live) {
      std::lock_guard<std::mutex> registryLock(registry.mutex);
      auto it = registry.entries.find(id);
      if (it != registry.entries.end() && it->second->handle == handle) {
        *out = it->second;
        return 0;
      }
    }
  }
  UME_DSP_LOGW("fail to find profile handle %p\n", reinterpret_cast<void*>(handle));
  return kInvalidProfile;
}

uint32_t removeDspProfile(DspProfile* profile) {
  if (profile == nullptr) return kInvalidProfile;
  removeEvents(*profile);
  ProfileRegistry& registry = profileRegistry();
  std::lock_guard<std::mutex> lock(profileMutex());
  for (auto it = registry.live.begin(); it != registry.live.end(); ++it) {
    std::lock_guard<std::mutex> registryLock(registry.mutex);
    auto entry = registry.entries.find(*it);
    if (entry == registry.entries.end() || entry->second.get() != profile) continue;
    registry.keys.release(*it);
    registry.entries.erase(entry);
    registry.live.erase(it);
    break;
  }
  return 0;
}

bool getProfileEventData(uint64_t eventId, UmeProfile_EventData_t* out) {
  if (eventRegistry().data(eventId, out)) return true;
  UME_DSP_LOGE("eventId %llu not found in registry\n", static_cast<unsigned long long>(eventId));
  return false;
}

bool getProfileSubEvents(uint64_t eventId, const uint64_t** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  if (eventRegistry().subEvents(eventId, ids, count)) return true;
  UME_DSP_LOGE("eventId %llu not found in registry\n", static_cast<unsigned long long>(eventId));
  return false;
}

size_t registeredProfileEventCount() { return eventRegistry().size(); }

ProfileEventSink* resetAndBindProfile(ProfileEventSink& sink, uint64_t profileHandle) {
  if (profileHandle == 0) return nullptr;
  umeProfileReset(profileHandle);
  if (getDspProfile(sink, profileHandle) == 0) return &sink;
  UME_DSP_LOGE("Fail to set profile pointer\n");
  return nullptr;
}

}  // namespace ume::dsp
