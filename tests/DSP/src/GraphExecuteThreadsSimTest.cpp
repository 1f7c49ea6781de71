// Graphs built, finalized and executed from several threads at once on the
// simulated signal processor: each thread's graph answers its own outputs
// and its profile holds its own events, while contexts, graph handles and
// profiles of other threads come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::ReluGraph;

class GraphExecuteThreadsSimTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(t.backendCreate(0, nullptr, &m_backend), UME_SUCCESS); }
  void TearDown() override {
    if (m_backend != 0) {
      EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    }
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u) << "no graph handle outlives its context";
    EXPECT_EQ(registeredProfileEventCount(), 0u) << "every event went with its profile";
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
  }

  // Executes the graph `rounds` times with a profile of its own; 0 when
  // every run answered the thread's own bytes and left events in the
  // profile, else the number of runs that did not.
  int run(ReluGraph& graph, uint8_t mark, int rounds) {
    Ume_ProfileHandle_t profile = 0;
    if (t.profileCreate(m_backend, static_cast<UmeProfile_Level_t>(kDetailedProfileLevel), &profile) != UME_SUCCESS)
      return rounds;
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
      const std::vector<uint8_t> scripted(4, static_cast<uint8_t>(mark + round));
      const UmeProfile_EventId_t* events = nullptr;
      uint32_t count = 0;
      if (graph.execute(t, scripted, profile) != UME_SUCCESS || graph.lastOutput != scripted ||
          t.profileGetEvents(profile, &events, &count) != UME_SUCCESS || count == 0)
        ++wrong;
    }
    if (t.profileFree(profile) != UME_SUCCESS) ++wrong;
    return wrong;
  }

  test::SimEnvironmentGuard m_sim{DSPSIM_EXECUTE_SCRIPTED};
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  Ume_BackendHandle_t m_backend = 0;
};

TEST_F(GraphExecuteThreadsSimTest, GraphsOfOneContextBuiltFinalizedAndRunAtOnce) {
  constexpr int kThreads = 4;
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  std::vector<ReluGraph> graphs(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      const std::string name = "g" + std::to_string(n);
      graphs[n].build(t, context, name.c_str());
      if (t.graphFinalize(graphs[n].handle, 0, 0) != UME_SUCCESS) {
        ++wrong;
        return;
      }
      wrong += run(graphs[n], static_cast<uint8_t>(40 * n), 20);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lookupDspContext(context)->getGraphCount(), size_t{kThreads});
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
}

