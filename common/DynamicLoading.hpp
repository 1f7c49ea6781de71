// A small POSIX-style loader interface used by every library that loads
// another at run time. It never logs: failures come back as null / -1 and
// a per-thread error text that the caller puts into its own log line.
#pragma once

namespace ume::dl {

enum : int {
  DL_NOW = 1,
  DL_LOCAL = 2,   // a library first mapped by this call is hidden from DL_DEFAULT
  DL_GLOBAL = 4,  // the library takes part in the DL_DEFAULT search
  DL_NOLOAD = 8,  // only return a library that is already loaded
};

// Searches every module of the process except the local ones.
inline void* const DL_DEFAULT = reinterpret_cast<void*>(4);

// Builds the layer's process-wide state. A library calls it first thing at
// load, so the state outlives every object whose destructor closes a module
// while the library unloads.
void initializeLoaderState();

void* dlopen(const char* filename, int flags);
void* dlsym(void* handle, const char* symbol);
int dlclose(void* handle);
// The module that holds address, without taking a reference to it. Null
// with the error text "Input address is nullptr" or "Failed to get module
// handle".
void* moduleHandleFromAddress(const void* address);
// Releases handle and ends the calling thread in one step, so that the
// caller's code is never returned to. The caller's module must stay mapped
// after its last release (linked with -z nodelete): this function's own
// frame and its callers' unwind through it.
[[noreturn]] void dlcloseAndExitThread(void* handle);
// The calling thread's last error text, reset to "" by the call.
const char* dlerror();

}  // namespace ume::dl
