// The cache a graph's run state competes for.
#pragma once

#include <cstddef>

namespace ume::cpu {

// Bytes of the processor's mid-level (per-core) cache: what a run keeps of
// its nodes' records from one execute to the next. 1 MiB when unknown.
size_t midLevelCacheBytes();

}  // namespace ume::cpu
