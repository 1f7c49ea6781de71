// A look at a library file before it is handed to the loader. The loader
// maps each loadable segment by the size its program header gives; a file
// cut short (a copy that stopped part way) is mapped all the same, and the
// first touch of a page past its end ends the process with SIGBUS instead
// of an error the caller could report.
#pragma once

#include <string>

namespace ume {

// True when the file at `path` opens but is not a regular ELF shared object
// of this build's class and byte order whose program headers and loadable
// segments lie inside the file. False when it passes, and when the loader
// has to answer itself: a path without a "/" (the loader searches for it)
// or a file that does not open (the loader says why).
bool isTruncatedOrNotSharedObject(const std::string& path);

}  // namespace ume
