// One profile event's data as the extended record, from any backend.
#pragma once

#include "api/UmeInterface.h"

namespace ume::profiling {

// Asks for the extended record. A backend that does not offer it
// (UME_COMMON_ERROR_NOT_SUPPORTED; the DSP backend answers so by design) is
// asked for the plain record instead, returned in the extended form: its
// value as an unsigned 64-bit scalar (an object event, which the plain
// record cannot carry, comes without bytes). Returns the backend's status.
Ume_ErrorHandle_t readEventData(const UME_INTERFACE_VER_TYPE& api, UmeProfile_EventId_t id,
                                UmeProfile_ExtendedEventData_t* data);

}  // namespace ume::profiling
