// Graphs built through the interface table and finalized on the simulated
// signal processor: the graph the skeleton decoded against the graph built,
// finalize failures and their codes, the graph-handle registry, the
// name-length rule, and the checks of graphCreate and graphAddNode.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "DSP/src/ContextEntries.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspContextConfig.h"
#include "DSP/src/DspGraphConfig.h"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "DSP/src/support/GraphSimSupport.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"

namespace ume::dsp {
namespace {

using test::ApiTensor;
using test::faultOnTag;
using test::OpBuilder;
using test::readSimLog;
using test::requestsWithTag;
using test::SharedLog;

// Owns the custom payloads and wraps each one in a custom-option graph config that points into
// `payloads`. The payloads are moved in before the loop takes their addresses, and neither vector
// grows afterwards, so those addresses stay valid. A copy of this object would still point at the
// source's payloads.
struct GraphConfigList {
  explicit GraphConfigList(std::vector<UmeDspGraph_CustomConfig_t> customs) : payloads(std::move(customs)) {
    for (UmeDspGraph_CustomConfig_t& payload : payloads) {
      UmeGraph_Config_t config{};
      config.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
      config.customConfig = &payload;
      configs.push_back(config);
    }
  }
  // The null-terminated pointer array is rebuilt on each call, because it points into `configs`.
  // It stays valid until the next call or until this object goes away. For example, one payload
  // gives `{&configs[0], nullptr}`.
  const UmeGraph_Config_t** get() {
    pointers.clear();
    for (const UmeGraph_Config_t& config : configs) pointers.push_back(&config);
    pointers.push_back(nullptr);
    return pointers.data();
  }
  std::vector<UmeDspGraph_CustomConfig_t> payloads;
  std::vector<UmeGraph_Config_t> configs;
  std::vector<const UmeGraph_Config_t*> pointers;
};

// Scans the whole recorded request log on each call and decodes, in log order, the input bytes of
// every tag-5 request as a graph record. This needs recording to be on, as `SetUp` sets it. If no
// finalize reached the simulator, the result is empty.
std::vector<dspskel::GraphRecord> sentGraphs() {
  std::vector<dspskel::GraphRecord> graphs;
  for (const auto& request : readSimLog().requests)
    if (request.tag == 5)
      graphs.push_back(dspskel::decodeGraph(dspskel::ByteView(request.input.data(), request.input.size())));
  return graphs;
}

// Each case runs against a freshly reset simulator with the test's library and SoC sources and a
// shared log sink. `TearDown` then checks that the case left no shared buffer outstanding and no
// graph handle registered.
class GraphEntriesSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    DspSim_reset();
    // The cases read what reached the simulator from its request log.
    DspSim_setRecording(1);
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
    setLibraryDirectorySource(&test::libraryDirectory);
    setDspSocSource(&test::socOf26);
    SharedLog::instance().clear();
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
    // The baseline is taken after the reset, so `TearDown` counts only the handles this case
    // registered and did not release.
    m_handlesBefore = registeredGraphHandleCount();
  }
  void TearDown() override {
    // A zero here means `start()` never ran, or the case freed the backend itself and cleared the
    // field, as the crash/reset loop does.
    if (m_backend != 0) {
      EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    }
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "no shared buffer outstanding";
    EXPECT_EQ(registeredGraphHandleCount(), m_handlesBefore) << "no graph handle left behind";
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    // The simulator is reset before recording is turned off, so the next case starts from an empty
    // state.
    DspSim_reset();
    DspSim_setRecording(0);
  }
  // A backend (reporting errors when asked) and one context.
  void start(bool reportErrors = false, const UmeContext_Config_t** contextConfig = nullptr) {
    UmeBackend_Config_t reporting{};
    reporting.option = UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
    reporting.errorConfig = {UME_ERROR_REPORTING_LEVEL_BRIEF, 2};
    const UmeBackend_Config_t* list[] = {&reporting, nullptr};
    // `ASSERT` in a void helper returns from the helper only. If the backend fails, the context is
    // never created and `m_context` stays 0.
    ASSERT_EQ(t.backendCreate(0, reportErrors ? list : nullptr, &m_backend), UME_SUCCESS);
    // A null `contextConfig` creates the context with no entries. Otherwise its entries later
    // travel ahead of the graph's own entries in the sent record.
    ASSERT_EQ(t.contextCreate(m_backend, 0, contextConfig, &m_context), UME_SUCCESS);
  }
  // This uses `EXPECT` because it returns a value. On failure the handle stays 0 and the case goes
  // on to fail at its next use.
  Ume_GraphHandle_t graph(const char* name, const UmeGraph_Config_t** config = nullptr) {
    Ume_GraphHandle_t handle = 0;
    EXPECT_EQ(t.graphCreate(m_context, name, config, &handle), UME_SUCCESS) << name;
    return handle;
  }
  // The name is written into the tensor's record before creation. The cases read the id the entry
  // assigned back from `tensor.v1()` afterwards.
  Ume_ErrorHandle_t tensor(Ume_GraphHandle_t graph, ApiTensor& tensor, const char* name) {
    tensor.v1().name = name;
    return t.tensorCreateGraphTensor(graph, &tensor.get());
  }
  // in -> Conv2d(weights) -> mid -> Relu -> out; the tensors stay the test's.
  struct SmallGraph {
    ApiTensor in{UME_TENSOR_TYPE_APP_WRITE, UQ8, {1, 2, 2, 1}};
    ApiTensor weights{UME_TENSOR_TYPE_STATIC, UQ8, {1, 1, 1, 1}};
    ApiTensor mid{UME_TENSOR_TYPE_NATIVE, UQ8, {1, 2, 2, 1}};
    ApiTensor out{UME_TENSOR_TYPE_APP_READ, UQ8, {1, 2, 2, 1}};
  };
  // Quantization is set before each tensor is created. The tensors are created in the order in,
  // weights, mid, out, so their ids follow that order. Conv is added before relu because relu
  // reads mid, and a native input must already be produced by an earlier node.
  void build(Ume_GraphHandle_t handle, SmallGraph& g) {
    g.in.scaleOffset(0.5f, 3);
    // One byte of data matches the single UQ8 element of dims `{1, 1, 1, 1}`.
    g.weights.scaleOffset(0.25f, 0).data({7});
    g.mid.scaleOffset(0.5f, 1);
    g.out.scaleOffset(0.125f, 2);
    ASSERT_EQ(tensor(handle, g.in, "in"), UME_SUCCESS);
    ASSERT_EQ(tensor(handle, g.weights, "weights"), UME_SUCCESS);
    ASSERT_EQ(tensor(handle, g.mid, "mid"), UME_SUCCESS);
    ASSERT_EQ(tensor(handle, g.out, "out"), UME_SUCCESS);
    OpBuilder conv("conv", "Conv2d");
    // Weights is both the second input and the "filter" tensor parameter, so the decoded op is
    // checked for both.
    conv.input(g.in.get())
        .input(g.weights.get())
        .output(g.mid.get())
        .scalar("group", 1)
        .tensor("filter", g.weights.get());
    ASSERT_EQ(t.graphAddNode(handle, conv.get()), UME_SUCCESS);
    OpBuilder relu("relu", "Relu");
    relu.input(g.mid.get()).output(g.out.get());
    ASSERT_EQ(t.graphAddNode(handle, relu.get()), UME_SUCCESS);
  }

