// Graph executes on the simulated signal processor: inputs matched by id,
// outputs and their quantization written back, a dynamic batch and the
// return to the prepared shapes, a crash that loses the graph, profile
// events, and results of the CPU-backed skeleton against the CPU backend.
#include <dlfcn.h>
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

namespace ume::dsp {
namespace {

using test::ApiTensor;
using test::faultOnTag;
using test::OpBuilder;
using test::readSimLog;
using test::SharedLog;

constexpr Ume_DataType_t kU8 = UME_DATATYPE_UFIXED_POINT_8;
constexpr Ume_DataType_t kF32 = UME_DATATYPE_FLOAT_32;

std::vector<uint8_t> floatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The input lists of the executes the skeleton received, decoded.
std::vector<std::vector<dspskel::ExecuteTensor>> sentInputLists() {
  std::vector<std::vector<dspskel::ExecuteTensor>> lists;
  for (const auto& request : readSimLog().requests)
    if (request.tag == 9)
      lists.push_back(dspskel::decodeExecuteList(dspskel::ByteView(request.input.data(), request.input.size())));
  return lists;
}

// Every event of that type anywhere in the tree.
std::vector<test::EventNode> eventsOfType(const std::vector<test::EventNode>& nodes, uint32_t type) {
  std::vector<test::EventNode> found;
  for (const test::EventNode& node : nodes) {
    if (node.type == type) found.push_back(node);
    for (const test::EventNode& sub : eventsOfType(node.subs, type)) found.push_back(sub);
  }
  return found;
}

// One backend, context and graph built through an interface table: the
// DSP backend's own, or the CPU backend's loaded from its library.
struct Road {
  Road(const UME_INTERFACE_VER_TYPE& table) : t(table) {
    EXPECT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    EXPECT_EQ(t.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    EXPECT_EQ(t.graphCreate(context, "road", nullptr, &graph), UME_SUCCESS);
  }
  ~Road() {
    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  }
  void add(ApiTensor& tensor, const char* name) {
    tensor.v1().name = name;
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &tensor.get()), UME_SUCCESS) << name;
  }
  const UME_INTERFACE_VER_TYPE& t;
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
};

// The CPU backend's table from libUmeCpu.so beside the skeleton.
const UME_INTERFACE_VER_TYPE* cpuTable() {
  static const UME_INTERFACE_VER_TYPE* table = [] {
    void* library = dlopen(UME_DSP_LIBRARY_DIR "/libUmeCpu.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return static_cast<const UME_INTERFACE_VER_TYPE*>(nullptr);
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    if (getProviders == nullptr || getProviders(&providers, &count) != UME_SUCCESS || count == 0)
      return static_cast<const UME_INTERFACE_VER_TYPE*>(nullptr);
    return &providers[0]->UME_INTERFACE_VER_NAME;
  }();
  return table;
}

class GraphExecuteSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    DspSim_reset();
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
    setLibraryDirectorySource(&test::libraryDirectory);
    setDspSocSource(&test::socOf26);
    SharedLog::instance().clear();
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
  }
  void TearDown() override {
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "no shared buffer outstanding after backendFree";
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
  }

  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
};

// a, b -> ElementWiseAdd -> out, all u8 [1, 4] with scale-offset.
struct AddGraph {
  explicit AddGraph(Road& road) {
    for (ApiTensor* tensor : {&a, &b, &out}) tensor->scaleOffset(0.5f, 1);
    road.add(a, "a");
    road.add(b, "b");
    road.add(out, "out");
    OpBuilder add("add", "ElementWiseAdd");
    EXPECT_EQ(road.t.graphAddNode(road.graph, add.input(a.get()).input(b.get()).output(out.get()).get()), UME_SUCCESS);
    EXPECT_EQ(road.t.graphFinalize(road.graph, 0, 0), UME_SUCCESS);
  }
  ApiTensor a{UME_TENSOR_TYPE_APP_WRITE, kU8, {1, 4}};
  ApiTensor b{UME_TENSOR_TYPE_APP_WRITE, kU8, {1, 4}};
  ApiTensor out{UME_TENSOR_TYPE_APP_READ, kU8, {1, 4}};
};

