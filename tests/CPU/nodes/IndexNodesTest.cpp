// The index node classes' configure (the core's accept-all support check
// stands in for validation, so the node's own refusals are reached): the
// parameter blocks they fill, the refusals, and node-made tensors given
// back when creation stops midway (the sanitizer's leak check sees them).
#include "CPU/nodes/IndexNodes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// Only the uint32 word is filled, whatever `type` says, so a float-typed parameter is handed its
// bit pattern as that word; the zero-initialised struct leaves every other member empty.
Ume_Param_t scalarParam(const char* name, Ume_DataType_t type, uint32_t word) {
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_SCALAR;
  param.name = name;
  param.scalarParam.dataType = type;
  param.scalarParam.uint32Value = word;
  return param;
}

// Holds the builder for one node named "op" whose inputs and outputs are the harness's records for
// the given tensor ids, in the order given. It keeps a reference, so the harness must outlive it;
// create stamps the op type onto the builder and builds against the harness's graph handle.
struct IndexConfig {
  explicit IndexConfig(GraphHarness& h, std::vector<uint32_t> inputs, std::vector<uint32_t> outputs) : harness(h) {
    builder.name = "op";
    for (uint32_t id : inputs) builder.inputs.push_back(harness.recordOf(id));
    for (uint32_t id : outputs) builder.outputs.push_back(harness.recordOf(id));
  }
  template <typename Node>
  util::Return<std::shared_ptr<IUmeNode>> create(const char* type) {
    builder.type = type;
    return createNode<Node>(builder.build(), harness.graphHandle);
  }
  GraphHarness& harness;
  OpConfigBuilder builder;
};

