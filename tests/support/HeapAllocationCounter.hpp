// Counts the C++ heap allocations of the whole test binary: linking this
// replaces every plain form of operator new and delete (all on malloc and
// free, so no allocation made by one runtime is released by another). A
// binary that links it holds only tests that want the count.
#pragma once

#include <cstdint>

namespace ume::testing {

// Allocations through operator new since the program started.
uint64_t heapAllocations();

}  // namespace ume::testing
