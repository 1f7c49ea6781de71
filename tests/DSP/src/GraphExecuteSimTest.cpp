// Graph executes on the simulated signal processor: inputs matched by id,
// outputs and their quantization written back, a dynamic batch and the
// return to the prepared shapes, a crash that loses the graph, profile
// events, and results of the CPU-backed skeleton against the CPU backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "DSP/src/support/GraphSimSupport.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "DSP/src/support/ProfileTree.hpp"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"
#include "support/OpHarness.hpp"

namespace ume::dsp {
namespace {

using test::ApiTensor;
using test::faultOnTag;
using test::OpBuilder;
using test::readSimLog;
using test::SharedLog;

// The input lists of the executes the skeleton received, decoded.
std::vector<std::vector<dspskel::ExecuteTensor>> sentInputLists() {
  // The lists keep the order of the log's requests, so the cases read index 0 as the first execute
  // that went out and index 1 as the second. The fixture turns recording on in SetUp. A case that
  // turns it off has nothing here to read.
  std::vector<std::vector<dspskel::ExecuteTensor>> lists;
  // Requests with any other tag are skipped. Each request tagged 9 has its input bytes decoded,
  // through a ByteView over the request's own vector, into one list.
  for (const auto& request : readSimLog().requests)
    if (request.tag == 9)
      lists.push_back(dspskel::decodeExecuteList(dspskel::ByteView(request.input.data(), request.input.size())));
  return lists;
}

// Every event of that type anywhere in the tree.
std::vector<test::EventNode> eventsOfType(const std::vector<test::EventNode>& nodes, uint32_t type) {
  // The search is depth-first, and a matching node comes before any matching node nested under it.
  std::vector<test::EventNode> found;
  for (const test::EventNode& node : nodes) {
    if (node.type == type) found.push_back(node);
    // The recursion into subs is what finds a node-time event nested under the execute event, not
    // only events at the top level.
    for (const test::EventNode& sub : eventsOfType(node.subs, type)) found.push_back(sub);
  }
  return found;
}

// One backend, context and graph built through an interface table: the
// DSP backend's own, or the CPU backend's loaded from its library. Given a
// backend, the road builds its context on it and leaves it to the caller.
struct Road {
  // A kept handle of 0 means no backend was given, so the road creates one and frees it itself.
  // Creation failures are EXPECTs, not ASSERTs, so the case goes on with whatever handles were
  // written.
  explicit Road(const UME_INTERFACE_VER_TYPE& table, Ume_BackendHandle_t kept = 0)
      : t(table), backend(kept), ownsBackend(kept == 0) {
    if (ownsBackend) {
      EXPECT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    }
    EXPECT_EQ(t.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    EXPECT_EQ(t.graphCreate(context, "road", nullptr, &graph), UME_SUCCESS);
  }
  // No graph is freed here; only the context is freed, and then the backend if this road created
  // it. That is the reverse of the order of creation.
  ~Road() {
    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    if (ownsBackend) {
      EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
    }
  }
  // ASSERT_EQ returns only from this function. A failed create is therefore reported with the
  // tensor's name while the caller keeps running, so callers that must stop check HasFatalFailure.
  void add(ApiTensor& tensor, const char* name) {
    tensor.v1().name = name;
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &tensor.get()), UME_SUCCESS) << name;
  }
  // The table is held by reference, so it must outlive the road. The fixture's member table does.
  const UME_INTERFACE_VER_TYPE& t;
  Ume_BackendHandle_t backend = 0;
  // Fixed once in the constructor, so the destructor frees exactly what the constructor created.
  const bool ownsBackend;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
};

class GraphExecuteSimTest : public ::testing::Test {
protected:
  // Each case starts from a reset simulator in scripted execute mode. Cases that compute with real
  // kernels switch to DSPSIM_EXECUTE_CPU as their first step.
  void SetUp() override {
    DspSim_reset();
    // The cases read what reached the simulator from its request log.
    DspSim_setRecording(1);
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
    // Library directory and SoC lookups are answered by test hooks for the whole case, and
    // TearDown detaches them again.
    setLibraryDirectorySource(&test::libraryDirectory);
    setDspSocSource(&test::socOf26);
    SharedLog::instance().clear();
    // Backend logging goes to the shared test log, cleared first so a case sees only its own
    // lines, at the info level.
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
  }
  // TearDown undoes each hook SetUp installed. The roads are locals of the test body, so their
  // destructors have already run and the buffer check sees the state after every backendFree.
  void TearDown() override {
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "no shared buffer outstanding after backendFree";
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    // Reset comes before recording is switched off, so the next case's SetUp starts from an empty
    // simulator either way.
    DspSim_reset();
    DspSim_setRecording(0);
  }