// Execute-time copies of a graph tensor's record over a buffer of its own.
struct Bound {
  Bound(ApiTensor& tensor, std::vector<uint8_t> bytes, std::vector<uint32_t> shape = {})
      : data(std::move(bytes)),
        dims(shape.empty() ? std::vector<uint32_t>(tensor.v1().dimensions, tensor.v1().dimensions + tensor.v1().rank)
                           : std::move(shape)) {
    record = tensor.get();
    record.v1.dimensions = dims.data();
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
  ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, scripted.data(), 4), 0);
  Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0));
  out.record.v1.quantizeParams.scaleOffsetEncoding = {3.0f, 30};
  const Ume_Tensor_t inputs[] = {b.record, a.record};  // not the graph's order
  ASSERT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_SUCCESS);
  EXPECT_EQ(out.data, scripted);
  EXPECT_EQ(out.record.v1.quantizeParams.scaleOffsetEncoding.scale, 0.5f) << "the skeleton's pair comes back";
  EXPECT_EQ(out.record.v1.quantizeParams.scaleOffsetEncoding.offset, 1);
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
  for (const Case& c : cases) {
    Ume_Tensor_t wrong[] = {a.record, b.record};
    if (c.unknownId) wrong[1].v1.id = 999999;
    EXPECT_EQ(t.graphExecute(road.graph, wrong, c.inputCount, &out.record, 1, 0, 0), c.expected) << c.label;
  }
  EXPECT_EQ(t.graphExecute(road.graph, nullptr, 0, &out.record, 1, 0, 0), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 1), UME_COMMON_ERROR_NOT_SUPPORTED);
}

TEST_F(GraphExecuteSimTest, DynamicBatchThenThePreparedShapesAgain) {
  Road road(t);
  AddGraph g(road);
  // The skeleton runs the prepared graph once per batch; each run writes
  // the scripted bytes into its share of the output.
  const std::vector<uint8_t> twelve(12, 3);
  ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, twelve.data(), 4), 0);
  Bound a3(g.a, std::vector<uint8_t>(12, 1), {3, 4}), b3(g.b, std::vector<uint8_t>(12, 2), {3, 4});
  Bound out3(g.out, std::vector<uint8_t>(12, 0), {3, 4});
  const Ume_Tensor_t batch[] = {a3.record, b3.record};
  ASSERT_EQ(t.graphExecute(road.graph, batch, 2, &out3.record, 1, 0, 0), UME_SUCCESS);
  EXPECT_EQ(out3.data, twelve);

  Bound a(g.a, {1, 1, 1, 1}), b(g.b, {2, 2, 2, 2}), out(g.out, std::vector<uint8_t>(4, 0));
  const Ume_Tensor_t single[] = {a.record, b.record};
  ASSERT_EQ(t.graphExecute(road.graph, single, 2, &out.record, 1, 0, 0), UME_SUCCESS);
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
  Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0xEE));
  const Ume_Tensor_t inputs[] = {a.record, b.record};
  faultOnTag(9, DSPSIM_FAULT_CRASH);
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_COMMON_ERROR_SYSTEM_COMMUNICATION);
  EXPECT_EQ(out.data, std::vector<uint8_t>(4, 0xEE)) << "a failed run writes no output";
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  // The lost graph is not deinitialised remotely; its buffers go with it.
}

