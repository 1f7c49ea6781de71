// Calls made from the application's log callback on lines the stub library
// logs, on the simulated signal processor. The stub's lines reach the
// callback through the backend, so they follow the backend's rule: an entry
// called back where it would wait for a lock its own thread holds (the RPC
// memory's, taken around the stub's calls, or the lifecycle a free holds)
// answers UME_COMMON_ERROR_OPERATION_NOT_PERMITTED and changes nothing. And
// an entry's answer is its own: a call refused inside its callback does not
// change it. A watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraphConfig.h"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "DSP/src/support/ProfileTree.hpp"
#include "DSP/src/support/ReluGraph.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeError.h"
#include "support/Watchdog.hpp"

namespace ume::dsp {
namespace {

using test::ReluGraph;
using ::ume::test::Watchdog;

constexpr Ume_ErrorHandle_t kRefused = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
constexpr Ume_ErrorHandle_t kNotCalled = 0xFFFF;
const std::vector<uint8_t> kScripted = {5, 6, 7, 8};

// At the first line on this thread containing `trigger`, the callback makes
// `call` once.
struct LineAction {
  const char* trigger = nullptr;
  std::function<Ume_ErrorHandle_t()> call;
  bool armed = true;
  Ume_ErrorHandle_t answered = kNotCalled;
};
thread_local std::vector<LineAction*> t_actions;

void actOnLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  char line[512];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, fmt, copy);
  va_end(copy);
  for (LineAction* action : t_actions) {
    if (!action->armed || std::strstr(line, action->trigger) == nullptr) continue;
    // Disarmed first: the call's own lines come through here too.
    action->armed = false;
    if (action->call) action->answered = action->call();
    return;
  }
}

class StubLinesFromLogCallbackThreadsSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(t.logCreate(actOnLine, UME_LOG_LEVEL_INFO, &m_logger), UME_SUCCESS);
    ASSERT_EQ(t.backendCreate(m_logger, nullptr, &m_backend), UME_SUCCESS);
  }
  void TearDown() override {
    t_actions.clear();
    if (m_backend != 0) {
      EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    }
    EXPECT_EQ(t.logFree(m_logger), UME_SUCCESS);
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u);
    EXPECT_EQ(outstandingRpcBlocks(), 0u);
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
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

// The step that makes the stub log the line, and the line.
enum class Origin {
  BinarySize,       // contextGetBinarySize of the running graph's context
  Finalize,         // graphFinalize of a graph built beside it
  BackendFree,      // backendFree of the last backend, deinitialising its graphs
  MemorySwitchOff,  // the same free, switching RPC memory off
  MemoryStaysOn,    // the same free, the stub failing to switch RPC memory off
  // With every backend freed first, so the calls name freed objects:
  BackendCreate,        // backendCreate of the first backend, switching RPC memory on
  BackendCreateFailing  // the same, the stub failing to switch RPC memory on
};

enum class Call {
  OwnContextBinarySize,     // contextGetBinarySize of the origin's context
  IdleContextBinarySize,    // contextGetBinarySize of another context
  OwnGraphSetConfig,        // graphSetConfig of the finalized graph
  RetrieveGraph,            // graphRetrieve of the finalized graph by its name
  ValidateOpConfig,         // backendValidateOpConfig on the backend
  ValidatePackageOp,        // the same, of an op of a registered op package
  CreateContext,            // contextCreate on the backend
  CreateConfiguredContext,  // contextCreate with a priority config
  SetContextConfig,         // contextSetConfig of the idle context
  GetBinary,                // contextGetBinary of a context made for it
  CreateFromBinary,         // contextCreateFromBinary of that binary
  CreateGraphTensor,        // tensorCreateGraphTensor on an open graph of the idle context
  FinalizeGraph,            // graphFinalize of that open graph
  IdleContextFree,          // contextFree of the idle context, with a profile
  BackendFree               // backendFree of the backend
};

struct StubLineCase {
  const char* label;
  Origin origin;
  const char* trigger;
  Call call;
  Ume_ErrorHandle_t expected;
  Ume_ErrorHandle_t stepped;  // the origin's own answer
};

