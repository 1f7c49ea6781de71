#include "MOX/src/CleanUpThread.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "MOX/src/DspTransport.hpp"
#include "MOX/src/LiveTransports.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::moxstub {
namespace {

struct CleanUpState {
  std::mutex librariesMutex;
  std::vector<void*> librariesToUnload;  // insertion order, no duplicates
  std::mutex cleanUpMutex;
  std::condition_variable cleanUpCondition;
  bool notified = false;  // guarded by cleanUpMutex
};

// Allocated once and never destroyed: the detached thread may still wait on
// the condition variable while the process runs its static destructors.
CleanUpState& state() {
  static CleanUpState* const instance = new CleanUpState;
  return *instance;
}

std::atomic<const char*> g_startFailure{nullptr};
char g_startFailureText[128];

void* cleanUpThread(void*) {
  pthread_setname_np(pthread_self(), "ume-mox-cleanup");
  CleanUpState& s = state();
  std::unique_lock<std::mutex> lock(s.cleanUpMutex);
  // A notification that came before the wait is kept in the flag; a wake-up
  // without one waits again.
  s.cleanUpCondition.wait(lock, [&s] { return s.notified; });
  runCleanUp();
  // Unlocked before the stub is released: a later notification must find
  // the mutex free, not held by a thread that has ended.
  lock.unlock();
  void* self = dl::moduleHandleFromAddress(reinterpret_cast<const void*>(&cleanUpThread));
  if (self == nullptr) return nullptr;
  dl::dlclose(self);
  dl::dlcloseAndExitThread(self);
}

}  // namespace

void addLibraryToBeUnloaded(void* module) {
  CleanUpState& s = state();
  std::lock_guard<std::mutex> lock(s.librariesMutex);
  if (std::find(s.librariesToUnload.begin(), s.librariesToUnload.end(), module) == s.librariesToUnload.end()) {
    s.librariesToUnload.push_back(module);
  }
}

void notifyCleanUpThread() {
  CleanUpState& s = state();
  std::lock_guard<std::mutex> lock(s.cleanUpMutex);
  s.notified = true;
  s.cleanUpCondition.notify_all();
}

int startDetachedThread(void* (*body)(void*)) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return error;
  error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, body, nullptr);
  pthread_attr_destroy(&attributes);
  return error;
}

bool startCleanUpThread(ThreadStarter starter) {
  state();
  const int error = starter(&cleanUpThread);
  if (error == 0) {
    g_startFailure.store(nullptr);
    return true;
  }
  std::snprintf(g_startFailureText, sizeof(g_startFailureText), "error %d, %s", error, std::strerror(error));
  g_startFailure.store(g_startFailureText);
  return false;
}

const char* cleanUpThreadFailure() { return g_startFailure.load(); }

void runCleanUp() {
  // Each teardown removes its transport from the set under the set's mutex,
  // so the teardowns run on a copy.
  for (DspTransport* transport : liveTransportsSnapshot()) static_cast<IDspTransport*>(transport)->teardown();
  clearLiveTransports();
  CleanUpState& s = state();
  std::vector<void*> libraries;
  {
    std::lock_guard<std::mutex> lock(s.librariesMutex);
    libraries = s.librariesToUnload;
  }
  for (void* module : libraries) dl::dlclose(module);
}

}  // namespace ume::moxstub