  // Each case gets its own fixture object and so its own freshly made interface table.
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
};

// a, b -> ElementWiseAdd -> out, all u8 [1, 4] with scale-offset.
struct AddGraph {
  // The constructor finalizes with no profile and no third argument. Any later graphFinalize on
  // this graph is therefore a second one, which SecondFinalizeLeavesTheGraphExecuting relies on.
  explicit AddGraph(Road& road) {
    // All three tensors get scale 0.5 and offset 1. The first case expects exactly this pair back
    // on the output record after an execute that sent a different one.
    for (ApiTensor* tensor : {&a, &b, &out}) tensor->scaleOffset(0.5f, 1);
    road.add(a, "a");
    road.add(b, "b");
    road.add(out, "out");
    OpBuilder add("add", "ElementWiseAdd");
    // Inputs are added as a, then b, which fixes the graph's input order that the decoded execute
    // lists are checked against.
    EXPECT_EQ(road.t.graphAddNode(road.graph, add.input(a.get()).input(b.get()).output(out.get()).get()), UME_SUCCESS);
    EXPECT_EQ(road.t.graphFinalize(road.graph, 0, 0), UME_SUCCESS);
  }
  // Default member initializers run before the constructor body, so these tensors exist when the
  // body registers them.
  ApiTensor a{UME_TENSOR_TYPE_APP_WRITE, UQ8, {1, 4}};
  ApiTensor b{UME_TENSOR_TYPE_APP_WRITE, UQ8, {1, 4}};
  ApiTensor out{UME_TENSOR_TYPE_APP_READ, UQ8, {1, 4}};
};

// Execute-time copies of a graph tensor's record over a buffer of its own.
struct Bound {
  // With no shape given, the tensor's own dimensions are copied, for example {1, 4} for AddGraph's
  // tensors. A given shape such as {3, 4} replaces them for a batched execute.
  Bound(ApiTensor& tensor, std::vector<uint8_t> bytes, std::vector<uint32_t> shape = {})
      : data(std::move(bytes)),
        dims(shape.empty() ? std::vector<uint32_t>(tensor.v1().dimensions, tensor.v1().dimensions + tensor.v1().rank)
                           : std::move(shape)) {
    // The record starts as a copy of the graph tensor's record, then its dimensions and clientBuf
    // point into this Bound's own vectors. The Bound must stay where it is while the record, or
    // any array the record was copied into, is in use.
    record = tensor.get();
    record.v1.dimensions = dims.data();
    // The buffer size is the byte count of data: 4 for a u8 [1, 4] tensor, 12 for [3, 4].
    record.v1.clientBuf = {data.data(), static_cast<uint32_t>(data.size())};
  }
  std::vector<uint8_t> data;
  std::vector<uint32_t> dims;
  Ume_Tensor_t record{};
};

TEST_F(GraphExecuteSimTest, InputsByIdOutputsAndQuantizationWrittenBack) {
  Road road(t);
  AddGraph g(road);
  const std::vector<uint8_t> scripted = {9, 8, 7, 6};
  // The scripted bytes are tied to the output tensor's id, and the simulator hands them back on
  // the next execute in scripted mode.
  ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, scripted.data(), 4), 0);
  Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0));
  // A different pair, 3.0 and 30, goes out on the output record, so the checks below can tell it
  // was overwritten with the graph's own 0.5 and 1.
  out.record.v1.quantizeParams.scaleOffsetEncoding = {3.0f, 30};
  const Ume_Tensor_t inputs[] = {b.record, a.record};  // not the graph's order
  // Passing b before a must still succeed: the backend matches inputs by id rather than by
  // position.
  ASSERT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_SUCCESS);
  EXPECT_EQ(out.data, scripted);
  EXPECT_EQ(out.record.v1.quantizeParams.scaleOffsetEncoding.scale, 0.5f) << "the skeleton's pair comes back";
  EXPECT_EQ(out.record.v1.quantizeParams.scaleOffsetEncoding.offset, 1);
  // Exactly one execute reached the simulator, carrying both inputs, with a first even though b
  // was passed first.
  const auto lists = sentInputLists();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 2u);
  EXPECT_EQ(lists[0][0].id, g.a.v1().id) << "the graph's order";

  struct Case {
    const char* label;
    uint32_t inputCount;
    bool unknownId;
    Ume_ErrorHandle_t expected;
  } cases[] = {{"one input short", 1, false, UME_GRAPH_ERROR_INVALID_TENSOR},
               {"an id the graph lacks", 2, true, UME_GRAPH_ERROR_INVALID_TENSOR}};
  // Both wrong calls carry enough buffers and differ only in count or id, and each is refused as
  // an invalid tensor.
  for (const Case& c : cases) {
    // The array is rebuilt each pass, so the changed id of one case does not carry into the next.
    Ume_Tensor_t wrong[] = {a.record, b.record};
    if (c.unknownId) wrong[1].v1.id = 999999;
    EXPECT_EQ(t.graphExecute(road.graph, wrong, c.inputCount, &out.record, 1, 0, 0), c.expected) << c.label;
  }
  // A null input array with a count of 0 is refused as an invalid argument, not as an invalid
  // tensor.
  EXPECT_EQ(t.graphExecute(road.graph, nullptr, 0, &out.record, 1, 0, 0), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  // The same valid call with 1 as its last argument is refused as not supported.
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 1), UME_COMMON_ERROR_NOT_SUPPORTED);
}

TEST_F(GraphExecuteSimTest, DynamicBatchThenThePreparedShapesAgain) {
  Road road(t);
  AddGraph g(road);
  // The skeleton runs the prepared graph once per batch; each run writes
  // the scripted bytes into its share of the output.
  const std::vector<uint8_t> twelve(12, 3);
  // Only the first four bytes of twelve are scripted, one [1, 4] run's worth. Three batch runs
  // writing 4 bytes of value 3 each fill the 12-byte output, which then equals twelve.
  ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, twelve.data(), 4), 0);
  // The leading dimension 3 is the batch: 12 bytes each, against the prepared [1, 4].
  Bound a3(g.a, std::vector<uint8_t>(12, 1), {3, 4}), b3(g.b, std::vector<uint8_t>(12, 2), {3, 4});
  Bound out3(g.out, std::vector<uint8_t>(12, 0), {3, 4});
  const Ume_Tensor_t batch[] = {a3.record, b3.record};
  ASSERT_EQ(t.graphExecute(road.graph, batch, 2, &out3.record, 1, 0, 0), UME_SUCCESS);
  EXPECT_EQ(out3.data, twelve);

  // Right after the batch, the prepared [1, 4] shape runs again with no new script. The output is
  // still expected to be 3s, so the scripted bytes serve this execute as well.
  Bound a(g.a, {1, 1, 1, 1}), b(g.b, {2, 2, 2, 2}), out(g.out, std::vector<uint8_t>(4, 0));
  const Ume_Tensor_t single[] = {a.record, b.record};
  ASSERT_EQ(t.graphExecute(road.graph, single, 2, &out.record, 1, 0, 0), UME_SUCCESS);
  // The batched execute went out as one request, so two executes give two lists. Its slot holds 12
  // bytes (3 × 4 u8), and the second execute is back to 4 bytes.
  const auto lists = sentInputLists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0][0].dims, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(lists[0][0].slotSize, 12u);
  EXPECT_EQ(lists[1][0].dims, (std::vector<uint32_t>{1, 4})) << "the prepared shape is sent again";
  EXPECT_EQ(lists[1][0].slotSize, 4u);
  EXPECT_EQ(out.data, std::vector<uint8_t>(4, 3));
}

