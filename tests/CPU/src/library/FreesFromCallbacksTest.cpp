// Frees, graph changes, executes and reads called back from the backend's
// callbacks (node and log), and contexts created while their backend is
// freed. A free, a change of a graph's nodes, tensors or plans, or an
// execute made from a callback never waits for a graph in use: it is
// refused with UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and changes nothing,
// and the same call succeeds on an idle graph; reads are answered. The
// threads are ordered by the callbacks themselves; a watchdog turns a hang
// into a failure.
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPU/src/UmeCpuGraphConfig.h"
#include "CpuLibrary.hpp"
#include "support/Meeting.hpp"
#include "support/Watchdog.hpp"

namespace ume::test {
namespace {

constexpr uint32_t kElements = 16;

// One graph "in -> Relu -> out", with an optional node callback.
struct ReluGraph {
  const char* name = "relu";
  uint32_t dims[1] = {kElements};
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  Ume_Tensor_t input{};
  Ume_Tensor_t output{};
  UmeCpuGraph_CustomConfig_t custom{};
};

class FreesFromCallbacksTest : public LoadedLibraryTest {
protected:
  void TearDown() override {
    if (backend != 0) {
      EXPECT_EQ(api.backendFree(backend), UME_SUCCESS);
    }
  }

  // The graph, finalized, in `context` or else in a context of its own;
  // with a node callback when one is given.
  void build(ReluGraph& g, UmeCpuGraph_NodeCallback_t callback = nullptr, void* userData = nullptr,
             Ume_ContextHandle_t context = 0) {
    g.context = context;
    if (context == 0) {
      ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &g.context), UME_SUCCESS);
    }
    UmeGraph_Config_t entry{};
    entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    g.custom = {UME_CPU_GRAPH_MODE_NODE_CALLBACK, userData, callback};
    entry.customConfig = &g.custom;
    const UmeGraph_Config_t* config[] = {&entry, nullptr};
    ASSERT_EQ(api.graphCreate(g.context, g.name, callback != nullptr ? config : nullptr, &g.graph), UME_SUCCESS);
    g.input = floatTensor("in", UME_TENSOR_TYPE_APP_WRITE, g.dims);
    g.output = floatTensor("out", UME_TENSOR_TYPE_APP_READ, g.dims);
    ASSERT_EQ(api.tensorCreateGraphTensor(g.graph, &g.input), UME_SUCCESS);
    ASSERT_EQ(api.tensorCreateGraphTensor(g.graph, &g.output), UME_SUCCESS);
    ASSERT_EQ(api.graphAddNode(g.graph, relu(g, "relu", g.input)), UME_SUCCESS);
    ASSERT_EQ(api.graphFinalize(g.graph, 0, 0), UME_SUCCESS);
  }

  static Ume_OpConfig_t relu(ReluGraph& g, const char* name, Ume_Tensor_t& input) {
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {name, UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, &input, 1, &g.output};
    return config;
  }

public:
  // The callbacks call back into the table.
  using LoadedLibraryTest::api;

  // One execute; the status, and whether `out` holds relu of the input.
  Ume_ErrorHandle_t execute(ReluGraph& g, bool* right = nullptr) {
    float in[kElements], out[kElements];
    for (uint32_t i = 0; i < kElements; ++i) {
      in[i] = static_cast<float>(static_cast<int>(i) - 8);
      out[i] = -1.0f;
    }
    Ume_Tensor_t inBinding = g.input;
    inBinding.v1.clientBuf = {in, sizeof in};
    Ume_Tensor_t outBinding = g.output;
    outBinding.v1.clientBuf = {out, sizeof out};
    const Ume_ErrorHandle_t status = api.graphExecute(g.graph, &inBinding, 1, &outBinding, 1, 0, 0);
    if (right != nullptr) {
      *right = true;
      for (uint32_t i = 0; i < kElements; ++i) *right = *right && out[i] == (in[i] > 0.0f ? in[i] : 0.0f);
    }
    return status;
  }

  Ume_BackendHandle_t backend = 0;
};

// Whether the log line of that format and arguments contains `part`.
bool lineContains(const char* fmt, va_list args, const char* part) {
  char line[512];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, fmt, copy);
  va_end(copy);
  return std::strstr(line, part) != nullptr;
}

// Two graphs run at once on two threads; each one's node callback frees the
// other's context while both runs are inside their callbacks.
struct CrossFree {
  FreesFromCallbacksTest* test;
  Meeting* bothInside;
  Meeting* bothFreed;
  Ume_ContextHandle_t other = 0;
  Ume_ErrorHandle_t freed = 0xFFFF;
  bool armed = true;
};

