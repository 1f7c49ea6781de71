// Frees called from the application's log callback while graphs run on other
// threads, on the simulated signal processor. A context's or backend's free
// decides whether it may go on before it releases anything: refused, it has
// changed nothing (every graph still finalized and running with its outputs,
// every handle valid, the backend usable) and the same free succeeds later;
// a run that starts once the free has decided is refused, rather than
// making the free stop half-way. The threads are ordered by the simulator's
// pause and by the callbacks themselves; a watchdog turns a hang into a
// failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/ProfileTree.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeError.h"
#include "support/Meeting.hpp"
#include "support/Watchdog.hpp"

namespace ume::dsp {
namespace {

using test::ReluGraph;
using ::ume::test::Meeting;
using ::ume::test::Watchdog;

constexpr Ume_ErrorHandle_t kRefused = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
constexpr auto kExecuteTag = static_cast<uint32_t>(FlatDataTag::Execute);
constexpr auto kDeinitTag = static_cast<uint32_t>(FlatDataTag::GraphDeinit);
// Logged once an execute has let every lock go.
constexpr const char* kAfterExecute = "UmeGraph_execute exits";
// Logged by a run under its graph's lock.
constexpr const char* kInsideRun = "graph execute exits";
// Logged by a graph's deinit under its graph's lock.
constexpr const char* kInsideDeinit = "graph deinit exits";
const std::vector<uint8_t> kScripted = {5, 6, 7, 8};
const std::vector<uint8_t> kUntouched(4, ReluGraph::kUntouched);

// What the log callback does on a thread: at the first line containing
// `trigger`, while armed, it disarms and acts.
struct LineAction {
  const char* trigger;
  std::function<void()> act;
  bool armed = true;
};
thread_local std::vector<LineAction*> t_actions;

void actOnLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  if (t_actions.empty()) return;
  char line[512];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, fmt, copy);
  va_end(copy);
  for (LineAction* action : t_actions) {
    if (!action->armed || std::strstr(line, action->trigger) == nullptr) continue;
    // Disarmed first: the lines of what it calls come back here.
    action->armed = false;
    action->act();
    return;
  }
}

// The calling thread's actions for a scope.
class OnLines {
public:
  explicit OnLines(std::vector<LineAction*> actions) { t_actions = std::move(actions); }
  ~OnLines() { t_actions.clear(); }
  OnLines(const OnLines&) = delete;
  OnLines& operator=(const OnLines&) = delete;
};

class RefusedFreesThreadsSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(t.logCreate(actOnLine, UME_LOG_LEVEL_INFO, &m_logger), UME_SUCCESS);
    ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_backend), UME_SUCCESS);
  }
  void TearDown() override {
    t_actions.clear();
    for (Ume_BackendHandle_t backend : {m_backend, m_other}) {
      if (backend != 0) {
        EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
      }
    }
    EXPECT_EQ(t.logFree(m_logger), UME_SUCCESS);
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u);
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
  }

  // A context on `backend` holding finalized relu graphs, named in order.
  void build(Ume_BackendHandle_t backend, Ume_ContextHandle_t& context,
             std::initializer_list<std::pair<const char*, ReluGraph*>> graphs) {
    ASSERT_EQ(t.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    for (const auto& [name, graph] : graphs) {
      ASSERT_NO_FATAL_FAILURE(graph->build(t, context, name));
      ASSERT_EQ(t.graphFinalize(graph->handle, 0, 0), UME_SUCCESS) << name;
    }
  }

  // Each graph runs as finalized and answers its output.
  void expectRunning(std::initializer_list<ReluGraph*> graphs) {
    for (ReluGraph* graph : graphs) {
      EXPECT_EQ(graph->execute(t, kScripted), UME_SUCCESS);
      EXPECT_EQ(graph->lastOutput, kScripted);
    }
  }

  test::SimEnvironmentGuard m_sim{DSPSIM_EXECUTE_SCRIPTED};
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  Ume_LogHandle_t m_logger = 0;
  Ume_BackendHandle_t m_backend = 0;
  Ume_BackendHandle_t m_other = 0;
};

