// The resize node classes: the parameter blocks configure fills, the size
// tensor it makes from the output's dimensions and the parameters it
// refuses (the core's accept-all support check stands in for validation).
#include "CPU/nodes/ResizeNodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

// Each case pairs input and output shapes with the size tensor the node should build: the output's
// dims without the leading batch and trailing channel. For rank 4, {1, 8, 8, 3} gives {8, 8}; for
// rank 5, {1, 4, 8, 8, 3} gives {4, 8, 8}.
TEST(ResizeNodes, DefaultsAndTheSizeTensorOfEachRank) {
  const struct {
    std::vector<uint32_t> in, out;
    std::vector<int32_t> size;
  } cases[] = {
      {{1, 4, 4, 3}, {1, 8, 8, 3}, {8, 8}},
      {{1, 2, 4, 4, 3}, {1, 4, 8, 8, 3}, {4, 8, 8}},
  };
  for (const auto& c : cases) {
    GraphHarness harness;
    const auto result = NodeConfig(harness, c.in, c.out).create<UmeNode_TfResize>("Resize");
    ASSERT_EQ(result.status, UME_SUCCESS);
    // create hands back the base node, so the cast is needed to reach the resize getters; the
    // ASSERT above stops the loop before a failed result is dereferenced.
    const auto& node = static_cast<const UmeNode_TfResize&>(*result.value);
    const tflite::ops::custom::ResizeParams& p = node.getParams();
    // With no parameters given, the block keeps these defaults: flags false, every mode 0, and a
    // cubic coefficient of -0.75.
    EXPECT_FALSE(p.exclude_outside);
    EXPECT_EQ(p.transformation_mode, 0u);
    EXPECT_EQ(p.interpolation_mode, 0u);
    EXPECT_EQ(p.nearest_mode, 0u);
    EXPECT_FLOAT_EQ(p.cubic_coeff, -0.75f);
    const ResizeSizeTensor& size = node.getSizeTensor();
    ASSERT_TRUE(size.tensor);
    // The size tensor is one-dimensional, so its only dim is the count of spatial axes (2 for rank
    // 4, 3 for rank 5).
    EXPECT_EQ(size.dims[0], c.size.size());
    // values is a raw pointer, so the expected count of elements is copied out and compared as a
    // whole vector.
    EXPECT_EQ(std::vector<int32_t>(size.values, size.values + c.size.size()), c.size);
  }
}

TEST(ResizeNodes, ScalarsFillTheBlockAndTensorsOfKnownNamesAreSkipped) {
  GraphHarness harness;
  // nearest_mode arrives as a one-element tensor rather than a scalar; create still succeeds and
  // that field keeps its default, while each scalar lands in its field.
  const auto result = NodeConfig(harness, {1, 4, 4, 3}, {1, 8, 8, 3})
                          .scalar("transformation_mode", UME_DATATYPE_UINT_32, 3)
                          .scalar("interpolation_mode", UME_DATATYPE_UINT_32, 2)
                          .f32("cubic_coeff", -0.5f)
                          .tensor("nearest_mode", {1})
                          .scalar("exclude_outside", UME_DATATYPE_BOOL_8, 1)
                          .create<UmeNode_TfResize>("Resize");
  ASSERT_EQ(result.status, UME_SUCCESS);
  const auto& p = static_cast<const UmeNode_TfResize&>(*result.value).getParams();
  EXPECT_EQ(p.transformation_mode, 3u);
  EXPECT_EQ(p.interpolation_mode, 2u);
  EXPECT_EQ(p.nearest_mode, 0u);  // given as a tensor: skipped
  EXPECT_FLOAT_EQ(p.cubic_coeff, -0.5f);
  EXPECT_TRUE(p.exclude_outside);
}

// Every case runs on both the nearest-neighbour and the bilinear node, which share one parameter
// block. Known names pass in either form, and the unknown name "scale" is refused with
// INVALID_ARGUMENT whether it is a scalar or a tensor.
TEST(ResizeNodes, BilinearAndNearestFlagsAndRefusals) {
  const struct {
    const char* label;
    const char* name;
    bool asTensor;
    Ume_ErrorHandle_t status;
  } cases[] = {
      {"align_corners", "align_corners", false, UME_SUCCESS},
      {"half_pixel_centers as a tensor is skipped", "half_pixel_centers", true, UME_SUCCESS},
      {"unknown scalar", "scale", false, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"unknown tensor", "scale", true, UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool nearest : {false, true}) {
      GraphHarness harness;
      NodeConfig config(harness, {1, 4, 4, 3}, {1, 8, 8, 3});
      if (c.asTensor) {
        config.tensor(c.name, {1});
      } else {
        config.scalar(c.name, UME_DATATYPE_BOOL_8, 1);
      }
      const auto result = nearest ? config.create<UmeNode_TfResizeNearestNeighbor>("ResizeNearestNeighbor")
                                  : config.create<UmeNode_TfResizeBilinear>("ResizeBilinear");
      ASSERT_EQ(result.status, c.status);
      // A refused create yields no node, so there are no parameters to read.
      if (c.status != UME_SUCCESS) continue;
      const tflite::ops::custom::ResizeBilinearParams& p =
          nearest ? static_cast<const UmeNode_TfResizeNearestNeighbor&>(*result.value).getParams()
                  : static_cast<const UmeNode_TfResizeBilinear&>(*result.value).getParams();
      // align_corners is true only in the first case, where it is given as scalar 1.
      // half_pixel_centers is only ever given as a tensor, which is skipped, so it stays false in
      // every case.
      EXPECT_EQ(p.align_corners, !c.asTensor);
      EXPECT_FALSE(p.half_pixel_centers);
    }
  }
}

}  // namespace
}  // namespace ume::cpu::test