Ume_ErrorHandle_t freeOtherContext(const Ume_OpConfig_t*, void* userData) {
  auto* side = static_cast<CrossFree*>(userData);
  if (!side->armed) return UME_SUCCESS;
  side->armed = false;
  side->bothInside->arriveAndWait();
  side->freed = side->test->api.contextFree(side->other, 0);
  side->bothFreed->arriveAndWait();
  return UME_SUCCESS;
}

TEST_F(FreesFromCallbacksTest, CrossedFreesFromNodeCallbacksAreRefused) {
  ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  Meeting bothInside(2), bothFreed(2);
  ReluGraph a, b;
  CrossFree sideA{this, &bothInside, &bothFreed}, sideB{this, &bothInside, &bothFreed};
  ASSERT_NO_FATAL_FAILURE(build(a, freeOtherContext, &sideA));
  ASSERT_NO_FATAL_FAILURE(build(b, freeOtherContext, &sideB));
  sideA.other = b.context;
  sideB.other = a.context;

  Ume_ErrorHandle_t executedA = 0xFFFF, executedB = 0xFFFF;
  bool rightA = false, rightB = false;
  {
    const Watchdog watchdog("two runs freeing each other's context");
    std::thread runA([&] { executedA = execute(a, &rightA); });
    std::thread runB([&] { executedB = execute(b, &rightB); });
    runA.join();
    runB.join();
  }
  EXPECT_EQ(sideA.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(sideB.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_EQ(executedA, UME_SUCCESS);
  EXPECT_EQ(executedB, UME_SUCCESS);
  EXPECT_TRUE(rightA && rightB);
  // Nothing was released: both still run, and both frees succeed now.
  EXPECT_EQ(execute(a, &rightA), UME_SUCCESS);
  EXPECT_EQ(execute(b, &rightB), UME_SUCCESS);
  EXPECT_TRUE(rightA && rightB);
  EXPECT_EQ(api.contextFree(a.context, 0), UME_SUCCESS);
  EXPECT_EQ(api.contextFree(b.context, 0), UME_SUCCESS);
}

// The log callback frees the context of the graph that is logging. It has
// no user data: the test's state is reached through this pointer.
struct LogFree {
  FreesFromCallbacksTest* test = nullptr;
  const char* trigger = nullptr;  // part of the line that frees
  Ume_ContextHandle_t context = 0;
  bool armed = false;
  Ume_ErrorHandle_t freed = 0xFFFF;
};
LogFree* g_logFree = nullptr;

void freeFromLogLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  LogFree* state = g_logFree;
  if (state == nullptr || !state->armed || !lineContains(fmt, args, state->trigger)) return;
  // Disarmed first: the refusal is logged through this callback too.
  state->armed = false;
  state->freed = state->test->api.contextFree(state->context, 0);
}

enum class Step { Execute, Finalize, AddNodeRefusal };

struct LogCase {
  const char* label;
  Step step;
  const char* trigger;
};

class FreeFromLogCallbackTest : public FreesFromCallbacksTest, public ::testing::WithParamInterface<LogCase> {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FreesFromCallbacksTest::SetUp());
    ASSERT_EQ(api.logCreate(freeFromLogLine, UME_LOG_LEVEL_INFO, &logger), UME_SUCCESS);
    ASSERT_EQ(api.backendCreate(logger, nullptr, &backend), UME_SUCCESS);
    state.test = this;
    g_logFree = &state;
  }
  void TearDown() override {
    g_logFree = nullptr;
    FreesFromCallbacksTest::TearDown();
    if (logger != 0) {
      EXPECT_EQ(api.logFree(logger), UME_SUCCESS);
    }
  }

  Ume_LogHandle_t logger = 0;
  LogFree state;
};