TEST_F(GraphExecuteSimTest, SkeletonRefusalLeavesOutputsAlone) {
  Road road(t);
  AddGraph g(road);
  Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0xEE));
  const Ume_Tensor_t inputs[] = {a.record, b.record};
  faultOnTag(9, DSPSIM_FAULT_SKELETON_STATUS, 7, "out of scratch");
  EXPECT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, 0, 0), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(out.data, std::vector<uint8_t>(4, 0xEE));
  Ume_GraphHandle_t unfinalized = 0;
  ASSERT_EQ(t.graphCreate(road.context, "never", nullptr, &unfinalized), UME_SUCCESS);
  EXPECT_EQ(t.graphExecute(unfinalized, inputs, 2, &out.record, 1, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
}

TEST_F(GraphExecuteSimTest, ProfileEventsWithNodeTimes) {
  for (uint32_t level : {1u, 2u}) {
    SCOPED_TRACE(level);
    Road road(t);
    AddGraph g(road);
    ASSERT_EQ(DspSim_scriptOutput(g.out.v1().id, "\1\2\3\4", 4), 0);
    const uint64_t nodes[] = {0, 42};
    DspSim_ExecuteProfile_t scripted{};
    scripted.acceleratorKind = 0;
    scripted.umeAcceleratorTime = 11;
    scripted.acceleratorTime = 22;
    scripted.numNodeEntries = 1;
    scripted.nodeEntries = nodes;
    ASSERT_EQ(DspSim_scriptExecuteProfile(&scripted), 0);
    Ume_ProfileHandle_t profile = 0;
    ASSERT_EQ(t.profileCreate(road.backend, static_cast<UmeProfile_Level_t>(level), &profile), UME_SUCCESS);
    Bound a(g.a, {1, 2, 3, 4}), b(g.b, {5, 6, 7, 8}), out(g.out, std::vector<uint8_t>(4, 0));
    const Ume_Tensor_t inputs[] = {a.record, b.record};
    ASSERT_EQ(t.graphExecute(road.graph, inputs, 2, &out.record, 1, profile, 0), UME_SUCCESS);
    const std::vector<test::EventNode> events = test::profileEvents(profile);
    ASSERT_FALSE(events.empty());
    const test::EventNode& execute = events.back();
    EXPECT_EQ(execute.type, uint32_t{kEventExecuteTime});
    const std::vector<test::EventNode> nodeTimes = eventsOfType(events, kEventNodeTime);
    ASSERT_EQ(nodeTimes.size(), level == 2 ? 1u : 0u) << "node times at the detailed level only";
    if (level == 2) {
      EXPECT_EQ(nodeTimes[0].value, 42u);
      EXPECT_EQ(nodeTimes[0].name, "add:OpId_0 (us)") << "named by the op";
    }
    EXPECT_EQ(eventsOfType(events, kEventRpcExecuteTime).size(), 1u);
    EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
  }
}

TEST_F(GraphExecuteSimTest, CpuBackedSkeletonAgreesWithTheCpuBackend) {
  const UME_INTERFACE_VER_TYPE* cpu = cpuTable();
  ASSERT_NE(cpu, nullptr);
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  const std::vector<float> x = {-2.0f, -0.5f, 0.0f, 0.25f, 1.0f, 3.0f};
  const std::vector<float> y = {1.0f, 0.25f, -1.0f, 0.5f, -4.0f, 2.0f};
  // x, y -> ElementWiseAdd -> sum -> Relu -> out, f32 [2, 3].
  auto run = [&](const UME_INTERFACE_VER_TYPE& table) {
    Road road(table);
    ApiTensor a(UME_TENSOR_TYPE_APP_WRITE, kF32, {2, 3}), b(UME_TENSOR_TYPE_APP_WRITE, kF32, {2, 3});
    ApiTensor sum(UME_TENSOR_TYPE_NATIVE, kF32, {2, 3}), out(UME_TENSOR_TYPE_APP_READ, kF32, {2, 3});
    road.add(a, "a");
    road.add(b, "b");
    road.add(sum, "sum");
    road.add(out, "out");
    OpBuilder add("add", "ElementWiseAdd"), relu("relu", "Relu");
    EXPECT_EQ(table.graphAddNode(road.graph, add.input(a.get()).input(b.get()).output(sum.get()).get()), UME_SUCCESS);
    EXPECT_EQ(table.graphAddNode(road.graph, relu.input(sum.get()).output(out.get()).get()), UME_SUCCESS);
    EXPECT_EQ(table.graphFinalize(road.graph, 0, 0), UME_SUCCESS);
    Bound in0(a, floatBytes(x)), in1(b, floatBytes(y)), result(out, std::vector<uint8_t>(24, 0));
    const Ume_Tensor_t inputs[] = {in0.record, in1.record};
    EXPECT_EQ(table.graphExecute(road.graph, inputs, 2, &result.record, 1, 0, 0), UME_SUCCESS);
    return result.data;
  };
  const std::vector<uint8_t> onDsp = run(t);
  const std::vector<uint8_t> onCpu = run(*cpu);
  EXPECT_EQ(onDsp, onCpu);
  std::vector<float> values(6);
  std::memcpy(values.data(), onDsp.data(), 24);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_FLOAT_EQ(values[i], std::max(0.0f, x[i] + y[i])) << i;
}

}  // namespace
}  // namespace ume::dsp