TEST_F(GraphExecuteSimTest, CrashLosesTheGraphAndTheContextStillGoesCleanly) {
  Road road(t);
  AddGraph g(road);
  ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, "\1\2\3\4", 4), 0);
  // The output is filled with 0xEE so that any byte a failed execute wrote would show.
  Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0xEE));
  const Ume_Tensor_t inputs[] = {a.record, b.record};
  // Requests tagged 9, the ones decoded as execute lists above, are made to crash the simulated
  // processor.
  faultOnTag(9, DSPSIM_FAULT_CRASH);
  // A crash is reported as a communication error, not as a graph error.
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_COMMON_ERROR_SYSTEM_COMMUNICATION);
  EXPECT_EQ(out.data, std::vector<uint8_t>(4, 0xEE)) << "a failed run writes no output";
  // After the crash the same handle answers as not finalized. The road's destructor still expects
  // contextFree and backendFree to succeed afterwards.
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  // The lost graph is not deinitialised remotely; its buffers go with it.
}

// A backend that stays while graphs come and go (each made, finalized, run
// twice and freed with its context): the simulator keeps nothing per round,
// its records and storage stay as they were after the first. The graphs run
// on the CPU backend, so no output is scripted per round.
TEST_F(GraphExecuteSimTest, GraphRoundsOnAKeptBackendLeaveTheSimulatorsStateAsItWas) {
  // Recording is off for this case, so the request log stays empty across all 101 rounds and its
  // entry count below is expected to be 0.
  DspSim_setRecording(0);
  // In CPU mode the skeleton computes the add itself, so no output is scripted and the result must
  // equal the real sum.
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  // This backend outlives every round's road, which never frees it because it did not create it.
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  // in + in -> out, f32 [1, 4]: out holds twice the input.
  const float values[] = {1.5f, -2.0f, 0.25f, 8.0f};
  // Each float takes 4 bytes, so the byte buffers are 16 long. For example, 1.5 becomes 3.0 and
  // -2.0 becomes -4.0.
  std::vector<uint8_t> inputBytes(sizeof values), twice(sizeof values);
  std::memcpy(inputBytes.data(), values, sizeof values);
  for (size_t i = 0; i < 4; ++i) {
    const float doubled = 2 * values[i];
    std::memcpy(twice.data() + 4 * i, &doubled, 4);
  }
  // Each call builds a context and graph on the kept backend, runs it twice, and frees the context
  // when road goes out of scope. An ASSERT failure returns only from this lambda.
  auto round = [&] {
    Road road(t, backend);
    ApiTensor in{UME_TENSOR_TYPE_APP_WRITE, F32, {1, 4}}, out{UME_TENSOR_TYPE_APP_READ, F32, {1, 4}};
    road.add(in, "in");
    road.add(out, "out");
    OpBuilder add("add", "ElementWiseAdd");
    // The same tensor is both inputs, so the add computes in + in, twice the input.
    ASSERT_EQ(t.graphAddNode(road.graph, add.input(in.get()).input(in.get()).output(out.get()).get()), UME_SUCCESS);
    ASSERT_EQ(t.graphFinalize(road.graph, 0, 0), UME_SUCCESS);
    // One input Bound serves both executes. A fresh zeroed result each time makes the second
    // execute prove it wrote the output again.
    Bound input(in, inputBytes);
    for (int execute = 0; execute < 2; ++execute) {
      Bound result(out, std::vector<uint8_t>(sizeof values, 0));
      ASSERT_EQ(t.graphExecute(road.graph, &input.record, 1, &result.record, 1, 0, 0), UME_SUCCESS);
      EXPECT_EQ(result.data, twice);
    }
  };
  // The first round runs alone, so whatever the simulator keeps after it becomes the baseline the
  // later rounds are measured against.
  round();
  DspSim_Kept_t first{};
  DspSim_getKept(&first);
  // HasFatalFailure stops the loop at the first failed ASSERT inside a round, since the lambda's
  // return does not end the test.
  for (int i = 0; i < 100 && !HasFatalFailure(); ++i) round();
  DspSim_Kept_t after{};
  DspSim_getKept(&after);
  EXPECT_EQ(after.logEntries, 0u);
  EXPECT_EQ(after.calls, 0u);
  // Only the byte count is compared with the baseline; calls and log entries are expected at zero
  // outright.
  EXPECT_EQ(after.bytes, first.bytes) << "after the first round and after 100 more";
  // The kept backend is freed here, before TearDown checks that no shared buffer is left.
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
}