TEST_P(FreeFromLogCallbackTest, FreeOfTheLoggingGraphsContextIsRefused) {
  ReluGraph g;
  ASSERT_NO_FATAL_FAILURE(build(g));
  state.trigger = GetParam().trigger;
  state.context = g.context;
  state.armed = true;
  {
    const Watchdog watchdog(std::string("a free from the log line of ") + GetParam().label);
    switch (GetParam().step) {
      case Step::Execute: EXPECT_EQ(execute(g), UME_SUCCESS); break;
      case Step::Finalize: EXPECT_EQ(api.graphFinalize(g.graph, 0, 0), UME_SUCCESS); break;
      case Step::AddNodeRefusal: {
        uint32_t dims[1] = {kElements};
        Ume_Tensor_t unknown = floatTensor("unknown", UME_TENSOR_TYPE_APP_WRITE, dims);
        unknown.v1.id = 0xFFFFFF;
        EXPECT_EQ(api.graphAddNode(g.graph, relu(g, "refused", unknown)), UME_GRAPH_ERROR_INVALID_OP_CONFIG);
        break;
      }
    }
  }
  EXPECT_FALSE(state.armed) << "the line was never logged";
  EXPECT_EQ(state.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  // Nothing was released: the graph still runs, and the free succeeds now.
  bool right = false;
  EXPECT_EQ(execute(g, &right), UME_SUCCESS);
  EXPECT_TRUE(right);
  EXPECT_EQ(api.contextFree(g.context, 0), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(LogLines, FreeFromLogCallbackTest,
                         ::testing::Values(LogCase{"Execute", Step::Execute, "CpuGraph::execute"},
                                           LogCase{"Finalize", Step::Finalize, "CpuGraph::finalize"},
                                           LogCase{"AddNodeRefusal", Step::AddNodeRefusal, "not registered"}),
                         [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.label); });

// The newer context's node callback frees the backend while the older
// context is idle.
struct BackendFreeInside {
  FreesFromCallbacksTest* test;
  bool armed = true;
  Ume_ErrorHandle_t freed = 0xFFFF;
};

Ume_ErrorHandle_t freeBackend(const Ume_OpConfig_t*, void* userData) {
  auto* state = static_cast<BackendFreeInside*>(userData);
  if (state->armed) {
    state->armed = false;
    state->freed = state->test->api.backendFree(state->test->backend);
  }
  return UME_SUCCESS;
}

TEST_F(FreesFromCallbacksTest, BackendFreeFromANodeCallbackReleasesNothing) {
  ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  BackendFreeInside inside{this};
  ReluGraph older, newer;
  ASSERT_NO_FATAL_FAILURE(build(older));
  ASSERT_NO_FATAL_FAILURE(build(newer, freeBackend, &inside));
  {
    const Watchdog watchdog("a backend free from a node callback");
    EXPECT_EQ(execute(newer), UME_SUCCESS);
  }
  EXPECT_EQ(inside.freed, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  bool right = false;
  EXPECT_EQ(execute(older, &right), UME_SUCCESS) << "the idle older context was released";
  EXPECT_TRUE(right);
  EXPECT_EQ(execute(newer, &right), UME_SUCCESS);
  EXPECT_TRUE(right);
  EXPECT_EQ(api.backendFree(backend), UME_SUCCESS);
  backend = 0;
}

// ---- graph changes from callbacks ------------------------------------------

// What a callback calls on a graph. A context tensor gets an id of its own
// and hides none of the graph's tensors, so it changes no plan of a running
// graph: it is created.
enum class Change { AddNode, Finalize, CreateGraphTensor, Execute, CreateContextTensor };

// How the call gets inside the running graph's execute: its node callback
// (node steps only), the same with a profile timing each node, or the log
// callback at the execute's first line (the nodes then run as plain steps).
enum class Inside { NodeCallback, ProfiledNodeCallback, ExecuteLogLine };

// A chain "in -> Relu -> n1 -> Relu -> n2 -> Relu -> out" with NATIVE
// tensors between the nodes, in its own context, plus a NATIVE tensor
// "extra" no node uses yet. `nodes` sets how many of the Relus are added.
struct ChainGraph {
  uint32_t dims[1] = {kElements};
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  Ume_Tensor_t in{}, n1{}, n2{}, out{}, extra{};
  UmeCpuGraph_CustomConfig_t custom{};
};

Ume_OpConfig_t reluNode(const char* name, Ume_Tensor_t& input, Ume_Tensor_t& output) {
  Ume_OpConfig_t config{};
  config.version = UME_OPCONFIG_VERSION_1;
  config.v1 = {name, UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, &input, 1, &output};
  return config;
}

class GraphChangeFromCallbackTest;

// A profile of this level times each node: the run takes no plain steps.
constexpr uint32_t kProfileLevelNodes = 2;

// The callback's state; the log callback has no user data and finds it here.
struct ChangeState {
  GraphChangeFromCallbackTest* test = nullptr;
  ChainGraph* target = nullptr;
  Change change = Change::AddNode;
  const char* trigger = nullptr;  // part of the log line that calls
  bool armed = false;
  Ume_ErrorHandle_t status = 0xFFFF;
  Ume_Tensor_t late{};
  float in[kElements] = {};
  float out[kElements] = {};
};
ChangeState* g_change = nullptr;

struct ChangeCase {
  const char* label;
  Inside inside;
  Change change;
};

class GraphChangeFromCallbackTest : public FreesFromCallbacksTest, public ::testing::WithParamInterface<ChangeCase> {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FreesFromCallbacksTest::SetUp());
    state.test = this;
    g_change = &state;
    if (GetParam().inside == Inside::ExecuteLogLine) {
      ASSERT_EQ(api.logCreate(changeFromLogLine, UME_LOG_LEVEL_INFO, &logger), UME_SUCCESS);
    }
    ASSERT_EQ(api.backendCreate(logger, nullptr, &backend), UME_SUCCESS);
    if (GetParam().inside == Inside::ProfiledNodeCallback) {
      ASSERT_EQ(api.profileCreate(backend, kProfileLevelNodes, &profile), UME_SUCCESS);
    }
  }
  void TearDown() override {
    g_change = nullptr;
    if (profile != 0) {
      EXPECT_EQ(api.profileFree(profile), UME_SUCCESS);
    }
    FreesFromCallbacksTest::TearDown();
    if (logger != 0) {
      EXPECT_EQ(api.logFree(logger), UME_SUCCESS);
    }
  }

  // The chain with its first `nodes` Relus, finalized when asked.
  void buildChain(ChainGraph& g, bool withCallback, int nodes = 3, bool finalize = true) {
    ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &g.context), UME_SUCCESS);
    UmeGraph_Config_t entry{};
    entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    g.custom = {UME_CPU_GRAPH_MODE_NODE_CALLBACK, &state, changeFromNodeCallback};
    entry.customConfig = &g.custom;
    const UmeGraph_Config_t* config[] = {&entry, nullptr};
    ASSERT_EQ(api.graphCreate(g.context, "chain", withCallback ? config : nullptr, &g.graph), UME_SUCCESS);
    g.in = floatTensor("in", UME_TENSOR_TYPE_APP_WRITE, g.dims);
    g.n1 = floatTensor("n1", UME_TENSOR_TYPE_NATIVE, g.dims);
    g.n2 = floatTensor("n2", UME_TENSOR_TYPE_NATIVE, g.dims);
    g.out = floatTensor("out", UME_TENSOR_TYPE_APP_READ, g.dims);
    g.extra = floatTensor("extra", UME_TENSOR_TYPE_NATIVE, g.dims);
    for (Ume_Tensor_t* t : {&g.in, &g.n1, &g.n2, &g.out, &g.extra}) {
      ASSERT_EQ(api.tensorCreateGraphTensor(g.graph, t), UME_SUCCESS);
    }
    if (nodes >= 1) {
      ASSERT_EQ(api.graphAddNode(g.graph, reluNode("r1", g.in, g.n1)), UME_SUCCESS);
    }
    if (nodes >= 2) {
      ASSERT_EQ(api.graphAddNode(g.graph, reluNode("r2", g.n1, g.n2)), UME_SUCCESS);
    }
    if (nodes >= 3) {
      ASSERT_EQ(api.graphAddNode(g.graph, reluNode("r3", g.n2, g.out)), UME_SUCCESS);
    }
    if (finalize) {
      ASSERT_EQ(api.graphFinalize(g.graph, 0, 0), UME_SUCCESS);
    }
  }

