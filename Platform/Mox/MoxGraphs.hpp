// The device, context and graph slots of the simulated backend. They
// journal every call with the custom configs it was given, as bytes, and
// run a graph by copying its first input into each output, through the
// client buffers or the registered shared-buffer slices alike.
#pragma once

#include "api/UmeInterface.h"

namespace ume::moxsim {

void fillGraphSlots(UME_INTERFACE_VER_TYPE* table);
// Forgets devices, contexts and graphs.
void forgetGraphs();

}  // namespace ume::moxsim
