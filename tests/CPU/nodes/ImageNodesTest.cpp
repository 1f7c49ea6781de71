// The image and sampling node classes: how configure fills the kernels'
// parameter blocks, the defaults of omitted parameters and the configs it
// refuses (the core's accept-all support check stands in for validation).
#include "CPU/nodes/ImageNodes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// Only reverse_output is supplied, so inputOrder shows the value configure falls back to (0),
// while the supplied boolean 1 is copied through as true.
TEST(ArgbToRgbNode, InputOrderDefaultsToAlphaFirst) {
  GraphHarness h;
  auto plain = NodeConfig(h, {1, 2, 2, 4}, {1, 2, 2, 3})
                   .scalar("reverse_output", UME_DATATYPE_BOOL_8, 1)
                   .create<UmeNode_TfArgbToRgb>("ArgbToRgb");
  ASSERT_EQ(plain.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfArgbToRgb>(plain).inputOrder, 0u);
  EXPECT_TRUE(paramsOf<UmeNode_TfArgbToRgb>(plain).reverseOutput);
  // Same node and parameter, but with one input and two outputs: configure refuses the extra
  // output even though the parameter is well formed.
  auto twoOutputs = NodeConfig::withTensors(h, {{1, 2, 2, 4}}, {{1, 2, 2, 3}, {1, 2, 2, 3}})
                        .scalar("reverse_output", UME_DATATYPE_BOOL_8, 0)
                        .create<UmeNode_TfArgbToRgb>("ArgbToRgb");
  EXPECT_EQ(twoOutputs.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(FrameToRgbNodes, OutputSizeComesFromTheOutputTensor) {
  GraphHarness h;
  // The input is a flat [1, N] buffer with 480 * 640 * 3 / 2 = 460800 elements; height and width
  // are expected from dims 1 and 2 of the rank-4 output, not from the input.
  auto nv12 = NodeConfig(h, {1, 480 * 640 * 3 / 2}, {1, 480, 640, 3})
                  .scalar("output_order", UME_DATATYPE_INT_32, 1)
                  .create<UmeNode_TfNv12ToRgb>("Nv12ToRgb");
  ASSERT_EQ(nv12.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfNv12ToRgb>(nv12).outputHeight, 480u);
  EXPECT_EQ(paramsOf<UmeNode_TfNv12ToRgb>(nv12).outputWidth, 640u);
  EXPECT_EQ(paramsOf<UmeNode_TfNv12ToRgb>(nv12).outputOrder, 1u);

  // A rank-3 output has no batch dimension, and configure refuses it rather than reading height
  // and width from other positions.
  auto rank3 = NodeConfig(h, {1, 6}, {2, 2, 3})
                   .scalar("output_order", UME_DATATYPE_INT_32, 0)
                   .create<UmeNode_TfNv21ToRgb>("Nv21ToRgb");
  EXPECT_EQ(rank3.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);

  // output_order must be a scalar; the same value supplied as a one-element tensor is refused.
  auto tensorOrder =
      NodeConfig(h, {1, 6}, {1, 2, 2, 3}).tensor("output_order", {0}).create<UmeNode_TfNv21ToRgb>("Nv21ToRgb");
  EXPECT_EQ(tensorOrder.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(Correlation1DNode, ScalarsConvert) {
  GraphHarness h;
  // Both scalars are given as float 32 to check conversion into the parameter block's fields.
  auto r = NodeConfig::withTensors(h, {{1, 2, 5, 4}, {1, 2, 5, 4}}, {{1, 2, 5, 1}})
               .f32("displacement", -1.0f)
               .f32("shift", -1.7f)
               .create<UmeNode_TfCorrelation1D>("Correlation1D");
  ASSERT_EQ(r.status, UME_SUCCESS);
  // A negative displacement of -1.0 is expected to become 0 in the unsigned field.
  EXPECT_EQ(paramsOf<UmeNode_TfCorrelation1D>(r).displacement, 0u);
  // A shift of -1.7 is expected to become -1, truncated toward zero rather than rounded to -2.
  EXPECT_EQ(paramsOf<UmeNode_TfCorrelation1D>(r).shift, -1);
  // Only displacement is supplied; leaving shift out makes configure refuse the node, so shift has
  // no default.
  auto missing = NodeConfig::withTensors(h, {{1, 2, 5, 4}, {1, 2, 5, 4}}, {{1, 2, 5, 1}})
                     .scalar("displacement", UME_DATATYPE_UINT_32, 0)
                     .create<UmeNode_TfCorrelation1D>("Correlation1D");
  EXPECT_EQ(missing.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ExtractGlimpseNode, SizeAndDefaults) {
  GraphHarness h;
  // The size tensor {3, 5} must match the output's spatial dims [3, 5]; centered, normalized and
  // noise are left out to expose their defaults.
  auto r = NodeConfig::withTensors(h, {{1, 8, 8, 2}, {1, 2}}, {{1, 3, 5, 2}})
               .tensor("size", {3, 5})
               .create<UmeNode_TfExtractGlimpse>("ExtractGlimpse");
  ASSERT_EQ(r.status, UME_SUCCESS);
  const auto& p = paramsOf<UmeNode_TfExtractGlimpse>(r);
  EXPECT_EQ(p.size[0], 3);
  EXPECT_EQ(p.size[1], 5);
  EXPECT_TRUE(p.centered);
  EXPECT_TRUE(p.normalized);
  EXPECT_EQ(p.noise, 0);
}

TEST(SamplingNodes, Defaults) {
  GraphHarness h;
  // No parameters at all are given, so interpolationMode must come from the default.
  auto projection = NodeConfig::withTensors(h, {{1, 4, 4, 1}, {1, 8}}, {{1, 4, 4, 1}})
                        .create<UmeNode_TfImageProjectionTransform>("ImageProjectionTransform");
  ASSERT_EQ(projection.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfImageProjectionTransform>(projection).interpolationMode, 0u);
  // Any number of inputs and outputs: the kernel decides.
  auto grid = NodeConfig::withTensors(h, {{1, 4, 4, 1}, {1, 2, 2, 2}, {1}}, {{1, 2, 2, 1}, {1}})
                  .scalar("mode", UME_DATATYPE_UINT_32, 1)
                  .create<UmeNode_TfGridSample>("GridSample");
  // Only mode is supplied: alignCorners and paddingMode show their defaults, and mode shows the
  // copied 1.
  ASSERT_EQ(grid.status, UME_SUCCESS);
  const auto& g = paramsOf<UmeNode_TfGridSample>(grid);
  EXPECT_FALSE(g.alignCorners);
  EXPECT_EQ(g.paddingMode, 0u);
  EXPECT_EQ(g.mode, 1u);
}

}  // namespace
}  // namespace ume::cpu::test