public:
  // One execute of the chain; whether `out` holds relu of the input (three
  // Relus in a row are one).
  Ume_ErrorHandle_t runChain(ChainGraph& g, float* in, float* out, uint64_t profileHandle, bool* right) {
    for (uint32_t i = 0; i < kElements; ++i) {
      in[i] = static_cast<float>(static_cast<int>(i) - 8) * 0.5f;
      out[i] = -1.0f;
    }
    Ume_Tensor_t inBinding = g.in;
    inBinding.v1.clientBuf = {in, kElements * sizeof(float)};
    Ume_Tensor_t outBinding = g.out;
    outBinding.v1.clientBuf = {out, kElements * sizeof(float)};
    const Ume_ErrorHandle_t status = api.graphExecute(g.graph, &inBinding, 1, &outBinding, 1, profileHandle, 0);
    if (right != nullptr) {
      *right = true;
      for (uint32_t i = 0; i < kElements; ++i) *right = *right && out[i] == (in[i] > 0.0f ? in[i] : 0.0f);
    }
    return status;
  }

  // The change the case names, on the state's target graph.
  static void makeChange(ChangeState& s) {
    ChainGraph& g = *s.target;
    switch (s.change) {
      case Change::AddNode: s.status = s.test->api.graphAddNode(g.graph, reluNode("late", g.n1, g.extra)); break;
      case Change::Finalize: s.status = s.test->api.graphFinalize(g.graph, 0, 0); break;
      case Change::CreateGraphTensor:
        s.late = floatTensor("late", UME_TENSOR_TYPE_NATIVE, g.dims);
        s.status = s.test->api.tensorCreateGraphTensor(g.graph, &s.late);
        break;
      case Change::Execute: s.status = s.test->runChain(g, s.in, s.out, 0, nullptr); break;
      case Change::CreateContextTensor:
        s.late = floatTensor("late", UME_TENSOR_TYPE_APP_WRITE, g.dims);
        s.status = s.test->api.tensorCreateContextTensor(g.context, &s.late);
        break;
    }
  }

  static Ume_ErrorHandle_t changeFromNodeCallback(const Ume_OpConfig_t*, void* userData) {
    auto* s = static_cast<ChangeState*>(userData);
    if (!s->armed) return UME_SUCCESS;
    s->armed = false;
    makeChange(*s);
    return UME_SUCCESS;
  }

  static void changeFromLogLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
    ChangeState* s = g_change;
    if (s == nullptr || !s->armed || s->trigger == nullptr || !lineContains(fmt, args, s->trigger)) return;
    // Disarmed first: a refusal is logged through this callback too.
    s->armed = false;
    makeChange(*s);
  }

  Ume_LogHandle_t logger = 0;
  Ume_ProfileHandle_t profile = 0;
  ChangeState state;
};