// Three valid parameters come before "bogus", so the node has already taken them when the unknown
// name makes it refuse; the test needs that refusal to be INVALID_ARGUMENT with nothing it made
// left for the leak check.
TEST(IndexNodes, OneHotGivesBackItsTensorsWhenConfigureStopsMidway) {
  GraphHarness harness;
  const uint32_t in = harness.nativeFloat("in", 3);
  const uint32_t out = harness.nativeFloat("out", 9);
  IndexConfig config(harness, {in}, {out});
  config.builder.params = {
      scalarParam("depth", UME_DATATYPE_UINT_32, 3), scalarParam("on_value", UME_DATATYPE_FLOAT_32, 0x3F800000u),
      scalarParam("off_value", UME_DATATYPE_FLOAT_32, 0), scalarParam("bogus", UME_DATATYPE_UINT_32, 1)};
  EXPECT_EQ(config.create<UmeNode_TfOneHot>("OneHot").status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(IndexNodes, ArgmaxHandsTheAxisOverAsATensorOnce) {
  GraphHarness harness;
  const uint32_t in = harness.nativeFloat("in", 6);
  TensorSpec outSpec{"out", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_32, {3}};
  const uint32_t out = harness.addTensor(outSpec);
  IndexConfig config(harness, {in}, {out});
  // The later "axis" wins and still makes one kernel input.
  config.builder.params = {scalarParam("axis", UME_DATATYPE_UINT_32, 0), scalarParam("axis", UME_DATATYPE_UINT_32, 2)};
  const auto created = config.create<UmeNode_TfArgMax>("Argmax");
  ASSERT_EQ(created.status, UME_SUCCESS);
  auto* node = dynamic_cast<UmeNode_TfArgMax*>(created.value.get());
  ASSERT_NE(node, nullptr);
  // keep_dims was never given, and the expected output type matches the INT_32 output tensor
  // declared above.
  EXPECT_FALSE(node->getParams().keepDims);
  EXPECT_EQ(node->getParams().outputType, kTfLiteInt32);
  // The data tensor plus a single axis tensor: the second "axis" parameter must not add a third
  // input.
  ASSERT_EQ(node->getAdapter()->getInputs().size(), 2u);
}

// Each case sets up one node that the node itself must turn away; all cases share the harness and
// the tensors a, b and c, and each lambda builds a fresh IndexConfig only when it is called.
TEST(IndexNodes, RefusalsOfTheNodesThemselves) {
  GraphHarness harness;
  const uint32_t a = harness.nativeFloat("a", 6);
  const uint32_t b = harness.nativeFloat("b", 6);
  const uint32_t c = harness.nativeFloat("c", 6);
  struct Case {
    const char* label;
    std::function<util::Return<std::shared_ptr<IUmeNode>>()> create;
  };
  const Case kCases[] = {
      {"GatherNd with batch_dims 1",
       [&] {
         IndexConfig config(harness, {a, b}, {c});
         config.builder.params = {scalarParam("batch_dims", UME_DATATYPE_UINT_32, 1)};
         return config.create<UmeNode_TfGatherNd>("GatherNd");
       }},
      {"TopK with a name that differs in case",
       [&] {
         IndexConfig config(harness, {a}, {b, c});
         // Only the case of this name differs from the one the node reads, and that alone must be
         // refused.
         config.builder.params = {scalarParam("K", UME_DATATYPE_UINT_32, 1)};
         return config.create<UmeNode_TfTopK>("TopK");
       }},
      {"Gather without axis",
       [&] {
         IndexConfig config(harness, {a, b}, {c});
         // Gather is given no parameters at all, so it has no axis, which must be refused.
         return config.create<UmeNode_TfGather>("Gather");
       }},
      {"NonZero with two inputs",
       [&] {
         IndexConfig config(harness, {a, b}, {c});
         return config.create<UmeNode_TfNonZero>("NonZero");
       }},
      {"ScatterNd with an axis",
       [&] {
         IndexConfig config(harness, {a, b, c}, {a});
         config.builder.params = {scalarParam("axis", UME_DATATYPE_UINT_32, 0)};
         return config.create<UmeNode_TfScatterNd>("ScatterNd");
       }},
  };
  for (const Case& k : kCases) {
    // The label is printed with any failure below, which tells the cases apart since they share
    // one assertion.
    SCOPED_TRACE(k.label);
    EXPECT_EQ(k.create().status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
}

// A rank-zero index (empty dims, one 4-byte int) into data of shape [2, 3] along axis 1 gives an
// output of [2]; each case holds the status expected at creation and, when creation succeeds, at
// execute.
TEST(IndexNodes, GatherChecksARankZeroIndexBeforeTheKernelRuns) {
  struct Case {
    int32_t index;
    Ume_ErrorHandle_t createStatus;
    Ume_ErrorHandle_t status;
  };
  // One past the axis of size 3 (the op checks refuse it when the node is
  // added, the node when it runs), and a negative index, which no execute
  // could take: the node refuses it when it is configured.
  for (const Case c : {Case{3, UME_SUCCESS, UME_GRAPH_ERROR_INVALID_ARGUMENT},
                       Case{-1, UME_GRAPH_ERROR_INVALID_ARGUMENT, UME_SUCCESS}}) {
    SCOPED_TRACE(c.index);
    GraphHarness harness;
    std::vector<float> values(6, 1.0f);
    int32_t index = c.index;
    // 24 bytes are the six 4-byte floats of [2, 3], all 1.0.
    TensorSpec dataSpec{"data", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2, 3}, values.data(), 24};
    TensorSpec indexSpec{"index", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_INT_32, {}, &index, 4};
    TensorSpec outSpec{"out", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}};
    const uint32_t data = harness.addTensor(dataSpec);
    const uint32_t indices = harness.addTensor(indexSpec);
    const uint32_t out = harness.addTensor(outSpec);
    IndexConfig config(harness, {data, indices}, {out});
    config.builder.params = {scalarParam("axis", UME_DATATYPE_INT_32, 1)};
    const auto created = config.create<UmeNode_TfGather>("Gather");
    ASSERT_EQ(created.status, c.createStatus);
    // A refused creation leaves no node to execute, so the -1 case ends here.
    if (c.createStatus != UME_SUCCESS) continue;
    // Refused before the kernel (or any output memory) is reached.
    EXPECT_EQ(created.value->execute(), c.status);
  }
}

// Only reverse and axis are given; exclusive must come out false when absent, and the BOOL_8 word
// 1 must read as true.
TEST(IndexNodes, CumulativeSumReadsItsFlags) {
  GraphHarness harness;
  const uint32_t in = harness.nativeFloat("in", 3);
  const uint32_t out = harness.nativeFloat("out", 3);
  IndexConfig config(harness, {in}, {out});
  config.builder.params = {scalarParam("reverse", UME_DATATYPE_BOOL_8, 1),
                           scalarParam("axis", UME_DATATYPE_UINT_32, 0)};
  const auto created = config.create<UmeNode_TfCumSum>("CumulativeSum");
  ASSERT_EQ(created.status, UME_SUCCESS);
  const auto& p = dynamic_cast<UmeNode_TfCumSum&>(*created.value).getParams();
  EXPECT_TRUE(p.reverse);
  EXPECT_FALSE(p.exclusive);
  EXPECT_EQ(p.axis, 0);
}

}  // namespace
}  // namespace ume::cpu::test
