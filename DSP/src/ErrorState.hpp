// The error manager and the per-thread error state are shared by every
// backend of the process. The first backend that starts makes them; they
// are destroyed only when the last backend that uses them has gone, so one
// backend's failure or shut-down never pulls them from under another.
#pragma once

#include <cstdint>
#include <memory>

#include "DSP/src/ErrorManager.hpp"
#include "DSP/src/ThreadErrorState.hpp"
#include "api/UmeCommon.h"

namespace ume::dsp {

// The current objects, or null when no backend uses them. A caller keeps
// the returned reference for the length of its own call only.
std::shared_ptr<ErrorManager> sharedErrorManager();
std::shared_ptr<ThreadErrorState> sharedThreadErrorState();

// A backend starts using the shared state (made on first use): 0, or
// kErrorStateNoMemory when it cannot be made (then nothing is counted).
uint32_t acquireErrorState();

// A backend that acquired the state stops using it (failed initialisation or
// termination). The last user's release removes every bucket and destroys
// both objects.
void releaseErrorState();

// Number of backends that use the shared state (diagnostics).
uint32_t errorStateUsers();

// Error reporting of a starting backend: sets the limits, makes the
// backend's bucket and registers the calling thread. A bucket that is
// already there belongs to a live backend of the same process and is used
// as it is. Returns 0, 4003 when the limits are refused (set-up goes on) or
// 1002 when the bucket cannot be made. A reporting level other than 1 asks
// for no bucket and is not a failure.
Ume_ErrorHandle_t setUpBackendErrorReporting(Ume_ErrorReportingConfig_t requested);

}  // namespace ume::dsp
