// Frees, changes and calls made from the application's log callback, and
// contexts created while their backend is freed, on the simulated signal
// processor. A call from the log callback that would wait for a lock its own
// thread holds, or one another thread holds for a run or a free, is refused
// with UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and changes nothing; the
// same call succeeds after. The threads are ordered by the callbacks
// themselves; a watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/DspGraphConfig.h"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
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

// What the log callback does on the thread that set it: at the first line
// containing `trigger`, optionally meet the other threads, then make its
// call, if it has one.
struct LineAction {
  const char* trigger = nullptr;
  std::function<Ume_ErrorHandle_t()> call;
  Meeting* before = nullptr;
  Meeting* after = nullptr;
  bool armed = true;
  Ume_ErrorHandle_t answered = 0xFFFF;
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
  if (action->call) action->answered = action->call();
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
    if (m_backend != 0) {
      EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    }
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

// A thread that runs `graph` with `action` armed for its log lines.
std::thread runWithAction(const UME_INTERFACE_VER_TYPE& t, ReluGraph& graph, LineAction& action,
                          Ume_ErrorHandle_t& executed) {
  return std::thread([&t, &graph, &action, &executed] {
    t_action = &action;
    executed = graph.execute(t, kScripted);
  });
}

enum class Step { Execute, Finalize, AddNodeRefusal, GraphTensorCreate };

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
  action.call = [&] { return c.freesBackend ? t.backendFree(m_backend) : t.contextFree(context, 0); };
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
      case Step::GraphTensorCreate: {
        Ume_GraphHandle_t second = 0;
        ASSERT_EQ(t.graphCreate(context, "second", nullptr, &second), UME_SUCCESS);
        test::ApiTensor tensor{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
        tensor.v1().name = "first";
        tensor.scaleOffset(0.5f, 0);
        EXPECT_EQ(t.tensorCreateGraphTensor(second, &tensor.get()), UME_SUCCESS);
        break;
      }
    }
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the line was never logged";
  EXPECT_EQ(action.answered, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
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
                      LineCase{"GraphTensorContextFree", Step::GraphTensorCreate, "graph addTensor exits", false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// A change of the graph that is logging (a node or tensor added, a
// finalize, an execute), called back from a line logged under its mutex,
// could only wait for itself: it is refused with
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and changes nothing; on another,
// idle graph it goes through. `action.call` makes the call here.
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
  if (c.step == Step::Execute) {
    ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  }
  test::ApiTensor late{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  late.v1().name = "late";
  late.scaleOffset(0.5f, 0);
  LineAction action;
  action.call = [&] { return change(graph, late); };
  stepWithAction(graph, action, "a change from the log line of ");
  EXPECT_EQ(action.answered, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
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
  if (c.step == Step::Execute) {
    ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  }
  // An execute needs the idle graph finalized, the other changes an
  // unfinalized one.
  if (c.change == Change::Execute) {
    ASSERT_EQ(t.graphFinalize(idle.handle, 0, 0), UME_SUCCESS);
  }
  test::ApiTensor late{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  late.v1().name = "late";
  late.scaleOffset(0.5f, 0);
  if (c.change == Change::AddNode) {
    ASSERT_EQ(t.tensorCreateGraphTensor(idle.handle, &late.get()), UME_SUCCESS);
  }
  LineAction action;
  action.call = [&] { return change(idle, late); };
  stepWithAction(graph, action, "a change of an idle graph from the log line of ");
  EXPECT_EQ(action.answered, UME_SUCCESS);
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
  sideA.call = [&] { return t.contextFree(contextB, 0); };
  sideB.call = [&] { return t.contextFree(contextA, 0); };
  Ume_ErrorHandle_t executedA = 0xFFFF, executedB = 0xFFFF;
  {
    const Watchdog watchdog("two runs freeing each other's context from their log lines");
    std::thread runA = runWithAction(t, graphA, sideA, executedA);
    std::thread runB = runWithAction(t, graphB, sideB, executedB);
    runA.join();
    runB.join();
  }
  EXPECT_EQ(sideA.answered, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(sideB.answered, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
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
  // A free holds every context's teardown lock at once before it releases
  // any; ThreadSanitizer follows at most 64 locks held by one thread, so the
  // contexts stay well below that.
  constexpr int kMostPerCreator = 16;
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

// Calls from the log callback. An entry called back from a line never waits
// for ever: where it would wait for a lock its own thread holds, or one
// another thread holds for a run or a free, it answers
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and changes nothing. A line that
// needs no lock is logged once the lock is released, so a call from it gets
// the answer it gets outside a callback.
enum class Origin { Execute, GraphCreate, ContextTensorCreate, BackendCreate };

enum class Call {
  OwnContextBinarySize,   // contextGetBinarySize of the running graph's context
  IdleContextBinarySize,  // contextGetBinarySize of another context, its graph idle
  OwnGraphSetConfig,      // graphSetConfig of the running graph
  RetrieveGraph,          // graphRetrieve of the built graph by its name
  ValidateOpConfig,       // backendValidateOpConfig on the fixture's backend
  CreateContext,          // contextCreate on the fixture's backend
};

struct CallCase {
  const char* label;
  Origin origin;
  const char* trigger;
  Call call;
  Ume_ErrorHandle_t expected;
};

class CallFromLogLineTest : public FreesFromLogCallbackThreadsSimTest, public ::testing::WithParamInterface<CallCase> {
protected:
  // The case's origin, the step that logs the line; its answer.
  Ume_ErrorHandle_t runOrigin(Ume_ContextHandle_t context, ReluGraph& graph, Ume_BackendHandle_t& created) {
    switch (GetParam().origin) {
      case Origin::Execute: return graph.execute(t, kScripted);
      case Origin::GraphCreate: {
        Ume_GraphHandle_t second = 0;
        return t.graphCreate(context, "second", nullptr, &second);
      }
      case Origin::ContextTensorCreate: {
        test::ApiTensor tensor{UME_TENSOR_TYPE_APP_READWRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
        tensor.v1().name = "shared";
        tensor.scaleOffset(0.5f, 0);
        return t.tensorCreateContextTensor(context, &tensor.get());
      }
      case Origin::BackendCreate: return t.backendCreate(m_logger, nullptr, &created);
    }
    return UME_COMMON_ERROR_GENERAL;
  }
};

TEST_P(CallFromLogLineTest, AnswersWithoutWaiting) {
  const CallCase& c = GetParam();
  Ume_ContextHandle_t context = 0, idleContext = 0;
  ReluGraph graph, idle;
  ASSERT_NO_FATAL_FAILURE(build(context, graph));
  ASSERT_NO_FATAL_FAILURE(build(idleContext, idle));
  test::OpBuilder relu("checked", "Relu");
  const Ume_OpConfig_t op = relu.input(graph.in.get()).output(graph.out.get()).get();
  UmeDspGraph_CustomConfig_t priority{};
  priority.option = UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY;
  priority.value = 100;
  UmeGraph_Config_t priorityConfig{};
  priorityConfig.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  priorityConfig.customConfig = &priority;
  const UmeGraph_Config_t* configs[] = {&priorityConfig, nullptr};
  Ume_ContextBinarySize_t size = 0;
  Ume_GraphHandle_t retrieved = 0;
  Ume_ContextHandle_t madeContext = 0;
  const auto makeCall = [&]() -> Ume_ErrorHandle_t {
    switch (c.call) {
      case Call::OwnContextBinarySize: return t.contextGetBinarySize(context, &size);
      case Call::IdleContextBinarySize: return t.contextGetBinarySize(idleContext, &size);
      case Call::OwnGraphSetConfig: return t.graphSetConfig(graph.handle, configs);
      case Call::RetrieveGraph: return t.graphRetrieve(context, "relu", &retrieved);
      case Call::ValidateOpConfig: return t.backendValidateOpConfig(m_backend, op);
      case Call::CreateContext: return t.contextCreate(m_backend, 0, nullptr, &madeContext);
    }
    return UME_COMMON_ERROR_GENERAL;
  };
  LineAction action;
  action.trigger = c.trigger;
  action.call = makeCall;
  t_action = &action;
  Ume_BackendHandle_t madeBackend = 0;
  Ume_ErrorHandle_t stepped = 0xFFFF;
  {
    const Watchdog watchdog(std::string("a call from the log line of ") + c.label);
    stepped = runOrigin(context, graph, madeBackend);
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the line was never logged";
  EXPECT_EQ(stepped, UME_SUCCESS);
  if (c.origin == Origin::Execute) {
    EXPECT_EQ(graph.lastOutput, kScripted);
  }
  EXPECT_EQ(action.answered, c.expected);
  if (action.answered == UME_SUCCESS) {
    // The answer a call outside the callback gets.
    switch (c.call) {
      case Call::OwnContextBinarySize:
      case Call::IdleContextBinarySize: {
        const Ume_ContextBinarySize_t inside = size;
        EXPECT_EQ(makeCall(), UME_SUCCESS);
        EXPECT_NE(inside, 0u);
        EXPECT_EQ(inside, size);
        break;
      }
      case Call::RetrieveGraph: EXPECT_EQ(retrieved, graph.handle); break;
      case Call::ValidateOpConfig: EXPECT_EQ(makeCall(), UME_SUCCESS); break;
      case Call::CreateContext: EXPECT_EQ(t.contextFree(madeContext, 0), UME_SUCCESS); break;
      case Call::OwnGraphSetConfig: break;
    }
  }
  // The running graph is as it was.
  EXPECT_EQ(graph.execute(t, kScripted), UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, kScripted);
  if (madeBackend != 0) {
    EXPECT_EQ(t.backendFree(madeBackend), UME_SUCCESS);
  }
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(idleContext, 0), UME_SUCCESS);
}

constexpr Ume_ErrorHandle_t kRefused = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
// Logged under the running graph's lock, and after it.
constexpr const char* kUnderGraphLock = "graph execute exits";
constexpr const char* kAfterExecute = "UmeGraph_execute exits";

INSTANTIATE_TEST_SUITE_P(
    Lines, CallFromLogLineTest,
    ::testing::Values(
        CallCase{"ExecuteOwnContextBinarySize", Origin::Execute, kUnderGraphLock, Call::OwnContextBinarySize, kRefused},
        CallCase{"ExecuteEndOwnContextBinarySize", Origin::Execute, kAfterExecute, Call::OwnContextBinarySize, 0},
        CallCase{"ExecuteIdleContextBinarySize", Origin::Execute, kUnderGraphLock, Call::IdleContextBinarySize, 0},
        CallCase{"ExecuteOwnGraphSetConfig", Origin::Execute, kUnderGraphLock, Call::OwnGraphSetConfig, kRefused},
        CallCase{"ExecuteRetrieveGraph", Origin::Execute, kUnderGraphLock, Call::RetrieveGraph, 0},
        CallCase{"ExecuteValidateOpConfig", Origin::Execute, kUnderGraphLock, Call::ValidateOpConfig, 0},
        CallCase{"GraphAddedRetrieveGraph", Origin::GraphCreate, "has been added to context", Call::RetrieveGraph, 0},
        CallCase{"ContextTensorAddedRetrieveGraph", Origin::ContextTensorCreate, "has been added to context",
                 Call::RetrieveGraph, 0},
        CallCase{"AddClientValidateOpConfig", Origin::BackendCreate, "Add client", Call::ValidateOpConfig, 0},
        CallCase{"AddClientCreateContext", Origin::BackendCreate, "Add client", Call::CreateContext, 0}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.label); });

// Two graphs run at once on two threads; once both runs are inside the
// callback of a line logged under their graph's lock, each calls into the
// other's graph or context. Each call would wait for the other's run, which
// waits for it: both are refused, change nothing, and both runs answer their
// outputs.
enum class CrossedCall { ContextBinarySize, CreateGraphTensor, Execute };

struct CrossedCase {
  const char* label;
  CrossedCall call;
};

class CrossedCallFromLogLineTest : public FreesFromLogCallbackThreadsSimTest,
                                   public ::testing::WithParamInterface<CrossedCase> {
protected:
  // The case's call into `graph` of `context`, which another thread runs.
  Ume_ErrorHandle_t callInto(Ume_ContextHandle_t context, ReluGraph& graph) {
    switch (GetParam().call) {
      case CrossedCall::ContextBinarySize: {
        Ume_ContextBinarySize_t size = 0;
        return t.contextGetBinarySize(context, &size);
      }
      case CrossedCall::CreateGraphTensor: {
        test::ApiTensor late{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
        late.v1().name = "late";
        late.scaleOffset(0.5f, 0);
        return t.tensorCreateGraphTensor(graph.handle, &late.get());
      }
      case CrossedCall::Execute: {
        test::ExecuteRecord input(graph.in, {1, 2, 3, 4});
        test::ExecuteRecord output(graph.out, std::vector<uint8_t>(4, ReluGraph::kUntouched));
        const Ume_ErrorHandle_t answer = t.graphExecute(graph.handle, &input.record, 1, &output.record, 1, 0, 0);
        EXPECT_EQ(output.data, std::vector<uint8_t>(4, ReluGraph::kUntouched)) << "an output of a refused run";
        return answer;
      }
    }
    return UME_COMMON_ERROR_GENERAL;
  }
};

TEST_P(CrossedCallFromLogLineTest, IsRefusedAndBothRunsAnswer) {
  Ume_ContextHandle_t contextA = 0, contextB = 0;
  ReluGraph graphA, graphB;
  ASSERT_NO_FATAL_FAILURE(build(contextA, graphA));
  ASSERT_NO_FATAL_FAILURE(build(contextB, graphB));
  // Neither leaves its callback before both have called.
  Meeting bothInside(2), bothCalled(2);
  LineAction sideA, sideB;
  for (LineAction* side : {&sideA, &sideB}) {
    side->trigger = kUnderGraphLock;
    side->before = &bothInside;
    side->after = &bothCalled;
  }
  sideA.call = [&] { return callInto(contextB, graphB); };
  sideB.call = [&] { return callInto(contextA, graphA); };
  Ume_ErrorHandle_t executedA = 0xFFFF, executedB = 0xFFFF;
  {
    const Watchdog watchdog(std::string("two runs calling into each other from their log lines: ") + GetParam().label);
    std::thread runA = runWithAction(t, graphA, sideA, executedA);
    std::thread runB = runWithAction(t, graphB, sideB, executedB);
    runA.join();
    runB.join();
  }
  EXPECT_EQ(sideA.answered, kRefused);
  EXPECT_EQ(sideB.answered, kRefused);
  EXPECT_EQ(executedA, UME_SUCCESS);
  EXPECT_EQ(graphA.lastOutput, kScripted);
  EXPECT_EQ(executedB, UME_SUCCESS);
  EXPECT_EQ(graphB.lastOutput, kScripted);
  // Nothing changed: both graphs run as finalized.
  for (ReluGraph* graph : {&graphA, &graphB}) {
    EXPECT_EQ(graph->execute(t, kScripted), UME_SUCCESS);
    EXPECT_EQ(graph->lastOutput, kScripted);
  }
  EXPECT_EQ(t.contextFree(contextA, 0), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(contextB, 0), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Calls, CrossedCallFromLogLineTest,
                         ::testing::Values(CrossedCase{"ContextBinarySize", CrossedCall::ContextBinarySize},
                                           CrossedCase{"CreateGraphTensor", CrossedCall::CreateGraphTensor},
                                           CrossedCase{"Execute", CrossedCall::Execute}),
                         [](const ::testing::TestParamInfo<CrossedCase>& info) {
                           return std::string(info.param.label);
                         });

// A backend freed from a plain thread while one of its graphs runs waits for
// the run, holding the backend's lifecycle. The run's callback, once the
// free holds it, calls a backend entry: it is refused rather than waiting
// for the free, the run answers its output and the free succeeds; with
// another backend live or with the last one.
struct FreeDuringCallCase {
  const char* label;
  Call call;  // ValidateOpConfig or CreateContext
  bool lastBackend;
};

class BackendFreeDuringCallbackTest : public FreesFromLogCallbackThreadsSimTest,
                                      public ::testing::WithParamInterface<FreeDuringCallCase> {};

TEST_P(BackendFreeDuringCallbackTest, CallIsRefusedAndTheFreeWaitsForTheRun) {
  const FreeDuringCallCase& c = GetParam();
  Ume_ContextHandle_t context = 0;
  ReluGraph graph;
  ASSERT_NO_FATAL_FAILURE(build(context, graph));
  Ume_BackendHandle_t other = 0;
  if (!c.lastBackend) {
    ASSERT_EQ(t.backendCreate(0, nullptr, &other), UME_SUCCESS);
  }
  test::OpBuilder relu("checked", "Relu");
  const Ume_OpConfig_t op = relu.input(graph.in.get()).output(graph.out.get()).get();
  Ume_ContextHandle_t made = 0;
  Meeting bothInside(2);
  LineAction running, freeing;
  running.trigger = kUnderGraphLock;
  running.before = &bothInside;
  running.call = [&] {
    return c.call == Call::ValidateOpConfig ? t.backendValidateOpConfig(m_backend, op)
                                            : t.contextCreate(m_backend, 0, nullptr, &made);
  };
  freeing.trigger = "terminating client";
  freeing.before = &bothInside;
  Ume_ErrorHandle_t executed = 0xFFFF, freed = 0xFFFF;
  {
    const Watchdog watchdog(std::string("a backend call from a run's log line during its backend's free: ") + c.label);
    std::thread run = runWithAction(t, graph, running, executed);
    std::thread release([&] {
      t_action = &freeing;
      freed = t.backendFree(m_backend);
    });
    run.join();
    release.join();
  }
  EXPECT_EQ(running.answered, kRefused);
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(freed, UME_SUCCESS);
  if (freed == UME_SUCCESS) m_backend = 0;
  EXPECT_EQ(executed, UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, kScripted);
  if (other != 0) {
    EXPECT_EQ(t.backendFree(other), UME_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BackendFreeDuringCallbackTest,
    ::testing::Values(FreeDuringCallCase{"ValidateOpConfigOtherLive", Call::ValidateOpConfig, false},
                      FreeDuringCallCase{"ValidateOpConfigLast", Call::ValidateOpConfig, true},
                      FreeDuringCallCase{"CreateContextOtherLive", Call::CreateContext, false},
                      FreeDuringCallCase{"CreateContextLast", Call::CreateContext, true}),
    [](const ::testing::TestParamInfo<FreeDuringCallCase>& info) { return std::string(info.param.label); });

// A native validation logs its check's refusal while it holds the
// validator; a validation called back from that line could only wait for
// itself: it is refused, and the same validation answers after.
TEST_F(FreesFromLogCallbackThreadsSimTest, ValidationFromAValidationsRefusalLineIsRefused) {
  test::ApiTensor in{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_16, {1, 4}};
  test::ApiTensor out{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_16, {1, 4}};
  for (test::ApiTensor* tensor : {&in, &out}) tensor->scaleOffset(0.5f, 0);
  test::OpBuilder refusedRelu("wide", "Relu");
  const Ume_OpConfig_t refusedOp = refusedRelu.input(in.get()).output(out.get()).get();
  ReluGraph graph;
  test::OpBuilder relu("checked", "Relu");
  const Ume_OpConfig_t op = relu.input(graph.in.get()).output(graph.out.get()).get();
  ASSERT_EQ(t.backendValidateOpConfig(m_backend, op), UME_SUCCESS);
  LineAction action;
  action.trigger = "has incorrect Datatype";
  action.call = [&] { return t.backendValidateOpConfig(m_backend, op); };
  t_action = &action;
  Ume_ErrorHandle_t validated = 0xFFFF;
  {
    const Watchdog watchdog("a validation from a validation's refusal line");
    validated = t.backendValidateOpConfig(m_backend, refusedOp);
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the refusal was never logged";
  EXPECT_EQ(validated, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(action.answered, kRefused);
  EXPECT_EQ(t.backendValidateOpConfig(m_backend, op), UME_SUCCESS);
}

// A NULL context tensor's name is logged while the context's names are
// held; a NULL tensor created from that line could only wait for itself: it
// is refused, and the same creation succeeds after.
TEST_F(FreesFromLogCallbackThreadsSimTest, NullTensorFromANullTensorsNameLineIsRefused) {
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  test::ApiTensor first{UME_TENSOR_TYPE_NULL, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  test::ApiTensor second{UME_TENSOR_TYPE_NULL, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  first.v1().name = "first";
  second.v1().name = "second";
  LineAction action;
  action.trigger = "for Tensor name first";
  action.call = [&] { return t.tensorCreateContextTensor(context, &second.get()); };
  t_action = &action;
  Ume_ErrorHandle_t created = 0xFFFF;
  {
    const Watchdog watchdog("a NULL context tensor from a NULL tensor's name line");
    created = t.tensorCreateContextTensor(context, &first.get());
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the name was never logged";
  EXPECT_EQ(created, UME_SUCCESS);
  EXPECT_EQ(action.answered, kRefused);
  EXPECT_EQ(t.tensorCreateContextTensor(context, &second.get()), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
}

// A backend call from a run's log callback is counted before the run's
// backend is freed; the free then holds the backend's lifecycle while it
// waits for the run. The call ends without waiting for the free: it answers,
// the run answers its output, and the free releases the context the call
// made. The call's own exit line orders the threads: the free starts there
// and holds the lifecycle before the call ends.
TEST_F(FreesFromLogCallbackThreadsSimTest, ACallCountedBeforeItsBackendsFreeEndsDuringIt) {
  Ume_BackendHandle_t freedBackend = 0;
  ASSERT_EQ(t.backendCreate(m_logger, nullptr, &freedBackend), UME_SUCCESS);
  Ume_ContextHandle_t context = 0;
  ReluGraph graph;
  ASSERT_EQ(t.contextCreate(freedBackend, 0, nullptr, &context), UME_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "relu"));
  ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  Meeting freeStarts(2), freeHoldsLifecycle(2);
  Ume_ContextHandle_t made = 0;
  LineAction running, callEnding, freeing;
  running.trigger = kUnderGraphLock;
  running.call = [&] {
    t_action = &callEnding;
    return t.contextCreate(freedBackend, 0, nullptr, &made);
  };
  callEnding.trigger = "UmeContext_create exits";
  callEnding.before = &freeStarts;
  callEnding.after = &freeHoldsLifecycle;
  freeing.trigger = "terminating client";
  freeing.before = &freeHoldsLifecycle;
  Ume_ErrorHandle_t executed = 0xFFFF, freed = 0xFFFF;
  {
    const Watchdog watchdog("a backend call counted before its backend's free, ending during it");
    std::thread run = runWithAction(t, graph, running, executed);
    std::thread release([&] {
      freeStarts.arriveAndWait();
      t_action = &freeing;
      freed = t.backendFree(freedBackend);
    });
    run.join();
    release.join();
  }
  EXPECT_FALSE(callEnding.armed) << "the call's exit line was never logged";
  EXPECT_FALSE(freeing.armed) << "the free's line was never logged";
  EXPECT_EQ(running.answered, UME_SUCCESS);
  EXPECT_NE(made, 0u);
  EXPECT_EQ(executed, UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, kScripted);
  EXPECT_EQ(freed, UME_SUCCESS);
  // Released with its backend.
  EXPECT_EQ(t.contextFree(made, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
}

// Blocks given back from the log callback of a stub call on the RPC memory
// wait for that call's holder to give them to the stub, however many: none
// is lost.
TEST_F(FreesFromLogCallbackThreadsSimTest, EveryBlockGivenBackUnderACallOnTheMemoryReachesTheStub) {
  const uint32_t before = DspSim_getOutstandingBuffers();
  std::vector<RpcBuffer> given(100);
  for (RpcBuffer& buffer : given) {
    buffer = RpcBuffer(64);
    ASSERT_TRUE(buffer);
  }
  LineAction action;
  action.trigger = "rpcMemoryAlloc";
  action.call = [&] {
    for (RpcBuffer& buffer : given) buffer.reset();
    return UME_SUCCESS;
  };
  t_action = &action;
  {
    const Watchdog watchdog("blocks given back from the line of an allocation");
    const RpcBuffer asked(64);
    EXPECT_TRUE(asked);
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the allocation was never logged";
  EXPECT_EQ(DspSim_getOutstandingBuffers(), before);
}

// A buffer still out at the last backend's free is given back after it, and
// the memory is switched off then; a refused switch is logged. A backend
// created from that line switches the memory on: it starts, as the line is
// logged once the memory's lock is released, and its free switches it off.
TEST_F(FreesFromLogCallbackThreadsSimTest, BackendCreatedFromTheLineOfARefusedLateSwitchOffStarts) {
  RpcBuffer inFlight(64);
  ASSERT_TRUE(inFlight);
  ASSERT_EQ(t.backendFree(m_backend), UME_SUCCESS);
  m_backend = 0;
  ASSERT_TRUE(platform::rpcMemoryOn()) << "on while a buffer is out";
  ASSERT_EQ(DspSim_failNextStubStep(DSPSIM_STUB_RPC_MEMORY_DEINIT), 0);
  Ume_BackendHandle_t created = 0;
  LineAction action;
  action.trigger = "error in DspMemoryAllocator::rpcMemoryDeinit()";
  action.call = [&] { return t.backendCreate(m_logger, nullptr, &created); };
  t_action = &action;
  {
    const Watchdog watchdog("a backend created from the line of a refused late switch-off");
    inFlight.reset();
  }
  t_action = nullptr;
  EXPECT_FALSE(action.armed) << "the refused switch was never logged";
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "the buffer was freed";
  ASSERT_EQ(action.answered, UME_SUCCESS);
  EXPECT_NE(created, 0u);
  EXPECT_TRUE(platform::rpcMemoryOn());
  EXPECT_TRUE(platform::transport());
  EXPECT_EQ(t.backendFree(created), UME_SUCCESS);
  EXPECT_FALSE(platform::rpcMemoryOn());
}

// A free from the log callback of a line logged outside any lock, on one
// thread, while another thread's entry asks for RPC memory. The free needs
// that memory for its graphs' teardown and the memory's switch-off, and
// decides on it with the rest, before it releases anything:
// - the other entry is already inside the callback of the stub's line
//   logged while it holds the memory: the free is refused and changes
//   nothing; the entry then answers, the graphs still run and a free from
//   a plain thread releases everything;
// - the free already holds what it releases, and is held on the signal
//   processor in a graph's teardown, when the entry is called from the
//   other thread's log callback: the entry is refused at once, and the
//   free releases every graph on the signal processor and, with the last
//   backend, takes the platform down.
enum class Freed { LastBackend, Context };
enum class First { MemoryCaller, Free };

struct MemoryDuringFreeCase {
  const char* label;
  Freed freed;
  First first;
};

class MemoryDuringFreeTest : public FreesFromLogCallbackThreadsSimTest,
                             public ::testing::WithParamInterface<MemoryDuringFreeCase> {
protected:
  // Sends a priority for `context` to the signal processor through RPC
  // memory.
  Ume_ErrorHandle_t configure(Ume_ContextHandle_t context) {
    UmeContext_Config_t priority{};
    priority.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
    priority.priority = UME_PRIORITY_HIGH;
    const UmeContext_Config_t* configs[] = {&priority, nullptr};
    return t.contextSetConfig(context, configs);
  }
};

constexpr uint32_t kGraphDeinitTag = 10;
constexpr const char* kMemoryLine = "rpcMemoryAlloc";
// Logged outside any lock by a free of no backend.
constexpr const char* kLockFreeLine = "invalid backend Handle";

TEST_P(MemoryDuringFreeTest, TheFreeDecidesOnTheMemoryWithTheRest) {
  const MemoryDuringFreeCase& c = GetParam();
  Ume_ContextHandle_t context = 0;
  ReluGraph first, second;
  ASSERT_NO_FATAL_FAILURE(build(context, first));
  ASSERT_NO_FATAL_FAILURE(second.build(t, context, "second"));
  ASSERT_EQ(t.graphFinalize(second.handle, 0, 0), UME_SUCCESS);
  const size_t deinitsBefore = test::requestsWithTag(kGraphDeinitTag);

  // The memory's caller stays inside its line's callback until the free is
  // over; `settled` tells the test it is there, or that it answered first.
  std::promise<void> settled, freeOver;
  std::shared_future<void> over = freeOver.get_future().share();
  LineAction insideMemory;
  insideMemory.trigger = kMemoryLine;
  insideMemory.call = [&] {
    settled.set_value();
    over.wait();
    return UME_SUCCESS;
  };
  LineAction calling;
  calling.trigger = kLockFreeLine;
  calling.call = [&] {
    t_action = &insideMemory;
    return configure(context);
  };
  Ume_ErrorHandle_t configured = 0xFFFF;
  const auto memoryCaller = [&] {
    if (c.first == First::MemoryCaller) {
      t_action = &insideMemory;
      configured = configure(context);
    } else {
      t_action = &calling;
      EXPECT_EQ(t.backendFree(0), UME_BACKEND_ERROR_INVALID_HANDLE);
      configured = calling.answered;
    }
    if (insideMemory.armed) settled.set_value();
  };
  LineAction freeAction;
  freeAction.trigger = kLockFreeLine;
  freeAction.call = [&] {
    return c.freed == Freed::LastBackend ? t.backendFree(m_backend) : t.contextFree(context, 0);
  };
  const auto freer = [&] {
    t_action = &freeAction;
    EXPECT_EQ(t.backendFree(0), UME_BACKEND_ERROR_INVALID_HANDLE);
  };
  {
    const Watchdog watchdog(std::string("a free from a log callback while RPC memory is asked for: ") + c.label);
    std::future<void> callerSettled = settled.get_future();
    std::thread caller, freeing;
    if (c.first == First::MemoryCaller) {
      caller = std::thread(memoryCaller);
      callerSettled.wait();
      freeing = std::thread(freer);
      freeing.join();
    } else {
      DspSim_armPause(DSPSIM_MATCH_TAG, kGraphDeinitTag);
      freeing = std::thread(freer);
      ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
      caller = std::thread(memoryCaller);
      callerSettled.wait();
      DspSim_releasePause();
      freeing.join();
    }
    freeOver.set_value();
    caller.join();
  }
  t_action = nullptr;
  EXPECT_FALSE(freeAction.armed) << "the free's line was never logged";
  if (c.first == First::MemoryCaller) {
    EXPECT_FALSE(insideMemory.armed) << "the memory's line was never logged";
    EXPECT_EQ(freeAction.answered, kRefused);
    EXPECT_EQ(configured, UME_SUCCESS);
    // Nothing was released: both graphs run, and a plain free goes through.
    for (ReluGraph* graph : {&first, &second}) {
      EXPECT_EQ(graph->execute(t, kScripted), UME_SUCCESS);
      EXPECT_EQ(graph->lastOutput, kScripted);
    }
    EXPECT_EQ(test::requestsWithTag(kGraphDeinitTag), deinitsBefore);
    if (c.freed == Freed::LastBackend) {
      EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    } else {
      EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    }
  } else {
    EXPECT_TRUE(insideMemory.armed) << "the memory was handed out during the free";
    EXPECT_EQ(configured, kRefused);
    EXPECT_EQ(freeAction.answered, UME_SUCCESS);
  }
  // Either way both graphs went from the signal processor.
  EXPECT_EQ(test::requestsWithTag(kGraphDeinitTag), deinitsBefore + 2);
  EXPECT_EQ(t.contextFree(context, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
  if (c.freed == Freed::LastBackend) {
    m_backend = 0;
    EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
    EXPECT_FALSE(platform::transport());
    EXPECT_FALSE(currentRecordTransport());
    EXPECT_FALSE(platform::rpcMemoryOn());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, MemoryDuringFreeTest,
    ::testing::Values(MemoryDuringFreeCase{"BackendFreeAfterMemory", Freed::LastBackend, First::MemoryCaller},
                      MemoryDuringFreeCase{"ContextFreeAfterMemory", Freed::Context, First::MemoryCaller},
                      MemoryDuringFreeCase{"MemoryDuringBackendFree", Freed::LastBackend, First::Free},
                      MemoryDuringFreeCase{"MemoryDuringContextFree", Freed::Context, First::Free}),
    [](const ::testing::TestParamInfo<MemoryDuringFreeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::dsp