class StubLineCallTest : public StubLinesFromLogCallbackThreadsSimTest,
                         public ::testing::WithParamInterface<StubLineCase> {};

TEST_P(StubLineCallTest, AnswersWithoutWaitingAndRefusedChangesNothing) {
  const StubLineCase& c = GetParam();
  Ume_ContextHandle_t context = 0, idleContext = 0;
  ReluGraph graph, idle, open, fresh;
  ASSERT_NO_FATAL_FAILURE(build(context, graph));
  ASSERT_NO_FATAL_FAILURE(build(idleContext, idle));
  ASSERT_NO_FATAL_FAILURE(open.build(t, idleContext, "open"));
  // The binary of a context of its own, so that no origin finds it made.
  Ume_ContextHandle_t sourceContext = 0;
  ReluGraph source;
  ASSERT_NO_FATAL_FAILURE(build(sourceContext, source));
  Ume_ContextBinarySize_t binarySize = 0;
  ASSERT_EQ(t.contextGetBinarySize(sourceContext, &binarySize), UME_SUCCESS);
  std::vector<uint8_t> binary(binarySize), copied(binarySize);
  Ume_ContextBinarySize_t written = 0, copiedSize = 0;
  ASSERT_EQ(t.contextGetBinary(sourceContext, binary.data(), binarySize, &written), UME_SUCCESS);
  if (c.origin == Origin::Finalize) {
    ASSERT_NO_FATAL_FAILURE(fresh.build(t, context, "fresh"));
  }
  test::OpBuilder relu("checked", "Relu");
  const Ume_OpConfig_t op = relu.input(graph.in.get()).output(graph.out.get()).get();
  Ume_OpConfig_t packageOp = op;
  packageOp.v1.packageName = "acme.ops";
  packageOp.v1.typeName = "Swish";
  if (c.call == Call::ValidatePackageOp) {
    ASSERT_EQ(t.backendRegisterOpPackage(m_backend, "/pkg/libAcmeOps.so", "AcmeOpsProvider", nullptr), UME_SUCCESS);
    ASSERT_EQ(DspSim_scriptVerdict("acme.ops", "Swish", 0), 0);
  }
  // The idle context's free is given a profile holding the events of a run.
  Ume_ProfileHandle_t profile = 0;
  std::vector<UmeProfile_EventId_t> profiled;
  if (c.call == Call::IdleContextFree) {
    // Of no backend, so that a backend's free records nothing in it.
    ASSERT_EQ(t.profileCreate(0, static_cast<UmeProfile_Level_t>(kDetailedProfileLevel), &profile),
              UME_PROFILE_ERROR_INVALID_HANDLE);
    ASSERT_EQ(idle.execute(t, kScripted, profile), UME_SUCCESS);
    profiled = test::profileEventIds(profile);
    ASSERT_FALSE(profiled.empty());
  }
  UmeContext_Config_t contextPriority{};
  contextPriority.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
  contextPriority.priority = UME_PRIORITY_HIGH;
  const UmeContext_Config_t* contextConfigs[] = {&contextPriority, nullptr};
  // The backend the calls name: for a set-up, the one freed before it.
  const Ume_BackendHandle_t backend = m_backend;
  const bool setUp = c.origin == Origin::BackendCreate || c.origin == Origin::BackendCreateFailing;
  if (setUp) {
    ASSERT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    m_backend = 0;
    ASSERT_FALSE(platform::rpcMemoryOn());
  }
  if (c.origin == Origin::BackendCreateFailing) {
    ASSERT_EQ(DspSim_failNextStubStep(DSPSIM_STUB_RPC_MEMORY_INIT), 0);
  }
  if (c.origin == Origin::MemoryStaysOn) {
    ASSERT_EQ(DspSim_failNextStubStep(DSPSIM_STUB_RPC_MEMORY_DEINIT), 0);
  }
  const size_t contexts = contextRegistry().size();
  UmeDspGraph_CustomConfig_t priority{};
  priority.option = UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY;
  priority.value = 100;
  UmeGraph_Config_t priorityConfig{};
  priorityConfig.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  priorityConfig.customConfig = &priority;
  const UmeGraph_Config_t* configs[] = {&priorityConfig, nullptr};
  test::ApiTensor late{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  late.v1().name = "late";
  late.scaleOffset(0.5f, 0);
  Ume_ContextBinarySize_t size = 0;
  Ume_GraphHandle_t retrieved = 0;
  Ume_ContextHandle_t madeContext = 0;
  bool idleFreed = false;
  const auto makeCall = [&]() -> Ume_ErrorHandle_t {
    switch (c.call) {
      case Call::OwnContextBinarySize: return t.contextGetBinarySize(context, &size);
      case Call::IdleContextBinarySize: return t.contextGetBinarySize(idleContext, &size);
      case Call::OwnGraphSetConfig: return t.graphSetConfig(graph.handle, configs);
      case Call::RetrieveGraph: return t.graphRetrieve(context, "relu", &retrieved);
      case Call::ValidateOpConfig: return t.backendValidateOpConfig(backend, op);
      case Call::ValidatePackageOp: return t.backendValidateOpConfig(backend, packageOp);
      case Call::CreateContext: return t.contextCreate(backend, 0, nullptr, &madeContext);
      case Call::CreateConfiguredContext: return t.contextCreate(backend, 0, contextConfigs, &madeContext);
      case Call::SetContextConfig: return t.contextSetConfig(idleContext, contextConfigs);
      case Call::GetBinary: return t.contextGetBinary(sourceContext, copied.data(), binarySize, &copiedSize);
      case Call::CreateFromBinary:
        return t.contextCreateFromBinary(backend, 0, nullptr, binary.data(), written, &madeContext, 0);
      case Call::CreateGraphTensor: return t.tensorCreateGraphTensor(open.handle, &late.get());
      case Call::FinalizeGraph: return t.graphFinalize(open.handle, 0, 0);
      case Call::IdleContextFree: {
        const Ume_ErrorHandle_t freed = t.contextFree(idleContext, profile);
        idleFreed = freed == UME_SUCCESS;
        return freed;
      }
      case Call::BackendFree: return t.backendFree(backend);
    }
    return UME_COMMON_ERROR_GENERAL;
  };
  LineAction action;
  action.trigger = c.trigger;
  action.call = makeCall;
  t_actions = {&action};
  Ume_ErrorHandle_t stepped = kNotCalled;
  {
    const Watchdog watchdog(std::string("a call from the stub's line of ") + c.label);
    switch (c.origin) {
      case Origin::BinarySize: stepped = t.contextGetBinarySize(context, &size); break;
      case Origin::Finalize: stepped = t.graphFinalize(fresh.handle, 0, 0); break;
      case Origin::BackendFree:
      case Origin::MemorySwitchOff:
      case Origin::MemoryStaysOn: stepped = t.backendFree(m_backend); break;
      case Origin::BackendCreate:
      case Origin::BackendCreateFailing: stepped = t.backendCreate(m_logger, nullptr, &m_backend); break;
    }
  }
  t_actions.clear();
  EXPECT_FALSE(action.armed) << "the line was never logged";
  EXPECT_EQ(stepped, c.stepped);
  EXPECT_EQ(action.answered, c.expected);
  if (action.answered == kRefused) {
    // A refused free left the profile's events as they were.
    if (c.call == Call::IdleContextFree) {
      EXPECT_EQ(test::profileEventIds(profile), profiled);
    }
  }
  if (profile != 0) {
    EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
  }
  if (c.origin == Origin::BackendFree || c.origin == Origin::MemorySwitchOff || c.origin == Origin::MemoryStaysOn) {
    // Everything went with the backend, also what the call made; a failed
    // switch-off is reported, and the backend went all the same.
    EXPECT_EQ(t.backendFree(m_backend), UME_BACKEND_ERROR_INVALID_HANDLE);
    m_backend = 0;
    EXPECT_EQ(platform::rpcMemoryOn(), c.origin == Origin::MemoryStaysOn);
    EXPECT_EQ(contextRegistry().size(), 0u);
    EXPECT_EQ(registeredGraphHandleCount(), 0u);
    if (c.origin == Origin::MemoryStaysOn) {
      // The next last backend's free switches it off.
      Ume_BackendHandle_t again = 0;
      EXPECT_EQ(t.backendCreate(m_logger, nullptr, &again), UME_SUCCESS);
      EXPECT_EQ(t.backendFree(again), UME_SUCCESS);
      EXPECT_FALSE(platform::rpcMemoryOn());
    }
    return;
  }
  if (setUp) {
    // Nothing the call named came back, and the set-up went as it goes
    // without the callback: the backend made (or, failed, made again) runs
    // graphs.
    EXPECT_EQ(madeContext, 0u);
    EXPECT_EQ(contextRegistry().size(), 0u);
    if (m_backend == 0) {
      EXPECT_EQ(t.backendCreate(m_logger, nullptr, &m_backend), UME_SUCCESS);
    }
    Ume_ContextHandle_t made = 0;
    ReluGraph after;
    const Ume_BackendHandle_t fresh = m_backend;
    ASSERT_EQ(t.contextCreate(fresh, 0, nullptr, &made), UME_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(after.build(t, made, "after"));
    EXPECT_EQ(t.graphFinalize(after.handle, 0, 0), UME_SUCCESS);
    EXPECT_EQ(after.execute(t, kScripted), UME_SUCCESS);
    EXPECT_EQ(after.lastOutput, kScripted);
    EXPECT_EQ(t.contextFree(made, 0), UME_SUCCESS);
    return;
  }
  if (c.origin == Origin::Finalize) {
    EXPECT_EQ(fresh.execute(t, kScripted), UME_SUCCESS);
    EXPECT_EQ(fresh.lastOutput, kScripted);
  }
  if (action.answered == kRefused) {
    // Nothing changed: the open graph takes its late tensor and finalizes,
    // the idle context is still there.
    if (c.call == Call::CreateGraphTensor || c.call == Call::FinalizeGraph) {
      EXPECT_EQ(makeCall(), UME_SUCCESS);
    }
    EXPECT_EQ(madeContext, 0u);
    EXPECT_EQ(contextRegistry().size(), contexts) << "a refused call left a context";
    EXPECT_TRUE(lookupDspContext(idleContext)->getCustomConfig().empty()) << "a refused call configured the context";
  } else if (action.answered == UME_SUCCESS) {
    if (c.call == Call::RetrieveGraph) {
      EXPECT_EQ(retrieved, graph.handle);
    }
    if (c.call == Call::GetBinary) {
      EXPECT_EQ(copied, binary);
    }
    if (madeContext != 0) {
      EXPECT_EQ(t.contextFree(madeContext, 0), UME_SUCCESS);
    }
  }
  // The graphs run as they did.
  for (ReluGraph* running : {&graph, &idle}) {
    if (running == &idle && idleFreed) continue;
    EXPECT_EQ(running->execute(t, kScripted), UME_SUCCESS);
    EXPECT_EQ(running->lastOutput, kScripted);
  }
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(sourceContext, 0), UME_SUCCESS);
  if (!idleFreed) {
    EXPECT_EQ(t.contextFree(idleContext, 0), UME_SUCCESS);
  }
}

constexpr const char* kAllocLine = "rpcMemoryAlloc";
constexpr const char* kSwitchOffLine = "successfully deinitialized rpc memory";
constexpr const char* kSwitchOnLine = "successfully initialized rpc memory";
// The stub's error line when it fails to switch the memory on or off.
constexpr const char* kNotInitializedLine = "rpc memory not initialized";

std::vector<StubLineCase> stubLineCases() {
  struct Column {
    const char* label;
    Call call;
  };
  const Column columns[] = {
      {"OwnContextBinarySize", Call::OwnContextBinarySize},
      {"IdleContextBinarySize", Call::IdleContextBinarySize},
      {"OwnGraphSetConfig", Call::OwnGraphSetConfig},
      {"RetrieveGraph", Call::RetrieveGraph},
      {"ValidateOpConfig", Call::ValidateOpConfig},
      {"ValidatePackageOp", Call::ValidatePackageOp},
      {"CreateContext", Call::CreateContext},
      {"CreateConfiguredContext", Call::CreateConfiguredContext},
      {"SetContextConfig", Call::SetContextConfig},
      {"GetBinary", Call::GetBinary},
      {"CreateFromBinary", Call::CreateFromBinary},
      {"CreateGraphTensor", Call::CreateGraphTensor},
      {"FinalizeGraph", Call::FinalizeGraph},
      {"IdleContextFree", Call::IdleContextFree},
      {"BackendFree", Call::BackendFree},
  };
  struct Row {
    const char* label;
    Origin origin;
    const char* trigger;
    std::function<Ume_ErrorHandle_t(Call)> expected;
    Ume_ErrorHandle_t stepped = UME_SUCCESS;
  };
  // Under the RPC memory's lock an entry that asks for RPC memory is
  // refused; one that needs none goes through.
  const auto underMemoryLock = [](Call call) -> Ume_ErrorHandle_t {
    switch (call) {
      case Call::OwnContextBinarySize:
      case Call::IdleContextBinarySize:
      case Call::FinalizeGraph:
      case Call::ValidatePackageOp:
      case Call::SetContextConfig:
      case Call::CreateFromBinary:
      case Call::IdleContextFree:
      case Call::BackendFree: return kRefused;
      default: return UME_SUCCESS;
    }
  };
  // A free holds the lifecycle too, and every graph of the contexts it
  // releases: a call on its backend or on one of those graphs is refused.
  const auto underFree = [&underMemoryLock](Call call) -> Ume_ErrorHandle_t {
    switch (call) {
      case Call::CreateGraphTensor:
      case Call::OwnGraphSetConfig:
      case Call::ValidateOpConfig:
      case Call::CreateContext:
      case Call::CreateConfiguredContext: return kRefused;
      default: return underMemoryLock(call);
    }
  };
  // Once the memory goes off the backend's contexts are released: the
  // calls on them find nothing, those on the backend are refused. So too
  // during the set-up of a backend made after the last one was freed.
  const auto afterRelease = [](Call call) -> Ume_ErrorHandle_t {
    switch (call) {
      case Call::OwnContextBinarySize:
      case Call::IdleContextBinarySize:
      case Call::IdleContextFree:
      case Call::SetContextConfig:
      case Call::GetBinary: return UME_CONTEXT_ERROR_INVALID_HANDLE;
      case Call::OwnGraphSetConfig: return UME_GRAPH_ERROR_INVALID_HANDLE;
      case Call::RetrieveGraph:
      case Call::FinalizeGraph: return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      case Call::CreateGraphTensor: return UME_TENSOR_ERROR_INVALID_HANDLE;
      case Call::BackendFree: return UME_BACKEND_ERROR_INVALID_HANDLE;
      case Call::ValidateOpConfig:
      case Call::ValidatePackageOp:
      case Call::CreateContext:
      case Call::CreateConfiguredContext:
      case Call::CreateFromBinary: return kRefused;
    }
    return UME_COMMON_ERROR_GENERAL;
  };
  const Row rows[] = {
      {"BinarySize", Origin::BinarySize, kAllocLine, underMemoryLock},
      {"Finalize", Origin::Finalize, kAllocLine, underMemoryLock},
      {"BackendFree", Origin::BackendFree, kAllocLine, underFree},
      {"MemorySwitchOff", Origin::MemorySwitchOff, kSwitchOffLine, afterRelease},
      {"MemoryStaysOn", Origin::MemoryStaysOn, kNotInitializedLine, afterRelease, UME_BACKEND_ERROR_TERMINATE_FAILED},
      {"BackendCreate", Origin::BackendCreate, kSwitchOnLine, afterRelease},
      {"BackendCreateFailing", Origin::BackendCreateFailing, kNotInitializedLine, afterRelease,
       UME_COMMON_ERROR_MEM_ALLOC},
  };
  std::vector<StubLineCase> cases;
  static std::vector<std::string> labels;
  labels.reserve(std::size(rows) * std::size(columns));
  for (const Row& row : rows) {
    for (const Column& column : columns) {
      labels.push_back(std::string(row.label) + column.label);
      cases.push_back(
          {labels.back().c_str(), row.origin, row.trigger, column.call, row.expected(column.call), row.stepped});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, StubLineCallTest, ::testing::ValuesIn(stubLineCases()),
                         [](const ::testing::TestParamInfo<StubLineCase>& info) {
                           return std::string(info.param.label);
                         });

// A plain entry logs a line; its callback creates a NULL context tensor,
// whose name line (logged under the context's names) calls back a second
// creation, refused as it could only wait for the first. That refusal is the
// second call's answer, not the entry's: the entry answers as it would
// without the callback, and what it did stays done.
enum class PlainEntry { AddNode, ContextBinarySize };

struct PlainEntryCase {
  const char* label;
  PlainEntry entry;
  const char* trigger;
};

class RefusalInsideCallbackTest : public StubLinesFromLogCallbackThreadsSimTest,
                                  public ::testing::WithParamInterface<PlainEntryCase> {};

TEST_P(RefusalInsideCallbackTest, DoesNotChangeTheEntrysAnswer) {
  const PlainEntryCase& c = GetParam();
  Ume_ContextHandle_t context = 0, named = 0;
  ReluGraph graph;
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &context), UME_SUCCESS);
  ASSERT_EQ(t.contextCreate(m_backend, 0, nullptr, &named), UME_SUCCESS);
  ASSERT_EQ(t.graphCreate(context, "relu", nullptr, &graph.handle), UME_SUCCESS);
  graph.in.v1().name = "in";
  graph.out.v1().name = "out";
  ASSERT_EQ(t.tensorCreateGraphTensor(graph.handle, &graph.in.get()), UME_SUCCESS);
  ASSERT_EQ(t.tensorCreateGraphTensor(graph.handle, &graph.out.get()), UME_SUCCESS);
  test::OpBuilder relu("relu", "Relu");
  const Ume_OpConfig_t node = relu.input(graph.in.get()).output(graph.out.get()).get();
  if (c.entry == PlainEntry::ContextBinarySize) {
    ASSERT_EQ(t.graphAddNode(graph.handle, node), UME_SUCCESS);
    ASSERT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  }
  test::ApiTensor first{UME_TENSOR_TYPE_NULL, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  test::ApiTensor second{UME_TENSOR_TYPE_NULL, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  first.v1().name = "first";
  second.v1().name = "second";
  LineAction outer, inner;
  outer.trigger = c.trigger;
  outer.call = [&] { return t.tensorCreateContextTensor(named, &first.get()); };
  inner.trigger = "for Tensor name first";
  inner.call = [&] { return t.tensorCreateContextTensor(named, &second.get()); };
  t_actions = {&inner, &outer};
  Ume_ContextBinarySize_t size = 0;
  Ume_ErrorHandle_t answered = kNotCalled;
  {
    const Watchdog watchdog(std::string("a refusal inside the callback of ") + c.label);
    answered =
        c.entry == PlainEntry::AddNode ? t.graphAddNode(graph.handle, node) : t.contextGetBinarySize(context, &size);
  }
  t_actions.clear();
  EXPECT_FALSE(outer.armed) << "the entry's line was never logged";
  EXPECT_FALSE(inner.armed) << "the name line was never logged";
  EXPECT_EQ(outer.answered, UME_SUCCESS);
  EXPECT_EQ(inner.answered, kRefused);
  EXPECT_EQ(answered, UME_SUCCESS);
  if (c.entry == PlainEntry::AddNode) {
    // The node is there, once: the graph finalizes and runs.
    EXPECT_EQ(t.graphFinalize(graph.handle, 0, 0), UME_SUCCESS);
  } else {
    Ume_ContextBinarySize_t again = 0;
    EXPECT_EQ(t.contextGetBinarySize(context, &again), UME_SUCCESS);
    EXPECT_NE(size, 0u);
    EXPECT_EQ(size, again);
  }
  EXPECT_EQ(graph.execute(t, kScripted), UME_SUCCESS);
  EXPECT_EQ(graph.lastOutput, kScripted);
  EXPECT_EQ(t.tensorCreateContextTensor(named, &second.get()), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
  EXPECT_EQ(t.contextFree(named, 0), UME_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusalInsideCallbackTest,
    ::testing::Values(PlainEntryCase{"AddNode", PlainEntry::AddNode, "UmeGraph_addNode exits"},
                      PlainEntryCase{"ContextBinarySize", PlainEntry::ContextBinarySize, kAllocLine}),
    [](const ::testing::TestParamInfo<PlainEntryCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::dsp
