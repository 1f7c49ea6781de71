// Bytes the process's exit-handler list has taken. The C library never
// gives them back, and AddressSanitizer adds an entry of its own for every
// registration, so a library that is loaded and unloaded again and again
// grows the list by its function-local statics, whatever it frees itself.
// Counted by wrapping __cxa_atexit; meant for single-threaded sweeps, since
// any allocation another thread makes during a registration counts too.
#pragma once

#include <cstddef>

namespace ume::saver::test {

size_t exitHandlerBytes();

}  // namespace ume::saver::test
