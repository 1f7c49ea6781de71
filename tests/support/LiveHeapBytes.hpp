// The bytes of the heap blocks a process holds, counted as the
// allocation-failure harness's allocation functions allocate and free, for
// builds without a sanitizer. glibc's own figures will not do: they count
// the blocks a thread keeps cached for reuse, leave out the large ones it
// maps, and a block's usable size depends on what lay around it. So each
// block counts the size asked for, kept in a table until it is released.
// Nothing here allocates; it is called from inside malloc and free.
#pragma once

#include <cstddef>

namespace ume::testing::live_heap {

// A block just allocated for `requested` bytes (null: none).
void allocated(void* block, size_t requested);

// A block about to be freed, or moved by realloc (null: none); returns the
// bytes it counted (0 for a block allocated before the counting started).
size_t released(void* block);

// Counts again a block whose realloc failed, with the bytes released gave.
void kept(void* block, size_t requested);

// The bytes of the blocks allocated and not yet released.
size_t bytes();

}  // namespace ume::testing::live_heap
