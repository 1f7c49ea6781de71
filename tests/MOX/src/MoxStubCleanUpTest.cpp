// The clean-up thread of the loaded stub, end to end as the
// tensor-accelerator backend uses it: sessions left open, modules handed
// over, then one notification. Every session is closed, each listed module
// released once, the stub releases itself and its thread ends; a process
// that exits while the thread still waits does so cleanly. Each test runs in
// a process of its own (the thread runs once per load). Label "threads".
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "MOX/src/DspTransportInterface.hpp"
#include "Platform/DspSimControl/DspSimControl.h"

namespace {

using Slot = void*;
using CreateTransportFn = ume::IDspTransport* (*)(const ume::DspTransportSettings*);
using LoadTransportFn = void (*)(CreateTransportFn*);
using AddLibraryFn = void (*)(void*);
using NotifyFn = void (*)();

constexpr const char* kThreadName = "ume-mox-cleanup";
constexpr auto kThreadLimit = std::chrono::seconds(60);

bool cleanUpThreadRuns() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == kThreadName) found = true;
  }
  closedir(tasks);
  return found;
}

// Waits, within a generous limit, until the clean-up thread runs or not.
bool awaitCleanUpThread(bool running) {
  const auto start = std::chrono::steady_clock::now();
  while (cleanUpThreadRuns() != running && std::chrono::steady_clock::now() - start < kThreadLimit) {
    std::this_thread::yield();
  }
  return cleanUpThreadRuns() == running;
}

size_t countCalls(DspSim_CallKind_t kind) {
  size_t count = 0;
  for (uint32_t i = 0; i < DspSim_getCallCount(); ++i) {
    DspSim_Call_t call{};
    if (DspSim_getCall(i, &call) == 0 && call.kind == kind) ++count;
  }
  return count;
}

TEST(MoxStubCleanUpTest, NotifiedThreadClosesSessionsReleasesModulesAndTheStub) {
  DspSim_reset();
  // Opens and closes are counted in the RPC library's journal.
  DspSim_setRecording(1);
  // The backend's reference, and the two the thread gives back at its end.
  void* stub = dlopen(UME_MOX_STUB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(stub, nullptr) << dlerror();
  ASSERT_EQ(dlopen(UME_MOX_STUB_PATH, RTLD_NOW | RTLD_LOCAL), stub);
  ASSERT_EQ(dlopen(UME_MOX_STUB_PATH, RTLD_NOW | RTLD_LOCAL), stub);
  ASSERT_TRUE(awaitCleanUpThread(true));

  auto loadTransport = reinterpret_cast<LoadTransportFn>(dlsym(stub, "stubLoadTransportFuncs"));
  auto addLibrary = reinterpret_cast<AddLibraryFn>(dlsym(stub, "addLibraryToBeUnloaded"));
  auto notify = reinterpret_cast<NotifyFn>(dlsym(stub, "notifyCleanUpThread"));
  ASSERT_TRUE(loadTransport && addLibrary && notify);
  CreateTransportFn createInstance = nullptr;
  loadTransport(&createInstance);
  ASSERT_NE(createInstance, nullptr);

  ume::DspTransportSettings settings;
  settings.uri = "file:///libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";
  settings.signedPd = 1;
  std::unique_ptr<ume::IDspTransport> first(createInstance(&settings));
  std::unique_ptr<ume::IDspTransport> second(createInstance(&settings));
  std::unique_ptr<ume::IDspTransport> unused(createInstance(&settings));
  ASSERT_TRUE(first && second && unused);
  uint64_t handle = 0;
  ASSERT_EQ(first->getHandle(&handle), 0u);
  ASSERT_EQ(second->getHandle(&handle), 0u);
  ASSERT_EQ(countCalls(DSPSIM_CALL_HANDLE_OPEN), 2u);

  void* module = dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_LOCAL), module);
  addLibrary(module);
  addLibrary(module);

  notify();
  ASSERT_TRUE(awaitCleanUpThread(false)) << "the clean-up thread did not end";

  EXPECT_EQ(countCalls(DSPSIM_CALL_HANDLE_CLOSE), 2u) << "a close for every open";
  // Listed twice, released once: one of the test's two references is left.
  void* stillLoaded = dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(stillLoaded, module);
  dlclose(module);
  dlclose(module);
  EXPECT_EQ(dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_NOLOAD), nullptr);

  // The stub is never unmapped (its thread ended in its code), so its
  // releases, and the backend's, only succeed.
  EXPECT_EQ(dlclose(stub), 0);

  // The backend still owns the transport objects: their sessions are closed.
  first.reset();
  second.reset();
  unused.reset();
  EXPECT_EQ(countCalls(DSPSIM_CALL_HANDLE_CLOSE), 2u);
  // A late notification does not block on the ended thread's mutex.
  notify();
  DspSim_setRecording(0);
}

// The thread still waits when the process ends: static destruction must not
// pull its condition variable away.
TEST(MoxStubCleanUpTest, ProcessExitsWhileTheThreadWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void* stub = dlopen(UME_MOX_STUB_PATH, RTLD_NOW | RTLD_LOCAL);
        if (stub == nullptr || !awaitCleanUpThread(true)) std::_Exit(2);
        dlclose(stub);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
