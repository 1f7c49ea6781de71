// The stub's clean-up thread. Started when the stub loads, it waits until
// the backend is done with the stub, then closes every transport still
// open, releases the modules the backend handed over and finally releases
// the stub itself, so that no backend thread frees the stub while sessions
// are open.
#pragma once

namespace ume::moxstub {

// Appends module to the modules released after clean-up, unless listed.
void addLibraryToBeUnloaded(void* module);
// Lets the clean-up thread run; also when it has not started waiting yet.
void notifyCleanUpThread();

// Starts a detached thread running body; 0 or an errno value.
using ThreadStarter = int (*)(void* (*body)(void*));
int startDetachedThread(void* (*body)(void*));
// Starts the clean-up thread with starter. A library cannot refuse to load
// on Linux, so a failure marks the stub unusable instead; false then.
bool startCleanUpThread(ThreadStarter starter = &startDetachedThread);
// Why the stub is unusable, or null while it is usable.
const char* cleanUpThreadFailure();

// What the thread does once notified, short of releasing the stub: tears
// down the live transports, empties their set and releases the listed
// modules once each.
void runCleanUp();

}  // namespace ume::moxstub