TEST_F(GraphExecuteSimTest, SkeletonRefusalLeavesOutputsAlone) {
  Road road(t);
  AddGraph g(road);
  Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0xEE));
  const Ume_Tensor_t inputs[] = {a.record, b.record};
  // The skeleton answers with status 7 and a message instead of crashing. The backend turns that
  // into not supported and leaves the 0xEE fill untouched.
  faultOnTag(9, DSPSIM_FAULT_SKELETON_STATUS, 7, "out of scratch");
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(out.data, std::vector<uint8_t>(4, 0xEE));
  // A second graph on the same context that never reaches finalize refuses execute. It is freed
  // only through the road's contextFree.
  Ume_GraphHandle_t unfinalized = 0;
  ASSERT_EQ(t.graphCreate(road.context, "never", nullptr, &unfinalized), UME_SUCCESS);
  EXPECT_EQ(t.graphExecute(unfinalized, inputs, 2, &out.record, 1, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
}

// A second finalize is refused (the graph is finalized once) and leaves the
// graph executing as before, with or without a profile timing its nodes.
TEST_F(GraphExecuteSimTest, SecondFinalizeLeavesTheGraphExecuting) {
  // Level 0 creates no profile and passes handle 0, so the same steps run once without a profile
  // and once with one.
  for (uint32_t level : {0u, 2u}) {
    SCOPED_TRACE(level);
    Road road(t);
    AddGraph g(road);
    Ume_ProfileHandle_t profile = 0;
    if (level != 0) {
      ASSERT_EQ(t.profileCreate(road.backend, static_cast<UmeProfile_Level_t>(level), &profile), UME_SUCCESS);
    }
    // AddGraph already finalized this graph, so this call is a second finalize and is refused.
    EXPECT_EQ(t.graphFinalize(road.graph, profile, 0), UME_GRAPH_ERROR_GRAPH_FINALIZED);
    for (int run = 0; run < 2; ++run) {
      // Each run scripts its own output and starts from a 0xEE fill, so reading 1, 2, 3, 4 shows
      // that this very run wrote it.
      ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, "\1\2\3\4", 4), 0);
      Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0xEE));
      const Ume_Tensor_t inputs[] = {a.record, b.record};
      EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, profile, 0), UME_SUCCESS);
      EXPECT_EQ(out.data, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    // Only a profile that was created is freed; level 0 left the handle at 0.
    if (profile != 0) {
      EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
    }
  }
}

TEST_F(GraphExecuteSimTest, ProfileEventsWithNodeTimes) {
  for (uint32_t level : {1u, 2u}) {
    SCOPED_TRACE(level);
    Road road(t);
    AddGraph g(road);
    ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, "\1\2\3\4", 4), 0);
    // One node entry is scripted. Its two words come back as a node-time event named by the op
    // with OpId_0 and valued 42.
    const uint64_t nodes[] = {0, 42};
    DspSim_ExecuteProfile_t scripted{};
    scripted.acceleratorKind = 0;
    scripted.umeAcceleratorTime = 11;
    scripted.acceleratorTime = 22;
    scripted.numNodeEntries = 1;
    scripted.nodeEntries = nodes;
    // This profile is returned by the next execute, along with the scripted output.
    ASSERT_EQ(DspSim_scriptExecuteProfile(&scripted), 0);
    Ume_ProfileHandle_t profile = 0;
    ASSERT_EQ(t.profileCreate(road.backend, static_cast<UmeProfile_Level_t>(level), &profile), UME_SUCCESS);
    Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0));
    const Ume_Tensor_t inputs[] = {a.record, b.record};
    ASSERT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, profile, 0), UME_SUCCESS);
    const std::vector<test::EventNode> events = test::profileEvents(profile);
    ASSERT_FALSE(events.empty());
    // The last top-level event is the execute's own time. Node times are searched for in the whole
    // tree, since they may sit under it.
    const test::EventNode& execute = events.back();
    EXPECT_EQ(execute.type, uint32_t{kEventExecuteTime});
    const std::vector<test::EventNode> nodeTimes = eventsOfType(events, kEventNodeTime);
    // ASSERT stops the iteration before it indexes an absent node time at level 1.
    ASSERT_EQ(nodeTimes.size(), level == 2 ? 1u : 0u) << "node times at the detailed level only";
    if (level == 2) {
      EXPECT_EQ(nodeTimes[0].value, 42u);
      EXPECT_EQ(nodeTimes[0].name, "add:OpId_0 (us)") << "named by the op";
    }
    // Both levels carry exactly one RPC execute-time event.
    EXPECT_EQ(eventsOfType(events, kEventRpcExecuteTime).size(), 1u);
    EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
  }
}

