// CpuGraph: configuration, adding nodes, finalize and execute; CpuContext
// and CpuBackend around it.
#include <gtest/gtest.h>
#include <pthreadpool.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "CPU/src/CpuProfiling.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"
#include "ClusterMgr/ThreadAffinity.hpp"
#include "ClusterMgr/src/Cluster.hpp"

namespace ume::cpu::test {
namespace {

// The value the harness's tensor helpers return when they refuse a tensor; the context tests
// compare against it, and lastStatus then holds the error.
constexpr uint32_t kFailed = std::numeric_limits<uint32_t>::max();

// Binds each (id, vector) pair as an input record sized element count times four bytes, binds one
// output of outCount floats, executes, and returns the output buffer whatever the status. The
// status is written back only when a pointer is given. For example, a four-float input becomes a
// 16-byte record.
std::vector<float> run(GraphHarness& h, const std::vector<std::pair<uint32_t, std::vector<float>*>>& inputs,
                       uint32_t outputId, size_t outCount, Ume_ErrorHandle_t* status = nullptr) {
  // Filled with -1 so a slot no run wrote stays visible. Tests that expect zeros here see that the
  // graph itself cleared the buffer.
  std::vector<float> out(outCount, -1.0f);
  std::vector<Ume_Tensor_t> in;
  for (const auto& [id, data] : inputs) {
    // The byte size comes from the vector's length: {1, 2, 3, 4} gives 4 * sizeof(float) = 16.
    in.push_back(idRecord(id, data->data(), static_cast<uint32_t>(data->size() * sizeof(float))));
  }
  // A single output record: every caller binds exactly one output tensor through this helper.
  std::vector<Ume_Tensor_t> outs = {idRecord(outputId, out.data(), static_cast<uint32_t>(out.size() * sizeof(float)))};
  const Ume_ErrorHandle_t s = h.execute(in, outs);
  // The status is optional because several tests check only the returned values.
  if (status != nullptr) *status = s;
  return out;
}

// One node of a linear graph: its name and op type.
struct ChainNode {
  const char* name;
  // One of the registered test op types, such as kCopyType or kAddOneType; chainResult counts only
  // kAddOneType.
  const char* type;
};

// A linear graph of float tensors of `elements` each: "in" -> nodes[0] ->
// "n1" -> nodes[1] -> ... -> "out". `ids` gets in, the NATIVE tensors in
// order, then out.
::testing::AssertionResult addChain(GraphHarness& h, uint32_t elements, const std::vector<ChainNode>& nodes,
                                    std::vector<uint32_t>& ids) {
  // For N nodes, ids gets N + 1 entries: in, the N - 1 NATIVE tensors n1..n(N-1), then out. Node k
  // reads ids[k] and writes ids[k + 1]. With three nodes that is in, n1, n2, out.
  ids = {h.appInput("in", elements)};
  for (size_t k = 1; k < nodes.size(); ++k) ids.push_back(h.nativeFloat("n" + std::to_string(k), elements));
  ids.push_back(h.appOutput("out", elements));
  for (size_t k = 0; k < nodes.size(); ++k) {
    const Ume_ErrorHandle_t status = h.addNode(nodes[k].name, nodes[k].type, {ids[k]}, {ids[k + 1]});
    // Stops at the first refused node and reports its name and status; nodes added before it stay
    // in the graph.
    if (status != UME_SUCCESS) return ::testing::AssertionFailure() << "node " << nodes[k].name << ": " << status;
  }
  return ::testing::AssertionSuccess();
}

// ---- configuration -------------------------------------------------------

TEST(GraphConfigTest, OnlyTheFirstEntryCounts) {
  // Mode 1 with no user data and no callback. Only the mode is read back, through customMode.
  UmeCpuGraph_CustomConfig_t custom{1, nullptr, nullptr};
  UmeGraph_Config_t customEntry{};
  customEntry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  customEntry.customConfig = &custom;
  UmeGraph_Config_t profiling{};
  profiling.option = UME_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE;
  UmeGraph_Config_t priority{};
  priority.option = UME_GRAPH_CONFIG_OPTION_PRIORITY;
  struct Case {
    std::vector<const UmeGraph_Config_t*> list;
    Ume_ErrorHandle_t status;
    uint32_t mode;
  };
  // An empty list succeeds and leaves the mode unset. A custom entry behind a profiling entry is
  // refused as NOT_SUPPORTED and sets no mode. A custom entry first sets mode 1 even with a
  // profiling entry after it. A priority entry alone succeeds and sets no mode.
  const Case cases[] = {
      {{nullptr}, UME_SUCCESS, kGraphModeUnset},
      {{&profiling, &customEntry, nullptr}, UME_COMMON_ERROR_NOT_SUPPORTED, kGraphModeUnset},
      {{&customEntry, &profiling, nullptr}, UME_SUCCESS, 1},
      {{&priority, nullptr}, UME_SUCCESS, kGraphModeUnset},
  };
  for (const Case& c : cases) {
    CpuGraph graph;
    // data() of the const vector yields a pointer to const pointers; the cast drops the outer
    // const to match setConfig's parameter type.
    EXPECT_EQ(graph.setConfig(const_cast<const UmeGraph_Config_t**>(c.list.data())), c.status);
    EXPECT_EQ(graph.customMode(), c.mode);
  }
  // A null list is accepted, as the list holding only its terminator is.
  CpuGraph graph;
  EXPECT_EQ(graph.setConfig(nullptr), UME_SUCCESS);
}

// Registering a second tensor under an id the graph already has is refused. A context tensor added
// under that id is then what graph->getTensor returns, in place of the graph's own.
TEST(GraphTensorTest, ContextTensorHidesGraphTensorAndDuplicatesAreRefused) {
  GraphHarness h;
  const uint32_t id = h.appInput("t", 2);
  auto extra = std::make_shared<CpuTensor>();
  EXPECT_EQ(h.graph->addTensor(id, extra), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  auto shadow = std::make_shared<CpuTensor>();
  ASSERT_EQ(h.context->addTensor(id, shadow), UME_SUCCESS);
  EXPECT_EQ(h.graph->getTensor(id), shadow);
}

// ---- adding nodes ----------------------------------------------------------

struct Wiring {
  // The state addNode changes: how many nodes, the consumer count of each NATIVE tensor, and the
  // sizes of the input and output tensor lists. A refused node must leave every part as it was.
  size_t nodes;
  std::unordered_map<uint32_t, uint32_t> consumers;
  size_t inputs, outputs;
  bool operator==(const Wiring& o) const {
    return nodes == o.nodes && consumers == o.consumers && inputs == o.inputs && outputs == o.outputs;
  }
};

// Takes a snapshot by value, so a later comparison with == shows whether anything moved.
Wiring wiringOf(const GraphHarness& h) {
  return {h.graph->nodeCount(), h.graph->nativeConsumers(), h.graph->inputTensors().size(),
          h.graph->outputTensors().size()};
}

// Builds in -> first (copy) -> n1 -> second (copy) -> out, plus n2, which nothing produces, and a
// static tensor. Each refusal case can then name an existing tensor of each kind.
class AddNodeRefusalTest : public ::testing::Test {
protected:
  void SetUp() override {
    in = h.appInput("in", 4);
    out = h.appOutput("out", 4);
    n1 = h.nativeFloat("n1", 4);
    n2 = h.nativeFloat("n2", 4);
    // Zero-filled weights, because only the static type of the tensor matters to the refusals.
    float w[4] = {};
    weights = h.addTensor({"w", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {4}, w, sizeof w});
    ASSERT_EQ(h.addNode("first", kCopyType, {in}, {n1}), UME_SUCCESS);
    ASSERT_EQ(h.addNode("second", kCopyType, {n1}, {out}), UME_SUCCESS);
  }
  GraphHarness h;
  uint32_t in = 0, out = 0, n1 = 0, n2 = 0, weights = 0;
};

TEST_F(AddNodeRefusalTest, RefusedNodesLeaveTheGraphAsItWas) {
  struct Case {
    const char* label;
    std::vector<uint32_t> inputs, outputs;
    Ume_ErrorHandle_t status;
    const char* message;
  };
  const uint32_t unknown = 999999;
  // The unknown id is reported by number. n2 read with no producer leaves the node unconnected. n1
  // and out already have producers, so writing them again is refused. Writing in (app-write) or
  // the static weights is refused without an error line, which is why their message is null.
  // Writing n1 while reading it hits the "in use" check.
  const std::vector<Case> cases = {
      {"unknown input", {unknown}, {n2}, UME_GRAPH_ERROR_INVALID_OP_CONFIG, "Tensor not registered with ID: 999999"},
      {"unproduced native input", {in, n2}, {}, UME_GRAPH_ERROR_UNCONNECTED_NODE, "doesn't have any producers"},
      {"native produced twice", {in, n1}, {n1}, UME_GRAPH_ERROR_INVALID_OP_CONFIG, "is already in use"},
      {"app output produced twice",
       {n1},
       {n2, out},
       UME_GRAPH_ERROR_INVALID_TENSOR,
       "Duplicate output tensor configured for multiple nodes"},
      {"app-write output", {n1}, {n2, in}, UME_GRAPH_ERROR_INVALID_OP_CONFIG, nullptr},
      {"static output", {n1}, {n2, weights}, UME_GRAPH_ERROR_INVALID_OP_CONFIG, nullptr},
      {"same native in and out", {n1}, {n1}, UME_GRAPH_ERROR_INVALID_OP_CONFIG, "is already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Wiring before = wiringOf(h);
    // Checked apart from Wiring: a refused node that read n1 must not stay listed among the first
    // node's consumers.
    const size_t firstConsumers = h.graph->m_nodes[0]->getConsumers().size();
    // Cleared per case so errors()[0] is this case's first error line.
    h.log.clear();
    EXPECT_EQ(h.addNode("bad", kCopyType, c.inputs, c.outputs), c.status);
    EXPECT_TRUE(wiringOf(h) == before);
    EXPECT_EQ(h.graph->m_nodes[0]->getConsumers().size(), firstConsumers);
    if (c.message != nullptr) {
      ASSERT_FALSE(h.log.errors().empty());
      // A substring match: the logged line may carry more text, such as the node name, around the
      // expected phrase.
      EXPECT_NE(h.log.errors()[0].find(c.message), std::string::npos) << h.log.errors()[0];
    } else {
      EXPECT_TRUE(h.log.errors().empty());
    }
  }
  // The graph still runs exactly its two accepted nodes.
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  std::vector<float> input = {1, 2, 3, 4};
  Ume_ErrorHandle_t status = 0;
  // Both accepted nodes are copies, so the output equals the input.
  EXPECT_EQ(run(h, {{in, &input}}, out, 4, &status), input);
  EXPECT_EQ(status, UME_SUCCESS);
}

// A node refused deep in a large graph is undone from what it changed
// alone: every producer's consumer list and every count is as before, and
// the graph runs exactly its accepted nodes.
TEST(AddNodeRefusalLargeGraphTest, RefusedNodesLeaveALargeGraphAsItWas) {
  // A chain of 1500 AddOne nodes: in -> add0 -> n0 -> ... -> add1499 -> out, which uses 1499
  // NATIVE tensors.
  constexpr size_t kChain = 1500;
  GraphHarness h;
  const uint32_t in = h.appInput("in", 4);
  const uint32_t out = h.appOutput("out", 4);
  const uint32_t unproduced = h.nativeFloat("unproduced", 4);
  std::vector<uint32_t> natives;
  // The condition i + 1 < kChain makes one NATIVE tensor fewer than there are nodes, since the
  // last node writes out.
  for (size_t i = 0; i + 1 < kChain; ++i) natives.push_back(h.nativeFloat("n" + std::to_string(i), 4));
  for (size_t i = 0; i < kChain; ++i) {
    // The first node reads the app input and the last writes the app output; every other node
    // links natives[i - 1] to natives[i].
    const uint32_t from = i == 0 ? in : natives[i - 1];
    const uint32_t to = i + 1 == kChain ? out : natives[i];
    ASSERT_EQ(h.addNode("add" + std::to_string(i), kAddOneType, {from}, {to}), UME_SUCCESS);
  }
  // Consumer list sizes in node order. Comparing these vectors whole catches a stray entry left on
  // any of the 1500 producers.
  auto consumerCounts = [&h] {
    std::vector<size_t> counts;
    for (const auto& node : h.graph->m_nodes) counts.push_back(node->getConsumers().size());
    return counts;
  };
  const Wiring before = wiringOf(h);
  const std::vector<size_t> consumersBefore = consumerCounts();

  struct Case {
    const char* label;
    std::vector<uint32_t> inputs, outputs;
    Ume_ErrorHandle_t status;
  };
  // The first case reads natives[3] twice and natives[4] before the unproduced tensor, so
  // consumers are recorded before the refusal and must be taken back. The second writes
  // natives[700], which add700 already produces. The third writes the new tensor unproduced, which
  // is allowed, then out, which add1499 already writes.
  const std::vector<Case> cases = {
      {"reads two early tensors, then one without producer",
       {natives[3], natives[4], natives[3], unproduced},
       {},
       UME_GRAPH_ERROR_UNCONNECTED_NODE},
      {"reads a late tensor, writes one in use",
       {natives[kChain - 3]},
       {natives[700]},
       UME_GRAPH_ERROR_INVALID_OP_CONFIG},
      {"writes a new tensor and the app output again",
       {natives[900], in},
       {unproduced, out},
       UME_GRAPH_ERROR_INVALID_TENSOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(h.addNode("refused", kAddOneType, c.inputs, c.outputs), c.status);
    EXPECT_TRUE(wiringOf(h) == before);
    EXPECT_EQ(consumerCounts(), consumersBefore);
  }
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  std::vector<float> input = {-3.5f, 0.0f, 1.25f, 1e6f};
  std::vector<float> expected = input;
  // Adds 1.0f once per node instead of 1500.0f at once, so each rounding step matches the nodes'
  // one-by-one adds, for 1e6f as for the others.
  for (float& value : expected) {
    for (size_t i = 0; i < kChain; ++i) value += 1.0f;
  }
  Ume_ErrorHandle_t status = 0;
  EXPECT_EQ(run(h, {{in, &input}}, out, 4, &status), expected);
  EXPECT_EQ(status, UME_SUCCESS);
}

// An unknown type is refused by the factory as NOT_SUPPORTED. A type whose configure refuses gives
// INVALID_ARGUMENT. Each case below then spoils one field of a config that is otherwise valid.
TEST_F(AddNodeRefusalTest, FactoryAndArgumentRefusals) {
  const Wiring before = wiringOf(h);
  EXPECT_EQ(h.addNode("x", "NoSuchType", {n1}, {n2}), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(h.addNode("x", kRefuseConfigureType, {n1}, {n2}), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  OpConfigBuilder builder;
  builder.name = "named";
  builder.type = kCopyType;
  builder.inputs = {idRecord(n1)};
  builder.outputs = {idRecord(n2)};
  struct Case {
    const char* label;
    void (*spoil)(Ume_OpConfig_t&);
  };
  // Each lambda is capture-less, so it converts to the plain function pointer the Case holds.
  const Case cases[] = {
      {"null name", [](Ume_OpConfig_t& c) { c.v1.name = nullptr; }},
      {"null package", [](Ume_OpConfig_t& c) { c.v1.packageName = nullptr; }},
      {"null type", [](Ume_OpConfig_t& c) { c.v1.typeName = nullptr; }},
      {"null inputs", [](Ume_OpConfig_t& c) { c.v1.inputTensors = nullptr; }},
      {"null outputs", [](Ume_OpConfig_t& c) { c.v1.outputTensors = nullptr; }},
      {"null params", [](Ume_OpConfig_t& c) { c.v1.numOfParams = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rebuilt for every case, so only one field is spoiled at a time.
    Ume_OpConfig_t config = builder.build();
    c.spoil(config);
    // Called on the graph directly because the harness's addNode takes names and ids, not a raw
    // config.
    EXPECT_EQ(h.graph->addNode(config, h.graphHandle), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(wiringOf(h) == before);
}

// Param 1 is a tensor param describing NATIVE n1, so it is refused. The log line cites index 1,
// which shows the scalar at index 0 passed.
TEST_F(AddNodeRefusalTest, TensorParamMustBeStatic) {
  OpConfigBuilder builder;
  builder.name = "p";
  builder.type = kCopyType;
  builder.inputs = {h.recordOf(n1)};
  builder.outputs = {h.recordOf(n2)};
  Ume_Param_t scalar{};
  scalar.paramType = UME_PARAMTYPE_SCALAR;
  scalar.name = "alpha";
  scalar.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  Ume_Param_t tensor{};
  tensor.paramType = UME_PARAMTYPE_TENSOR;
  tensor.name = "weights";
  tensor.tensorParam = h.recordOf(n1);
  builder.params = {scalar, tensor};
  const Wiring before = wiringOf(h);
  // The scalar param comes first, so the refusal must come from checking the second.
  EXPECT_EQ(h.graph->addNode(builder.build(), h.graphHandle), UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  EXPECT_TRUE(h.log.contains("Param cannot be of any type other than STATIC. Param index: 1, configured for Node: p"));
  EXPECT_TRUE(wiringOf(h) == before);
}

// Node c reads n1 twice, and each read counts: n1 has two consumers, and the first node's consumer
// list holds two entries, the first of which is c. Node ids follow the order of adds: 0 for p, 1
// for c.
TEST(AddNodeTest, WiringCountsConsumersAndListsThem) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 2);
  const uint32_t n1 = h.nativeFloat("n1", 2);
  const uint32_t out = h.appOutput("out", 2);
  ASSERT_EQ(h.addNode("p", kCopyType, {in}, {n1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("c", kCopyType, {n1, n1}, {out}), UME_SUCCESS);
  EXPECT_EQ(h.graph->nativeConsumers().at(n1), 2u);
  ASSERT_EQ(h.graph->m_nodes[0]->getConsumers().size(), 2u);
  EXPECT_EQ(h.graph->m_nodes[0]->getConsumers()[0], h.graph->m_nodes[1]);
  EXPECT_TRUE(h.graph->m_nodes[1]->getConsumers().empty());
  EXPECT_EQ(h.graph->m_nodes[0]->getId(), 0u);
  EXPECT_EQ(h.graph->m_nodes[1]->getId(), 1u);
  ASSERT_EQ(h.graph->inputTensors().size(), 1u);
  ASSERT_EQ(h.graph->outputTensors().size(), 1u);
}

// ---- op-config population ---------------------------------------------------

TEST(OpConfigPopulationTest, NodeCopyDescribesRegisteredTensorsAndOwnsNames) {
  GraphHarness h;
  // The static tensor's data, read back through the node's copy below: index 2 holds 3.
  float w[3] = {1, 2, 3};
  const uint32_t weights = h.addTensor({"w", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {3}, w, sizeof w});
  const uint32_t in = h.appInput("in", 4);
  const uint32_t out = h.appOutput("out", 4);
  {
    auto builder = std::make_unique<OpConfigBuilder>();
    builder->name = "node";
    builder->type = kCopyType;
    // The third name belongs to an UNDEFINED param, which should come out with its tensor type and
    // memory type UNDEFINED.
    std::string scalarName = "alpha", tensorName = "weights", otherName = "other";
    Ume_Param_t scalar{};
    scalar.paramType = UME_PARAMTYPE_SCALAR;
    scalar.name = scalarName.c_str();
    scalar.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
    scalar.scalarParam.floatValue = 0.5f;
    Ume_Param_t tensor{};
    tensor.paramType = UME_PARAMTYPE_TENSOR;
    tensor.name = tensorName.c_str();
    tensor.tensorParam = h.recordOf(weights);
    Ume_Param_t other{};
    other.paramType = UME_PARAMTYPE_UNDEFINED;
    other.name = otherName.c_str();
    builder->params = {scalar, tensor, other};
    // The records describe the graph tensors (a record that differs is
    // refused, see InputHardeningTest); the node's copy is the graph's.
    builder->inputs = {h.recordOf(in)};
    builder->outputs = {h.recordOf(out)};
    ASSERT_EQ(h.graph->addNode(builder->build(), h.graphHandle), UME_SUCCESS);
    // The application frees its op config and names.
    std::memset(scalarName.data(), 'x', scalarName.size());
    std::memset(tensorName.data(), 'x', tensorName.size());
  }
  NodeOpConfig* copy = h.graph->m_nodes[0]->getOpConfig();
  ASSERT_EQ(copy->numOfParams, 3u);
  EXPECT_STREQ(copy->params[0].name, "alpha");
  EXPECT_EQ(copy->params[0].scalarParam.floatValue, 0.5f);
  EXPECT_STREQ(copy->params[1].name, "weights");
  EXPECT_EQ(copy->params[1].tensorParam.v1.id, weights);
  EXPECT_EQ(copy->params[1].tensorParam.v1.type, UME_TENSOR_TYPE_STATIC);
  // Reads the static tensor's data through the copied param: index 2 of w, so 3.
  EXPECT_EQ(static_cast<const float*>(copy->params[1].tensorParam.v1.clientBuf.data)[2], 3.0f);
  EXPECT_EQ(copy->params[2].tensorParam.v1.type, UME_TENSOR_TYPE_UNDEFINED);
  EXPECT_EQ(copy->params[2].tensorParam.v1.memType, UME_TENSORMEMTYPE_UNDEFINED);
  ASSERT_EQ(copy->numOfInputs, 1u);
  EXPECT_EQ(copy->inputTensors[0].v1.dataType, UME_DATATYPE_FLOAT_32);
  EXPECT_EQ(copy->inputTensors[0].v1.rank, 1u);
  EXPECT_EQ(copy->inputTensors[0].v1.dimensions[0], 4u);
  // The node takes its input data type from the copied record: float for the registered input.
  EXPECT_EQ(h.graph->m_nodes[0]->getInputDataType(), UME_DATATYPE_FLOAT_32);

  // The rebuilt op config for the callback shows the node's names.
  Ume_OpConfig_t rebuilt{};
  MallocDataAllocator allocator;
  // Builds a Ume_OpConfig_t back from the node's copy, with arrays from the allocator.
  // freeOpConfigArrays gives them back and leaves params null, as the check below shows.
  ASSERT_EQ(copyNodeToOpConfig(rebuilt, *copy, h.graphHandle, allocator), UME_SUCCESS);
  EXPECT_STREQ(rebuilt.v1.name, "node");
  EXPECT_STREQ(rebuilt.v1.params[1].name, "weights");
  EXPECT_EQ(rebuilt.v1.params[1].tensorParam.v1.id, weights);
  freeOpConfigArrays(rebuilt, allocator);
  EXPECT_EQ(rebuilt.v1.params, nullptr);
}

// copyOpConfigToNode refuses a tensor param that names the app input rather than a static tensor,
// and an input id that is not registered. A config with nothing in it copies with every count
// zero.
TEST(OpConfigPopulationTest, CopyRefusesNonStaticParamAndUnknownTensor) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 4);
  OpConfigBuilder builder;
  builder.name = "n";
  builder.type = kCopyType;
  Ume_Param_t tensor{};
  tensor.paramType = UME_PARAMTYPE_TENSOR;
  tensor.name = "t";
  tensor.tensorParam = idRecord(in);
  builder.params = {tensor};
  NodeOpConfig target;
  MallocDataAllocator allocator;
  EXPECT_EQ(copyOpConfigToNode(builder.build(), target, h.graphHandle, allocator), UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  EXPECT_TRUE(h.log.contains("Param cannot be of any type other than STATIC. Param index: 0, configured for Node: n"));
  // Freed after a refused copy too: the target may hold arrays made before the refusal.
  freeNodeOpConfigArrays(target, allocator);
  builder.params.clear();
  builder.inputs = {idRecord(424242)};
  NodeOpConfig second;
  EXPECT_EQ(copyOpConfigToNode(builder.build(), second, h.graphHandle, allocator), UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  EXPECT_TRUE(h.log.contains("Tensor not registered with ID: 424242, configured for Node: n"));
  freeNodeOpConfigArrays(second, allocator);
  builder.inputs.clear();
  NodeOpConfig empty;
  // With no params, inputs or outputs, the copy succeeds and all three counts are zero.
  EXPECT_EQ(copyOpConfigToNode(builder.build(), empty, h.graphHandle, allocator), UME_SUCCESS);
  EXPECT_EQ(empty.numOfParams + empty.numOfInputs + empty.numOfOutputs, 0u);
  freeNodeOpConfigArrays(empty, allocator);
}

// ---- finalize ----------------------------------------------------------------

TEST(FinalizeTest, EmptyGraphFails) {
  // An empty graph is refused at finalize before any tensor memory manager exists, so the pointer
  // stays null.
  GraphHarness h;
  EXPECT_EQ(h.finalize(), UME_GRAPH_ERROR_FINALIZE_FAILED);
  EXPECT_TRUE(h.log.contains("Graph cannot contain zero nodes"));
  EXPECT_EQ(h.graph->m_tensorMemMgr, nullptr);
}

TEST(FinalizeTest, FailingPrepareStopsButPlannedBlocksAreAllocated) {
  GraphHarness h;
  std::vector<uint32_t> ids;
  // The chain is a (copy) -> b (fails prepare) -> c (copy), with NATIVE tensors n1 and n2 between
  // the nodes.
  ASSERT_TRUE(addChain(h, 4, {{"a", kCopyType}, {"b", kFailPrepareType}, {"c", kCopyType}}, ids));
  EXPECT_EQ(h.finalize(), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  ASSERT_NE(h.graph->m_tensorMemMgr, nullptr);
  // Finalize stops at b: only n1, a's output, has a block planned, and that one block was
  // allocated.
  EXPECT_EQ(h.graph->m_tensorMemMgr->blockCount(), 1u);  // only a's output was planned
  EXPECT_EQ(h.graph->m_tensorMemMgr->blocks().size(), 1u);
}

// What a chain of test nodes computes from `input`: AddOne adds one, the
// copies copy.
std::vector<float> chainResult(const std::vector<ChainNode>& nodes, std::vector<float> values) {
  // Only AddOne changes values. For example, {copy, add, copyOut} on {1, 2, 3, 4} gives {2, 3, 4,
  // 5}.
  for (const ChainNode& node : nodes) {
    if (std::string(node.type) != kAddOneType) continue;
    for (float& v : values) v += 1.0f;
  }
  return values;
}

// A registered profile of the given level.
struct RegisteredProfile {
  // Inserts a generic profile of the given level into the profile registry and keeps its handle.
  // The destructor erases it. Copies are deleted so the handle is erased only once.
  explicit RegisteredProfile(uint32_t level)
      : handle(profileRegistry().insert(std::make_shared<ume_profile::UmeProfileGeneric>(level))) {}
  ~RegisteredProfile() { profileRegistry().erase(handle); }
  RegisteredProfile(const RegisteredProfile&) = delete;
  RegisteredProfile& operator=(const RegisteredProfile&) = delete;
  uint64_t handle;
};

// A second finalize of a planned graph (its pools hold blocks) is refused
// and leaves the graph running its first plan; one of a graph whose pools
// hold nothing plans it again. Either way the runs after it compute what
// the chain computes, with or without a profile timing each node.
TEST(FinalizeTest, SecondFinalizeLeavesTheGraphRunning) {
  struct Case {
    const char* label;
    std::vector<ChainNode> nodes;
    Ume_ErrorHandle_t second;
  };
  // The three chains that pool blocks (NATIVE tensors, scratch, or both) refuse the second
  // finalize. A single copy from in to out pools nothing, so it is planned again.
  const Case cases[] = {
      {"NATIVE tensors and scratch",
       {{"copy", kCopyType}, {"add", kAddOneType}, {"copyOut", kCopyType}},
       UME_GRAPH_ERROR_FINALIZE_FAILED},
      {"plain steps",
       {{"p1", kPlainCopyType}, {"add", kAddOneType}, {"p2", kPlainCopyType}},
       UME_GRAPH_ERROR_FINALIZE_FAILED},
      {"scratch only", {{"add", kAddOneType}}, UME_GRAPH_ERROR_FINALIZE_FAILED},
      {"nothing pooled", {{"copy", kCopyType}}, UME_SUCCESS},
  };
  const std::vector<float> input = {1, 2, 3, 4};
  for (const Case& c : cases) {
    for (uint32_t level : {0u, 2u}) {
      SCOPED_TRACE(std::string(c.label) + (level == 0 ? ", no profile" : ", nodes timed"));
      // The "no profile" pass still registers a level-1 profile but passes handle 0, so the
      // profile goes unused and each pass keeps the same shape.
      RegisteredProfile profile(level == 0 ? 1 : level);
      const uint64_t handle = level == 0 ? 0 : profile.handle;
      GraphHarness h;
      std::vector<uint32_t> ids;
      ASSERT_TRUE(addChain(h, 4, c.nodes, ids));
      ASSERT_EQ(h.finalize(handle), UME_SUCCESS);
      const std::vector<float> expected = chainResult(c.nodes, input);
      std::vector<float> in = input;
      std::vector<float> out(4, -1.0f);
      // 16 bytes is the four floats of the chain's tensors.
      const std::vector<Ume_Tensor_t> ins = {idRecord(ids.front(), in.data(), 16)};
      const std::vector<Ume_Tensor_t> outs = {idRecord(ids.back(), out.data(), 16)};
      ASSERT_EQ(h.execute(ins, outs, handle), UME_SUCCESS);
      EXPECT_EQ(out, expected);
      // The total taken before the second finalize; a refused one must not add to it.
      const uint64_t blocks = h.graph->m_tensorMemMgr->blocks().size() + h.graph->m_kernelMemMgr->blocks().size();
      EXPECT_EQ(h.finalize(handle), c.second);
      // A refused finalize changed nothing: no further blocks.
      if (c.second != UME_SUCCESS) {
        EXPECT_EQ(h.graph->m_tensorMemMgr->blocks().size() + h.graph->m_kernelMemMgr->blocks().size(), blocks);
      }
      // Two more runs after the second finalize, refused or not, still give the chain's result.
      for (int run = 0; run < 2; ++run) {
        out.assign(4, -1.0f);
        EXPECT_EQ(h.execute(ins, outs, handle), UME_SUCCESS) << "run " << run;
        EXPECT_EQ(out, expected) << "run " << run;
      }
    }
  }
}

// Nodes added after a finalize run only once a finalize planned them; until
// then, and when the graph cannot be planned again, executes are refused:
// never a run of nodes no plan covers, nor wrong outputs.
TEST(FinalizeTest, NodesAddedAfterAFinalizeNeverRunUnplanned) {
  struct Case {
    const char* label;
    const char* firstType;  // the node of the first finalize: "in" -> first -> "out1"
    Ume_ErrorHandle_t refinalize;
  };
  // A copy from in to out pools nothing, so the second finalize plans the late nodes. AddOne pools
  // scratch, so the second finalize is refused and execute stays refused.
  const Case cases[] = {
      {"first plan pooled nothing", kCopyType, UME_SUCCESS},
      {"first plan pooled scratch", kAddOneType, UME_GRAPH_ERROR_FINALIZE_FAILED},
  };
  const std::vector<float> input = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness h;
    const uint32_t in = h.appInput("in", 4);
    const uint32_t out1 = h.appOutput("out1", 4);
    const uint32_t n1 = h.nativeFloat("n1", 4);
    const uint32_t out2 = h.appOutput("out2", 4);
    // The only node in the first plan writes out1 straight from the input.
    ASSERT_EQ(h.addNode("first", c.firstType, {in}, {out1}), UME_SUCCESS);
    ASSERT_EQ(h.finalize(), UME_SUCCESS);
    // in -> AddOne -> n1 -> AddOne -> out2, added after the finalize.
    ASSERT_EQ(h.addNode("late1", kAddOneType, {in}, {n1}), UME_SUCCESS);
    ASSERT_EQ(h.addNode("late2", kAddOneType, {n1}, {out2}), UME_SUCCESS);
    std::vector<float> inBuffer = input;
    std::vector<float> first(4, -1.0f), second(4, -1.0f);
    const std::vector<Ume_Tensor_t> ins = {idRecord(in, inBuffer.data(), 16)};
    const std::vector<Ume_Tensor_t> outs = {idRecord(out1, first.data(), 16), idRecord(out2, second.data(), 16)};
    // Refused while late1 and late2 have no plan, with out2 bound among the outputs.
    EXPECT_EQ(h.execute(ins, outs), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
    EXPECT_EQ(h.finalize(), c.refinalize);
    const Ume_ErrorHandle_t status = h.execute(ins, outs);
    if (c.refinalize != UME_SUCCESS) {
      EXPECT_EQ(status, UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
    } else {
      // Planned afresh: the late NATIVE tensor has its block.
      ASSERT_EQ(status, UME_SUCCESS);
      EXPECT_EQ(first, chainResult({{"first", c.firstType}}, input));
      // The input goes through AddOne twice: {1, 2, 3, 4} plus 2 gives {3, 4, 5, 6}.
      EXPECT_EQ(second, (std::vector<float>{3, 4, 5, 6}));
      // n1's block came from the new plan: none was made on demand.
      EXPECT_EQ(h.graph->m_tensorMemMgr->onDemandBlockCount(), 0u);
    }
  }
}

// ---- execute -----------------------------------------------------------------

// in -> Copy -> n1 -> AddOne -> n2 -> Copy -> out
class ChainTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::vector<uint32_t> ids;
    // addChain gives in, n1, n2, out; the tests use only the two ends.
    ASSERT_TRUE(addChain(h, 4, {{"copy", kCopyType}, {"add", kAddOneType}, {"copyOut", kCopyType}}, ids));
    in = ids.front();
    out = ids.back();
  }
  GraphHarness h;
  uint32_t in = 0, out = 0;
  std::vector<float> input = {1, 2, 3, 4};
};

TEST_F(ChainTest, RunsTheNodesInOrder) {
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  Ume_ErrorHandle_t status = 1;
  // One AddOne among copies: each input plus one.
  EXPECT_EQ(run(h, {{in, &input}}, out, 4, &status), (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(status, UME_SUCCESS);
}

TEST_F(ChainTest, TwoExecutesGiveIdenticalResults) {
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  const std::vector<float> first = run(h, {{in, &input}}, out, 4);
  const std::vector<float> second = run(h, {{in, &input}}, out, 4);
  EXPECT_EQ(first, second);
  // Neither pool made a block on demand over the two runs: every block came from the plan.
  EXPECT_EQ(h.graph->m_tensorMemMgr->onDemandBlockCount(), 0u);
  EXPECT_EQ(h.graph->m_kernelMemMgr->onDemandBlockCount(), 0u);
}

TEST_F(ChainTest, BindingRefusals) {
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  // The input is filled with 7 and the outputs with 9, so a write before the refusal would show.
  std::vector<float> buffer(4, 7.0f), small(3, 7.0f), output(4, 9.0f), smallOut(3, 9.0f);
  Ume_Tensor_t good = idRecord(in, buffer.data(), 16);
  Ume_Tensor_t goodOut = idRecord(out, output.data(), 16);
  Ume_Tensor_t staticRecord = good;
  staticRecord.v1.type = UME_TENSOR_TYPE_STATIC;
  Ume_Tensor_t noBuffer = idRecord(in);
  Ume_Tensor_t unknown = idRecord(777777, buffer.data(), 16);
  // 12 bytes is three floats, short of the input tensor's 16.
  Ume_Tensor_t shortIn = idRecord(in, small.data(), 12);
  Ume_Tensor_t shortOut = idRecord(out, smallOut.data(), 12);
  Ume_Tensor_t unknownOut = idRecord(777777, output.data(), 16);
  Ume_Tensor_t nullOut = idRecord(out);
  struct Case {
    const char* label;
    std::vector<Ume_Tensor_t> inputs, outputs;
    Ume_ErrorHandle_t status;
  };
  // Each case differs from the good binding in one record or one count. Inputs and outputs are
  // checked with their own statuses: static type, missing buffer, unknown id, or short size.
  const Case cases[] = {
      {"too many inputs", {good, good}, {goodOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"no inputs", {}, {goodOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"static input record", {staticRecord}, {goodOut}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"input without buffer", {noBuffer}, {goodOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"unknown input", {unknown}, {goodOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"short input buffer", {shortIn}, {goodOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"output count", {good}, {}, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"unknown output", {good}, {unknownOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"short output buffer", {good}, {shortOut}, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"null output buffer", {good}, {nullOut}, UME_TENSOR_ERROR_INVALID_TENSOR_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto* node = dynamic_cast<TestNodeBase*>(h.graph->m_nodes[0].get());
    // executeCount of the first node: if it does not move, nothing ran.
    const int runsBefore = node->executeCount();
    h.log.clear();
    EXPECT_EQ(h.execute(c.inputs, c.outputs), c.status);
    EXPECT_EQ(node->executeCount(), runsBefore);  // nothing ran
    // A refused binding never reaches the run, nor its entry line.
    EXPECT_FALSE(h.log.contains("ume::cpu::CpuGraph::execute"));
  }
  h.log.clear();
  // The good binding is run last to show the refusals left the graph usable.
  ASSERT_EQ(h.execute({good}, {goodOut}), UME_SUCCESS);
  EXPECT_TRUE(h.log.contains("ume::cpu::CpuGraph::execute"));
  // A short buffer is refused before it is touched.
  EXPECT_EQ(smallOut, std::vector<float>(3, 9.0f));
}

TEST(ExecuteTest, OutputsAreZeroFilledWhenTheFirstNodeFails) {
  // The output's producer never runs: the caller's buffer must not keep its
  // old contents.
  GraphHarness h;
  std::vector<uint32_t> ids;
  // The chain is fail -> n1 -> copyOut. The node writing out never runs because the first node
  // fails.
  ASSERT_TRUE(addChain(h, 4, {{"fail", kFailExecuteType}, {"copyOut", kCopyType}}, ids));
  const uint32_t in = ids.front(), out = ids.back();
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  std::vector<float> input = {1, 2, 3, 4};
  std::vector<float> output(4, 9.0f);
  std::vector<Ume_Tensor_t> ins = {idRecord(in, input.data(), 16)};
  std::vector<Ume_Tensor_t> outs = {idRecord(out, output.data(), 16)};
  EXPECT_EQ(h.execute(ins, outs), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(dynamic_cast<TestNodeBase*>(h.graph->m_nodes[1].get())->executeCount(), 0);
  // Filled with 9 before the run, zero after it: the graph cleared the output its producer never
  // wrote.
  EXPECT_EQ(output, std::vector<float>(4, 0.0f));
}

TEST(ExecuteTest, StopsAtFirstFailingNode) {
  GraphHarness h;
  std::vector<uint32_t> ids;
  // The chain is a -> n1 -> b (fails) -> n2 -> c -> out, so c never runs.
  ASSERT_TRUE(addChain(h, 2, {{"a", kCopyType}, {"b", kFailExecuteType}, {"c", kCopyType}}, ids));
  const uint32_t in = ids.front(), out = ids.back();
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  std::vector<float> input = {1, 2};
  Ume_ErrorHandle_t status = 0;
  // run's -1 fill has become zeros: the output was cleared.
  EXPECT_EQ(run(h, {{in, &input}}, out, 2, &status), (std::vector<float>{0, 0}));
  EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(dynamic_cast<TestNodeBase*>(h.graph->m_nodes[2].get())->executeCount(), 0);
  // The graph is left usable: the mutex and the performance mode were given
  // back, so another run on this thread goes through the same way.
  run(h, {{in, &input}}, out, 2, &status);
  EXPECT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ExecuteTest, FailedRunLeavesNoNativeTensorHoldingABlock) {
  GraphHarness h;
  std::vector<uint32_t> ids;
  // b fails on the first run and succeeds on the next, as the two statuses below show.
  ASSERT_TRUE(addChain(h, 2, {{"a", kCopyType}, {"b", kFailOnceType}, {"c", kCopyType}, {"d", kCopyType}}, ids));
  // ids[1] is n1, which a writes and b reads.
  const uint32_t in = ids.front(), n1 = ids[1], out = ids.back();
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  std::vector<float> input = {5, 6};
  Ume_ErrorHandle_t status = 0;
  run(h, {{in, &input}}, out, 2, &status);
  ASSERT_EQ(status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(h.graph->getTensor(n1)->getData(), nullptr);  // its consumer never ran
  // The next run arms every NATIVE tensor without memory, so no two live
  // tensors share a block (the copy nodes refuse aliased buffers).
  EXPECT_EQ(run(h, {{in, &input}}, out, 2, &status), input);
  EXPECT_EQ(status, UME_SUCCESS);
}

// A copy node as an op package would bring it: the graph cannot know that
// it only reads its inputs.
class PackagedCopyNode : public CopyNode {
public:
  // Reporting a package name other than the built-in one makes the graph copy the input even with
  // enough slack, as the last case of the slack test shows.
  std::string getPackageName() override { return "com.example.ops"; }
};

// Makes a test node of class T from in to out and joins it to the graph as
// graph->addNode would.
template <typename T>
bool joinTestNode(GraphHarness& h, const char* type, uint32_t in, uint32_t out) {
  // The name and the type are both the type string; there is one input record and one output
  // record.
  OpConfigBuilder builder;
  builder.name = type;
  builder.type = type;
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  const Ume_OpConfig_t config = builder.build();
  // The node is made here as T, not by the op factory, so a test can pick a subclass that
  // overrides behavior.
  auto node = std::make_shared<T>();
  // The first refusal returns false: from setOpConfig, then configure, then connectNode. The node
  // is added to m_nodes only after connectNode accepts it.
  if (node->setOpConfig(config, h.graphHandle) != UME_SUCCESS || node->configure() != UME_SUCCESS) return false;
  if (h.graph->connectNode(config, node) != UME_SUCCESS) return false;
  h.graph->m_nodes.push_back(node);
  return true;
}

TEST(ExecuteTest, InputBuffersWithSlackAreReadInPlaceAndNeverWritten) {
  struct Case {
    const char* label;
    uint32_t slackBytes;
    bool packaged;
    bool inPlace;
  };
  // Slack is the number of bytes past the tensor's 16. 0 and 12 bytes are copied; 16 is read in
  // place; a packaged consumer is copied even with 16.
  const Case cases[] = {
      {"exact size: copied", 0, false, false},
      {"slack short of 16 bytes: copied", 12, false, false},
      {"16 bytes of slack: read in place", 16, false, true},
      {"op package consumer: copied", 16, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness h;
    const uint32_t in = h.appInput("in", 4);
    const uint32_t out = h.appOutput("out", 4);
    ASSERT_TRUE(c.packaged ? joinTestNode<PackagedCopyNode>(h, kCopyType, in, out)
                           : joinTestNode<CopyNode>(h, kCopyType, in, out));
    ASSERT_EQ(h.finalize(), UME_SUCCESS);
    std::vector<float> buffer = {1, 2, 3, 4};
    // Extends the buffer by slackBytes / 4 floats of -5. For 16 bytes that is 8 floats, bound as a
    // 32-byte record.
    buffer.resize(4 + c.slackBytes / 4, -5.0f);
    const std::vector<float> bound = buffer;
    std::vector<float> output(4, 9.0f);
    const std::vector<Ume_Tensor_t> outs = {idRecord(out, output.data(), 16)};
    const std::vector<Ume_Tensor_t> ins = {idRecord(in, buffer.data(), 16 + c.slackBytes)};
    ASSERT_EQ(h.execute(ins, outs), UME_SUCCESS);
    EXPECT_EQ(output, (std::vector<float>{1, 2, 3, 4}));
    // The whole buffer, slack included, is as bound: the run never wrote it.
    EXPECT_EQ(buffer, bound);
    // Read in place means the input tensor's data pointer is the application's buffer itself.
    EXPECT_EQ(h.graph->getTensor(in)->getData() == buffer.data(), c.inPlace);
    // The next execute reads what the application holds then.
    buffer[2] = 30.0f;
    ASSERT_EQ(h.execute(ins, outs), UME_SUCCESS);
    EXPECT_EQ(output, (std::vector<float>{1, 2, 30, 4}));
  }
}

TEST(ExecuteTest, InputBufferAlsoBoundAsOutputIsCopiedFirst) {
  // The output is cleared at binding (its producer does not write it
  // whole): read in place, the input would be gone before the node runs.
  GraphHarness h;
  const uint32_t in = h.appInput("in", 4);
  const uint32_t out = h.appOutput("out", 4);
  ASSERT_TRUE(joinTestNode<CopyNode>(h, kCopyType, in, out));
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  // Eight floats: the input record covers all 32 bytes, with 16 bytes of slack, while the output
  // record is the first 16 bytes of the same buffer.
  std::vector<float> buffer = {1, 2, 3, 4, 0, 0, 0, 0};
  ASSERT_EQ(h.execute({idRecord(in, buffer.data(), 32)}, {idRecord(out, buffer.data(), 16)}), UME_SUCCESS);
  // The copy wrote the input's values back over the shared bytes, so the buffer is unchanged.
  EXPECT_EQ(buffer, (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
  // The input's data is not the buffer: it was copied before the output was cleared.
  EXPECT_NE(h.graph->getTensor(in)->getData(), buffer.data());
}

// Nodes that promise to write every byte of their outputs.
class WholeCopyNode : public CopyNode {
public:
  // Reports that the node writes its whole output, so binding does not clear that output
  // beforehand.
  bool writesWholeOutputs() const override { return true; }
};
class WholeFailNode : public FailExecuteNode {
public:
  bool writesWholeOutputs() const override { return true; }
};

// An APP_READWRITE context tensor "rw" that the first node reads: bound to
// one buffer for input and output, to two, or (a graph that only reads it)
// as input alone. The nodes read the input's values whatever the binding,
// and the input buffer is never written.
TEST(ExecuteTest, ReadWriteTensorReadsItsInputBuffer) {
  // Shared: one buffer bound as both input and output. TwoBuffers: separate buffers. InputOnly: rw
  // is only read, and a plain app output receives the result.
  enum class Binding { Shared, TwoBuffers, InputOnly };
  // Copy nodes: a node step, a plain step, a node step that writes the
  // whole output (whose buffer is then not cleared at binding).
  enum class Writer { Copy, PlainCopy, WholeCopy };
  struct Case {
    const char* label;
    Binding binding;
    Writer last;  // the node that writes rw back
  };
  const Case cases[] = {
      {"one shared buffer", Binding::Shared, Writer::Copy},
      {"one shared buffer, whole writer", Binding::Shared, Writer::WholeCopy},
      {"two buffers", Binding::TwoBuffers, Writer::Copy},
      {"two buffers, plain steps", Binding::TwoBuffers, Writer::PlainCopy},
      {"two buffers, whole writer", Binding::TwoBuffers, Writer::WholeCopy},
      {"input only", Binding::InputOnly, Writer::Copy},
  };
  const std::vector<float> x = {1, -2, 3.5f, 40};
  std::vector<float> expected = x;
  // The input goes through AddOne once, so x plus one is expected in rw or out.
  for (float& v : expected) v += 1.0f;  // rw -> AddOne -> n1 -> copy -> rw (or out)
  for (const Case& c : cases) {
    for (uint32_t level : {0u, 2u}) {
      SCOPED_TRACE(std::string(c.label) + (level == 0 ? ", no profile" : ", nodes timed"));
      RegisteredProfile profile(level == 0 ? 1 : level);
      const uint64_t handle = level == 0 ? 0 : profile.handle;
      GraphHarness h;
      // A context tensor of APP_READWRITE type: it can be bound as an input and as an output.
      const uint32_t rw = h.addContextTensor({"rw", UME_TENSOR_TYPE_APP_READWRITE, UME_DATATYPE_FLOAT_32, {4}});
      const uint32_t n1 = h.nativeFloat("n1", 4);
      const bool written = c.binding != Binding::InputOnly;
      // When rw is written back, the graph's output is rw itself; otherwise a separate app output
      // "out".
      const uint32_t out = written ? rw : h.appOutput("out", 4);
      ASSERT_EQ(h.addNode("add", kAddOneType, {rw}, {n1}), UME_SUCCESS);
      if (c.last == Writer::WholeCopy) {
        ASSERT_TRUE(joinTestNode<WholeCopyNode>(h, kCopyType, n1, out));
      } else {
        ASSERT_EQ(h.addNode("back", c.last == Writer::PlainCopy ? kPlainCopyType : kCopyType, {n1}, {out}),
                  UME_SUCCESS);
      }
      ASSERT_EQ(h.finalize(handle), UME_SUCCESS);
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::vector<float> input = x;
        std::vector<float> output(4, 100.0f);
        // When Shared, the output lands in the input vector itself.
        std::vector<float>& target = c.binding == Binding::Shared ? input : output;
        const std::vector<Ume_Tensor_t> ins = {idRecord(rw, input.data(), 16)};
        const std::vector<Ume_Tensor_t> outs = {idRecord(out, target.data(), 16)};
        ASSERT_EQ(h.execute(ins, outs, handle), UME_SUCCESS);
        EXPECT_EQ(target, expected);
        if (c.binding != Binding::Shared) {
          // With separate buffers, x must still be in the input after the run.
          EXPECT_EQ(input, x) << "the input buffer was written";
        }
      }
    }
  }
}

TEST(ExecuteTest, OutputsAreClearedWhereNoRunWrites) {
  // Output buffers of 4 floats plus 2 past the tensor. A whole writer's
  // output is not cleared at binding; the bytes past the tensor always are,
  // and a failed run clears the outputs whose producer did not finish.
  struct Case {
    const char* label;
    bool copyFirst;
    std::vector<float> copied, failed;
  };
  // When the copy runs first, it writes its four floats and only the two floats past the tensor
  // are cleared. The failed node's output is all zeros. When the failing node runs first, the copy
  // never runs, so its output is all zeros although nothing cleared it at binding.
  const Case cases[] = {
      {"writer ran before the failure", true, {1, 2, 3, 4, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {"writer never ran", false, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness h;
    const uint32_t in = h.appInput("in", 4);
    const uint32_t copied = h.appOutput("copied", 4);
    const uint32_t failed = h.appOutput("failed", 4);
    // Joins one of the two nodes: a whole-writing copy into copied, or a whole-writing failing
    // node into failed. The two calls below fix which runs first.
    auto join = [&](bool copy) {
      return copy ? joinTestNode<WholeCopyNode>(h, kCopyType, in, copied)
                  : joinTestNode<WholeFailNode>(h, kFailExecuteType, in, failed);
    };
    ASSERT_TRUE(join(c.copyFirst));
    ASSERT_TRUE(join(!c.copyFirst));
    ASSERT_EQ(h.finalize(), UME_SUCCESS);
    std::vector<float> input = {1, 2, 3, 4};
    // Six floats make a 24-byte buffer: the tensor's 16 bytes plus 8 past it, all set to 9.
    std::vector<float> copiedOut(6, 9.0f), failedOut(6, 9.0f);
    EXPECT_EQ(h.execute({idRecord(in, input.data(), 16)},
                        {idRecord(copied, copiedOut.data(), 24), idRecord(failed, failedOut.data(), 24)}),
              UME_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(copiedOut, c.copied);
    EXPECT_EQ(failedOut, c.failed);
  }
}

TEST(ExecuteTest, NodeCallbackRunsOncePerNodeOnlyInMode1) {
  struct Seen {
    std::vector<std::string> names;
    void* userData = nullptr;
  };
  // Static so the capture-less callback, which must convert to a function pointer, can reach it.
  // It is reset for each mode.
  static Seen seen;
  seen = Seen{};
  auto callback = [](const Ume_OpConfig_t* config, void* userData) -> Ume_ErrorHandle_t {
    seen.names.push_back(config->v1.name);
    seen.userData = userData;
    // The run still succeeds, so the callback's non-success return does not stop it.
    return 1;  // ignored
  };
  int token = 0;
  for (uint32_t mode : {1u, 2u}) {
    seen = Seen{};
    GraphHarness h;
    UmeCpuGraph_CustomConfig_t custom{mode, &token, callback};
    UmeGraph_Config_t entry{};
    entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    entry.customConfig = &custom;
    const UmeGraph_Config_t* list[] = {&entry, nullptr};
    ASSERT_EQ(h.graph->setConfig(list), UME_SUCCESS);
    std::vector<uint32_t> ids;
    ASSERT_TRUE(addChain(h, 2, {{"a", kCopyType}, {"b", kCopyType}}, ids));
    const uint32_t in = ids.front(), out = ids.back();
    ASSERT_EQ(h.finalize(), UME_SUCCESS);
    std::vector<float> input = {1, 2};
    Ume_ErrorHandle_t status = 0;
    EXPECT_EQ(run(h, {{in, &input}}, out, 2, &status), input);
    EXPECT_EQ(status, UME_SUCCESS);
    // In mode 1 the callback sees each node once, in run order, with the user data given in the
    // config. In mode 2 it is never called.
    if (mode == 1) {
      EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(seen.userData, &token);
    } else {
      EXPECT_TRUE(seen.names.empty());
    }
  }
}

// ---- the XNNPACK thread pool ----------------------------------------------

// The graph's pool has one thread per processor the process may run on when
// the graph is created, four at most.
struct PoolCase {
  const char* label;
  size_t processors;  // the first ones of the process's mask
  size_t threads;
};
// gtest prints the label for a parameter instead of its bytes.
void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.label; }

class GraphPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(GraphPoolTest, ThreadsFollowTheProcessMask) {
  const PoolCase& c = GetParam();
  // The process's mask is its main thread's, the thread gtest runs tests on.
  ASSERT_EQ(gettid(), getpid()) << "the test must run on the main thread";
  const std::set<uint32_t> whole = cluster::processProcessors();
  if (whole.size() < c.processors) {
    GTEST_SKIP() << "the process may run on " << whole.size() << " processors; the case needs " << c.processors;
  }
  // Creating the harness's backend reads the narrow mask for the kernel
  // workers too; later tests get the whole one back.
  struct WholeMaskAfterwards {
    const std::set<uint32_t>& whole;
    ~WholeMaskAfterwards() {
      EXPECT_TRUE(cluster::testing::setOwnAffinity(whole));
      cluster::refreshSystemTopology();
    }
  } restore{whole};
  // std::set is ordered, so the narrow mask holds the lowest c.processors processor ids of the
  // process.
  const std::set<uint32_t> narrow(whole.begin(), std::next(whole.begin(), static_cast<long>(c.processors)));
  ASSERT_TRUE(cluster::testing::setOwnAffinity(narrow));
  GraphHarness h;
  // The graph is made with the narrow mask in force. The expected count is that mask's size capped
  // at four: five processors give four threads.
  EXPECT_EQ(pthreadpool_get_threads_count(h.graph->m_threadPool.get()), c.threads);
}

const PoolCase kPoolCases[] = {
    {"OneProcessor", 1, 1},
    {"TwoProcessors", 2, 2},
    {"ThreeProcessors", 3, 3},
    {"FourProcessors", 4, 4},
    {"FiveProcessorsKeepFourThreads", 5, 4},
};

INSTANTIATE_TEST_SUITE_P(Masks, GraphPoolTest, ::testing::ValuesIn(kPoolCases),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.label); });

// ---- context and backend -------------------------------------------------------

TEST(ContextTest, DuplicateGraphNameUnregistersTheNewGraph) {
  GraphHarness h;
  // A second graph with the same name "graph" as the harness's graph, registered so that addGraph
  // can find it by handle.
  auto second = std::make_shared<CpuGraph>();
  second->init("graph", h.contextHandle);
  const uint64_t handle = graphRegistry().insert(second);
  EXPECT_EQ(h.context->addGraph("graph", handle), UME_GRAPH_ERROR_INVALID_NAME);
  // The refused graph is also removed from the graph registry, while the first graph stays.
  EXPECT_EQ(lookupGraph(handle), nullptr);
  EXPECT_NE(lookupGraph(h.graphHandle), nullptr);
  uint64_t found = 0;
  // getGraphHandle looks a graph up by name; an unknown name reports GRAPH_DOES_NOT_EXIST.
  EXPECT_EQ(h.context->getGraphHandle("graph", found), UME_SUCCESS);
  EXPECT_EQ(found, h.graphHandle);
  EXPECT_EQ(h.context->getGraphHandle("never", found), UME_GRAPH_ERROR_GRAPH_DOES_NOT_EXIST);
}

TEST(ContextTest, ReleaseFreesGraphsThenTensors) {
  GraphHarness h;
  const uint32_t shared = h.addContextTensor({"ctx", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {2}});
  ASSERT_NE(shared, kFailed);
  EXPECT_NE(h.graph->getTensor(shared), nullptr);
  // Releasing the context unregisters its graph. The graph then sees no context tensor and holds
  // no nodes.
  ASSERT_EQ(h.context->release(0), UME_SUCCESS);
  EXPECT_EQ(lookupGraph(h.graphHandle), nullptr);
  EXPECT_EQ(h.graph->getTensor(shared), nullptr);
  EXPECT_EQ(h.graph->nodeCount(), 0u);
  EXPECT_EQ(h.graph->release(), UME_SUCCESS);  // a second release finds nothing
}

// A graph looked up before its context was freed, used after: nothing of
// it is left to run, so every step is refused and no output is claimed.
TEST(ContextTest, AGraphHeldPastItsContextsReleaseRefusesEveryStep) {
  GraphHarness h;
  const uint32_t in = h.appInput("in", 4);
  const uint32_t out = h.appOutput("out", 4);
  ASSERT_EQ(h.addNode("copy", kCopyType, {in}, {out}), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  ASSERT_EQ(h.context->release(0), UME_SUCCESS);
  ASSERT_EQ(lookupGraph(h.graphHandle), nullptr);

  // The output is set to -1 so a claimed or cleared output would show.
  std::vector<float> input(4, 2.0f), output(4, -1.0f);
  EXPECT_EQ(h.execute({idRecord(in, input.data(), 16)}, {idRecord(out, output.data(), 16)}),
            UME_GRAPH_ERROR_INVALID_HANDLE);
  EXPECT_EQ(output, std::vector<float>(4, -1.0f));
  // Called with handle 0 directly, without the harness, and refused the same way.
  EXPECT_EQ(h.graph->execute(0), UME_GRAPH_ERROR_INVALID_HANDLE);
  EXPECT_EQ(h.finalize(), UME_GRAPH_ERROR_INVALID_HANDLE);
  EXPECT_EQ(h.addNode("again", kCopyType, {in}, {out}), UME_GRAPH_ERROR_INVALID_HANDLE);
  // addTensor gives kFailed and leaves the status in lastStatus, so the reason can be checked as
  // well.
  EXPECT_EQ(h.addTensor({"late", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, {4}}), kFailed);
  EXPECT_EQ(h.lastStatus, UME_TENSOR_ERROR_INVALID_HANDLE);
  EXPECT_EQ(h.addContextTensor({"lateCtx", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {4}}), kFailed);
  EXPECT_EQ(h.lastStatus, UME_TENSOR_ERROR_INVALID_HANDLE);
}

TEST(BackendTest, FreeReleasesEveryContextInOrder) {
  GraphHarness h;
  auto second = std::make_shared<CpuContext>();
  second->attachBackend(h.backend);
  const uint64_t secondHandle = contextRegistry().insert(second);
  ASSERT_EQ(h.backend->addContext(secondHandle), UME_SUCCESS);
  // Adding the same context handle twice is refused.
  EXPECT_EQ(h.backend->addContext(secondHandle), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  // Handles are listed in the order they were added.
  EXPECT_EQ(h.backend->getContextHandles(), (std::vector<uint64_t>{h.contextHandle, secondHandle}));
  // Freeing the backend releases both contexts, their graph and the backend itself. After that the
  // second context can no longer be removed.
  ASSERT_EQ(h.backend->free(h.backendHandle), UME_SUCCESS);
  EXPECT_EQ(lookupContext(h.contextHandle), nullptr);
  EXPECT_EQ(lookupContext(secondHandle), nullptr);
  EXPECT_EQ(lookupGraph(h.graphHandle), nullptr);
  EXPECT_EQ(lookupBackend(h.backendHandle), nullptr);
  EXPECT_EQ(h.backend->removeContext(secondHandle), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
}

TEST(BackendTest, InitializeAndValidate) {
  GraphHarness h;
  CpuBackend backend;
  UmeBackend_Config_t config{};
  const UmeBackend_Config_t* withOne[] = {&config, nullptr};
  const UmeBackend_Config_t* empty[] = {nullptr};
  // A list holding one config entry is refused as NOT_SUPPORTED; a list holding only its
  // terminator is accepted.
  EXPECT_EQ(backend.initialize(withOne, h.log.handle()), UME_BACKEND_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(backend.initialize(empty, h.log.handle()), UME_SUCCESS);
  EXPECT_EQ(backend.registerOpPackage(nullptr, "provider"), UME_BACKEND_ERROR_INVALID_ARGUMENT);

  OpConfigBuilder builder;
  builder.name = "n";
  builder.type = "MyOp";
  Ume_OpConfig_t config2 = builder.build();
  // Version 2 with no package set: the check reports a null package or type name.
  config2.version = static_cast<Ume_OpConfigVersion_t>(2);
  h.log.clear();
  EXPECT_EQ(backend.validateOpConfig(config2), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  EXPECT_TRUE(h.log.contains("opConfig packageName or typeName is NULL"));
  builder.package = "my.package";
  h.log.clear();
  // A package the checker does not know is reported through the op's type name, "MyOp".
  EXPECT_EQ(backend.validateOpConfig(builder.build()), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  EXPECT_TRUE(h.log.contains("Invalid OpPackage MyOp"));
  builder.package = "oru.nexo";
  EXPECT_EQ(backend.validateOpConfig(builder.build()), UME_SUCCESS);  // the tests' checker accepts
}

}  // namespace
}  // namespace ume::cpu::test
