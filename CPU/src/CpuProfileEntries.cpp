// Profile entries: creating and freeing profiles and reading their events.
#include <memory>
#include <new>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuApiEntries.hpp"
#include "CPU/src/CpuBackend.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "common/profiling/UmeProfileGeneric.hpp"

namespace ume::cpu::api {

namespace {

using ume_profile::UmeProfileGeneric;

// Event ids name events inside a profile; only an id that some registered
// profile still holds is followed.
std::shared_ptr<UmeProfileGeneric> profileHolding(UmeProfile_EventId_t eventId) {
  // Returns the first registered profile whose holdsEvent accepts the id, or null when none does,
  // which the callers below report as UME_COMMON_ERROR_INVALID_ARGUMENT.
  return profileRegistry().findObjectLocked(
      [eventId](uint64_t, const std::shared_ptr<UmeProfileGeneric>& p) { return p->holdsEvent(eventId); });
}

}  // namespace

Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level, Ume_ProfileHandle_t* profile) {
  // Backend 0 is refused before any allocation; a nonzero handle that names no backend is caught
  // only later, by lookupBackend.
  if (backend == 0) {
    logFixedError(" Invalid backend handle.");
    return UME_PROFILE_ERROR_INVALID_HANDLE;
  }
  if (profile == nullptr) {
    logFixedError(" Null profile handle reference.");
    return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
  // nothrow new, so an allocation failure reaches the check below as a null pointer and returns
  // UME_COMMON_ERROR_MEM_ALLOC instead of throwing.
  std::shared_ptr<UmeProfileGeneric> umeProfile(new (std::nothrow) UmeProfileGeneric());
  UME_API_ENSURE(umeProfile, "umeProfile", UME_COMMON_ERROR_MEM_ALLOC);
  const Ume_ErrorHandle_t status = umeProfile->setLevel(level);
  // A level that setLevel rejects returns its status; the profile is not yet registered and is
  // freed with umeProfile.
  UME_API_ENSURE_STATUS(status, "status == UME_PROFILE_NO_ERROR");
  // The backend is found before anything is registered or written: a
  // refused create leaves no profile behind and the caller's handle as it was.
  auto cpuBackend = lookupBackend(backend);
  // An unknown backend handle is reported here as UME_COMMON_ERROR_MEM_ALLOC, not as an invalid
  // handle.
  UME_API_ENSURE(cpuBackend, "umeBackend", UME_COMMON_ERROR_MEM_ALLOC);
  const uint64_t handle = profileRegistry().insert(umeProfile);
  *profile = handle;
  cpuBackend->setProfileHandle(handle);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t profileSetConfig(Ume_ProfileHandle_t profile, const UmeProfile_Config_t** config) {
  if (profile == 0) return UME_PROFILE_ERROR_INVALID_HANDLE;
  // A null array or a null first entry is accepted as a no-op; only config[0] is read, so later
  // entries are ignored.
  if (config == nullptr || config[0] == nullptr) return UME_SUCCESS;
  const uint32_t option = config[0]->option;
  // Options 0 to 2 answer NOT_SUPPORTED and any higher value INVALID_ARGUMENT: option 1 gives
  // NOT_SUPPORTED and option 3 INVALID_ARGUMENT. Nothing is applied in either case, and the handle
  // is checked only for being nonzero.
  return option <= 2 ? UME_COMMON_ERROR_NOT_SUPPORTED : UME_COMMON_ERROR_INVALID_ARGUMENT;
}

Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t profile, const UmeProfile_EventId_t** eventIds,
                                   uint32_t* numEvents) {
  if (profile == 0) return UME_PROFILE_ERROR_INVALID_HANDLE;
  if (eventIds == nullptr || numEvents == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  // Zero is refused above without a lookup; this catches nonzero handles that are not, or are no
  // longer, registered.
  auto umeProfile = lookupProfile(profile);
  if (!umeProfile) return UME_PROFILE_ERROR_INVALID_HANDLE;
  return umeProfile->getEvents(eventIds, numEvents);
}

Ume_ErrorHandle_t profileGetSubEvents(UmeProfile_EventId_t eventId, const UmeProfile_EventId_t** subEventIds,
                                      uint32_t* numSubEvents) {
  // Sub-event and event-data queries take no profile handle; the profile is found from the event
  // id alone.
  if (subEventIds == nullptr || numSubEvents == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  auto umeProfile = profileHolding(eventId);
  if (!umeProfile) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  return umeProfile->getSubEvents(eventId, subEventIds, numSubEvents);
}

Ume_ErrorHandle_t profileGetEventData(UmeProfile_EventId_t eventId, UmeProfile_EventData_t* eventData) {
  if (eventData == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  auto umeProfile = profileHolding(eventId);
  if (!umeProfile) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  return umeProfile->getEventData(eventId, eventData);
}

Ume_ErrorHandle_t profileGetExtendedEventData(UmeProfile_EventId_t eventId,
                                              UmeProfile_ExtendedEventData_t* extendedEventData) {
  if (extendedEventData == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  auto umeProfile = profileHolding(eventId);
  if (!umeProfile) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  return umeProfile->getExtendedEventData(eventId, extendedEventData);
}

Ume_ErrorHandle_t profileFree(Ume_ProfileHandle_t profile) {
  if (profile == 0) return UME_PROFILE_ERROR_INVALID_HANDLE;
  auto umeProfile = lookupProfile(profile);
  if (!umeProfile) return UME_PROFILE_ERROR_INVALID_HANDLE;
  // Events are cleared before the profile is unregistered, so any other holder of the same
  // shared_ptr sees it emptied.
  umeProfile->clear();
  // After this, neither lookupProfile nor profileHolding returns the profile.
  profileRegistry().erase(profile);
  return UME_SUCCESS;
}

}  // namespace ume::cpu::api