// in -> Conv2d -> (+ skip) -> Relu -> PoolMax2d -> FullyConnected -> out,
// float or unsigned 8-bit fixed point, with static weights.
ume::test::GraphCase convAddReluPoolDense(bool quantized) {
  using namespace ume::test;
  // Values depend only on index and seed. For example, i = 1 and seed 1 give (37 + 11) = 48, so u8
  // 48, or 48 % 23 = 2, so 2 / 8 − 1.25 = −1.0 as a float. Floats stay in −1.25 to 1.5.
  auto tensor = [quantized](std::string name, std::vector<uint32_t> dims, Ume_TensorType_t type, float scale,
                            int32_t offset, uint32_t seed) {
    size_t count = 1;
    for (uint32_t dim : dims) count *= dim;
    TensorSpec spec;
    if (quantized) {
      std::vector<uint8_t> values(count);
      for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint8_t>((i * 37 + seed * 11) % 251);
      spec = tensorU8(std::move(name), std::move(dims), values, scale, offset);
    } else {
      std::vector<float> values(count);
      for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>((i * 37 + seed * 11) % 23) / 8.0f - 1.25f;
      spec = tensorF32(std::move(name), std::move(dims), values);
    }
    // APP_WRITE is the spec's default kind, so only other kinds are set.
    if (type != UME_TENSOR_TYPE_APP_WRITE) spec.as(type);
    // NATIVE tensors are intermediates, so their generated values are dropped and their seed of 0
    // never matters.
    if (type == UME_TENSOR_TYPE_NATIVE) spec.data.clear();
    return spec;
  };
  auto output = [quantized](std::string name, std::vector<uint32_t> dims, float scale, int32_t offset) {
    return quantized ? outputU8(std::move(name), std::move(dims), scale, offset)
                     : outputF32(std::move(name), std::move(dims));
  };
  GraphCase g;
  // Shapes chain: a 3×3 filter at stride 1 without padding takes 6×6 to 4×4×4, the 2×2 pool at
  // stride 2 gives 2×2×4 = 16 values, and the [5, 16] dense weights give out [1, 5]. Scales and
  // offsets matter only when quantized.
  g.tensors = {tensor("in", {1, 6, 6, 2}, UME_TENSOR_TYPE_APP_WRITE, 0.05f, -120, 1),
               tensor("filter", {3, 3, 2, 4}, UME_TENSOR_TYPE_STATIC, 0.02f, -131, 2),
               tensor("conv", {1, 4, 4, 4}, UME_TENSOR_TYPE_NATIVE, 0.3f, -128, 0),
               tensor("skip", {1, 4, 4, 4}, UME_TENSOR_TYPE_APP_WRITE, 0.3f, -128, 3),
               tensor("sum", {1, 4, 4, 4}, UME_TENSOR_TYPE_NATIVE, 0.4f, -128, 0),
               tensor("relu", {1, 4, 4, 4}, UME_TENSOR_TYPE_NATIVE, 0.4f, -128, 0),
               tensor("pool", {1, 2, 2, 4}, UME_TENSOR_TYPE_NATIVE, 0.4f, -128, 0),
               tensor("dense", {5, 16}, UME_TENSOR_TYPE_STATIC, 0.02f, -131, 4),
               output("out", {1, 5}, 0.3f, -128)};
  g.nodes = {{"conv",
              "Conv2d",
              {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0}),
               tensorParamU32("dilation", {2}, {1, 1}), scalarU32("group", 1)},
              {"in", "filter"},
              {"conv"}},
             {"add", "ElementWiseAdd", {}, {"conv", "skip"}, {"sum"}},
             {"relu", "Relu", {}, {"sum"}, {"relu"}},
             {"pool",
              "PoolMax2d",
              {tensorParamU32("filter_size", {2}, {2, 2}), tensorParamU32("stride", {2}, {2, 2}),
               tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
              {"relu"},
              {"pool"}},
             {"dense", "FullyConnected", {}, {"pool", "dense"}, {"out"}}};
  return g;
}

// One uint8 convolution whose weights carry a per-axis record of one value
// (scale 0.01, zero point `zeroPoint`) along `axis`, an axis other than the
// output channels, without a bias.
ume::test::GraphCase oneValuePerAxisConvolution(const char* opType, std::vector<uint32_t> inputDims,
                                                std::vector<uint32_t> weightDims, std::vector<uint32_t> outputDims,
                                                int32_t axis, int32_t zeroPoint) {
  using namespace ume::test;
  // The spatial dimension count is the input rank minus batch and channels: 2 for Conv2d inputs, 3
  // for Conv3d.
  const uint32_t spatial = static_cast<uint32_t>(inputDims.size() - 2);
  auto count = [](const std::vector<uint32_t>& dims) {
    size_t n = 1;
    for (uint32_t d : dims) n *= d;
    return n;
  };
  std::vector<uint8_t> input(count(inputDims)), weights(count(weightDims));
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>((i * 37 + 11) % 251);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<uint8_t>((i * 53 + 3) % 251);
  // One scale and one offset per index along the axis, all equal. For example, axis 3 of weights
  // {1, 1, 1, 3, 2} has extent 3.
  const uint32_t extent = weightDims[static_cast<size_t>(axis)];
  // The offset is the negated zero point, the convention used throughout: zero point 130 gives
  // offset −130.
  TensorSpec filter = tensorU8("filter", weightDims, weights, 0.01f, -zeroPoint).as(UME_TENSOR_TYPE_STATIC);
  filter.quantizedPerAxis(axis, std::vector<float>(extent, 0.01f), std::vector<int32_t>(extent, -zeroPoint));
  GraphCase g;
  g.tensors = {tensorU8("in", inputDims, input, 0.05f, -120), filter, outputU8("out", outputDims, 1.1f, -128)};
  // Unit strides and all-zero padding shaped [spatial, 2] leave an output of input − kernel + 1
  // per spatial dimension. For example, Conv2d takes 4 with a kernel of 2 to 3.
  g.nodes = {{"conv",
              opType,
              {tensorParamU32("stride", {spatial}, std::vector<uint32_t>(spatial, 1)),
               tensorParamU32("pad_amount", {spatial, 2}, std::vector<uint32_t>(2 * spatial, 0))},
              {"in", "filter"},
              {"out"}}};
  return g;
}

// One execute of the graph on the CPU backend and on this one: both run,
// with the same output bytes, as the same kernels compute them. (The
// harness's second execute binds input buffers with slack bytes, which the
// CPU backend takes and this backend refuses: an input's buffer is exactly
// its data.)
void expectSameBytesAsTheCpuBackend(const UME_INTERFACE_VER_TYPE& dsp, const ume::test::GraphCase& graph) {
  // A single execution; the harness's second execute would bind inputs with slack bytes.
  ume::test::RunOptions once;
  once.executions = 1;
  const ume::test::RunResult onCpu = ume::test::runGraphOn(ume::test::cpuApi(), graph, once);
  // EXPECT rather than ASSERT, so a failure on one side still shows the other side's result and
  // the byte comparison.
  EXPECT_TRUE(onCpu.ok()) << onCpu.describe();
  const ume::test::RunResult onDsp = ume::test::runGraphOn(&dsp, graph, once);
  EXPECT_TRUE(onDsp.ok()) << onDsp.describe();
  EXPECT_EQ(onDsp.outputs, onCpu.outputs);
}