  // Every entry in the cases goes through this table, which is built once for each fixture
  // instance.
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  size_t m_handlesBefore = 0;
};

// The context carries priority 100 and the graph carries encoding 2. Both must reach the decoded
// record, with the context's entry first.
TEST_F(GraphEntriesSimTest, SkeletonDecodesTheGraphThatWasBuilt) {
  UmeContext_Config_t priority{};
  priority.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
  priority.priority = static_cast<Ume_Priority_t>(100);
  const UmeContext_Config_t* contextList[] = {&priority, nullptr};
  start(false, contextList);
  GraphConfigList encoding({{UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING, 2}});
  const Ume_GraphHandle_t handle = graph("small", encoding.get());
  SmallGraph g;
  build(handle, g);
  EXPECT_EQ(g.weights.v1().id - g.in.v1().id, 2u) << "a graph tensor keeps the second of its two ids";
  ASSERT_EQ(t.graphFinalize(handle, 0, 0), UME_SUCCESS);

  // There is one finalize, so exactly one tag-5 request is expected in the log.
  const std::vector<dspskel::GraphRecord> sent = sentGraphs();
  ASSERT_EQ(sent.size(), 1u);
  const dspskel::GraphRecord& r = sent[0];
  EXPECT_EQ(r.name, "small");
  // The record names the context by the id the context object reports, not by the API handle.
  EXPECT_EQ(r.contextId, lookupDspContext(m_context)->getContextId());
  ASSERT_EQ(r.configs.size(), 2u) << "the context's entries first";
  EXPECT_EQ(r.configs[0].kind, 3u);
  EXPECT_EQ(r.configs[0].value, 100u);
  EXPECT_EQ(r.configs[1].kind, 5u);
  EXPECT_EQ(r.configs[1].value, 2u);
  EXPECT_EQ(r.inputs, std::vector<uint32_t>{g.in.v1().id});
  EXPECT_EQ(r.outputs, std::vector<uint32_t>{g.out.v1().id});
  ASSERT_EQ(r.tensors.size(), 4u);
  // Each row gives the tensor type number and the scale/offset pair set in `build()`. Tensors are
  // looked up by id, so the order inside `r.tensors` does not matter.
  struct Expected {
    ApiTensor* tensor;
    uint32_t dspType;
    float scale;
    int32_t offset;
  } expected[] = {{&g.in, 2, 0.5f, 3}, {&g.weights, 4, 0.25f, 0}, {&g.mid, 0, 0.5f, 1}, {&g.out, 1, 0.125f, 2}};
  for (const Expected& e : expected) {
    const dspskel::TensorRecord* decoded = r.findTensor(e.tensor->v1().id);
    ASSERT_NE(decoded, nullptr) << e.tensor->v1().name;
    EXPECT_EQ(decoded->type, e.dspType) << e.tensor->v1().name;
    EXPECT_EQ(decoded->dataType, uint32_t{UQ8});
    // All four dimensions are compared, built from the tensor's own dimensions array.
    EXPECT_EQ(decoded->dims, std::vector<uint32_t>(e.tensor->v1().dimensions, e.tensor->v1().dimensions + 4));
    ASSERT_EQ(decoded->pairs.size(), 1u);
    EXPECT_EQ(decoded->pairs[0].scale, e.scale);
    EXPECT_EQ(decoded->pairs[0].offset, e.offset);
  }
  EXPECT_EQ(r.findTensor(g.weights.v1().id)->data, std::vector<uint8_t>{7}) << "static data travels";
  ASSERT_EQ(r.ops.size(), 2u);
  const dspskel::OpRecord& conv = r.ops[0];
  // Op ids follow the order in which the nodes were added, starting at 0: conv is 0 and relu is 1.
  EXPECT_EQ(conv.id, 0u);
  EXPECT_EQ(conv.name, "conv");
  EXPECT_EQ(conv.typeName, "Conv2d");
  EXPECT_EQ(conv.packageName, UME_OP_PACKAGE_NAME_BUILTIN);
  EXPECT_EQ(conv.inputs, (std::vector<uint32_t>{g.in.v1().id, g.weights.v1().id}));
  EXPECT_EQ(conv.outputs, std::vector<uint32_t>{g.mid.v1().id});
  ASSERT_EQ(conv.params.size(), 2u);
  EXPECT_EQ(conv.params[0].name, "group");
  // The scalar parameter is copied out as four raw 32-bit words. Word 0 holds the data type and
  // word 2 holds the value 1 given to "group". Words 1 and 3 are not checked.
  uint32_t scalarWords[4];
  std::memcpy(scalarWords, conv.params[0].scalar, sizeof scalarWords);
  EXPECT_EQ(scalarWords[0], uint32_t{UME_DATATYPE_UINT_32});
  EXPECT_EQ(scalarWords[2], 1u);
  EXPECT_EQ(conv.params[1].name, "filter");
  EXPECT_EQ(conv.params[1].tensorId, g.weights.v1().id);
  EXPECT_EQ(r.ops[1].id, 1u);
  EXPECT_EQ(r.ops[1].inputs, std::vector<uint32_t>{g.mid.v1().id});

  // Finalized: nothing more is added, the graph stays as sent, and freeing
  // the context drops it on the skeleton.
  ApiTensor late(UME_TENSOR_TYPE_NATIVE, UQ8, {1});
  // The late tensor is fully described, so the refusal comes from the finalized state, not from a
  // missing scale or offset.
  late.scaleOffset(1.0f, 0);
  EXPECT_EQ(tensor(handle, late, "late"), UME_TENSOR_ERROR_DOES_NOT_EXIST);
  OpBuilder again("again", "Relu");
  again.input(g.mid.get()).output(g.out.get());
  // A node added after finalize is refused with the memory-allocation code, not with a graph
  // error.
  EXPECT_EQ(t.graphAddNode(handle, again.get()), UME_COMMON_ERROR_MEM_ALLOC);
  // Freeing the context releases the finalized graph on the skeleton through a single tag-10
  // request.
  EXPECT_EQ(t.contextFree(m_context, 0), UME_SUCCESS);
  EXPECT_EQ(requestsWithTag(10), 1u) << "one deinit request";
}

