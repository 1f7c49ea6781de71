// The pooling node classes: how configure fills the kernels' parameter
// blocks and which parameters it refuses (the core's accept-all support
// check stands in for validation).
#include "CPU/nodes/PoolingNodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CPU/nodes/NodeCreation.hpp"
#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

using tflite::ops::custom::Pooling3dParams;
using tflite::ops::custom::PoolingParams;

// A pooling config: one float input and one float output.
NodeConfig poolConfig(GraphHarness& harness) { return NodeConfig(harness, {1, 8, 8, 8, 1}, {1, 8, 8, 8, 1}); }

// A pooling window: "filter_size", "stride" and "pad_amount" as uint32 tensor
// parameters.
std::function<void(NodeConfig&)> window2d(std::vector<uint32_t> pads) {
  // The 2-D window is a 4x5 filter with a 2x3 stride, and the pads arrive as a 2x2 tensor with one
  // row per spatial axis, giving the first and then the second edge of that axis.
  return [pads](NodeConfig& config) {
    config.tensor("filter_size", {2}, {4, 5}).tensor("stride", {2}, {2, 3}).tensor("pad_amount", {2, 2}, pads);
  };
}
// The 3-D window is a 2x3x4 filter with a 5x6x7 stride, and the pads come as a 3x2 tensor with one
// row each for depth, height and width.
std::function<void(NodeConfig&)> window3d(std::vector<uint32_t> pads) {
  return [pads](NodeConfig& config) {
    config.tensor("filter_size", {3}, {2, 3, 4}).tensor("stride", {3}, {5, 6, 7}).tensor("pad_amount", {3, 2}, pads);
  };
}

TEST(PoolingNodes, TwoDimensionalBlockFromTheParameters) {
  GraphHarness harness;
  // This builds the average node with pads {1, 0, 2, 4}, a non-zero count-pad value and rounding
  // mode 0; these are all the parameters that 2-D average pooling accepts.
  const auto result = poolConfig(harness)
                          .with(window2d({1, 0, 2, 4}))
                          .f32("count_pad_for_edges", 0.5f)
                          .scalar("rounding_mode", UME_DATATYPE_UINT_32, 0)
                          .create<UmeNode_TfAvgPool2D>("PoolAvg2d");
  ASSERT_EQ(result.status, UME_SUCCESS);
  const PoolingParams& p = paramsOf<UmeNode_TfAvgPool2D>(result);
  // The padding is Same because at least one pad is non-zero; the next test shows that all-zero
  // pads give Valid.
  EXPECT_EQ(p.padding, kTfLitePaddingSame);
  EXPECT_EQ(p.filter_height, 4);
  EXPECT_EQ(p.filter_width, 5);
  EXPECT_EQ(p.stride_height, 2);
  EXPECT_EQ(p.stride_width, 3);
  // Each axis keeps its first pad and the difference second minus first. For height (1, 0) that is
  // 1 and 0 - 1 = -1, and for width (2, 4) it is 2 and 4 - 2 = 2.
  EXPECT_EQ(p.computed.padding.height, 1);
  EXPECT_EQ(p.computed.padding.height_offset, -1);  // bottom below top
  EXPECT_EQ(p.computed.padding.width, 2);
  EXPECT_EQ(p.computed.padding.width_offset, 2);
  // No activation parameter is given, so the block carries no activation.
  EXPECT_EQ(p.activation, kTfLiteActNone);
  EXPECT_TRUE(p.count_pad_for_edges);  // 0.5 is non-zero
}

TEST(PoolingNodes, PaddingTypeFollowsThePads) {
  // All-zero pads give Valid. A single non-zero pad, here the bottom one, is enough to switch the
  // type to Same.
  for (const auto& [pads, expected] : {std::pair{std::vector<uint32_t>{0, 0, 0, 0}, kTfLitePaddingValid},
                                       std::pair{std::vector<uint32_t>{0, 1, 0, 0}, kTfLitePaddingSame}}) {
    GraphHarness harness;
    const auto result = poolConfig(harness).with(window2d(pads)).create<UmeNode_TfMaxPool2D>("PoolMax2d");
    ASSERT_EQ(result.status, UME_SUCCESS);
    EXPECT_EQ(paramsOf<UmeNode_TfMaxPool2D>(result).padding, expected);
  }
}

