// The profile entries of the DSP backend's interface table. Each returns its
// status directly; none records an API error.
#pragma once

#include "api/UmeInterface.h"

namespace ume::dsp::api {

Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level, Ume_ProfileHandle_t* profile);
Ume_ErrorHandle_t profileFree(Ume_ProfileHandle_t profile);
Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t profile, const UmeProfile_EventId_t** profileEventIds,
                                   uint32_t* numEvents);
Ume_ErrorHandle_t profileGetSubEvents(UmeProfile_EventId_t eventId, const UmeProfile_EventId_t** subEventIds,
                                      uint32_t* numSubEvents);
Ume_ErrorHandle_t profileGetEventData(UmeProfile_EventId_t eventId, UmeProfile_EventData_t* eventData);
Ume_ErrorHandle_t profileSetConfig(Ume_ProfileHandle_t profile, const UmeProfile_Config_t** config);

}  // namespace ume::dsp::api