// The running graph's own change is refused and changes nothing (a context
// tensor is created): the run computes what a run without the callback
// computes, and so do the runs after it.
TEST_P(GraphChangeFromCallbackTest, OnTheRunningGraphIsRefused) {
  const ChangeCase& c = GetParam();
  ChainGraph g;
  ASSERT_NO_FATAL_FAILURE(buildChain(g, c.inside != Inside::ExecuteLogLine));
  state.target = &g;
  state.change = c.change;
  state.trigger = "CpuGraph::execute";
  state.armed = true;
  float in[kElements], out[kElements];
  bool right = false;
  {
    const Watchdog watchdog(std::string("a change of the running graph from ") + c.label);
    EXPECT_EQ(runChain(g, in, out, profile, &right), UME_SUCCESS);
  }
  EXPECT_FALSE(state.armed) << "the callback never called";
  const bool created = c.change == Change::CreateContextTensor;
  EXPECT_EQ(state.status, created ? UME_SUCCESS : UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  EXPECT_TRUE(right) << "the run's outputs differ from relu of its inputs";
  if (c.change == Change::CreateGraphTensor) {
    EXPECT_EQ(state.late.v1.id, 0u) << "a refused tensor got an id";
  }
  // Nothing changed: the graph runs its three nodes as finalized before.
  right = false;
  EXPECT_EQ(runChain(g, in, out, profile, &right), UME_SUCCESS);
  EXPECT_TRUE(right);
}

// The same change of another, idle graph succeeds from inside the run.
TEST_P(GraphChangeFromCallbackTest, OnAnIdleGraphSucceeds) {
  const ChangeCase& c = GetParam();
  ChainGraph running, idle;
  ASSERT_NO_FATAL_FAILURE(buildChain(running, c.inside != Inside::ExecuteLogLine));
  // Built as far as the change needs: a node short to add one, every node
  // but not finalized to finalize it, whole for the rest.
  const bool addsNode = c.change == Change::AddNode;
  const bool finalizes = c.change == Change::Finalize;
  ASSERT_NO_FATAL_FAILURE(buildChain(idle, false, addsNode ? 2 : 3, !addsNode && !finalizes));
  state.target = &idle;
  state.change = c.change;
  state.trigger = "CpuGraph::execute";
  state.armed = true;
  float in[kElements], out[kElements];
  bool right = false;
  {
    const Watchdog watchdog(std::string("a change of an idle graph from ") + c.label);
    EXPECT_EQ(runChain(running, in, out, profile, &right), UME_SUCCESS);
  }
  EXPECT_FALSE(state.armed) << "the callback never called";
  EXPECT_EQ(state.status, UME_SUCCESS);
  EXPECT_TRUE(right);
  if (c.change == Change::Execute) {
    bool idleRight = true;
    for (uint32_t i = 0; i < kElements; ++i) {
      idleRight = idleRight && state.out[i] == (state.in[i] > 0.0f ? state.in[i] : 0.0f);
    }
    EXPECT_TRUE(idleRight) << "the idle graph's run from the callback";
  }
  if (c.change == Change::CreateGraphTensor || c.change == Change::CreateContextTensor) {
    EXPECT_NE(state.late.v1.id, 0u);
  }
  // The idle graph took the change: completed, it runs.
  if (addsNode) {
    ASSERT_EQ(api.graphAddNode(idle.graph, reluNode("r3", idle.n2, idle.out)), UME_SUCCESS);
    ASSERT_EQ(api.graphFinalize(idle.graph, 0, 0), UME_SUCCESS);
  }
  right = false;
  EXPECT_EQ(runChain(idle, in, out, 0, &right), UME_SUCCESS);
  EXPECT_TRUE(right);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GraphChangeFromCallbackTest,
    ::testing::Values(ChangeCase{"NodeCallback_AddNode", Inside::NodeCallback, Change::AddNode},
                      ChangeCase{"NodeCallback_Finalize", Inside::NodeCallback, Change::Finalize},
                      ChangeCase{"NodeCallback_CreateGraphTensor", Inside::NodeCallback, Change::CreateGraphTensor},
                      ChangeCase{"NodeCallback_Execute", Inside::NodeCallback, Change::Execute},
                      ChangeCase{"NodeCallback_CreateContextTensor", Inside::NodeCallback, Change::CreateContextTensor},
                      ChangeCase{"ProfiledNodeCallback_AddNode", Inside::ProfiledNodeCallback, Change::AddNode},
                      ChangeCase{"ProfiledNodeCallback_Finalize", Inside::ProfiledNodeCallback, Change::Finalize},
                      ChangeCase{"ProfiledNodeCallback_CreateGraphTensor", Inside::ProfiledNodeCallback,
                                 Change::CreateGraphTensor},
                      ChangeCase{"ExecuteLogLine_AddNode", Inside::ExecuteLogLine, Change::AddNode},
                      ChangeCase{"ExecuteLogLine_Finalize", Inside::ExecuteLogLine, Change::Finalize},
                      ChangeCase{"ExecuteLogLine_CreateGraphTensor", Inside::ExecuteLogLine, Change::CreateGraphTensor},
                      ChangeCase{"ExecuteLogLine_Execute", Inside::ExecuteLogLine, Change::Execute}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.label); });

