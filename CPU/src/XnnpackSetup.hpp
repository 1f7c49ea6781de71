// XNNPACK's process-wide set-up, made once per graph.
#pragma once

namespace ume::cpu {

// Initialises XNNPACK (a no-op after the first time) and keeps the
// processor-information library that it initialises loaded for the life of
// the process (see XnnpackSetup.cpp).
void initializeXnnpack();

}  // namespace ume::cpu