// The application frees a context while another of its threads still runs
// a graph of it: the graph's deinit waits for the execute, whose buffers it
// would otherwise free under the call.
TEST_F(GraphExecuteThreadsSimTest, AContextFreedDuringAnExecuteWaitsForIt) {
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  ReluGraph graph;
  ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "g"));
  ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  Ume_ProfileHandle_t profile = 0;
  ASSERT_EQ(t.profileCreate(m_backend, static_cast<UmeProfile_Level_t>(kDetailedProfileLevel), &profile), UME_SUCCESS);

  const std::vector<uint8_t> scripted = {3, 1, 4, 1};
  DspSim_armPause(DSPSIM_MATCH_TAG, 9);
  std::atomic<Ume_ErrorHandle_t> executed{0xFFFF};
  std::thread run([&] { executed = graph.execute(t, scripted); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  std::atomic<Ume_ErrorHandle_t> freed{0xFFFF};
  // Logged right before the free takes the graphs, which waits for the run.
  test::SharedLog::instance().clear();
  std::thread release([&] { freed = t.contextFree(context, profile); });
  while (!test::SharedLog::instance().contains("UmeDsp <I> UmeContext_free holds context")) std::this_thread::yield();
  DspSim_releasePause();
  run.join();
  release.join();
  EXPECT_EQ(executed.load(), UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, scripted);
  EXPECT_EQ(freed.load(), UME_SUCCESS);
  EXPECT_EQ(test::readSimLog().tags(), (std::vector<uint32_t>{11, 18, 5, 9, 10})) << "the deinit after the execute";
  EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
}

struct FreeCase {
  const char* label;
  bool backend;  // backendFree, else contextFree
};

class FreeDuringExecuteThreadsSimTest : public GraphExecuteThreadsSimTest,
                                        public ::testing::WithParamInterface<FreeCase> {};

// The free is issued while the execute is held on the signal processor; it
// waits for the execute, which answers its own output, and an execute
// started after it is refused without touching its output.
TEST_P(FreeDuringExecuteThreadsSimTest, WaitsForTheExecuteAndRefusesLaterOnes) {
  Ume_ContextHandle_t context = 0;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  ReluGraph graph;
  ASSERT_NO_FATAL_FAILURE(graph.build(t, context, "g"));
  ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);

  const std::vector<uint8_t> scripted = {2, 7, 1, 8};
  DspSim_armPause(DSPSIM_MATCH_TAG, 9);
  std::atomic<Ume_ErrorHandle_t> executed{0xFFFF};
  std::thread run([&] { executed = graph.execute(t, scripted); });
  ASSERT_EQ(DspSim_waitUntilPaused(60000), 0);
  std::atomic<bool> issued{false};
  std::atomic<Ume_ErrorHandle_t> freed{0xFFFF};
  std::thread release([&] {
    issued = true;
    freed = GetParam().backend ? t.backendFree(m_backend) : t.contextFree(context, 0);
  });
  while (!issued) std::this_thread::yield();
  DspSim_releasePause();
  run.join();
  release.join();
  EXPECT_EQ(executed.load(), UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, scripted);
  EXPECT_EQ(freed.load(), UME_SUCCESS);
  if (GetParam().backend) m_backend = 0;

  EXPECT_EQ(graph.execute(t, scripted), UME_GRAPH_ERROR_INVALID_ARGUMENT) << "the handle is gone";
  EXPECT_EQ(graph.lastOutput, std::vector<uint8_t>(4, ReluGraph::kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Frees, FreeDuringExecuteThreadsSimTest,
                         ::testing::Values(FreeCase{"ContextFree", false}, FreeCase{"BackendFree", true}),
                         [](const ::testing::TestParamInfo<FreeCase>& info) { return std::string(info.param.label); });

// Two threads run graphs of their own contexts while two others make
// contexts with a graph, look the graph up by name and free the context:
// a handle looked up while its context goes is refused afterwards and
// does not stay registered.
TEST_F(GraphExecuteThreadsSimTest, ContextsComeAndGoBesideRunningGraphs) {
  constexpr int kRunners = 2;
  std::vector<Ume_ContextHandle_t> contexts(kRunners);
  std::vector<ReluGraph> graphs(kRunners);
  for (int n = 0; n < kRunners; ++n) {
    ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &contexts[n]), UME_SUCCESS);
    graphs[n].build(t, contexts[n], "run");
    ASSERT_EQ(t.graphFinalize(graphs[n].handle, 0, 0), UME_SUCCESS);
  }
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::atomic<Ume_ContextHandle_t> published{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kRunners; ++n)
    threads.emplace_back([&, n] { wrong += run(graphs[n], static_cast<uint8_t>(100 * n), 30); });
  // Makes contexts with one finalized graph and frees them again.
  threads.emplace_back([&] {
    while (!done) {
      Ume_ContextHandle_t context = 0;
      if (t.contextCreate(m_backend, 0, nullptr, &context) != UME_SUCCESS) {
        ++wrong;
        return;
      }
      ReluGraph graph;
      graph.build(t, context, "churn");
      if (t.graphFinalize(graph.handle, 0, 0) != UME_SUCCESS) ++wrong;
      published = context;
      std::this_thread::yield();
      published = 0;
      if (t.contextFree(context, 0) != UME_SUCCESS) ++wrong;
    }
  });
  // Looks the published context's graph up, and uses the handle, while the
  // context may be going.
  threads.emplace_back([&] {
    while (!done) {
      const Ume_ContextHandle_t context = published;
      if (context == 0) {
        std::this_thread::yield();
        continue;
      }
      Ume_GraphHandle_t handle = 0;
      const Ume_ErrorHandle_t found = t.graphRetrieve(context, "churn", &handle);
      if (found != UME_SUCCESS && found != UME_GRAPH_ERROR_INVALID_ARGUMENT && found != UME_GRAPH_ERROR_INVALID_HANDLE)
        ++wrong;
      if (found != UME_SUCCESS) continue;
      const Ume_ErrorHandle_t used = t.graphSetConfig(handle, nullptr);
      // A graph whose context is being freed is no longer finalized.
      if (used != UME_SUCCESS && used != UME_GRAPH_ERROR_INVALID_HANDLE && used != UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED)
        ++wrong;
    }
  });
  threads[0].join();
  threads[1].join();
  done = true;
  for (size_t i = kRunners; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(wrong.load(), 0);
  for (Ume_ContextHandle_t context : contexts) EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
}

}  // namespace
}  // namespace ume::dsp