TEST(PoolingNodes, ThreeDimensionalBlockKeepsTheLow16BitsOfThePads) {
  GraphHarness harness;
  // Depth's pads 70000 and 70001 overflow 16 bits and are cut to 4464 and 4465, so their offset is
  // still 1.
  const auto result = poolConfig(harness)
                          .with(window3d({70000, 70001, 1, 0, 0, 3}))
                          .f32("count_pad_for_edges", std::numeric_limits<float>::quiet_NaN())
                          .create<UmeNode_TfAvgPool3D>("PoolAvg3d");
  ASSERT_EQ(result.status, UME_SUCCESS);
  const Pooling3dParams& p = paramsOf<UmeNode_TfAvgPool3D>(result);
  EXPECT_EQ(p.padding_type, kTfLitePaddingSame);
  EXPECT_EQ(p.filter_depth, 2);
  EXPECT_EQ(p.filter_height, 3);
  EXPECT_EQ(p.filter_width, 4);
  EXPECT_EQ(p.stride_depth, 5);
  EXPECT_EQ(p.stride_height, 6);
  EXPECT_EQ(p.stride_width, 7);
  EXPECT_EQ(p.padding_values.depth, 4464);  // 70000 mod 2^16
  EXPECT_EQ(p.padding_values.depth_offset, 1);
  EXPECT_EQ(p.padding_values.height, 1);
  EXPECT_EQ(p.padding_values.height_offset, -1);
  EXPECT_EQ(p.padding_values.width, 0);
  EXPECT_EQ(p.padding_values.width_offset, 3);
  EXPECT_TRUE(p.count_pad_for_edges);  // NaN is non-zero
}

// Each row configures one node class with a minimal window and one parameter under test, and names
// the status that configure must return.
struct Refusal {
  const char* label;
  const char* type;
  // The class index picks the create call in the switch below, because the class is a template
  // argument and cannot come from a runtime value.
  int classIndex;  // 0 max 2-D, 1 average 2-D, 2 L2, 3 max 3-D
  const char* scalarName;
  uint32_t scalarValue;
  // When set, stride is added as a uint32 scalar instead of a tensor; the only row that uses it
  // also sets dropStride, so the scalar replaces the tensor.
  bool strideAsScalar;
  bool dropStride;
  Ume_ErrorHandle_t status;
};

TEST(PoolingNodes, RefusedParameters) {
  // Rounding modes 0 and 1 pass on 2-D max and average pooling. Mode 2, any mode on 3-D max
  // pooling or L2, count-pad on max pooling, a miscapitalised name, and a stride that is a scalar
  // or missing are refused.
  const Refusal refusals[] = {
      {"rounding mode 0", "PoolMax2d", 0, "rounding_mode", 0, false, false, UME_SUCCESS},
      {"rounding mode 1", "PoolMax2d", 0, "rounding_mode", 1, false, false, UME_SUCCESS},
      {"rounding mode 1 on the average", "PoolAvg2d", 1, "rounding_mode", 1, false, false, UME_SUCCESS},
      {"rounding mode 2", "PoolMax2d", 0, "rounding_mode", 2, false, false, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"rounding mode 1 in 3-D", "PoolMax3d", 3, "rounding_mode", 1, false, false, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"any rounding mode on L2", "L2Pool2d", 2, "rounding_mode", 0, false, false, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"count-pad on max", "PoolMax2d", 0, "count_pad_for_edges", 1, false, false, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"unknown name", "PoolAvg2d", 1, "Rounding_mode", 0, false, false, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"stride as a scalar", "PoolAvg2d", 1, nullptr, 0, true, true, UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"stride missing", "PoolAvg2d", 1, nullptr, 0, false, true, UME_GRAPH_ERROR_INVALID_ARGUMENT},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    GraphHarness harness;
    NodeConfig config = poolConfig(harness);
    const bool threeD = r.classIndex == 3;
    // All-ones filters and strides with zero pads make a window that every class accepts, so the
    // row's own parameter decides the outcome.
    config.tensor("filter_size", {threeD ? 3u : 2u},
                  threeD ? std::vector<uint32_t>{1, 1, 1} : std::vector<uint32_t>{1, 1});
    if (!r.dropStride) {
      config.tensor("stride", {threeD ? 3u : 2u},
                    threeD ? std::vector<uint32_t>{1, 1, 1} : std::vector<uint32_t>{1, 1});
    }
    if (r.strideAsScalar) config.scalar("stride", UME_DATATYPE_UINT_32, 1);
    config.tensor("pad_amount", {threeD ? 3u : 2u, 2}, std::vector<uint32_t>(threeD ? 6 : 4, 0));
    if (r.scalarName != nullptr) config.scalar(r.scalarName, UME_DATATYPE_UINT_32, r.scalarValue);
    util::Return<std::shared_ptr<IUmeNode>> result;
    switch (r.classIndex) {
      case 0: result = config.create<UmeNode_TfMaxPool2D>(r.type); break;
      case 1: result = config.create<UmeNode_TfAvgPool2D>(r.type); break;
      case 2: result = config.create<UmeNode_TfL2Pool2D>(r.type); break;
      default: result = config.create<UmeNode_TfMaxPool3D>(r.type); break;
    }
    EXPECT_EQ(result.status, r.status);
    // A node comes back exactly when the status is success; every refusal must return a null
    // value.
    EXPECT_EQ(result.value == nullptr, r.status != UME_SUCCESS);
  }
}

}  // namespace
}  // namespace ume::cpu::test