// Threads create contexts on the backend while it is freed: each context is
// refused or released with the backend, and none outlives a free that
// succeeded. A race, so it runs several rounds.
TEST_F(FreesFromCallbacksTest, ContextsCreatedDuringABackendFreeDoNotOutliveIt) {
  constexpr int kRounds = 30;
  constexpr int kCreators = 3;
  constexpr int kMostPerCreator = 64;
  const Watchdog watchdog("contexts created during a backend free");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    // The free starts once every creator has made a context.
    Meeting allCreating(kCreators + 1);
    std::vector<std::vector<Ume_ContextHandle_t>> created(kCreators);
    std::vector<std::thread> creators;
    for (int c = 0; c < kCreators; ++c) {
      creators.emplace_back([&, c] {
        for (int i = 0; i < kMostPerCreator; ++i) {
          Ume_ContextHandle_t context = 0;
          const Ume_ErrorHandle_t status = api.contextCreate(backend, 0, nullptr, &context);
          if (status == UME_SUCCESS) created[c].push_back(context);
          if (i == 0) allCreating.arriveAndWait();
          if (status != UME_SUCCESS) break;
        }
      });
    }
    allCreating.arriveAndWait();
    const Ume_ErrorHandle_t freed = api.backendFree(backend);
    for (std::thread& creator : creators) creator.join();
    EXPECT_EQ(freed, UME_SUCCESS);
    if (freed == UME_SUCCESS) backend = 0;
    int outlived = 0;
    for (const auto& handles : created) {
      for (Ume_ContextHandle_t context : handles) {
        // Freeing a context the backend released finds no context.
        if (api.contextFree(context, 0) != UME_CONTEXT_ERROR_INVALID_HANDLE) ++outlived;
      }
    }
    EXPECT_EQ(outlived, 0) << "contexts outlived the backend's successful free";
    if (backend != 0) {
      ASSERT_EQ(api.backendFree(backend), UME_SUCCESS);
    }
    backend = 0;
  }
}

// ---- executes and reads from callbacks -------------------------------------

// What a callback calls, on the row's target graph or its context.
enum class Entry { Execute, GetProperty, Retrieve, ErrorMessage };

// Whose graph the call names: the running graph's own, another thread's
// running graph (of the same context or of another), or an idle graph of
// the running graph's context.
enum class Target { OwnGraph, OtherRunSameContext, OtherRunOtherContext, IdleGraph };

// Which callback calls: the node callback of the graph's one node, or the
// log callback at the execute's line (logged with the graph held).
enum class Callback { Node, Log };

class EntryFromCallbackTest;

// One running graph's callback and what its call answered.
struct CallSide {
  EntryFromCallbackTest* test = nullptr;
  Entry entry = Entry::Execute;
  ReluGraph* target = nullptr;
  // Two-thread rows: met by both callbacks before their calls, so that each
  // call finds the other run inside its callback, and after them, so that
  // it stays there until both have answered.
  Meeting* bothInside = nullptr;
  Meeting* bothCalled = nullptr;
  bool armed = false;
  Ume_ErrorHandle_t status = 0xFFFF;
  bool right = false;  // an execute's outputs are relu of its inputs
  Ume_GraphHandle_t retrieved = 0;
  const char* message = nullptr;
};
// The log callback has no user data: the side of the run on this thread.
thread_local CallSide* t_side = nullptr;

struct EntryCase {
  const char* label;
  Callback callback;
  Entry entry;
  Target target;
  Ume_ErrorHandle_t expected;
};