// A graph's run is held on the signal processor by another thread; the
// backend is freed from the callback of a line its own thread logs outside
// any lock. Its contexts cannot all be released without waiting for the run,
// so the free is refused: nothing is released, on the host or on the signal
// processor, the run answers its output, and the free succeeds afterwards;
// with another backend live or with the last one.
struct RunInFlightCase {
  const char* label;
  bool anotherBackendLive;
};

class BackendFreeDuringARunTest : public RefusedFreesThreadsSimTest,
                                  public ::testing::WithParamInterface<RunInFlightCase> {};

TEST_P(BackendFreeDuringARunTest, FromACallbackIsRefusedAndChangesNothing) {
  if (GetParam().anotherBackendLive) {
    ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_other), UME_SUCCESS);
  }
  // An idle context listed first, then one whose second graph runs: a free
  // that released as it went would have released the first two.
  Ume_ContextHandle_t idleContext = 0, context = 0;
  ReluGraph idle, first, running;
  ASSERT_NO_FATAL_FAILURE(build(m_backend, idleContext, {{"idle", &idle}}));
  ASSERT_NO_FATAL_FAILURE(build(m_backend, context, {{"first", &first}, {"running", &running}}));
  Ume_ErrorHandle_t executed = 0xFFFF, freed = 0xFFFF, idleExecuted = 0xFFFF;
  LineAction freeing{kAfterExecute, [&] { freed = t.backendFree(m_backend); }};
  DspSim_armPause(DSPSIM_MATCH_TAG, kExecuteTag);
  {
    const Watchdog watchdog(std::string("a backend freed from a callback during a run: ") + GetParam().label);
    std::thread run([&] { executed = running.execute(t, kScripted); });
    const bool paused = DspSim_waitUntilPaused(60000) == 0;
    EXPECT_TRUE(paused) << "the run never reached the signal processor";
    if (paused) {
      const OnLines lines({&freeing});
      idleExecuted = idle.execute(t, kScripted);
    }
    DspSim_releasePause();
    run.join();
  }
  EXPECT_FALSE(freeing.armed) << "the line was never logged";
  EXPECT_EQ(freed, kRefused);
  EXPECT_EQ(idleExecuted, UME_SUCCESS);
  EXPECT_EQ(idle.lastOutput, kScripted);
  EXPECT_EQ(executed, UME_SUCCESS);
  EXPECT_EQ(running.lastOutput, kScripted);
  EXPECT_EQ(test::requestsWithTag(kDeinitTag), 0u) << "a graph was released on the signal processor";
  // Nothing changed: every graph runs, and the backend makes contexts.
  expectRunning({&idle, &first, &running});
  Ume_ContextHandle_t made = 0;
  EXPECT_EQ(t.contextCreate(m_backend, 0, nullptr, &made), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(made, 0), UME_SUCCESS);
  // The same free from a plain thread releases every graph.
  EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
  m_backend = 0;
  EXPECT_EQ(test::requestsWithTag(kDeinitTag), 3u);
  EXPECT_EQ(t.contextFree(context, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendFreeDuringARunTest,
                         ::testing::Values(RunInFlightCase{"AnotherBackendLive", true},
                                           RunInFlightCase{"LastBackend", false}),
                         [](const ::testing::TestParamInfo<RunInFlightCase>& info) {
                           return std::string(info.param.label);
                         });

// The same with a context's free given a profile: refused, it leaves the
// profile's events as they were.
TEST_F(RefusedFreesThreadsSimTest, AContextFreeRefusedDuringARunLeavesItsProfile) {
  Ume_ContextHandle_t idleContext = 0, context = 0;
  ReluGraph idle, first, running;
  ASSERT_NO_FATAL_FAILURE(build(m_backend, idleContext, {{"idle", &idle}}));
  ASSERT_NO_FATAL_FAILURE(build(m_backend, context, {{"first", &first}, {"running", &running}}));
  // Of no backend, so that nothing but the free records into it.
  Ume_ProfileHandle_t profile = 0;
  ASSERT_EQ(t.profileCreate(0, static_cast<UmeProfile_Level_t>(kDetailedProfileLevel), &profile),
            UME_PROFILE_ERROR_INVALID_HANDLE);
  ASSERT_EQ(first.execute(t, kScripted, profile), UME_SUCCESS);
  const std::vector<UmeProfile_EventId_t> before = test::profileEventIds(profile);
  ASSERT_FALSE(before.empty());
  Ume_ErrorHandle_t executed = 0xFFFF, freed = 0xFFFF, idleExecuted = 0xFFFF;
  LineAction freeing{kAfterExecute, [&] { freed = t.contextFree(context, profile); }};
  DspSim_armPause(DSPSIM_MATCH_TAG, kExecuteTag);
  {
    const Watchdog watchdog("a context freed with a profile from a callback during a run");
    std::thread run([&] { executed = running.execute(t, kScripted); });
    const bool paused = DspSim_waitUntilPaused(60000) == 0;
    EXPECT_TRUE(paused) << "the run never reached the signal processor";
    if (paused) {
      const OnLines lines({&freeing});
      idleExecuted = idle.execute(t, kScripted);
    }
    DspSim_releasePause();
    run.join();
  }
  EXPECT_FALSE(freeing.armed) << "the line was never logged";
  EXPECT_EQ(freed, kRefused);
  EXPECT_EQ(idleExecuted, UME_SUCCESS);
  EXPECT_EQ(executed, UME_SUCCESS);
  EXPECT_EQ(test::profileEventIds(profile), before) << "a refused free reset the profile";
  expectRunning({&first, &running});
  // The same free from a plain thread records its release in the profile.
  EXPECT_EQ(t.contextFree(context, profile), UME_SUCCESS);
  EXPECT_NE(test::profileEventIds(profile), before);
  EXPECT_EQ(t.contextFree(idleContext, 0), UME_SUCCESS);
  EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
}

// A context holds two idle graphs; it (or its backend) is freed from the
// callback of a line logged outside any lock. While the free releases the
// first graph, another thread starts a run of the second from a callback of
// its own, which must not wait. The free decided before it released the
// first: the run is refused without touching its output, and the free
// releases both graphs on the signal processor.
struct RunDuringFreeCase {
  const char* label;
  bool freesBackend;  // backendFree, else contextFree
};

class RunStartedDuringAFreeTest : public RefusedFreesThreadsSimTest,
                                  public ::testing::WithParamInterface<RunDuringFreeCase> {};

TEST_P(RunStartedDuringAFreeTest, IsRefusedAndTheFreeReleasesEveryGraph) {
  const RunDuringFreeCase& c = GetParam();
  // The lines the threads act on come from graphs of another backend, one
  // for each thread, which no free here touches.
  ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_other), UME_SUCCESS);
  Ume_ContextHandle_t outsideContext = 0, context = 0;
  ReluGraph freeLines, runLines, first, second;
  ASSERT_NO_FATAL_FAILURE(build(m_other, outsideContext, {{"freeLines", &freeLines}, {"runLines", &runLines}}));
  ASSERT_NO_FATAL_FAILURE(build(m_backend, context, {{"first", &first}, {"second", &second}}));

  // The run's thread: on its own line outside any lock, it runs the second
  // graph from the callback. Should the run start, it waits inside it until
  // the free has answered.
  Meeting decided(2), freeAnswered(2);
  Ume_ErrorHandle_t runAnswered = 0xFFFF, outsideExecuted = 0xFFFF;
  bool runStarted = false;
  LineAction insideRun{kInsideRun, [&] {
                         runStarted = true;
                         decided.arriveAndWait();
                         freeAnswered.arriveAndWait();
                       }};
  insideRun.armed = false;
  LineAction startRun{kAfterExecute, [&] {
                        insideRun.armed = true;
                        runAnswered = second.execute(t, kScripted);
                        if (insideRun.armed) {
                          insideRun.armed = false;
                          decided.arriveAndWait();
                        }
                      }};
  std::thread runner;
  // The freeing thread: once the first graph is released, it starts the
  // run's thread and waits until the run has started or been refused.
  Ume_ErrorHandle_t freed = 0xFFFF;
  LineAction firstReleased{kInsideDeinit, [&] {
                             runner = std::thread([&] {
                               const OnLines lines({&startRun, &insideRun});
                               outsideExecuted = runLines.execute(t, kScripted);
                             });
                             decided.arriveAndWait();
                           }};
  firstReleased.armed = false;
  LineAction freeing{kAfterExecute, [&] {
                       firstReleased.armed = true;
                       freed = c.freesBackend ? t.backendFree(m_backend) : t.contextFree(context, 0);
                       // A run that started waits for this answer.
                       if (runStarted) freeAnswered.arriveAndWait();
                     }};
  Ume_ErrorHandle_t freeLineExecuted = 0xFFFF;
  {
    const Watchdog watchdog(std::string("a run started from a callback during a free from a callback: ") + c.label);
    {
      const OnLines lines({&freeing, &firstReleased});
      freeLineExecuted = freeLines.execute(t, kScripted);
    }
    if (runner.joinable()) runner.join();
  }
  EXPECT_FALSE(freeing.armed) << "the freeing line was never logged";
  EXPECT_FALSE(firstReleased.armed) << "the first graph was never released";
  EXPECT_FALSE(startRun.armed) << "the run was never started";
  EXPECT_EQ(freeLineExecuted, UME_SUCCESS);
  EXPECT_EQ(outsideExecuted, UME_SUCCESS);
  EXPECT_EQ(runAnswered, kRefused);
  EXPECT_EQ(second.lastOutput, kUntouched) << "an output of a refused run";
  EXPECT_EQ(freed, UME_SUCCESS);
  EXPECT_EQ(test::requestsWithTag(kDeinitTag), 2u) << "both graphs released on the signal processor";
  if (c.freesBackend && freed == UME_SUCCESS) m_backend = 0;
  // Released with it: the context's handle is gone.
  EXPECT_EQ(t.contextFree(context, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
  expectRunning({&freeLines, &runLines});
}

INSTANTIATE_TEST_SUITE_P(Frees, RunStartedDuringAFreeTest,
                         ::testing::Values(RunDuringFreeCase{"ContextFree", false},
                                           RunDuringFreeCase{"BackendFree", true}),
                         [](const ::testing::TestParamInfo<RunDuringFreeCase>& info) {
                           return std::string(info.param.label);
                         });

// A backend's free holds a teardown lock for each of its contexts and a step
// lock for each of their graphs, however many. On the line a context's
// teardown logs, the callback creates a tensor in graph G (outside the free,
// or made by the callback in the context being torn down); from the line
// that creation logs under G's lock, it creates another: that call could only
// wait for its own thread, so it is refused, and the free goes on. The
// thread's record of what it holds must know G's lock however many the free
// holds before it.
struct HeldLocksCase {
  const char* label;
  unsigned contexts;  // of the freed backend
  unsigned graphs;    // spread over them
  bool graphInFreedContext;
};

class CallFromAFreeHoldingManyLocksTest : public RefusedFreesThreadsSimTest,
                                          public ::testing::WithParamInterface<HeldLocksCase> {};

TEST_P(CallFromAFreeHoldingManyLocksTest, ANestedCallOnALockOfItsOwnThreadIsRefused) {
  const HeldLocksCase& c = GetParam();
  ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_other), UME_SUCCESS);
  std::vector<Ume_ContextHandle_t> contexts(c.contexts);
  for (Ume_ContextHandle_t& context : contexts) {
    ASSERT_EQ(t.contextCreate(m_other, 0, nullptr, &context), UME_SUCCESS);
  }
  for (unsigned i = 0; i < c.graphs; ++i) {
    Ume_GraphHandle_t graph = 0;
    const std::string name = "g" + std::to_string(i);
    ASSERT_EQ(t.graphCreate(contexts[i % c.contexts], name.c_str(), nullptr, &graph), UME_SUCCESS);
  }
  Ume_GraphHandle_t target = 0;
  if (!c.graphInFreedContext) {
    Ume_ContextHandle_t kept = 0;
    ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &kept), UME_SUCCESS);
    ASSERT_EQ(t.graphCreate(kept, "target", nullptr, &target), UME_SUCCESS);
  }
  test::ApiTensor first{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  test::ApiTensor second{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  first.v1().name = "t1";
  second.v1().name = "t2";
  for (test::ApiTensor* tensor : {&first, &second}) tensor->scaleOffset(0.5f, 0);

  Ume_ErrorHandle_t made = 0xFFFF, created = 0xFFFF, nested = 0xFFFF, freed = 0xFFFF;
  LineAction nestedCall{"graph addTensor exits", [&] { nested = t.tensorCreateGraphTensor(target, &second.get()); }};
  nestedCall.armed = false;
  LineAction outerCall{"Successfully teardown context", [&] {
                         if (c.graphInFreedContext) made = t.graphCreate(contexts[0], "target", nullptr, &target);
                         nestedCall.armed = true;
                         created = t.tensorCreateGraphTensor(target, &first.get());
                       }};
  {
    const Watchdog watchdog(std::string("a call nested in a free holding many locks: ") + c.label);
    const OnLines lines({&outerCall, &nestedCall});
    freed = t.backendFree(m_other);
  }
  EXPECT_EQ(freed, UME_SUCCESS);
  if (freed == UME_SUCCESS) m_other = 0;
  EXPECT_FALSE(outerCall.armed) << "no teardown line was logged";
  EXPECT_FALSE(nestedCall.armed) << "the tensor's line was never logged";
  if (c.graphInFreedContext) {
    EXPECT_EQ(made, UME_SUCCESS);
  }
  EXPECT_EQ(created, UME_SUCCESS);
  EXPECT_EQ(nested, kRefused);
  if (!c.graphInFreedContext) {
    // The refused call added nothing: the same tensor goes in now.
    EXPECT_EQ(t.tensorCreateGraphTensor(target, &second.get()), UME_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, CallFromAFreeHoldingManyLocksTest,
                         ::testing::Values(HeldLocksCase{"OneContextTwelveGraphs", 1, 12, false},
                                           HeldLocksCase{"OneContextThirteenGraphs", 1, 13, false},
                                           HeldLocksCase{"TwoContextsTwelveGraphs", 2, 12, false},
                                           HeldLocksCase{"FourContextsTenGraphs", 4, 10, false},
                                           HeldLocksCase{"OneContextFortyGraphs", 1, 40, false},
                                           HeldLocksCase{"GraphMadeInTheFreedContext", 1, 13, true}),
                         [](const ::testing::TestParamInfo<HeldLocksCase>& info) {
                           return std::string(info.param.label);
                         });

// A context's free waits for a run of its own held on the signal processor.
// Meanwhile contexts are made and freed on another backend and on another
// context of the same backend without waiting for it; the free ends once the
// run is let go.
TEST_F(RefusedFreesThreadsSimTest, AContextFreeWaitingForARunHoldsUpNoOtherContext) {
  ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_other), UME_SUCCESS);
  Ume_ContextHandle_t context = 0, neighbour = 0;
  ReluGraph running;
  ASSERT_NO_FATAL_FAILURE(build(m_backend, context, {{"running", &running}}));
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &neighbour), UME_SUCCESS);
  const GraphRef graph = lookupGraphHandle(running.handle);
  ASSERT_TRUE(graph);
  CountedMutex& runLock = graph->stepMutex();
  Ume_ErrorHandle_t executed = 0xFFFF;
  std::atomic<Ume_ErrorHandle_t> freed{0xFFFF};
  DspSim_armPause(DSPSIM_MATCH_TAG, kExecuteTag);
  const Watchdog watchdog("contexts made and freed while another context's free waits for its run");
  std::thread run([&] { executed = running.execute(t, kScripted); });
  const bool paused = DspSim_waitUntilPaused(60000) == 0;
  EXPECT_TRUE(paused) << "the run never reached the signal processor";
  std::thread freeing([&] { freed = t.contextFree(context, 0); });
  // The run's step and the free waiting behind it.
  while (paused && runLock.busyHolds() < 2) std::this_thread::yield();
  if (paused) {
    for (Ume_BackendHandle_t backend : {m_other, m_backend}) {
      Ume_ContextHandle_t made = 0;
      EXPECT_EQ(t.contextCreate(backend, 0, nullptr, &made), UME_SUCCESS);
      EXPECT_EQ(t.contextFree(made, 0), UME_SUCCESS);
    }
    EXPECT_EQ(t.contextFree(neighbour, 0), UME_SUCCESS);
    EXPECT_EQ(freed.load(), 0xFFFFu) << "the free did not wait for the run";
  }
  DspSim_releasePause();
  run.join();
  freeing.join();
  EXPECT_EQ(executed, UME_SUCCESS);
  EXPECT_EQ(running.lastOutput, kScripted);
  EXPECT_EQ(freed.load(), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(context, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace ume::dsp
