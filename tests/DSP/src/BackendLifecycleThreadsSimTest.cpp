// Backend creation and freeing racing other calls on the simulated signal
// processor: the last free waits for counted calls and keeps the transport
// of a record in flight, two frees of one handle count once, backends come
// and go while others run graphs, and calls racing the last free either
// finish or are refused, leaving nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/SkelLogLevel.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "api/UmeError.h"
#include "support/Meeting.hpp"
#include "support/Watchdog.hpp"

namespace ume::dsp {
namespace {

using test::levelRecord;
using test::readSimLog;
using test::ReluGraph;
using test::Request;
using test::SharedLog;

class BackendLifecycleThreadsSimTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (Ume_BackendHandle_t handle : m_created)
      if (findBackend(handle)) api::backendFree(handle);
    expectNothingLeft();
  }

  Ume_ErrorHandle_t create(Ume_BackendHandle_t* handle) {
    const Ume_ErrorHandle_t result = api::backendCreate(0, nullptr, handle);
    if (result == UME_SUCCESS) m_created.push_back(*handle);
    return result;
  }

  static void expectNothingLeft() {
    EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
    EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
    EXPECT_EQ(registeredBackendCount(), 0u);
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u);
    EXPECT_EQ(errorStateUsers(), 0u);
    EXPECT_FALSE(platform::transport());
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
  }

  test::SimEnvironmentGuard m_sim{DSPSIM_EXECUTE_SCRIPTED};
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  std::vector<Ume_BackendHandle_t> m_created;
};

// Waits (without a timeout of its own) for a line another thread logs.
void waitForLogLine(const std::string& start) {
  while (!SharedLog::instance().contains(start)) std::this_thread::yield();
}