class EntryFromCallbackTest : public FreesFromCallbacksTest, public ::testing::WithParamInterface<EntryCase> {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FreesFromCallbacksTest::SetUp());
    if (GetParam().callback == Callback::Log) {
      ASSERT_EQ(api.logCreate(callFromLogLine, UME_LOG_LEVEL_INFO, &logger), UME_SUCCESS);
    }
    ASSERT_EQ(api.backendCreate(logger, nullptr, &backend), UME_SUCCESS);
  }
  void TearDown() override {
    FreesFromCallbacksTest::TearDown();
    if (logger != 0) {
      EXPECT_EQ(api.logFree(logger), UME_SUCCESS);
    }
  }

  // A graph whose run calls for `side` from the row's callback.
  void buildCalling(ReluGraph& g, CallSide& side, Ume_ContextHandle_t context = 0) {
    const bool node = GetParam().callback == Callback::Node;
    build(g, node ? callFromNodeCallback : nullptr, node ? &side : nullptr, context);
  }

  // One run of `g` on this thread whose callback calls for `side`.
  Ume_ErrorHandle_t runCalling(ReluGraph& g, CallSide& side, bool* right) {
    t_side = &side;
    side.armed = true;
    const Ume_ErrorHandle_t status = execute(g, right);
    t_side = nullptr;
    return status;
  }

  // What the side's call answered, beyond its status: the outputs of an
  // execute, the handle retrieved, the message.
  static void expectAnswer(const CallSide& side, Ume_ErrorHandle_t expected) {
    EXPECT_FALSE(side.armed) << "the callback never called";
    EXPECT_EQ(side.status, expected);
    if (side.status != UME_SUCCESS) return;
    switch (side.entry) {
      case Entry::Execute: EXPECT_TRUE(side.right) << "the outputs of the call's run"; break;
      case Entry::Retrieve: EXPECT_EQ(side.retrieved, side.target->graph); break;
      case Entry::ErrorMessage:
        ASSERT_NE(side.message, nullptr);
        EXPECT_NE(side.message[0], '\0');
        break;
      case Entry::GetProperty: break;
    }
  }

public:
  static void call(CallSide& s) {
    // Disarmed first: the call's own lines come through the log callback.
    s.armed = false;
    if (s.bothInside != nullptr) s.bothInside->arriveAndWait();
    const auto& api = s.test->api;
    switch (s.entry) {
      case Entry::Execute: s.status = s.test->execute(*s.target, &s.right); break;
      case Entry::GetProperty: {
        const UmeGraph_Property_t* none[] = {nullptr};
        s.status = api.graphGetProperty(s.target->graph, none);
        break;
      }
      case Entry::Retrieve: s.status = api.graphRetrieve(s.target->context, s.target->name, &s.retrieved); break;
      case Entry::ErrorMessage:
        s.status = api.errorGetMessage(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED, &s.message);
        break;
    }
    if (s.bothCalled != nullptr) s.bothCalled->arriveAndWait();
  }

  static Ume_ErrorHandle_t callFromNodeCallback(const Ume_OpConfig_t*, void* userData) {
    auto* s = static_cast<CallSide*>(userData);
    if (s->armed) call(*s);
    return UME_SUCCESS;
  }

  static void callFromLogLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
    CallSide* s = t_side;
    if (s != nullptr && s->armed && lineContains(fmt, args, "CpuGraph::execute")) call(*s);
  }

  Ume_LogHandle_t logger = 0;
};

