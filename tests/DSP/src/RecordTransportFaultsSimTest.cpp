// Every kind of request the backend sends, met once by a crash of the
// signal processor and once by a reset connection: the code the entry
// returns, what it leaves of the backend, context or graph, that the
// faulted session serves no one until a new backend starts, that nothing
// outlives its owner (shared buffers, graph handles, contexts, backends),
// and that a backend made beside the faulted one, and one made after it,
// run a graph.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "DSP/src/BackendLifecycle.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/PerfInfrastructure.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/GraphSimSupport.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::OpBuilder;
using test::ReluGraph;
using test::requestsWithTag;
using test::SharedLog;

// kScripted is the output that an execute should return. kUntouched is the fill that a ReluGraph's
// output keeps when no run has written it.
const std::vector<uint8_t> kScripted = {9, 8, 7, 6};
const std::vector<uint8_t> kUntouched(4, ReluGraph::kUntouched);

// What a row builds before the faulted request, and frees afterwards.
struct World {
  // Each builder step runs the one before it under ASSERT_NO_FATAL_FAILURE, so a row's arrange
  // stops at the first failing prerequisite. The destructor still frees whatever was made.
  explicit World(const UME_INTERFACE_VER_TYPE& table) : t(table) {}
  ~World() { freeAll(); }
  void backend() { ASSERT_EQ(t.backendCreate(0, nullptr, &backendHandle), UME_SUCCESS); }
  void context() {
    ASSERT_NO_FATAL_FAILURE(backend());
    ASSERT_EQ(t.contextCreate(backendHandle, 0, nullptr, &contextHandle), UME_SUCCESS);
  }
  void builtGraph() {
    ASSERT_NO_FATAL_FAILURE(context());
    graph.build(t, contextHandle, "g");
  }
  void finalizedGraph() {
    ASSERT_NO_FATAL_FAILURE(builtGraph());
    ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  }
  void savedBinary() {
    ASSERT_NO_FATAL_FAILURE(finalizedGraph());
    uint64_t size = 0;
    ASSERT_EQ(t.contextGetBinarySize(contextHandle, &size), UME_SUCCESS);
    binary.resize(size);
    uint64_t written = 0;
    ASSERT_EQ(t.contextGetBinary(contextHandle, binary.data(), binary.size(), &written), UME_SUCCESS);
  }
  // Returns the code instead of asserting, because the LoadBinary row faults this very call.
  Ume_ErrorHandle_t loadBinary() {
    return t.contextCreateFromBinary(backendHandle, 0, nullptr, binary.data(), binary.size(), &loadedHandle, 0);
  }
  void loadedGraph() {
    ASSERT_NO_FATAL_FAILURE(savedBinary());
    ASSERT_EQ(loadBinary(), UME_SUCCESS);
    ASSERT_EQ(t.graphRetrieve(loadedHandle, "g", &loadedGraphHandle), UME_SUCCESS);
  }
  Ume_ErrorHandle_t executeLoaded() {
    ReluGraph view;  // the loaded graph keeps the saved tensor ids
    view.handle = loadedGraphHandle;
    view.in.v1().id = graph.in.v1().id;
    view.out.v1().id = graph.out.v1().id;
    const Ume_ErrorHandle_t result = view.execute(t, kScripted);
    // The loaded graph's output is copied to graph.lastOutput so that row checks read one place
    // for both kinds of graph.
    graph.lastOutput = view.lastOutput;
    return result;
  }
  void powerId() {
    ASSERT_NO_FATAL_FAILURE(backend());
    // The id is kept in power for vote and for the destroy row.
    ASSERT_EQ(perfInfrastructureTable().createPowerConfigId(&power), 0u);
  }
  uint32_t vote() {
    // The config list ends with nullptr.
    const DspPerfInfraPowerConfig config{1, 1};
    const DspPerfInfraPowerConfig* list[] = {&config, nullptr};
    return perfInfrastructureTable().setPowerConfig(power, list);
  }
  void package() {
    ASSERT_NO_FATAL_FAILURE(backend());
    ASSERT_EQ(t.backendRegisterOpPackage(backendHandle, "/pkg/libAcmeOps.so", "AcmeOpsProvider", nullptr), UME_SUCCESS);
    // Scripts the skeleton's verdict for Swish in acme.ops, so validation has an answer when no
    // fault meets the request.
    ASSERT_EQ(DspSim_scriptVerdict("acme.ops", "Swish", 0), 0);
  }
  Ume_ErrorHandle_t validatePackageOp() {
    OpBuilder op("swish_1", "Swish");
    Ume_OpConfig_t config = op.input(graph.in.get()).output(graph.out.get()).get();
    config.v1.packageName = "acme.ops";
    return t.backendValidateOpConfig(backendHandle, config);
  }
  // Frees what the row left, in the application's order.
  void freeAll() {
    // The loaded context is freed before the saved one, and the backend last. Handles are zeroed
    // so the destructor's second call does nothing. A row that frees something itself zeroes that
    // handle at once.
    for (Ume_ContextHandle_t context : {loadedHandle, contextHandle}) {
      if (context != 0) {
        EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
      }
    }
    if (backendHandle != 0) {
      EXPECT_EQ(t.backendFree(backendHandle), UME_SUCCESS);
    }
    loadedHandle = contextHandle = backendHandle = 0;
  }

