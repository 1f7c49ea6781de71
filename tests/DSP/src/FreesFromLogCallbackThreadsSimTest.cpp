// Frees called back from the application's log callback, and contexts
// created while their backend is freed, on the simulated signal processor.
// A free from the log callback of a line logged while the backend holds one
// of its mutexes could only wait for itself: it is refused with
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and releases nothing, and the
// same free succeeds after. The threads are ordered by the callback itself;
// a watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "api/UmeError.h"
#include "support/Meeting.hpp"
#include "support/Watchdog.hpp"

namespace ume::dsp {
namespace {

using test::ReluGraph;
using ::ume::test::Meeting;
using ::ume::test::Watchdog;

// What the log callback does on the thread that set it: at the first line
// containing `trigger`, optionally meet the other threads, then call `free`.
struct LineAction {
  const char* trigger = nullptr;
  std::function<Ume_ErrorHandle_t()> free;
  Meeting* before = nullptr;
  Meeting* after = nullptr;
  bool armed = true;
  Ume_ErrorHandle_t freed = 0xFFFF;
};
thread_local LineAction* t_action = nullptr;

void actOnLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  LineAction* action = t_action;
  if (action == nullptr || !action->armed) return;
  char line[512];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, fmt, copy);
  va_end(copy);
  if (std::strstr(line, action->trigger) == nullptr) return;
  // Disarmed first: a refusal is logged through this callback too.
  action->armed = false;
  if (action->before != nullptr) action->before->arriveAndWait();
  action->freed = action->free();
  if (action->after != nullptr) action->after->arriveAndWait();
}

class FreesFromLogCallbackThreadsSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(t.logCreate(actOnLine, UME_LOG_LEVEL_INFO, &m_logger), UME_SUCCESS);
    ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_backend), UME_SUCCESS);
  }
  void TearDown() override {
    t_action = nullptr;
    if (m_backend != 0) EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    EXPECT_EQ(t.logFree(m_logger), UME_SUCCESS);
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u);
  }

  // A context with a finalized relu graph in it.
  void build(Ume_ContextHandle_t& context, ReluGraph& graph) {
    ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "relu"));
    ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  }

  test::SimEnvironmentGuard m_sim{DSPSIM_EXECUTE_SCRIPTED};
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  Ume_LogHandle_t m_logger = 0;
  Ume_BackendHandle_t m_backend = 0;
};

const std::vector<uint8_t> kScripted = {5, 6, 7, 8};

enum class Step { Execute, Finalize, AddNodeRefusal, GraphCreate };

struct LineCase {
  const char* label;
  Step step;
  const char* trigger;
  bool freesBackend;
};

class FreeFromLogLineTest : public FreesFromLogCallbackThreadsSimTest,
                            public ::testing::WithParamInterface<LineCase> {};