TEST_F(GraphExecuteSimTest, CpuBackedSkeletonAgreesWithTheCpuBackend) {
  // CPU mode makes the skeleton compute with real kernels rather than return scripted bytes.
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  const struct {
    const char* label;
    ume::test::GraphCase graph;
  } cases[] = {
      {"float", convAddReluPoolDense(false)},
      {"quantized", convAddReluPoolDense(true)},
      {"Conv3d, weights of one value per axis along the input channels",
       oneValuePerAxisConvolution("Conv3d", {1, 2, 2, 2, 3}, {1, 1, 1, 3, 2}, {1, 2, 2, 2, 2}, 3, 130)},
      {"Conv2d, weights of one value per axis along the filter height",
       oneValuePerAxisConvolution("Conv2d", {1, 4, 4, 2}, {2, 2, 2, 4}, {1, 3, 3, 4}, 0, 7)},
  };
  // SCOPED_TRACE tags every failure in the shared helper with the case's label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectSameBytesAsTheCpuBackend(t, c.graph);
  }
}

// A record whose values are left to the implementation: the CPU backend
// takes it as no record and refuses the node; the DSP backend takes such
// records, and its processor runs the CPU's nodes, so it refuses the graph
// no later than its finalize. Nothing runs with a scale nobody gave.
TEST_F(GraphExecuteSimTest, AGeneratedRecordTheCpuRefusesIsRefusedByFinalize) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  using namespace ume::test;
  // The spec is taken by value, so only the copy gets the generated definition and the original
  // tensor is left as it was.
  const auto generated = [](TensorSpec spec) {
    spec.quant.encodingDefinition = UME_DEFINITION_IMPL_GENERATED;
    return spec;
  };
  const std::vector<uint8_t> x{0, 40, 80, 120, 160, 200, 240, 255};
  const std::vector<uint8_t> w{130, 140, 120, 110, 150, 100, 135, 125, 90, 170, 131, 129, 128, 132, 127, 133};
  const struct {
    const char* label;
    OpCase op;
  } cases[] = {
      {"FullyConnected, input of definition 0",
       {"FullyConnected",
        {},
        {generated(tensorU8("x", {2, 4}, x, 0.05f, -120)),
         tensorU8("w", {4, 4}, w, 0.02f, -130).as(UME_TENSOR_TYPE_STATIC)},
        {outputU8("y", {2, 4}, 0.1f, -128)}}},
      {"Softmax, input of definition 0",
       {"Softmax", {}, {generated(tensorU8("x", {2, 4}, x, 0.05f, -120))}, {outputU8("y", {2, 4}, 1.0f / 256, 0)}}},
  };
  // The first step whose status is not success, in the order the harness recorded them, or "none"
  // when every step succeeded.
  const auto firstFailedStep = [](const RunResult& r) {
    for (const auto& [step, status] : r.statuses) {
      if (status != UME_SUCCESS) return step;
    }
    return std::string("none");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions once;
    once.executions = 1;
    const RunResult onCpu = runGraphOn(cpuApi(), c.op.toGraph(), once);
    // The CPU backend refuses at the node's add, with a validation failure.
    EXPECT_EQ(firstFailedStep(onCpu), "graphAddNode op") << onCpu.describe();
    EXPECT_EQ(onCpu.firstFailure(), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << onCpu.describe();
    const RunResult onDsp = runGraphOn(&t, c.op.toGraph(), once);
    const std::string step = firstFailedStep(onDsp);
    // The DSP backend may refuse at the same step or at finalize, and either way produces no
    // outputs.
    EXPECT_TRUE(step == "graphAddNode op" || step == "graphFinalize") << onDsp.describe();
    EXPECT_TRUE(onDsp.outputs.empty()) << "no execute may run";
  }
}

// Grouped uint8 TransposeConv2d on int8 weights of any zero point and on
// filters whose height and width differ at a stride other than 1: the
// skeleton computes them with the CPU backend's kernels, to the byte.
TEST_F(GraphExecuteSimTest, GroupedTransposeConvAgreesWithTheCpuBackend) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  using namespace ume::test;
  struct Case {
    const char* label;
    std::vector<uint32_t> input, weights, output, stride;
    Ume_DataType_t weightCode;
    int32_t weightZeroPoint;
  };
  // Transposed output is (in − 1) × stride + kernel. For 3×2 at [3, 1] on 3×3 that is 9 by 4. For
  // 2×1 at [1, 3] it is 4 by 7.
  const Case cases[] = {
      {"int8 weights, zero point 0", {1, 3, 3, 2}, {2, 2, 2, 1}, {1, 4, 4, 2}, {1, 1}, SQ8, 0},
      {"int8 weights, zero point 3", {1, 3, 3, 2}, {2, 2, 2, 1}, {1, 4, 4, 2}, {1, 1}, SQ8, 3},
      {"uint8, 3x2 at stride [3,1]", {1, 3, 3, 4}, {3, 2, 4, 2}, {1, 9, 4, 4}, {3, 1}, UQ8, 120},
      {"uint8, 2x1 at stride [1,3]", {1, 3, 3, 4}, {2, 1, 4, 2}, {1, 4, 7, 4}, {1, 3}, UQ8, 120},
  };
  // The uint8 cast wraps first + 37i modulo 256, so the ramp covers many byte values with no fixed
  // period in short tensors.
  auto ramp = [](const std::vector<uint32_t>& dims, uint32_t first) {
    size_t n = 1;
    for (uint32_t d : dims) n *= d;
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + 37 * i);
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpCase op{"TransposeConv2d",
              {tensorParamU32("stride", {2}, c.stride), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0}),
               scalarU32("group", 2)},
              {tensorU8("in", c.input, ramp(c.input, 3), 0.02f, -128)},
              {outputU8("out", c.output, 0.05f, -128)}};
    // The weights are built as u8 bytes and then given weightCode as their type. For the SQ8 cases
    // the same bytes are read as int8 with the given zero point.
    TensorSpec weights = tensorU8("weights", c.weights, ramp(c.weights, 11), 0.01f, -c.weightZeroPoint);
    weights.dataType = c.weightCode;
    op.inputs.push_back(weights.as(UME_TENSOR_TYPE_STATIC));
    expectSameBytesAsTheCpuBackend(t, op.toGraph());
  }
}