  // The table must outlive the World. In the fixture it is the fixture's own member.
  const UME_INTERFACE_VER_TYPE& t;
  Ume_BackendHandle_t backendHandle = 0;
  Ume_ContextHandle_t contextHandle = 0;
  Ume_ContextHandle_t loadedHandle = 0;
  Ume_GraphHandle_t loadedGraphHandle = 0;
  // Built on contextHandle. Its handle goes with that context and is never freed on its own.
  ReluGraph graph;
  std::vector<uint8_t> binary;
  uint32_t power = 0;
};

// Describes one request kind. The tag picks the request that the fault rule meets, arrange builds
// what the call needs, and act makes the call that sends the request. onCrash and onReset are the
// codes act must return under each fault.
struct FaultRow {
  const char* label;
  uint32_t tag;
  std::function<void(World&)> arrange;
  std::function<Ume_ErrorHandle_t(World&)> act;
  Ume_ErrorHandle_t onCrash, onReset;
  // Logged by the entry; null where the entry says nothing of it.
  const char* crashMessage;
  const char* resetMessage;
  // What the row leaves of backend, context and graph, checked before
  // anything is freed.
  std::function<void(World&, bool crashed)> left;
  // The entry reopens the session itself after a reset.
  bool resetRecovers = false;
};

const char* const kCrashed = "UmeDsp <E> ZDSP crashed\n";
const char* const kConnReset = "UmeDsp <E> CONN Reset\n";

// After a refused backendCreate there is no handle, nothing is registered and the transport is
// closed.
void noBackend(World& w, bool) {
  EXPECT_EQ(w.backendHandle, 0u) << "no handle handed out";
  EXPECT_EQ(registeredBackendCount(), 0u);
  EXPECT_FALSE(platform::transport()) << "the platform went down with the refused backend";
}

// The backend stays registered after the fault.
void backendLives(World& w, bool) { EXPECT_TRUE(findBackend(w.backendHandle)); }

