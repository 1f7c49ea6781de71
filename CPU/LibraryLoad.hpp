// The CPU backend's load-time set-up (LibraryLoad.cpp).
#pragma once

#include "common/LoadTimeSetUp.hpp"

namespace ume::cpu {

// Run while the library loads; what failed then is done again by the first
// UmeInterface_getProviders.
LoadTimeSetUp& librarySetUp();

}  // namespace ume::cpu