TEST_P(FreeFromLogLineTest, FreeFromALineLoggedUnderTheBackendsMutexIsRefused) {
  const LineCase& c = GetParam();
  Ume_ContextHandle_t context = 0;
  ReluGraph graph;
  if (c.step != Step::Finalize) {
    ASSERT_NO_FATAL_FAILURE(build(context, graph));
  } else {
    ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "relu"));
  }
  LineAction action;
  action.trigger = c.trigger;
  action.free = [&] { return c.freesBackend ? t.backendFree(m_backend) : t.contextFree(context, 0); };
  t_action = &action;
  {
    const Watchdog watchdog(std::string("a free from the log line of ") + c.label);
    switch (c.step) {
      case Step::Execute: EXPECT_EQ(graph.execute(t, kScripted), UME_SUCCESS); break;
      case Step::Finalize: EXPECT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS); break;
      case Step::AddNodeRefusal: {
        test::OpBuilder relu("again", "Relu");
        EXPECT_NE(t.graphAddNode(graph.handle, relu.input(graph.in.get()).output(graph.out.get()).get()), UME_SUCCESS);
        break;
      }
      case Step::GraphCreate: {
        Ume_GraphHandle_t second = 0;
        EXPECT_EQ(t.graphCreate(context, "second", nullptr, &second), UME_SUCCESS);
        break;
      }
    }
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the line was never logged";
  EXPECT_EQ(action.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  // Nothing was released: the graph still runs, and the free succeeds now.
  EXPECT_EQ(graph.execute(t, kScripted), UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, kScripted);
  if (c.freesBackend) {
    EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    m_backend = 0;
  } else {
    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FreeFromLogLineTest,
    ::testing::Values(LineCase{"ExecuteContextFree", Step::Execute, "graph execute exits", false},
                      LineCase{"ExecuteBackendFree", Step::Execute, "graph execute exits", true},
                      LineCase{"FinalizeContextFree", Step::Finalize, "graph finalizeInit exits", false},
                      LineCase{"AddNodeRefusalContextFree", Step::AddNodeRefusal, "Graph already finalized", false},
                      LineCase{"GraphCreateContextFree", Step::GraphCreate, "has been added to context", false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// A change of the graph that is logging (a node or tensor added, a
// finalize, an execute), called back from a line logged under its mutex,
// could only wait for itself: it is refused with
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and changes nothing; on another,
// idle graph it goes through. `action.free` makes the call here.
enum class Change { AddNode, CreateGraphTensor, Finalize, Execute };

struct ChangeCase {
  const char* label;
  Step step;  // Execute or Finalize
  const char* trigger;
  Change change;
};

class ChangeFromLogLineTest : public FreesFromLogCallbackThreadsSimTest,
                              public ::testing::WithParamInterface<ChangeCase> {
protected:
  // The case's call on `graph`.
  Ume_ErrorHandle_t change(ReluGraph& graph, test::ApiTensor& late) {
    switch (GetParam().change) {
      case Change::AddNode: {
        test::OpBuilder relu("late", "Relu");
        return t.graphAddNode(graph.handle, relu.input(graph.in.get()).output(late.get()).get());
      }
      case Change::CreateGraphTensor: return t.tensorCreateGraphTensor(graph.handle, &late.get());
      case Change::Finalize: return t.graphFinalize(graph.handle, 0, 0);
      case Change::Execute: return graph.execute(t, kScripted);
    }
    return UME_SUCCESS;
  }
  // Runs the case's step on `graph` with `action` armed for the case's
  // line, and checks the line was logged.
  void stepWithAction(ReluGraph& graph, LineAction& action, const std::string& what) {
    const ChangeCase& c = GetParam();
    action.trigger = c.trigger;
    t_action = &action;
    {
      const Watchdog watchdog(what + c.label);
      if (c.step == Step::Execute) {
        EXPECT_EQ(graph.execute(t, kScripted), UME_SUCCESS);
      } else {
        EXPECT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
      }
    }
    t_action = nullptr;
    EXPECT_FALSE(action.armed) << "the line was never logged";
  }
};

TEST_P(ChangeFromLogLineTest, OnTheLoggingGraphIsRefused) {
  const ChangeCase& c = GetParam();
  Ume_ContextHandle_t context = 0;
  ReluGraph graph;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "relu"));
  if (c.step == Step::Execute) ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  test::ApiTensor late{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  late.v1().name = "late";
  late.scaleOffset(0.5f, 0);
  LineAction action;
  action.free = [&] { return change(graph, late); };
  stepWithAction(graph, action, "a change from the log line of ");
  EXPECT_EQ(action.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  // Nothing changed: the graph runs as finalized.
  EXPECT_EQ(graph.execute(t, kScripted), UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, kScripted);
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
}

TEST_P(ChangeFromLogLineTest, OnAnIdleGraphSucceeds) {
  const ChangeCase& c = GetParam();
  Ume_ContextHandle_t context = 0;
  ReluGraph graph, idle;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "relu"));
  ASSERT_NO_FATAL_FAILURE(idle.build(t, context, "idle"));
  if (c.step == Step::Execute) ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  // An execute needs the idle graph finalized, the other changes an
  // unfinalized one.
  if (c.change == Change::Execute) ASSERT_EQ(t.graphFinalize(idle.handle, 0, 0), UME_SUCCESS);
  test::ApiTensor late{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  late.v1().name = "late";
  late.scaleOffset(0.5f, 0);
  if (c.change == Change::AddNode) ASSERT_EQ(t.tensorCreateGraphTensor(idle.handle, &late.get()), UME_SUCCESS);
  LineAction action;
  action.free = [&] { return change(idle, late); };
  stepWithAction(graph, action, "a change of an idle graph from the log line of ");
  EXPECT_EQ(action.freed, UME_SUCCESS);
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ChangeFromLogLineTest,
    ::testing::Values(
        ChangeCase{"ExecuteAddNode", Step::Execute, "graph execute exits", Change::AddNode},
        ChangeCase{"ExecuteCreateGraphTensor", Step::Execute, "graph execute exits", Change::CreateGraphTensor},
        ChangeCase{"ExecuteFinalize", Step::Execute, "graph execute exits", Change::Finalize},
        ChangeCase{"ExecuteExecute", Step::Execute, "graph execute exits", Change::Execute},
        ChangeCase{"FinalizeAddNode", Step::Finalize, "graph finalizeInit exits", Change::AddNode},
        ChangeCase{"FinalizeCreateGraphTensor", Step::Finalize, "graph finalizeInit exits", Change::CreateGraphTensor},
        ChangeCase{"FinalizeFinalize", Step::Finalize, "graph finalizeInit exits", Change::Finalize}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.label); });

// Two graphs run at once on two threads; the log line of each run frees the
// other's context while both runs are inside the callback.
TEST_F(FreesFromLogCallbackThreadsSimTest, CrossedFreesFromLogCallbacksAreRefused) {
  Ume_ContextHandle_t contextA = 0, contextB = 0;
  ReluGraph graphA, graphB;
  ASSERT_NO_FATAL_FAILURE(build(contextA, graphA));
  ASSERT_NO_FATAL_FAILURE(build(contextB, graphB));
  Meeting bothInside(2), bothFreed(2);
  LineAction sideA, sideB;
  for (LineAction* side : {&sideA, &sideB}) {
    side->trigger = "graph execute exits";
    side->before = &bothInside;
    side->after = &bothFreed;
  }
  sideA.free = [&] { return t.contextFree(contextB, 0); };
  sideB.free = [&] { return t.contextFree(contextA, 0); };
  Ume_ErrorHandle_t executedA = 0xFFFF, executedB = 0xFFFF;
  {
    const Watchdog watchdog("two runs freeing each other's context from their log lines");
    std::thread runA([&] {
      t_action = &sideA;
      executedA = graphA.execute(t, kScripted);
    });
    std::thread runB([&] {
      t_action = &sideB;
      executedB = graphB.execute(t, kScripted);
    });
    runA.join();
    runB.join();
  }
  EXPECT_EQ(sideA.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(sideB.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(executedA, UME_SUCCESS);
  EXPECT_EQ(executedB, UME_SUCCESS);
  EXPECT_EQ(t.contextFree(contextA, 0), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(contextB, 0), UME_SUCCESS);
}

// Threads create contexts on a backend while it is freed, another backend
// staying live: each context is refused or released with its backend, and
// none outlives a free that succeeded. A race, so it runs several rounds.
TEST_F(FreesFromLogCallbackThreadsSimTest, ContextsCreatedDuringABackendFreeDoNotOutliveIt) {
  constexpr int kRounds = 30;
  constexpr int kCreators = 3;
  constexpr int kMostPerCreator = 32;
  const Watchdog watchdog("contexts created during a backend free");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Ume_BackendHandle_t freed = 0;
    ASSERT_EQ(t.backendCreate(0, nullptr, &freed), UME_SUCCESS);
    // The free starts once every creator has made a context.
    Meeting allCreating(kCreators + 1);
    std::vector<std::vector<Ume_ContextHandle_t>> created(kCreators);
    std::vector<std::thread> creators;
    for (int c = 0; c < kCreators; ++c) {
      creators.emplace_back([&, c] {
        for (int i = 0; i < kMostPerCreator; ++i) {
          Ume_ContextHandle_t context = 0;
          const Ume_ErrorHandle_t status = t.contextCreate(freed, 0, nullptr, &context);
          if (status == UME_SUCCESS) created[c].push_back(context);
          if (i == 0) allCreating.arriveAndWait();
          if (status != UME_SUCCESS) break;
        }
      });
    }
    allCreating.arriveAndWait();
    EXPECT_EQ(t.backendFree(freed), UME_SUCCESS);
    for (std::thread& creator : creators) creator.join();
    int outlived = 0;
    for (const auto& handles : created) {
      for (Ume_ContextHandle_t context : handles) {
        // Freeing a context the backend released finds no context.
        if (t.contextFree(context, 0) != UME_CONTEXT_ERROR_INVALID_HANDLE) ++outlived;
      }
    }
    EXPECT_EQ(outlived, 0) << "contexts outlived their backend's successful free";
  }
}

}  // namespace
}  // namespace ume::dsp