// A failed finalize leaves the graph unfinalized, so graphSetConfig refuses it, and no execute
// buffers stay outstanding.
void graphUnfinalized(World& w, bool) {
  EXPECT_EQ(w.t.graphSetConfig(w.graph.handle, nullptr), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "an unfinalized graph holds no execute buffers";
}

// The finalized graph still takes a config after the failed binary request.
void graphStaysFinalized(World& w, bool) { EXPECT_EQ(w.t.graphSetConfig(w.graph.handle, nullptr), UME_SUCCESS); }

// A failed execute loses the graph. A retry is refused locally with no tag-9 request, and freeing
// its context sends no tag-10 request, the tag the GraphDeinit row faults. Zeroing contextHandle
// keeps freeAll from freeing the context twice.
void graphLost(World& w, bool) {
  EXPECT_EQ(w.graph.lastOutput, kUntouched) << "a failed run writes no output";
  const size_t executes = requestsWithTag(9);
  EXPECT_EQ(w.graph.execute(w.t, kScripted), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  EXPECT_EQ(requestsWithTag(9), executes) << "a lost graph sends nothing";
  EXPECT_EQ(w.t.contextFree(w.contextHandle, 0), UME_SUCCESS);
  w.contextHandle = 0;
  EXPECT_EQ(requestsWithTag(10), 0u) << "a lost graph is not released remotely";
}

// Fifteen rows, each of which runs once under a crash and once under a reset.
const FaultRow kRows[] = {
    {"BackendInit", 11, [](World&) {}, [](World& w) { return w.t.backendCreate(0, nullptr, &w.backendHandle); },
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kCrashed, kCrashed, noBackend},
    {"SkeletonLogLevel", 18, [](World&) {}, [](World& w) { return w.t.backendCreate(0, nullptr, &w.backendHandle); },
     UME_COMMON_ERROR_MEM_ALLOC, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kCrashed, nullptr, noBackend},
    {"OpPackageRegistration", 12, [](World& w) { w.backend(); },
     [](World& w) {
       // Crash and reset give different codes, and only the reset's message names the
       // registration. The backend lives on in both cases.
       return w.t.backendRegisterOpPackage(w.backendHandle, "/pkg/libAcmeOps.so", "AcmeOpsProvider", nullptr);
     },
     UME_BACKEND_ERROR_CANNOT_INITIALIZE, UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND, kCrashed,
     "UmeDsp <E> Error from rpc for backend op package registration\n", backendLives},
    {"BackendTerminate", 13, [](World& w) { w.backend(); },
     [](World& w) {
       // Freeing reports success under either fault. The handle is zeroed at once so freeAll does
       // not free it again.
       const Ume_ErrorHandle_t result = w.t.backendFree(w.backendHandle);
       w.backendHandle = 0;
       return result;
     },
     UME_SUCCESS, UME_SUCCESS, kCrashed, "UmeDsp <E> Error from rpc for backend termination\n",
     [](World&, bool) {
       // Termination goes on after the fault: nothing stays registered.
       EXPECT_EQ(registeredBackendCount(), 0u);
       EXPECT_FALSE(platform::transport()) << "termination goes on";
     }},
    {"ContextConfig", 3, [](World& w) { w.context(); },
     [](World& w) {
       // A priority config whose request must go out, since the test requires a tag-3 request.
       // Either fault gives SYSTEM_COMMUNICATION, and the context stays registered.
       UmeContext_Config_t priority{};
       priority.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
       priority.priority = static_cast<Ume_Priority_t>(100);
       const UmeContext_Config_t* list[] = {&priority, nullptr};
       return w.t.contextSetConfig(w.contextHandle, list);
     },
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kCrashed, kConnReset,
     [](World& w, bool) { EXPECT_TRUE(lookupDspContext(w.contextHandle)) << "the context stays the application's"; }},
    {"GraphFinalize", 5, [](World& w) { w.builtGraph(); },
     [](World& w) { return w.t.graphFinalize(w.graph.handle, 0, 0); }, UME_COMMON_ERROR_SYSTEM_COMMUNICATION,
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kConnReset, kConnReset, graphUnfinalized},
    {"GraphExecute", 9, [](World& w) { w.finalizedGraph(); }, [](World& w) { return w.graph.execute(w.t, kScripted); },
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kConnReset, kConnReset, graphLost},
    {"CachedGraphExecute", 9, [](World& w) { w.loadedGraph(); }, [](World& w) { return w.executeLoaded(); },
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kConnReset, kConnReset,
     [](World& w, bool) {
       // The same checks as graphLost, made on the loaded graph through executeLoaded.
       EXPECT_EQ(w.graph.lastOutput, kUntouched) << "a failed run writes no output";
       const size_t executes = requestsWithTag(9);
       EXPECT_EQ(w.executeLoaded(), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
       EXPECT_EQ(requestsWithTag(9), executes) << "a lost graph sends nothing";
     }},
    {"GraphDeinit", 10, [](World& w) { w.finalizedGraph(); },
     [](World& w) {
       // Zeroed at once so freeAll does not free the context a second time.
       const Ume_ErrorHandle_t result = w.t.contextFree(w.contextHandle, 0);
       w.contextHandle = 0;
       return result;
     },
     // The context goes even when its graphs could not be released remotely.
     UME_SUCCESS, UME_SUCCESS, kConnReset, kConnReset,
     [](World& w, bool) {
       // The context, its graph handle and the execute buffers are all gone even though the remote
       // release met the fault.
       EXPECT_EQ(contextRegistry().size(), 0u);
       EXPECT_EQ(registeredGraphHandleCount(), 0u);
       EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "the graph's execute buffers went with it";
     }},
    // The size request reports a crash as a size of 0, a reset as any other failure.
    {"GraphBinarySize", 28, [](World& w) { w.finalizedGraph(); },
     [](World& w) {
       // Tag 28 is faulted. Either fault gives GET_BINARY_SIZE_FAILED, and the graph stays
       // finalized.
       uint64_t size = 0;
       return w.t.contextGetBinarySize(w.contextHandle, &size);
     },
     UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED, UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED, kCrashed,
     "UmeDsp <E> Error from rpc for graph g in context", graphStaysFinalized},
    {"GraphBinary", 26, [](World& w) { w.finalizedGraph(); },
     [](World& w) {
       // The same size call with tag 26 faulted. The test requires a tag-26 request, so getting
       // the size sends that request too, and a fault on it gives SYSTEM_COMMUNICATION.
       uint64_t size = 0;
       return w.t.contextGetBinarySize(w.contextHandle, &size);
     },
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kConnReset, kConnReset,
     graphStaysFinalized},
    {"LoadBinary", 14, [](World& w) { w.savedBinary(); }, [](World& w) { return w.loadBinary(); },
     UME_COMMON_ERROR_SYSTEM_COMMUNICATION, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kConnReset, kConnReset,
     [](World& w, bool) {
       // The failed load hands out no context and registers none beside the saved one.
       EXPECT_EQ(w.loadedHandle, 0u) << "no context handed out";
       EXPECT_EQ(contextRegistry().size(), 1u) << "only the saved context is left";
     }},
    {"PerformanceSettings", 24, [](World& w) { w.powerId(); }, [](World& w) -> Ume_ErrorHandle_t { return w.vote(); },
     kPerfTransportFailure, UME_COMMON_ERROR_SYSTEM_COMMUNICATION, kCrashed, kConnReset,
     [](World& w, bool crashed) {
       // The entry reopens the session after a reset, so a second vote then succeeds. After a
       // crash no further vote is checked.
       if (!crashed) {
         EXPECT_EQ(w.vote(), 0u);
       }
     },
     true},
    {"DestroyPerformanceContext", 25, [](World& w) { w.powerId(); },
     [](World& w) -> Ume_ErrorHandle_t { return perfInfrastructureTable().destroyPowerConfigId(w.power); },
     // The table entry answers 13003 whatever the failure was.
     kPerfTransportFailure, kPerfTransportFailure, kCrashed, "UmeDsp <E> Failed to destroy perf context\n",
     [](World& w, bool) { EXPECT_EQ(isValidPowerConfigId(w.power), -1) << "the id is released all the same"; }},
    {"OpPackageValidation", 30, [](World& w) { w.package(); }, [](World& w) { return w.validatePackageOp(); },
     UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE, kCrashed,
     "UmeDsp <E> Error from rpc for op swish_1(Swish) in op package acme.ops\n", backendLives},
};

// Parameters print as their row's label.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.label; }

using FaultCase = std::tuple<FaultRow, DspSim_FaultAction_t>;

// Each case makes its own World from t, and the later checks build further backends from the same
// table.
class RecordTransportFaultsSimTest : public ::testing::TestWithParam<FaultCase> {
protected:
  // A backend of its own that builds, finalizes and runs a graph.
  void expectAWorkingBackend(const char* when) {
    SCOPED_TRACE(when);
    // A separate World, freed before returning, so its backend is gone before the caller's checks
    // go on. The run must hand back exactly kScripted.
    World fresh(t);
    ASSERT_NO_FATAL_FAILURE(fresh.finalizedGraph());
    EXPECT_EQ(fresh.graph.execute(t, kScripted), UME_SUCCESS);
    EXPECT_EQ(fresh.graph.lastOutput, kScripted);
    fresh.freeAll();
  }

  // A context of the faulted backend with a new graph, finalized: expected
  // is the finalize's code.
  void expectNewGraphOn(World& w, Ume_ErrorHandle_t expected, const char* when) {
    SCOPED_TRACE(when);
    Ume_ContextHandle_t context = 0;
    // The context belongs to the faulted backend, so the finalize goes over whatever session that
    // backend has at this point.
    ASSERT_EQ(t.contextCreate(w.backendHandle, 0, nullptr, &context), UME_SUCCESS);
    ReluGraph probe;
    probe.build(t, context, "probe");
    EXPECT_EQ(t.graphFinalize(probe.handle, 0, 0), expected);
    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  }

  // Declared before t, so the simulator environment is set up before the table is made and is
  // destroyed after it.
  test::SimEnvironmentGuard m_sim{DSPSIM_EXECUTE_SCRIPTED};
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
};

TEST_P(RecordTransportFaultsSimTest, CodeStateNoLeakAndALaterBackend) {
  const FaultRow& row = std::get<0>(GetParam());
  const bool crashed = std::get<1>(GetParam()) == DSPSIM_FAULT_CRASH;
  World w(t);
  ASSERT_NO_FATAL_FAILURE(row.arrange(w));
  // Counted after arrange, so the end check compares only against handles the faulted call might
  // add.
  const size_t handlesBefore = registeredGraphHandleCount();
  // Cleared so that the message check sees only what the faulted call logged.
  SharedLog::instance().clear();
  // Matches the row's request by tag and applies the case's fault action to it.
  DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, row.tag, std::get<1>(GetParam()), 0, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&rule), 0);

  // Rows whose message is null for this fault skip the log check.
  EXPECT_EQ(row.act(w), crashed ? row.onCrash : row.onReset);
  const char* message = crashed ? row.crashMessage : row.resetMessage;
  if (message != nullptr) {
    EXPECT_TRUE(SharedLog::instance().contains(message)) << message;
  }
  EXPECT_GT(requestsWithTag(row.tag), 0u) << "the request was sent";
  // Checked before anything is freed. The flag lets rows such as PerformanceSettings check
  // differently after a crash.
  row.left(w, crashed);
  EXPECT_LE(registeredGraphHandleCount(), handlesBefore) << "no graph handle made by the failed call";

  if (w.backendHandle != 0) {
    // The faulted session serves no one any more, until a new backend's
    // start opens a new one for every backend. The session the performance
    // call reopens itself knows no backend yet: the skeleton refuses graphs
    // on it until one starts there.
    const bool reopened = row.resetRecovers && !crashed;
    // After a reset of the performance call, the reopened session refuses the new graph with
    // FINALIZE_FAILED. In every other case the faulted session fails it with SYSTEM_COMMUNICATION.
    expectNewGraphOn(w, reopened ? UME_GRAPH_ERROR_FINALIZE_FAILED : UME_COMMON_ERROR_SYSTEM_COMMUNICATION,
                     "on the faulted session");
    // The order matters: this backend's start opens the new session that the next finalize needs.
    expectAWorkingBackend("beside the faulted backend");
    expectNewGraphOn(w, UME_SUCCESS, "on the faulted backend after a new backend's start");
  }

  // Frees what the row made. After that, every registry, both lifecycle counts and the transport
  // must be back to empty.
  w.freeAll();
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "no shared buffer outstanding";
  EXPECT_EQ(registeredGraphHandleCount(), 0u);
  EXPECT_EQ(contextRegistry().size(), 0u);
  EXPECT_EQ(registeredBackendCount(), 0u);
  EXPECT_EQ(BackendLifecycle::instance().clientCount(), 0u);
  EXPECT_EQ(BackendLifecycle::instance().callCount(), 0u);
  EXPECT_FALSE(platform::transport());

  // A backend made after all of this must work just as a first one does.
  expectAWorkingBackend("after the faulted backend");
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
}

// The cross product of kRows with the two fault actions gives 30 cases, each named after its row
// plus _Crash or _Reset, for example GraphExecute_Reset.
INSTANTIATE_TEST_SUITE_P(Policy, RecordTransportFaultsSimTest,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(DSPSIM_FAULT_CRASH, DSPSIM_FAULT_RESET)),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) == DSPSIM_FAULT_CRASH ? "_Crash" : "_Reset");
                         });

}  // namespace
}  // namespace ume::dsp