TEST_F(BackendLifecycleThreadsSimTest, TheLastFreeWaitsForACountedCallInFlight) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  DspSim_armPause(DSPSIM_MATCH_TAG, 12);
  std::atomic<Ume_ErrorHandle_t> registered{0xFFFF};
  std::thread call(
      [&] { registered = api::backendRegisterOpPackage(backend, "/pkg/libAbsent.so", "Absent", nullptr); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  EXPECT_EQ(BackendLifecycle::instance().callCount(), 1u);

  std::atomic<Ume_ErrorHandle_t> freed{0xFFFF};
  std::thread release([&] { freed = api::backendFree(backend); });
  waitForLogLine(
      "UmeDsp <I> BackendLifecycle: waiting for active UME API call "
      "to finish. callCnt = 1");
  EXPECT_EQ(readSimLog().tags(), std::vector<uint32_t>({11, 18, 12}));  // no terminate record yet
  DspSim_releasePause();
  call.join();
  release.join();
  EXPECT_NE(registered.load(), 0xFFFFu);
  EXPECT_EQ(freed.load(), UME_SUCCESS);
  EXPECT_EQ(readSimLog().tags(), std::vector<uint32_t>({11, 18, 12, 13}));
}

TEST_F(BackendLifecycleThreadsSimTest, ACountedCallOfAFreedBackendStillEndsItsCount) {
  Ume_BackendHandle_t first = 0;
  Ume_BackendHandle_t second = 0;
  ASSERT_EQ(create(&first), UME_SUCCESS);
  ASSERT_EQ(create(&second), UME_SUCCESS);
  DspSim_armPause(DSPSIM_MATCH_TAG, 12);
  std::thread call([&] { api::backendRegisterOpPackage(first, "/pkg/libAbsent.so", "Absent", nullptr); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  EXPECT_EQ(api::backendFree(first),
            UME_SUCCESS);  // not the last: does not wait
  DspSim_releasePause();
  call.join();
  EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
  // With the count left raised this free would wait for ever.
  EXPECT_EQ(api::backendFree(second), UME_SUCCESS);
}

TEST_F(BackendLifecycleThreadsSimTest, ARecordInFlightKeepsItsTransportThroughTheLastFree) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  DspSim_armPause(DSPSIM_MATCH_TAG, 18);
  std::atomic<uint32_t> sent{0xFFFF};
  // An uncounted sender (as a graph execute is) holds the transport for its
  // call.
  std::thread sender([&] { sent = setSkelLogLevel(UME_LOG_LEVEL_WARN); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  std::atomic<Ume_ErrorHandle_t> freed{0xFFFF};
  std::thread release([&] { freed = api::backendFree(backend); });
  DspSim_releasePause();
  sender.join();
  release.join();
  // The held call went through its own transport (the skeleton may have
  // taken the terminate record first and answer with its own status).
  EXPECT_NE(sent.load(), 0xFFFFu);
  bool levelRecordDelivered = false;
  for (const Request& request : readSimLog().requests)
    if (request.tag == 18 && request.input == levelRecord(UME_LOG_LEVEL_WARN))
      levelRecordDelivered = request.transportResult == 0;
  EXPECT_TRUE(levelRecordDelivered);
  EXPECT_EQ(freed.load(), UME_SUCCESS);
  EXPECT_FALSE(currentRecordTransport());
}

TEST_F(BackendLifecycleThreadsSimTest, TwoFreesOfOneHandleLowerTheCountOnce) {
  Ume_BackendHandle_t first = 0;
  Ume_BackendHandle_t second = 0;
  ASSERT_EQ(create(&first), UME_SUCCESS);
  ASSERT_EQ(create(&second), UME_SUCCESS);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      if (api::backendFree(first) == UME_SUCCESS) ++succeeded;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(BackendLifecycle::instance().clientCount(), 1u);
  EXPECT_TRUE(platform::transport());
}

// Each thread brings a backend of its own up and down again and again,
// running a graph on it in between: first creates and last frees race the
// other threads' graphs.
TEST_F(BackendLifecycleThreadsSimTest, BackendsComeAndGoWhileOthersRunGraphs) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      const std::vector<uint8_t> scripted(4, static_cast<uint8_t>(n + 1));
      for (int round = 0; round < kRounds; ++round) {
        Ume_BackendHandle_t backend = 0;
        Ume_ContextHandle_t context = 0;
        ReluGraph graph;
        bool ok = t.backendCreate(0, nullptr, &backend) == UME_SUCCESS &&
                  t.contextCreate(backend, 0, nullptr, &context) == UME_SUCCESS;
        if (ok) {
          graph.build(t, context, "g");
          ok = t.graphFinalize(graph.handle, 0, 0) == UME_SUCCESS && graph.execute(t, scripted) == UME_SUCCESS &&
               graph.lastOutput == scripted;
        }
        if (context != 0) ok = t.contextFree(context, 0) == UME_SUCCESS && ok;
        if (backend != 0) ok = t.backendFree(backend) == UME_SUCCESS && ok;
        if (!ok) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Counted and uncounted calls keep coming while the last backend is freed:
// each either finishes or is refused with its entry's invalid-handle code.
TEST_F(BackendLifecycleThreadsSimTest, CallsRacingTheLastFreeFinishOrAreRefused) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  std::atomic<int> started{0};
  std::atomic<bool> freed{false};
  std::atomic<int> unexpected{0};
  const auto expectOneOf = [&](Ume_ErrorHandle_t result, Ume_ErrorHandle_t refused) {
    if (result != UME_SUCCESS && result != refused) ++unexpected;
  };
  std::vector<std::thread> threads;
  // Contexts with a finalized graph, made and freed (contextCreate is counted).
  threads.emplace_back([&] {
    do {
      Ume_ContextHandle_t context = 0;
      const Ume_ErrorHandle_t created = t.contextCreate(backend, 0, nullptr, &context);
      expectOneOf(created, UME_CONTEXT_ERROR_INVALID_HANDLE);
      if (created == UME_SUCCESS) {
        ReluGraph graph;
        graph.in.v1().name = "in";
        graph.out.v1().name = "out";
        Ume_GraphHandle_t handle = 0;
        if (t.graphCreate(context, "g", nullptr, &handle) == UME_SUCCESS) {
          // The context may go with the backend meanwhile: every step may be refused.
          t.tensorCreateGraphTensor(handle, &graph.in.get());
          t.tensorCreateGraphTensor(handle, &graph.out.get());
          test::OpBuilder relu("relu", "Relu");
          t.graphAddNode(handle, relu.input(graph.in.get()).output(graph.out.get()).get());
          t.graphFinalize(handle, 0, 0);
        }
        expectOneOf(t.contextFree(context, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
      }
      ++started;
    } while (!freed);
  });
  // Op-package registration and validation of a native op (both counted).
  threads.emplace_back([&] {
    do {
      expectOneOf(t.backendRegisterOpPackage(backend, "/pkg/libAcmeOps.so", "AcmeOpsProvider", nullptr),
                  UME_BACKEND_ERROR_INVALID_HANDLE);
      ++started;
    } while (!freed);
  });
  threads.emplace_back([&] {
    ReluGraph graph;
    graph.in.v1().id = 1;
    graph.out.v1().id = 2;
    do {
      test::OpBuilder relu("relu", "Relu");
      expectOneOf(t.backendValidateOpConfig(backend, relu.input(graph.in.get()).output(graph.out.get()).get()),
                  UME_BACKEND_ERROR_INVALID_HANDLE);
      ++started;
    } while (!freed);
  });
  while (started < 30) std::this_thread::yield();
  EXPECT_EQ(api::backendFree(backend), UME_SUCCESS);
  freed = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
}

// The DSP log's callback for a test: counts the lines that contain
// `counted`, and on this thread's first line containing `trigger` makes
// `call` once. Put back to the shared log when it goes.
class LogLines {
public:
  LogLines() {
    s_current = this;
    setDspLogCallback(&LogLines::callback);
  }
  ~LogLines() {
    setDspLogCallback(&SharedLog::callback);
    s_current = nullptr;
  }
  void waitForCount(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_count >= count; });
  }

  const char* counted = "";
  const char* trigger = "";
  std::thread::id caller;
  std::function<Ume_ErrorHandle_t()> call;
  Ume_ErrorHandle_t answered = 0xFFFF;

private:
  static void callback(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
    char line[512];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, fmt, copy);
    va_end(copy);
    SharedLog::callback(fmt, level, timestamp, args);
    LogLines* lines = s_current;
    if (lines == nullptr) return;
    if (std::strstr(line, lines->counted) != nullptr) {
      {
        const std::lock_guard<std::mutex> lock(lines->m_mutex);
        ++lines->m_count;
      }
      lines->m_changed.notify_all();
    }
    if (std::this_thread::get_id() != lines->caller || !lines->call || std::strstr(line, lines->trigger) == nullptr) {
      return;
    }
    const std::function<Ume_ErrorHandle_t()> call = std::move(lines->call);
    lines->call = nullptr;
    lines->answered = call();
  }

  static inline LogLines* s_current = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

// Another backend's set-up is held on the signal processor; a call from the
// log callback that would wait for it is refused at once, while the set-up
// is still held, rather than spinning until it ends; after it the same call
// goes through.
enum class SetUpCall { CreateContext, ValidateOpConfig, CreateBackend };

class CallDuringASetUpTest : public BackendLifecycleThreadsSimTest, public ::testing::WithParamInterface<SetUpCall> {};

TEST_P(CallDuringASetUpTest, IsRefusedWhileTheSetUpIsHeld) {
  Ume_BackendHandle_t first = 0;
  ASSERT_EQ(create(&first), UME_SUCCESS);
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(t.contextCreate(first, 0, nullptr, &context), UME_SUCCESS);
  ReluGraph graph;
  graph.in.v1().id = 1;
  graph.out.v1().id = 2;
  test::OpBuilder relu("relu", "Relu");
  const Ume_OpConfig_t op = relu.input(graph.in.get()).output(graph.out.get()).get();
  Ume_ContextHandle_t made = 0;
  Ume_BackendHandle_t madeBackend = 0;
  const auto makeCall = [&]() -> Ume_ErrorHandle_t {
    switch (GetParam()) {
      case SetUpCall::CreateContext: return t.contextCreate(first, 0, nullptr, &made);
      case SetUpCall::ValidateOpConfig: return t.backendValidateOpConfig(first, op);
      case SetUpCall::CreateBackend: return create(&madeBackend);
    }
    return UME_COMMON_ERROR_GENERAL;
  };
  DspSim_armPause(DSPSIM_MATCH_TAG, 11);
  Ume_BackendHandle_t second = 0;
  std::atomic<Ume_ErrorHandle_t> secondCreated{0xFFFF};
  std::thread setUp([&] { secondCreated = create(&second); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  {
    LogLines lines;
    lines.trigger = "binaryBufferSize is NULL";
    lines.caller = std::this_thread::get_id();
    lines.call = makeCall;
    {
      // The set-up is released only once the call has answered.
      const ::ume::test::Watchdog watchdog("a call from the log callback during another backend's set-up",
                                           std::chrono::seconds(30));
      EXPECT_EQ(t.contextGetBinarySize(context, nullptr), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(lines.answered, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(madeBackend, 0u);
  DspSim_releasePause();
  setUp.join();
  EXPECT_EQ(secondCreated.load(), UME_SUCCESS);
  EXPECT_EQ(makeCall(), UME_SUCCESS);
  if (made != 0) {
    EXPECT_EQ(t.contextFree(made, 0), UME_SUCCESS);
  }
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallDuringASetUpTest,
                         ::testing::Values(SetUpCall::CreateContext, SetUpCall::ValidateOpConfig,
                                           SetUpCall::CreateBackend),
                         [](const ::testing::TestParamInfo<SetUpCall>& info) {
                           switch (info.param) {
                             case SetUpCall::CreateContext: return std::string("CreateContext");
                             case SetUpCall::ValidateOpConfig: return std::string("ValidateOpConfig");
                             case SetUpCall::CreateBackend: return std::string("CreateBackend");
                           }
                           return std::string("Unknown");
                         });

// The last backend's free waits for a counted call held on the signal
// processor; meanwhile another backend is created and freed, and that free
// waits too. When the call ends, both frees go on.
TEST_F(BackendLifecycleThreadsSimTest, TwoFreesWaitingForACallBothEndWithIt) {
  Ume_BackendHandle_t first = 0, second = 0;
  ASSERT_EQ(create(&first), UME_SUCCESS);
  LogLines lines;
  lines.counted = "waiting for active UME API call to finish";
  DspSim_armPause(DSPSIM_MATCH_TAG, 12);
  std::atomic<Ume_ErrorHandle_t> registered{0xFFFF};
  std::thread call([&] { registered = api::backendRegisterOpPackage(first, "/pkg/libAbsent.so", "Absent", nullptr); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  const ::ume::test::Watchdog watchdog("two frees waiting for one call");
  std::atomic<Ume_ErrorHandle_t> firstFreed{0xFFFF}, secondFreed{0xFFFF};
  std::thread firstFree([&] { firstFreed = api::backendFree(first); });
  lines.waitForCount(1);
  ASSERT_EQ(create(&second), UME_SUCCESS);
  std::thread secondFree([&] { secondFreed = api::backendFree(second); });
  lines.waitForCount(2);
  EXPECT_EQ(BackendLifecycle::instance().callCount(), 1u);
  DspSim_releasePause();
  call.join();
  firstFree.join();
  secondFree.join();
  EXPECT_NE(registered.load(), 0xFFFFu);
  EXPECT_EQ(firstFreed.load(), UME_SUCCESS);
  EXPECT_EQ(secondFreed.load(), UME_SUCCESS);
}

// The last backend's free waits for a counted call held on the signal
// processor, with the lifecycle's mutex let go, and a plain thread frees the
// same handle meanwhile. The second free waits for the first, which takes
// the platform down; then it finds the handle gone.
enum class FirstFreeFrom { PlainThread, LogCallback };

class LastBackendFreedTwiceTest : public BackendLifecycleThreadsSimTest,
                                  public ::testing::WithParamInterface<FirstFreeFrom> {};

TEST_P(LastBackendFreedTwiceTest, TheFirstFreeTakesThePlatformDown) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(create(&backend), UME_SUCCESS);
  LogLines lines;
  lines.counted = "BackendLifecycle: waiting for";
  DspSim_armPause(DSPSIM_MATCH_TAG, 12);
  std::atomic<Ume_ErrorHandle_t> registered{0xFFFF};
  std::thread call(
      [&] { registered = api::backendRegisterOpPackage(backend, "/pkg/libAbsent.so", "Absent", nullptr); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  const ::ume::test::Watchdog watchdog("two frees of the last backend");
  std::atomic<Ume_ErrorHandle_t> firstFreed{0xFFFF}, secondFreed{0xFFFF};
  ::ume::test::Meeting callbackSet(2);
  std::thread firstFree([&] {
    callbackSet.arriveAndWait();
    if (GetParam() == FirstFreeFrom::PlainThread) {
      firstFreed = api::backendFree(backend);
      return;
    }
    // Its line is logged outside any lock, on a thread with no call counted.
    EXPECT_EQ(api::backendFree(0), UME_BACKEND_ERROR_INVALID_HANDLE);
    firstFreed = lines.answered;
  });
  lines.caller = firstFree.get_id();
  lines.trigger = "invalid backend Handle";
  lines.call = [&] { return api::backendFree(backend); };
  callbackSet.arriveAndWait();
  lines.waitForCount(1);
  std::thread secondFree([&] { secondFreed = api::backendFree(backend); });
  lines.waitForCount(2);
  DspSim_releasePause();
  call.join();
  firstFree.join();
  secondFree.join();
  EXPECT_NE(registered.load(), 0xFFFFu);
  EXPECT_EQ(firstFreed.load(), UME_SUCCESS);
  EXPECT_EQ(secondFreed.load(), UME_BACKEND_ERROR_INVALID_HANDLE);
  EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
  EXPECT_FALSE(platform::transport());
  EXPECT_FALSE(currentRecordTransport());
}

INSTANTIATE_TEST_SUITE_P(Frees, LastBackendFreedTwiceTest,
                         ::testing::Values(FirstFreeFrom::PlainThread, FirstFreeFrom::LogCallback),
                         [](const ::testing::TestParamInfo<FirstFreeFrom>& info) {
                           return info.param == FirstFreeFrom::PlainThread ? std::string("FromAPlainThread")
                                                                           : std::string("FromALogCallback");
                         });

}  // namespace
}  // namespace ume::dsp
