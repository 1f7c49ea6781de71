/*
 * Entry points for the profile part of the interface table. Each one checks its handle and pointer
 * arguments in a fixed order and logs the first argument that is zero or null. It then resolves
 * the handle through the profile registry, or passes the event id to the event lookups. A zero
 * handle reports the invalid-handle error, and a null out pointer reports the invalid-argument
 * error.
 */
#include "DSP/src/ProfileEntries.hpp"

#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "api/UmeError.h"

namespace ume::dsp::api {

namespace {
constexpr Ume_ErrorHandle_t kInvalidProfile = UME_PROFILE_ERROR_INVALID_HANDLE;
constexpr Ume_ErrorHandle_t kInvalidArgument = UME_COMMON_ERROR_INVALID_ARGUMENT;
}  // namespace

Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level, Ume_ProfileHandle_t* profile) {
  if (profile == nullptr) {
    UME_DSP_LOGE("Argument profile is nullptr\n");
    return kInvalidArgument;
  }
  std::shared_ptr<DspProfile> created;
  // If createDspProfile returns nonzero, the out pointer is not written here and that status is
  // returned unchanged.
  Ume_ErrorHandle_t result = createDspProfile(level, &created);
  if (result == 0) {
    *profile = created->handle;
    if (backend == 0) return kInvalidProfile;  // the profile stays live and usable
    // A backend handle that names no backend: the profile is kept (the
    // caller holds its handle and frees it), the refusal is reported.
    if (!setBackendProfile(backend, *profile)) result = UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
  UME_DSP_LOGI("%s UmeProfile_create %p\n", "UmeProfile_create", reinterpret_cast<void*>(*profile));
  return result;
}

Ume_ErrorHandle_t profileFree(Ume_ProfileHandle_t profile) {
  if (profile == 0) {
    UME_DSP_LOGE("Argument profile is nullptr\n");
    return kInvalidProfile;
  }
  std::shared_ptr<DspProfile> found;
  // The handle is resolved first, so an unknown handle reports invalid-handle and removeDspProfile
  // only ever receives a profile that was found.
  if (findDspProfile(profile, &found) != 0) return kInvalidProfile;
  const Ume_ErrorHandle_t result = removeDspProfile(found.get());
  UME_DSP_LOGI("%s UmeProfile_free %p\n", "UmeProfile_free", reinterpret_cast<void*>(profile));
  return result;
}

Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t profile, const UmeProfile_EventId_t** profileEventIds,
                                   uint32_t* numEvents) {
  if (profile == 0) {
    UME_DSP_LOGE("Argument profile is nullptr\n");
    return kInvalidProfile;
  }
  if (profileEventIds == nullptr) {
    UME_DSP_LOGE("Argument profileEventIds is nullptr\n");
    return kInvalidArgument;
  }
  if (numEvents == nullptr) {
    UME_DSP_LOGE("Argument numEvents is nullptr\n");
    return kInvalidArgument;
  }
  std::shared_ptr<DspProfile> found;
  if (findDspProfile(profile, &found) != 0) {
    UME_DSP_LOGE("fail to find profile handle\n");
    return kInvalidProfile;
  }
  *profileEventIds = found->eventIds.empty() ? nullptr : found->eventIds.data();
  *numEvents = static_cast<uint32_t>(found->eventIds.size());
  return 0;
}

Ume_ErrorHandle_t profileGetSubEvents(UmeProfile_EventId_t eventId, const UmeProfile_EventId_t** subEventIds,
                                      uint32_t* numSubEvents) {
  if (eventId == 0) {
    UME_DSP_LOGE("Argument (DspProfileEvent*)eventId is nullptr\n");
    return kInvalidProfile;
  }
  if (subEventIds == nullptr) {
    UME_DSP_LOGE("Argument subEventIds is nullptr\n");
    return kInvalidArgument;
  }
  if (numSubEvents == nullptr) {
    UME_DSP_LOGE("Argument numSubEvents is nullptr\n");
    return kInvalidArgument;
  }
  // A failed lookup here becomes invalid-argument, whereas profileGetEventData turns its failed
  // lookup into invalid-handle.
  return getProfileSubEvents(eventId, subEventIds, numSubEvents) ? 0 : kInvalidArgument;
}

Ume_ErrorHandle_t profileGetEventData(UmeProfile_EventId_t eventId, UmeProfile_EventData_t* eventData) {
  if (eventId == 0) {
    UME_DSP_LOGE("Argument (DspProfileEvent*)(eventId) is nullptr\n");
    return kInvalidProfile;
  }
  if (eventData == nullptr) {
    UME_DSP_LOGE("Argument eventData is nullptr\n");
    return kInvalidArgument;
  }
  return getProfileEventData(eventId, eventData) ? 0 : kInvalidProfile;
}

Ume_ErrorHandle_t profileSetConfig(Ume_ProfileHandle_t profile, const UmeProfile_Config_t** config) {
  // The only check is that the handle is nonzero. The profile is not looked up, so any nonzero
  // handle reaches the option check.
  if (profile == 0) return kInvalidProfile;
  // A null array or a null first slot means there is nothing to configure and returns success.
  // Only config[0] is examined.
  if (config == nullptr || config[0] == nullptr) return 0;
  // Read as an integer: callers may pass values the enumeration lacks, and
  // 2 is one of the options known and not supported.
  switch (static_cast<uint32_t>(config[0]->option)) {
    // No option is ever applied: 0, 1 and 2 return not-supported, and every other value returns
    // invalid-argument.
    case 0:
    case 1:
    case 2: return UME_COMMON_ERROR_NOT_SUPPORTED;
    default: return kInvalidArgument;
  }
}

}  // namespace ume::dsp::api
