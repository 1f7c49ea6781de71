// The XNNPACK node base: an XNNPACK clamp runs on the graph's thread pool
// inside the graph's execute framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {
namespace {

// A labelled clamp range; each case builds its own GraphHarness, so no graph or tensor state
// carries from one case to the next.
struct ClampCase {
  const char* label;
  float min;
  float max;
};

TEST(XnnPackNode, ClampRunsOnTheGraphThreadPool) {
  // The "relu" upper bound of 1e30 lies far above every input (which span -8 to 7.9375), so only
  // the lower bound of 0 takes effect in that case.
  const ClampCase cases[] = {{"relu", 0.0f, 1e30f}, {"relu6", 0.0f, 6.0f}, {"symmetric", -2.0f, 2.0f}};
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    // 4 rows of 64 floats, 256 elements, matching the {4, 64} dimensions of the input and middle
    // tensors.
    constexpr uint32_t kElements = 4 * 64;
    const uint32_t in = harness.addTensor({"in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {4, 64}});
    const uint32_t mid = harness.addTensor({"mid", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {4, 64}});
    const uint32_t out = harness.appOutput("out", kElements);
    OpConfigBuilder builder;
    builder.name = "clamp";
    builder.type = "ReluMinMax";
    builder.inputs.push_back(idRecord(in));
    builder.outputs.push_back(idRecord(mid));
    builder.params = {floatParam("min_value", c.min), floatParam("max_value", c.max)};
    Ume_ErrorHandle_t status = 0;
    // joinNode must hand back a node and leave the status at UME_SUCCESS before the consumer is
    // added.
    ASSERT_NE(joinNode<ClampXnnPackNode>(harness, builder, 0, &status), nullptr);
    ASSERT_EQ(status, UME_SUCCESS);
    // A consumer of the NATIVE output, so that the clamp's memory framing
    // (acquire, release to the consumer) is exercised.
    ASSERT_EQ(harness.addNode("copy", kCopyType, {mid}, {out}), UME_SUCCESS);
    // finalize comes after both nodes are added and before any execute.
    ASSERT_EQ(harness.finalize(), UME_SUCCESS);

    std::vector<float> input(kElements);
    // The ramp runs from (0 - 128) / 16 = -8 at i = 0 through 0 at i = 128 to 127 / 16 = 7.9375 at
    // i = 255, so relu6 cuts the top, relu the bottom and symmetric both ends.
    for (uint32_t i = 0; i < kElements; ++i) input[i] = static_cast<float>(static_cast<int>(i) - 128) / 16.0f;
    // -99 can never be a clamped value for these ranges, so an element the graph fails to write
    // cannot pass the comparison.
    std::vector<float> output(kElements, -99.0f);
    // Two executions of the same finalized graph must each give the full result.
    for (int run = 0; run < 2; ++run) {
      // Byte sizes are elements times 4, one float each: 256 * 4 = 1024.
      ASSERT_EQ(
          harness.execute({idRecord(in, input.data(), kElements * 4)}, {idRecord(out, output.data(), kElements * 4)}),
          UME_SUCCESS);
      for (uint32_t i = 0; i < kElements; ++i) {
        const float expected = std::min(std::max(input[i], c.min), c.max);
        // Exact equality holds because a clamp returns either the input or a bound unchanged, with
        // no rounding; the streamed index names the failing element.
        ASSERT_EQ(output[i], expected) << i;
      }
    }
  }
}

TEST(XnnPackNode, ExecuteWithoutGraphFailsBeforeTouchingTensors) {
  GraphHarness harness;
  const uint32_t in = harness.appInput("in", 4);
  const uint32_t out = harness.appOutput("out", 4);
  OpConfigBuilder builder;
  builder.name = "clamp";
  builder.type = "Relu";
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  // The node is built by createNode against the harness graph handle but is never added to the
  // graph.
  util::Return<std::shared_ptr<IUmeNode>> node = createNode<ClampXnnPackNode>(builder.build(), harness.graphHandle);
  ASSERT_EQ(node.status, UME_SUCCESS);
  // setGraphHandle is reached through the concrete class; the handle is overwritten so that
  // execute sees one the graph does not know.
  static_cast<ClampXnnPackNode*>(node.value.get())->setGraphHandle(0xBAD);
  EXPECT_EQ(node.value->execute(), UME_GRAPH_ERROR_INVALID_HANDLE);
  // prepare and release still return success after the handle is replaced.
  EXPECT_EQ(node.value->prepare(), UME_SUCCESS);
  EXPECT_EQ(node.value->release(), UME_SUCCESS);
  EXPECT_EQ(node.value->getInputDataType(), static_cast<Ume_DataType_t>(UME_DATATYPE_FLOAT_32));
}

}  // namespace
}  // namespace ume::cpu::test