TEST_F(GraphEntriesSimTest, FinalizeFailureCarriesTheSkeletonMessage) {
  // Error reporting is on here, so a failing entry returns an error handle rather than the bare
  // code.
  start(true);
  const Ume_GraphHandle_t handle = graph("g");
  SmallGraph g;
  build(handle, g);
  // The tag-5 request fails with skeleton status 9 and a text. The text shows up only in the log,
  // while the error message keeps the fixed finalize-failed wording.
  faultOnTag(5, DSPSIM_FAULT_SKELETON_STATUS, 9, "no kernel for Conv2d");
  const Ume_ErrorHandle_t result = t.graphFinalize(handle, 0, 0);
  EXPECT_NE(result, Ume_ErrorHandle_t{UME_GRAPH_ERROR_FINALIZE_FAILED}) << "an error handle, not the bare code";
  // The low 16 bits of the handle carry the code. Masking with 0xFFFF recovers
  // `UME_GRAPH_ERROR_FINALIZE_FAILED`.
  EXPECT_EQ(result & 0xFFFF, uint64_t{UME_GRAPH_ERROR_FINALIZE_FAILED});
  const char* text = nullptr;
  EXPECT_EQ(t.errorGetMessage(result, &text), UME_SUCCESS);
  EXPECT_STREQ(text, "UME_GRAPH_ERROR_FINALIZE_FAILED: Graph finalize failed");
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Skeleton reported: no kernel for Conv2d\n"));
  EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "a failed finalize keeps no buffer";

  // The graph stayed unfinalized: a later finalize goes through.
  EXPECT_EQ(t.graphFinalize(handle, 0, 0), UME_SUCCESS);
}