// Five-dimensional broadcasts of the arithmetic ops: the skeleton computes
// them with the CPU backend's kernels, to the byte.
TEST_F(GraphExecuteSimTest, FiveDimensionalBroadcastsAgreeWithTheCpuBackend) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  using namespace ume::test;
  struct Case {
    const char* label;
    const char* opType;
    Ume_DataType_t type;
    std::vector<uint32_t> a, b, out;
  };
  // Each size-1 dimension stretches to the other operand's size: {2, 1, 1, 1, 2} with {1, 1, 1, 3,
  // 1} gives {2, 1, 1, 3, 2}.
  const Case cases[] = {
      {"uint8 add", "ElementWiseAdd", UQ8, {2, 1, 1, 1, 2}, {1, 1, 1, 3, 1}, {2, 1, 1, 3, 2}},
      {"uint8 multiply", "ElementWiseMultiply", UQ8, {2, 1, 3, 1, 2}, {1, 2, 1, 3, 1}, {2, 2, 3, 3, 2}},
      {"uint8 squared difference",
       "ElementWiseSquaredDifference",
       UQ8,
       {1, 4, 4, 1, 4},
       {1, 4, 4, 1, 1},
       {1, 4, 4, 1, 4}},
      {"float squared difference",
       "ElementWiseSquaredDifference",
       F32,
       {1, 4, 4, 1, 4},
       {1, 4, 4, 1, 1},
       {1, 4, 4, 1, 4}},
      {"float power", "ElementWisePower", F32, {2, 1, 3, 1, 2}, {1, 2, 1, 3, 1}, {2, 2, 3, 3, 2}},
  };
  auto count = [](const std::vector<uint32_t>& dims) {
    size_t n = 1;
    for (uint32_t d : dims) n *= d;
    return n;
  };
  // u8 operands ramp by 37 with wraparound. Float operands take (first + 5i) % 17 steps of 0.125
  // above 0.25, so they stay between 0.25 and 2.25 and are always positive.
  auto operand = [&](const char* name, Ume_DataType_t type, const std::vector<uint32_t>& dims, uint8_t first) {
    const size_t n = count(dims);
    if (type == UQ8) {
      std::vector<uint8_t> v(n);
      for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + 37 * i);
      return tensorU8(name, dims, v, 0.02f, -128);
    }
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = 0.25f + 0.125f * static_cast<float>((first + 5 * i) % 17);
    return tensorF32(name, dims, v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TensorSpec out = c.type == UQ8 ? outputU8("out", c.out, 0.05f, -128) : outputF32("out", c.out);
    const OpCase op{c.opType, {}, {operand("a", c.type, c.a, 3), operand("b", c.type, c.b, 11)}, {out}};
    expectSameBytesAsTheCpuBackend(t, op.toGraph());
  }
}