// The call answers at once: an execute of a graph in use (the own, or one
// another thread runs, whose callback makes the same call back) is refused
// and changes nothing; reads and an idle graph's execute are answered.
// Every run that answered 0 wrote relu of its inputs.
TEST_P(EntryFromCallbackTest, AnswersWithoutWaiting) {
  const EntryCase& c = GetParam();
  const bool twoRuns = c.target == Target::OtherRunSameContext || c.target == Target::OtherRunOtherContext;
  Meeting bothInside(2), bothCalled(2);
  CallSide sideA{this, c.entry}, sideB{this, c.entry};
  ReluGraph a, b, idle;
  b.name = "b";
  idle.name = "idle";
  ASSERT_NO_FATAL_FAILURE(buildCalling(a, sideA));
  std::vector<ReluGraph*> graphs{&a};
  if (twoRuns) {
    ASSERT_NO_FATAL_FAILURE(buildCalling(b, sideB, c.target == Target::OtherRunSameContext ? a.context : 0));
    graphs.push_back(&b);
    sideA.target = &b;
    sideB.target = &a;
    for (CallSide* side : {&sideA, &sideB}) {
      side->bothInside = &bothInside;
      side->bothCalled = &bothCalled;
    }
  } else if (c.target == Target::IdleGraph) {
    ASSERT_NO_FATAL_FAILURE(build(idle, nullptr, nullptr, a.context));
    graphs.push_back(&idle);
    sideA.target = &idle;
  } else {
    sideA.target = &a;
  }

  Ume_ErrorHandle_t ranA = 0xFFFF, ranB = 0xFFFF;
  bool rightA = false, rightB = false;
  {
    const Watchdog watchdog(std::string("a call from a callback, ") + c.label);
    if (twoRuns) {
      std::thread runB([&] { ranB = runCalling(b, sideB, &rightB); });
      ranA = runCalling(a, sideA, &rightA);
      runB.join();
    } else {
      ranA = runCalling(a, sideA, &rightA);
    }
  }
  EXPECT_EQ(ranA, UME_SUCCESS);
  EXPECT_TRUE(rightA) << "the outputs of the calling run";
  expectAnswer(sideA, c.expected);
  if (twoRuns) {
    EXPECT_EQ(ranB, UME_SUCCESS);
    EXPECT_TRUE(rightB) << "the outputs of the other calling run";
    expectAnswer(sideB, c.expected);
  }
  // Nothing changed: every graph runs as finalized.
  for (ReluGraph* g : graphs) {
    bool right = false;
    EXPECT_EQ(execute(*g, &right), UME_SUCCESS) << g->name;
    EXPECT_TRUE(right) << g->name;
  }
}

constexpr Ume_ErrorHandle_t kRefused = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryFromCallbackTest,
    ::testing::Values(
        EntryCase{"Node_Execute_OwnGraph", Callback::Node, Entry::Execute, Target::OwnGraph, kRefused},
        EntryCase{"Node_Execute_OtherRunSameContext", Callback::Node, Entry::Execute, Target::OtherRunSameContext,
                  kRefused},
        EntryCase{"Node_Execute_OtherRunOtherContext", Callback::Node, Entry::Execute, Target::OtherRunOtherContext,
                  kRefused},
        EntryCase{"Node_Execute_IdleGraph", Callback::Node, Entry::Execute, Target::IdleGraph, UME_SUCCESS},
        EntryCase{"Node_Retrieve_OwnContext", Callback::Node, Entry::Retrieve, Target::OwnGraph, UME_SUCCESS},
        EntryCase{"Node_Retrieve_OtherRunSameContext", Callback::Node, Entry::Retrieve, Target::OtherRunSameContext,
                  UME_SUCCESS},
        EntryCase{"Node_Retrieve_OtherRunOtherContext", Callback::Node, Entry::Retrieve, Target::OtherRunOtherContext,
                  UME_SUCCESS},
        EntryCase{"Node_GetProperty_OwnGraph", Callback::Node, Entry::GetProperty, Target::OwnGraph, UME_SUCCESS},
        EntryCase{"Node_GetProperty_OtherRunOtherContext", Callback::Node, Entry::GetProperty,
                  Target::OtherRunOtherContext, UME_SUCCESS},
        EntryCase{"Node_ErrorMessage", Callback::Node, Entry::ErrorMessage, Target::OwnGraph, UME_SUCCESS},
        EntryCase{"Log_Execute_OwnGraph", Callback::Log, Entry::Execute, Target::OwnGraph, kRefused},
        EntryCase{"Log_Execute_OtherRunSameContext", Callback::Log, Entry::Execute, Target::OtherRunSameContext,
                  kRefused},
        EntryCase{"Log_Execute_OtherRunOtherContext", Callback::Log, Entry::Execute, Target::OtherRunOtherContext,
                  kRefused},
        EntryCase{"Log_Execute_IdleGraph", Callback::Log, Entry::Execute, Target::IdleGraph, UME_SUCCESS},
        EntryCase{"Log_Retrieve_OwnContext", Callback::Log, Entry::Retrieve, Target::OwnGraph, UME_SUCCESS},
        EntryCase{"Log_Retrieve_OtherRunSameContext", Callback::Log, Entry::Retrieve, Target::OtherRunSameContext,
                  UME_SUCCESS},
        EntryCase{"Log_Retrieve_OtherRunOtherContext", Callback::Log, Entry::Retrieve, Target::OtherRunOtherContext,
                  UME_SUCCESS},
        EntryCase{"Log_GetProperty_OwnGraph", Callback::Log, Entry::GetProperty, Target::OwnGraph, UME_SUCCESS},
        EntryCase{"Log_GetProperty_OtherRunOtherContext", Callback::Log, Entry::GetProperty,
                  Target::OtherRunOtherContext, UME_SUCCESS},
        EntryCase{"Log_ErrorMessage", Callback::Log, Entry::ErrorMessage, Target::OwnGraph, UME_SUCCESS}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test