TEST_F(GraphEntriesSimTest, CrashOrResetDuringFinalizeLeavesTheGraphUnfinalized) {
  // Each action runs a whole backend/context/graph lifecycle of its own, so the second pass does
  // not see the first pass's state.
  for (DspSim_FaultAction_t action : {DSPSIM_FAULT_CRASH, DSPSIM_FAULT_RESET}) {
    SCOPED_TRACE(action == DSPSIM_FAULT_CRASH ? "crash" : "reset");
    // The log is cleared so the "CONN Reset" check sees only this pass's lines.
    SharedLog::instance().clear();
    start();
    const Ume_GraphHandle_t handle = graph("g");
    SmallGraph g;
    build(handle, g);
    faultOnTag(5, action);
    EXPECT_EQ(t.graphFinalize(handle, 0, 0), UME_COMMON_ERROR_SYSTEM_COMMUNICATION);
    EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> CONN Reset\n"));
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
    // `graphSetConfig` reporting not-finalized shows that the failed attempt did not mark the
    // graph finalized.
    EXPECT_EQ(t.graphSetConfig(handle, nullptr), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
    EXPECT_EQ(t.contextFree(m_context, 0), UME_SUCCESS);
    EXPECT_EQ(requestsWithTag(10), 0u) << "an unfinalized graph has nothing to release remotely";
    EXPECT_EQ(t.backendFree(m_backend), UME_SUCCESS);
    // The backend is cleared so `TearDown` does not free it a second time.
    m_backend = 0;
    DspSim_reset();
    // The execute mode is set again after the reset, as `SetUp` does, so the next pass starts from
    // the same state.
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
  }
}

TEST_F(GraphEntriesSimTest, ZeroOpGraphAndSecondFinalizeAreRefused) {
  start();
  const Ume_GraphHandle_t empty = graph("empty");
  // The zero-node check runs before anything is sent, so no tag-5 request is logged.
  EXPECT_EQ(t.graphFinalize(empty, 0, 0), UME_GRAPH_ERROR_FINALIZE_FAILED);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Fail to finalize graph with zero nodes\n"));
  EXPECT_EQ(requestsWithTag(5), 0u) << "nothing sent";

  const Ume_GraphHandle_t handle = graph("g");
  SmallGraph g;
  build(handle, g);
  ASSERT_EQ(t.graphFinalize(handle, 0, 0), UME_SUCCESS);
  const uint32_t held = DspSim_getOutstandingBuffers();
  EXPECT_EQ(held, 3u) << "input list, output list and execute request";
  // A second finalize is refused with its own code, and the request count and buffer count from
  // the first finalize stay unchanged.
  EXPECT_EQ(t.graphFinalize(handle, 0, 0), UME_GRAPH_ERROR_GRAPH_FINALIZED);
  EXPECT_EQ(requestsWithTag(5), 1u) << "the graph is not sent again";
  EXPECT_EQ(DspSim_getOutstandingBuffers(), held) << "and its buffers are not replaced";
}

TEST_F(GraphEntriesSimTest, GraphHandlesDieWithTheirContext) {
  start();
  const Ume_GraphHandle_t handle = graph("g");
  Ume_GraphHandle_t retrieved = 0;
  // Lookup by name returns the same handle value that `graphCreate` handed out.
  EXPECT_EQ(t.graphRetrieve(m_context, "g", &retrieved), UME_SUCCESS);
  EXPECT_EQ(retrieved, handle);
  EXPECT_EQ(t.graphRetrieve(m_context, "other", &retrieved), UME_GRAPH_ERROR_INVALID_HANDLE);
  // A null context is reported as an invalid argument, while an unknown name in a valid context is
  // reported as an invalid handle.
  EXPECT_EQ(t.graphRetrieve(0, "g", &retrieved), UME_GRAPH_ERROR_INVALID_ARGUMENT);

  ApiTensor x(UME_TENSOR_TYPE_NATIVE, UQ8, {1});
  // `handle + 1` was never registered, so the tensor entry refuses it before doing anything else.
  EXPECT_EQ(tensor(handle + 1, x, "x"), UME_TENSOR_ERROR_INVALID_HANDLE) << "a handle never handed out";
  ASSERT_EQ(t.contextFree(m_context, 0), UME_SUCCESS);

  // Every result is computed while the array is initialized, which is after `contextFree`. Each
  // entry reports its own code: `graphFinalize` gives an invalid argument, while the others give
  // an invalid handle.
  struct Case {
    const char* entry;
    Ume_ErrorHandle_t result;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"tensorCreateGraphTensor", tensor(handle, x, "x"), UME_TENSOR_ERROR_INVALID_HANDLE},
      {"graphAddNode", t.graphAddNode(handle, OpBuilder("op", "Relu").input(x.get()).output(x.get()).get()),
       UME_GRAPH_ERROR_INVALID_HANDLE},
      {"graphFinalize", t.graphFinalize(handle, 0, 0), UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"graphSetConfig", t.graphSetConfig(handle, nullptr), UME_GRAPH_ERROR_INVALID_HANDLE},
      {"graphGetProperty", t.graphGetProperty(handle, nullptr), UME_GRAPH_ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.entry;
}

// A lookup that found the graph just before its context was freed makes
// its handle after the free forgot the context's handles: that handle must
// not stay registered (nor name the graph).
TEST_F(GraphEntriesSimTest, AHandleMadeAsItsContextGoesIsNotKept) {
  start();
  graph("g");
  // Holding the `shared_ptr` keeps the context object alive past `contextFree`, so it can still be
  // passed to `registerGraphHandle` afterwards.
  const std::shared_ptr<DspContext> context = lookupDspContext(m_context);
  IDspGraph* found = context->getGraphByName("g");
  ASSERT_NE(found, nullptr);
  // This count includes the handle from `graph("g")`, which `contextFree` removes.
  const size_t handles = registeredGraphHandleCount();
  ASSERT_EQ(t.contextFree(m_context, 0), UME_SUCCESS);
  // The late registration must add nothing net: the count ends at `handles - 1`.
  const uint64_t late = registerGraphHandle(m_context, context, found);
  EXPECT_EQ(registeredGraphHandleCount(), handles - 1) << "only the freed context's own handle went";
  EXPECT_FALSE(lookupGraphHandle(late)) << "refused like any handle of a freed context";
  EXPECT_EQ(t.graphSetConfig(late, nullptr), UME_GRAPH_ERROR_INVALID_HANDLE);
}

TEST_F(GraphEntriesSimTest, GraphNamesFitTheirRecordField) {
  start();
  // 127 is the longest accepted length. Lengths 128 and 200 are refused below.
  const std::string longest(127, 'n');
  const Ume_GraphHandle_t handle = graph(longest.c_str());
  Ume_GraphHandle_t refused = 0;
  for (size_t length : {128, 200}) {
    // Two names that share their first 127 characters would be one graph
    // on the skeleton.
    const std::string name = longest + std::string(length - 127, 'x');
    EXPECT_EQ(t.graphCreate(m_context, name.c_str(), nullptr, &refused), UME_GRAPH_ERROR_INVALID_NAME) << length;
  }
  // A refused create leaves the out handle untouched at 0.
  EXPECT_EQ(refused, 0u);
  SmallGraph g;
  build(handle, g);
  ASSERT_EQ(t.graphFinalize(handle, 0, 0), UME_SUCCESS);
  // The decoded record carries all 127 characters of the name.
  EXPECT_EQ(sentGraphs().at(0).name, longest);
}

TEST_F(GraphEntriesSimTest, CreateChecksInOrder) {
  start();
  UmeGraph_Config_t priorityOption{};
  priorityOption.option = UME_GRAPH_CONFIG_OPTION_PRIORITY;
  const UmeGraph_Config_t* plainPriority[] = {&priorityOption, nullptr};
  UmeGraph_Config_t foreignOption{};
  const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
  // `memcpy` stores a word outside the enum's range without converting it to the enum type.
  std::memcpy(&foreignOption.option, &foreignWord, sizeof foreignWord);
  const UmeGraph_Config_t* foreign[] = {&foreignOption, nullptr};
  GraphConfigList priority100({{UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY, 100}});
  GraphConfigList priority50({{UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY, 50}});
  GraphConfigList encoding3({{UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING, 3}});
  GraphConfigList valuePair({{UME_DSP_GRAPH_CUSTOM_OPTION_VALUE_PAIR, 1}});
  Ume_GraphHandle_t out = 0;
  // The cases run in array order against the same context and the same out handle. Only "priority
  // 100" creates "a", which is why "same name again" is refused and the graph count ends at 1.
  struct Case {
    const char* label;
    Ume_ContextHandle_t context;
    const char* name;
    const UmeGraph_Config_t** config;
    Ume_GraphHandle_t* out;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"null context before the config", 0, "a", plainPriority, &out, UME_GRAPH_ERROR_INVALID_HANDLE},
      {"priority option", m_context, "a", plainPriority, &out, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"foreign option word", m_context, "a", foreign, &out, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"priority 50", m_context, "a", priority50.get(), &out, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"encoding 3", m_context, "a", encoding3.get(), &out, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"value pair", m_context, "a", valuePair.get(), &out, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"unknown context", m_context + 8, "a", nullptr, &out, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"null name", m_context, nullptr, nullptr, &out, UME_GRAPH_ERROR_INVALID_NAME},
      {"null out pointer", m_context, "a", nullptr, nullptr, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"priority 100", m_context, "a", priority100.get(), &out, UME_SUCCESS},
      {"same name again", m_context, "a", nullptr, &out, UME_GRAPH_ERROR_INVALID_NAME},
  };
  // Priority 50 is refused and priority 100 is accepted. The null context is caught before its
  // unsupported config is examined.
  for (const Case& c : cases) EXPECT_EQ(t.graphCreate(c.context, c.name, c.config, c.out), c.expected) << c.label;
  EXPECT_EQ(lookupDspContext(m_context)->getGraphCount(), 1u);
  // `out` holds the handle of "a" from the successful case. Subgraphs and async execution are
  // refused on it with not-supported.
  EXPECT_EQ(t.graphCreateSubgraph(out, "sub", &out), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(t.graphExecuteAsync(out, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr), UME_COMMON_ERROR_NOT_SUPPORTED);
  // An empty, null-terminated property list is accepted.
  const UmeGraph_Property_t* noProperties[] = {nullptr};
  EXPECT_EQ(t.graphGetProperty(out, noProperties), UME_SUCCESS);
}

TEST_F(GraphEntriesSimTest, AddNodeChecksParamsInputsAndOutputKinds) {
  start();
  const Ume_GraphHandle_t handle = graph("g");
  ApiTensor in(UME_TENSOR_TYPE_APP_WRITE, UQ8, {4});
  ApiTensor weights(UME_TENSOR_TYPE_STATIC, UQ8, {4});
  // Four bytes match the four UQ8 elements of the static tensor.
  weights.data({1, 2, 3, 4});
  ApiTensor out(UME_TENSOR_TYPE_APP_READ, UQ8, {4});
  ApiTensor native(UME_TENSOR_TYPE_NATIVE, UQ8, {4});
  // Each pair holds a tensor pointer and its name. All four tensors get scale 1 and offset 0
  // before creation.
  for (auto [tensorRef, name] : {std::pair{&in, "in"}, {&weights, "w"}, {&out, "out"}, {&native, "n"}}) {
    tensorRef->scaleOffset(1.0f, 0);
    ASSERT_EQ(tensor(handle, *tensorRef, name), UME_SUCCESS) << name;
  }

  // The op config's own record of the weights says NATIVE; the graph's
  // tensor of that id is static, which is what counts.
  Ume_Tensor_t weightsAsNative = weights.get();
  weightsAsNative.v1.type = UME_TENSOR_TYPE_NATIVE;
  Ume_Tensor_t unknown = in.get();
  // No tensor with this id was created in the graph.
  unknown.v1.id = 999999;
  Ume_Tensor_t outAsStatic = out.get();
  outAsStatic.v1.type = UME_TENSOR_TYPE_STATIC;
  // A parameter name of 63 characters is accepted and one of 64 is refused.
  const std::string name63(63, 'p'), name64(64, 'p');
  // The cases run in order on one graph. The native tensor has no producer until the success case
  // adds node "a" with it as output, which is why "native input not yet produced" comes before
  // that case, and why `last` can read native later.
  struct Case {
    const char* label;
    OpBuilder op;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"param name of 64", OpBuilder("a", "T").input(in.get()).output(native.get()).scalar(name64, 1),
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"tensor param not static", OpBuilder("a", "T").input(in.get()).output(native.get()).tensor("p", in.get()),
       UME_GRAPH_ERROR_INVALID_OP_CONFIG},
      {"tensor param unknown", OpBuilder("a", "T").input(in.get()).output(native.get()).tensor("p", unknown),
       UME_GRAPH_ERROR_INVALID_OP_CONFIG},
      {"input unknown", OpBuilder("a", "T").input(unknown).output(native.get()), UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"output APP_WRITE", OpBuilder("a", "T").input(in.get()).output(in.get()), UME_GRAPH_ERROR_INVALID_OP_CONFIG},
      {"output STATIC", OpBuilder("a", "T").input(in.get()).output(weights.get()), UME_GRAPH_ERROR_INVALID_OP_CONFIG},
      {"native input not yet produced", OpBuilder("a", "T").input(native.get()).output(out.get()),
       UME_GRAPH_ERROR_UNCONNECTED_NODE},
      {"param name of 63, static by the graph's tensor",
       OpBuilder("a", "T").input(in.get()).output(native.get()).scalar(name63, 1).tensor("w", weightsAsNative),
       UME_SUCCESS},
      {"after finalize the op config's kind counts", OpBuilder("b", "T").input(native.get()).output(outAsStatic),
       UME_GRAPH_ERROR_INVALID_OP_CONFIG},
  };
  for (Case& c : cases) {
    // Before the last case, a node fills out and the graph is finalized, so the kind check runs on
    // a finalized graph.
    if (std::string(c.label).rfind("after finalize", 0) == 0) {
      OpBuilder last("last", "T");
      ASSERT_EQ(t.graphAddNode(handle, last.input(native.get()).output(out.get()).get()), UME_SUCCESS);
      ASSERT_EQ(t.graphFinalize(handle, 0, 0), UME_SUCCESS);
    }
    EXPECT_EQ(t.graphAddNode(handle, c.op.get()), c.expected) << c.label;
  }
  // A null params pointer with a count of 1 is refused as an invalid op config.
  Ume_OpConfig_t noParams = OpBuilder("c", "T").input(in.get()).output(native.get()).get();
  noParams.v1.params = nullptr;
  noParams.v1.numOfParams = 1;
  EXPECT_EQ(t.graphAddNode(handle, noParams), UME_GRAPH_ERROR_INVALID_OP_CONFIG) << "params null with a count";
}

// Words outside their enums in a node's config (its version, a parameter's
// kind, a tensor parameter's record version) are read as stored and
// refused like any other word the entry does not take.
TEST_F(GraphEntriesSimTest, AddNodeRefusesForeignEnumWordsInTheConfig) {
  start();
  const Ume_GraphHandle_t handle = graph("g");
  ApiTensor in(UME_TENSOR_TYPE_APP_WRITE, F32, {4});
  ApiTensor weights(UME_TENSOR_TYPE_STATIC, F32, {1});
  // Four bytes fill the single F32 element of the static weights.
  weights.data({0, 0, 128, 63});
  ApiTensor out(UME_TENSOR_TYPE_APP_READ, F32, {4});
  for (auto [tensorRef, name] : {std::pair{&in, "in"}, {&weights, "w"}, {&out, "out"}}) {
    ASSERT_EQ(tensor(handle, *tensorRef, name), UME_SUCCESS) << name;
  }
  // The foreign word is written byte for byte into whatever field is passed in, bypassing the
  // field's enum type.
  const auto store = [](auto& field) {
    const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
    std::memcpy(&field, &foreignWord, sizeof field);
  };
  struct Case {
    const char* label;
    std::function<void(Ume_OpConfig_t&)> change;
  };
  const Case cases[] = {
      {"config version", [&](Ume_OpConfig_t& c) { store(c.version); }},
      {"param kind", [&](Ume_OpConfig_t& c) { store(c.v1.params[0].paramType); }},
      {"tensor param record version", [&](Ume_OpConfig_t& c) { store(c.v1.params[0].tensorParam.version); }},
  };
  // Each case builds a fresh builder, because the params pointer in the copied config refers into
  // the builder's storage and `change` writes through it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpBuilder op("a", "T");
    op.input(in.get()).output(out.get()).tensor("w", weights.get());
    Ume_OpConfig_t config = op.get();
    c.change(config);
    // Each foreign word alone, with the rest of the config valid, makes the node be refused as an
    // invalid op config.
    EXPECT_EQ(t.graphAddNode(handle, config), UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  }
}

}  // namespace
}  // namespace ume::dsp