// Configs the CPU backend refuses when their node is added (conversions,
// broadcasts beyond a kernel's walk, STATIC indices the node refuses) are
// refused by this backend no later than its graphFinalize: no execute runs.
TEST_F(GraphExecuteSimTest, ConfigsTheKernelsDoNotComputeAreRefusedByFinalize) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  using namespace ume::test;
  // Every byte of the input is 1, whatever the type, with count × elementSize bytes. This is
  // enough for the node to be added; the values are never checked.
  auto input = [](Ume_DataType_t type, const char* name = "x", std::vector<uint32_t> dims = {1, 4}) {
    TensorSpec x;
    x.name = name;
    x.dataType = type;
    x.dims = dims;
    size_t count = 1;
    for (uint32_t d : dims) count *= d;
    x.data.assign(count * elementSize(type), 1);
    return x;
  };
  // Outputs carry no data, only the name, kind, type and shape the node is validated against.
  auto output = [](Ume_DataType_t type, std::vector<uint32_t> dims = {1, 4}) {
    TensorSpec y;
    y.name = "y";
    y.type = UME_TENSOR_TYPE_APP_READ;
    y.dataType = type;
    y.dims = dims;
    return y;
  };
  // An SQ16 output with a per-axis record along dimension 1, one pair per each of its 4 columns.
  TensorSpec perAxis16 = output(SQ16);
  perAxis16.quantizedPerAxis(1, {0.5f, 0.5f, 0.25f, 0.25f}, {0, 0, 0, 0});
  // A five-dimensional broadcast of two inputs of this type into `out`.
  auto broadcast5 = [&input, &output](const char* op, Ume_DataType_t type, Ume_DataType_t out) {
    return OpCase{
        op, {}, {input(type, "a", {2, 1, 1, 1, 2}), input(type, "b", {1, 1, 1, 3, 1})}, {output(out, {2, 1, 1, 3, 2})}};
  };
  const struct {
    const char* label;
    OpCase op;
  } cases[] = {
      {"Convert int32 to bool", {"Convert", {}, {input(I32)}, {output(B8)}}},
      {"Convert float16 to int32", {"Convert", {}, {input(F16)}, {output(I32)}}},
      {"Convert float32 to float16", {"Convert", {}, {input(F32)}, {output(F16)}}},
      {"Quantize into int16 with an axis record", {"Quantize", {}, {input(F32)}, {perAxis16}}},
      {"FloorDiv over five dimensions", broadcast5("ElementWiseFloorDiv", F32, F32)},
      {"Greater over five dimensions", broadcast5("ElementWiseGreater", I32, B8)},
      {"Xor over five dimensions", broadcast5("ElementWiseXor", B8, B8)},
      {"Gather of uint8 by a STATIC index of -1",
       {"Gather",
        {scalarI32("axis", 0)},
        {tensorU8("x", {3, 2}, {1, 2, 3, 4, 5, 6}, 0.5f, 0), tensorI32("i", {1}, {-1}).as(UME_TENSOR_TYPE_STATIC)},
        {outputU8("y", {1, 2}, 0.5f, 0)}}},
      {"ConstantOfShape of a STATIC shape other than the output's",
       {"ConstantOfShape",
        {scalarF32("value", 1.5f)},
        {[] {
          // The shape tensor is built as I32 and then retyped to UINT_32. Its values {2, 3} differ
          // from the output's {2, 4}.
          TensorSpec shape = tensorI32("shape", {2}, {2, 3}).as(UME_TENSOR_TYPE_STATIC);
          shape.dataType = UME_DATATYPE_UINT_32;
          return shape;
        }()},
        {outputF32("y", {2, 4})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions once;
    once.executions = 1;
    const RunResult onCpu = runGraphOn(cpuApi(), c.op.toGraph(), once);
    // Each config is refused by the CPU backend at the node's add, with not supported.
    EXPECT_EQ(onCpu.status("graphAddNode op"), UME_BACKEND_ERROR_NOT_SUPPORTED) << onCpu.describe();
    const RunResult onDsp = runGraphOn(&t, c.op.toGraph(), once);
    // The DSP backend must fail at some step and leave no outputs, whichever step refuses.
    EXPECT_NE(onDsp.firstFailure(), UME_SUCCESS) << onDsp.describe();
    EXPECT_EQ(onDsp.status("graphExecute 1"), UME_SUCCESS) << "refused before any execute\n" << onDsp.describe();
    EXPECT_TRUE(onDsp.outputs.empty()) << onDsp.describe();
  }
}

// Outputs without elements (TopK of k 0, Tile by a multiple of 0,
// NonMaxSuppression keeping no box): the graph finalizes and every execute
// computes them as the CPU backend does, the other outputs written in full.
// (One execute: the harness's second binds inputs with slack bytes, which
// this backend refuses.)
TEST_F(GraphExecuteSimTest, ZeroElementOutputsAgreeWithTheCpuBackend) {
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  using namespace ume::test;
  auto count = [](const TensorSpec& spec) {
    size_t n = 1;
    for (uint32_t d : spec.dims) n *= d;
    return n;
  };
  // Twelve floats fill x of shape [2, 6].
  const std::vector<float> six{0.5f, -1.0f, 3.0f, 2.0f, 0.25f, -4.0f, 1.5f, 2.5f, -0.5f, 7.0f, 6.0f, -2.0f};
  // Four boxes of four coordinates, and two rows of four scores for the one batch.
  const std::vector<float> boxes{0, 0, 1, 1, 0, 0.1f, 1, 1.1f, 0, 2, 1, 3, 0, 5, 1, 6};
  const std::vector<float> scores{0.9f, 0.8f, 0.7f, 0.6f, 0.1f, 0.2f, 0.3f, 0.4f};
  // An extra u32 [1] output, so the last case checks a count output written next to an empty one.
  TensorSpec kept;
  kept.name = "kept";
  kept.type = UME_TENSOR_TYPE_APP_READ;
  kept.dataType = UME_DATATYPE_UINT_32;
  kept.dims = {1};
  const struct {
    const char* label;
    OpCase op;
  } cases[] = {
      {"TopK, k 0",
       {"TopK",
        {scalarU32("k", 0)},
        {tensorF32("x", {2, 6}, six)},
        {outputF32("values", {2, 0}), outputI32("indices", {2, 0})}}},
      {"Tile, a multiple of 0",
       {"Tile", {tensorParamU32("multiples", {2}, {0, 1})}, {tensorF32("x", {2, 6}, six)}, {outputF32("y", {0, 6})}}},
      {"NonMaxSuppression without max_boxes_selected",
       {"NonMaxSuppression",
        {scalarF32("iou_threshold", 0.5f)},
        {tensorF32("boxes", {1, 4, 4}, boxes), tensorF32("scores", {1, 2, 4}, scores)},
        {outputI32("selected", {0, 3})}}},
      {"NonMaxSuppression without max_boxes_selected, with its count",
       {"NonMaxSuppression",
        {scalarF32("iou_threshold", 0.5f)},
        {tensorF32("boxes", {1, 4, 4}, boxes), tensorF32("scores", {1, 2, 4}, scores)},
        {outputI32("selected", {0, 3}), kept}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions once;
    once.executions = 1;
    const RunResult onCpu = runGraphOn(cpuApi(), c.op.toGraph(), once);
    // ASSERT here ends the whole test at the first failing case, since the loop lies in the test
    // body.
    ASSERT_TRUE(onCpu.ok()) << onCpu.describe();
    const RunResult onDsp = runGraphOn(&t, c.op.toGraph(), once);
    ASSERT_TRUE(onDsp.ok()) << onDsp.describe();
    EXPECT_EQ(onDsp.outputs, onCpu.outputs);
    for (size_t k = 0; k < c.op.outputs.size(); ++k) {
      // Each output of the last execution holds elements × element size bytes. That is 0 for the
      // zero-element outputs and 4 for the one u32 count.
      EXPECT_EQ(onDsp.outputs.back()[k].size(), count(c.op.outputs[k]) * elementSize(c.op.outputs[k].dataType));
    }
  }
}

}  // namespace
}  // namespace ume::dsp
