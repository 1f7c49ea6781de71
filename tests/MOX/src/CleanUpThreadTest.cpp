// The clean-up thread's work, run on a thread this test starts itself: a
// notification given before the thread waits is kept, every live transport
// is torn down (one already tearing down answers 5 and is still dropped),
// and listed modules are released once however often they were listed.
// Meant for ThreadSanitizer (label "threads").
#include "MOX/src/CleanUpThread.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "MOX/src/DspTransport.hpp"
#include "MOX/src/LiveTransports.hpp"
#include "TransportHarness.hpp"

namespace ume::moxstub::test {
namespace {

void* (*g_body)(void*) = nullptr;

// Keeps the body so that the test decides when the thread starts.
int keepBody(void* (*body)(void*)) {
  g_body = body;
  return 0;
}

int refuseToStart(void* (*)(void*)) { return EAGAIN; }

using CleanUpThreadTest = SimulatorTest;

TEST_F(CleanUpThreadTest, AThreadThatCannotStartLeavesTheStubUnusable) {
  EXPECT_FALSE(startCleanUpThread(&refuseToStart));
  ASSERT_NE(cleanUpThreadFailure(), nullptr);
  const DspTransportSettings settings = signedSettings();
  EXPECT_EQ(createDspTransportInstance(&settings), nullptr);
  EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"UmeDsp <E> createDspTransportInstance refused: the clean-up "
                                                          "thread did not start (error 11, Resource temporarily "
                                                          "unavailable)\n"});
  EXPECT_TRUE(journal().empty());

  EXPECT_TRUE(startCleanUpThread(&keepBody));
  EXPECT_EQ(cleanUpThreadFailure(), nullptr);
  std::unique_ptr<IDspTransport> usable(createDspTransportInstance(&settings));
  EXPECT_NE(usable, nullptr);
}

TEST_F(CleanUpThreadTest, NotifiedCleanUpClosesEverythingAndReleasesListedModulesOnce) {
  ASSERT_TRUE(startCleanUpThread(&keepBody));
  ASSERT_NE(g_body, nullptr);

  const DspTransportSettings settings = signedSettings();
  std::unique_ptr<IDspTransport> idle(createDspTransportInstance(&settings));
  std::unique_ptr<IDspTransport> busy(createDspTransportInstance(&settings));
  ASSERT_EQ(runOnce(*idle), 0u);
  ASSERT_EQ(runOnce(*busy), 0u);
  ASSERT_EQ(liveTransportsSnapshot().size(), 2u);

  // busy is held in its teardown by a call in flight.
  HeldRun held(*busy);
  std::atomic<uint32_t> busyTeardown{~0u};
  std::thread tearer([&] { busyTeardown = busy->teardown(); });
  uint64_t handle = 0;
  while (busy->getHandle(&handle) != kTransportTearingDown) std::this_thread::yield();

  void* module = dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_LOCAL), module);
  addLibraryToBeUnloaded(module);
  addLibraryToBeUnloaded(module);

  // Notified before the thread exists, so before it waits.
  notifyCleanUpThread();
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, g_body, nullptr), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);

  EXPECT_TRUE(liveTransportsSnapshot().empty()) << "a transport tearing down is dropped too";
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_CLOSE).size(), 1u) << "idle closed; busy still waits for its call";
  // One of the two references is gone: the module is still loaded (the
  // lookup takes a reference of its own), and two releases unload it.
  EXPECT_NE(dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_NOLOAD), nullptr);
  dlclose(module);
  dlclose(module);
  EXPECT_EQ(dlopen(UME_TEST_DL_ALPHA, RTLD_NOW | RTLD_NOLOAD), nullptr);

  EXPECT_EQ(held.finish(), 0u);
  tearer.join();
  EXPECT_EQ(busyTeardown, 0u);
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_CLOSE).size(), 2u);
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), 2u);

  // A second notification finds the clean-up mutex free.
  notifyCleanUpThread();
}

}  // namespace
}  // namespace ume::moxstub::test
