// Turns the events a backend reported into a profile into log events.
#pragma once

#include <vector>

#include "ProfileLogWriter.hpp"
#include "api/UmeInterface.h"

namespace ume::profiling {

// Reads every event of the profile, with its sub-events, through the
// interface table. Each event keeps its code as identifier, its unit and its
// value in the value's own type; an object event (unit 5) carries its bytes
// and its text as the payload's file name.
std::vector<LogEvent> collectProfileEvents(const UME_INTERFACE_VER_TYPE& api, Ume_ProfileHandle_t profile);

}  // namespace ume::profiling
