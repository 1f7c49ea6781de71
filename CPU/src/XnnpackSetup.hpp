// XNNPACK's process-wide set-up, made once per graph.
#pragma once

namespace ume::cpu {

// Initialises XNNPACK (a no-op after the first time) and keeps the
// processor-information library that it initialises loaded for the life of
// the process (see XnnpackSetup.cpp). False when memory ran out while
// XNNPACK was set up: no XNNPACK operator can be made then.
bool initializeXnnpack();

}  // namespace ume::cpu
