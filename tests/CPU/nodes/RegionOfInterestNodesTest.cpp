// The box transform and region-of-interest node classes: how configure
// fills the kernels' parameter blocks, the defaults of omitted parameters
// and the configs it refuses (the core's accept-all support check stands
// in for validation).
#include "CPU/nodes/RegionOfInterestNodes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "CPU/src/support/NodeConfig.hpp"

namespace ume::cpu::test {
namespace {

using Shapes = std::vector<std::vector<uint32_t>>;

// Builds region-of-interest and box-transform nodes through NodeConfig on a GraphHarness and reads
// back, through paramsOf, the parameter block that configure filled. The tests check three things:
// the defaults of omitted parameters, the values of parameters that are set, and the status of
// configs that configure refuses. roiConfig gives every region node the same three input shapes
// and a chosen number of 3x2x2x2 outputs, so each test varies only parameters and output count.
// Float parameters go in as raw bit patterns, made by floatBits, inside uint32 tensors.
NodeConfig roiConfig(GraphHarness& h, size_t outputs = 1) {
  return NodeConfig::withTensors(h, {{1, 8, 8, 2}, {3, 4}, {3}}, Shapes(outputs, {3, 2, 2, 2}));
}

TEST(RoiAlignNode, OmittedSampleCountsAndInvalidRegionOptionHaveDefaults) {
  GraphHarness h;
  // The two floats of img_size_ratio land in heightRatio and then widthRatio; 2 and 4 differ so
  // that a swapped order would fail.
  auto plain =
      roiConfig(h).tensor("img_size_ratio", {floatBits(2.0f), floatBits(4.0f)}).create<UmeNode_TfRoiAlign>("RoiAlign");
  ASSERT_EQ(plain.status, UME_SUCCESS);
  const auto& p = paramsOf<UmeNode_TfRoiAlign>(plain);
  EXPECT_EQ(p.heightRatio, 2.0f);
  EXPECT_EQ(p.widthRatio, 4.0f);
  // With no sample counts or flags given, both counts stay 0 and both flags stay false.
  EXPECT_EQ(p.numSamplesY, 0);
  EXPECT_EQ(p.numSamplesX, 0);
  EXPECT_FALSE(p.aligned);
  EXPECT_FALSE(p.allowInvalidRoi);

  // Every optional parameter is set to a non-default value, so the read path of each one is
  // exercised.
  auto set = roiConfig(h)
                 .tensor("img_size_ratio", {floatBits(1.0f), floatBits(1.0f)})
                 .scalar("num_samples_y", UME_DATATYPE_INT_32, 2)
                 .scalar("num_samples_x", UME_DATATYPE_INT_32, 3)
                 .scalar("aligned", UME_DATATYPE_BOOL_8, 1)
                 .scalar("allow_invalid_roi", UME_DATATYPE_BOOL_8, 1)
                 .create<UmeNode_TfRoiAlign>("RoiAlign");
  ASSERT_EQ(set.status, UME_SUCCESS);
  const auto& q = paramsOf<UmeNode_TfRoiAlign>(set);
  EXPECT_EQ(q.numSamplesY, 2);
  EXPECT_EQ(q.numSamplesX, 3);
  EXPECT_TRUE(q.aligned);
  EXPECT_TRUE(q.allowInvalidRoi);
}

TEST(RoiAlignNode, OutputCountIsCheckedAfterTheParameters) {
  GraphHarness h;
  // The ratio tensor is valid and only the output count (two) is wrong, so the refusal can only
  // come from the output check that configure reaches after the parameters.
  auto r = roiConfig(h, 2)
               .tensor("img_size_ratio", {floatBits(1.0f), floatBits(1.0f)})
               .create<UmeNode_TfRoiAlign>("RoiAlign");
  EXPECT_EQ(r.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(RoiPoolingNode, RatioMustBeATensor) {
  GraphHarness h;
  auto good = roiConfig(h)
                  .tensor("img_size_ratio", {floatBits(0.5f), floatBits(0.25f)})
                  .create<UmeNode_TfRoiPooling>("RoiPooling");
  ASSERT_EQ(good.status, UME_SUCCESS);
  // 0.5 and 0.25 are exact in float, so exact equality holds after the bit round trip.
  EXPECT_EQ(paramsOf<UmeNode_TfRoiPooling>(good).heightRatio, 0.5f);
  EXPECT_EQ(paramsOf<UmeNode_TfRoiPooling>(good).widthRatio, 0.25f);
  // The same ratio given as an f32 scalar instead of a tensor is refused.
  auto scalar = roiConfig(h).f32("img_size_ratio", 1.0f).create<UmeNode_TfRoiPooling>("RoiPooling");
  EXPECT_EQ(scalar.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(CropAndResizeNode, ParameterKinds) {
  GraphHarness h;
  auto onlyScalar =
      roiConfig(h).scalar("resize_dims", UME_DATATYPE_UINT_32, 2).create<UmeNode_TfRoiCropResize>("CropAndResize");
  EXPECT_EQ(onlyScalar.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);  // required parameter missing

  // interpolation_mode given as a tensor is not taken as the mode: interpolationMode stays 0 even
  // though the tensor holds 1. The scalar extrapolation value is read.
  auto tensorMode = roiConfig(h)
                        .tensor("resize_dims", {2, 2})
                        .tensor("interpolation_mode", {1})
                        .f32("extrapolation_value", -2.5f)
                        .create<UmeNode_TfRoiCropResize>("CropAndResize");
  ASSERT_EQ(tensorMode.status, UME_SUCCESS);
  EXPECT_EQ(paramsOf<UmeNode_TfRoiCropResize>(tensorMode).interpolationMode, 0u);
  EXPECT_EQ(paramsOf<UmeNode_TfRoiCropResize>(tensorMode).extrapolationValue, -2.5f);

  // An unrecognised parameter name is refused, not skipped.
  auto unknown = roiConfig(h)
                     .tensor("resize_dims", {2, 2})
                     .scalar("mode", UME_DATATYPE_UINT_32, 1)
                     .create<UmeNode_TfRoiCropResize>("CropAndResize");
  EXPECT_EQ(unknown.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(BoxTransformNodes, WeightsAndAngleBounds) {
  GraphHarness h;
  // With four inputs and no weights parameter, every weight defaults to 1.
  auto axis = NodeConfig::withTensors(h, {{2, 4}, {2, 4}, {2}, {1, 2}}, {{2, 4}})
                  .create<UmeNode_TfAxisAlignedBboxTransform>("AxisAlignedBboxTransform");
  ASSERT_EQ(axis.status, UME_SUCCESS);
  for (float w : paramsOf<UmeNode_TfAxisAlignedBboxTransform>(axis).weights) EXPECT_EQ(w, 1.0f);
  // Five inputs is one too many for the axis-aligned transform.
  auto five = NodeConfig::withTensors(h, Shapes(5, {2, 4}), {{2, 4}})
                  .create<UmeNode_TfAxisAlignedBboxTransform>("AxisAlignedBboxTransform");
  EXPECT_EQ(five.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);

  // Weights are 10, 10, 5, 5; checking index 2 for 5 confirms they are stored in the order given.
  const std::vector<uint32_t> weights{floatBits(10.0f), floatBits(10.0f), floatBits(5.0f), floatBits(5.0f)};
  auto unbounded = NodeConfig::withTensors(h, {{2, 5}, {2, 5}, {1, 3}}, {{2, 5}, {1}})
                       .tensor("weights", weights)
                       .create<UmeNode_TfBboxTransform>("BboxTransform");
  ASSERT_EQ(unbounded.status, UME_SUCCESS);
  const auto& u = paramsOf<UmeNode_TfBboxTransform>(unbounded);
  EXPECT_FALSE(u.angleBoundOn);
  // Without angle_bounds the flag is off and the range spans the whole int32 range; applyScale
  // defaults to true and the clip threshold to -1.
  EXPECT_EQ(u.angleBoundLo, INT32_MIN);
  EXPECT_EQ(u.angleBoundHi, INT32_MAX);
  EXPECT_TRUE(u.applyScale);
  EXPECT_EQ(u.angleClipThreshold, -1.0f);
  EXPECT_EQ(u.weights[2], 5.0f);

  auto bounded = NodeConfig::withTensors(h, {{2, 5}, {2, 5}, {1, 3}}, {{2, 5}, {1}})
                     .tensor("weights", weights)
                     .tensor("angle_bounds", {static_cast<uint32_t>(-90), 90})
                     .scalar("apply_scale", UME_DATATYPE_BOOL_8, 0)
                     .create<UmeNode_TfBboxTransform>("BboxTransform");
  ASSERT_EQ(bounded.status, UME_SUCCESS);
  const auto& b = paramsOf<UmeNode_TfBboxTransform>(bounded);
  EXPECT_TRUE(b.angleBoundOn);
  EXPECT_EQ(b.angleBoundLo, -90);
  EXPECT_EQ(b.angleBoundHi, 90);
  EXPECT_FALSE(b.applyScale);

  // Unlike the axis-aligned transform, BboxTransform refuses a config with no weights.
  auto noWeights = NodeConfig::withTensors(h, {{2, 5}, {2, 5}, {1, 3}}, {{2, 5}, {1}})
                       .create<UmeNode_TfBboxTransform>("BboxTransform");
  EXPECT_EQ(noWeights.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

TEST(ParameterlessNodes, IgnoreParametersAndCheckCounts) {
  GraphHarness h;
  // Unknown parameters on these nodes are accepted, unlike on CropAndResize.
  auto permutation = NodeConfig::withTensors(h, {{3, 2}, {3}}, {{3, 2}})
                         .scalar("anything", UME_DATATYPE_UINT_32, 1)
                         .create<UmeNode_TfBatchPermutation>("BatchPermutation");
  EXPECT_EQ(permutation.status, UME_SUCCESS);
  auto keypoints = NodeConfig::withTensors(h, {{1, 4, 4, 2}, {1, 4}}, {{1, 2}, {1, 2, 2}})
                       .scalar("anything", UME_DATATYPE_UINT_32, 1)
                       .create<UmeNode_TfHeatMapMaxKeypoint>("HeatMapMaxKeyPoint");
  EXPECT_EQ(keypoints.status, UME_SUCCESS);
  // A single input is refused by the input-count check.
  auto oneInput = NodeConfig::withTensors(h, {{3, 2}}, {{3, 2}}).create<UmeNode_TfBatchPermutation>("BatchPermutation");
  EXPECT_EQ(oneInput.status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ume::cpu::test
