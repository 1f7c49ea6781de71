// The support rows of detection, region-of-interest and image op types, fed
// each edge case of their table.
#include <gtest/gtest.h>

#include "CPU/opsupport/support/RowAnswers.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// The config has F32, F32, I32 and F32 inputs and one F32 output; each weights case appends only
// its own weights param. With no weights param at all, the float row passes.
OpConfigBuilder axisAligned(ParamSpec weights) {
  return withParam(op("AxisAlignedBboxTransform", {F32, F32, I32, F32}, {F32}), std::move(weights));
}

TEST(DetectionRoiImageRowsTest, BoxesProposalsAndSuppression) {
  // With twelve inputs whose last two are UQ8, CollectRpnProposals still passes the float row,
  // while a UQ8 at in[9] fails it. The row examines in[0] to in[9] only.
  std::vector<Ume_DataType_t> twelve(10, F32);
  twelve.push_back(UQ8);
  twelve.push_back(UQ8);
  std::vector<Ume_DataType_t> ninthFixed(10, F32);
  ninthFixed[9] = UQ8;
  // This is a rank-1 F32 tensor of four values, like an accepted weights tensor. It is refused
  // only because its tensor type is then set to NULL.
  TensorSpec nullWeights = tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1});
  nullWeights.withType(UME_TENSOR_TYPE_NULL);
  std::vector<RowCase> cases = {
      {"CollectRpnProposals looks at ten inputs", op("CollectRpnProposals", twelve, {F32}), Pass, NoRow},
      {"CollectRpnProposals with in[9] of 0x408", op("CollectRpnProposals", ninthFixed, {F32}), Fail, NoRow},
      {"AxisAlignedBboxTransform without weights", op("AxisAlignedBboxTransform", {F32, F32, I32, F32}, {F32}), Pass,
       NoRow},
      {"weights as scalar", axisAligned(floatParam("weights", 1)), Fail, NoRow},
      {"weights of rank 2", axisAligned(tensorParam("weights", tensor(F32, {1, 4}).withData(std::vector<float>{1, 1, 1, 1}))),
       Fail, NoRow},
      {"weights of 0x032", axisAligned(tensorParam("weights", tensor(I32, {4}).withData(std::vector<int32_t>{1, 1, 1, 1}))),
       Fail, NoRow},
      {"weights of tensor type NULL", axisAligned(tensorParam("weights", nullWeights)), Fail, NoRow},
      {"GenerateProposals bbox_xform_clip of any value",
       withParam(op("GenerateProposals", {F32, F32, F32, F32}, {F32, F32, I32}), boolParam("bbox_xform_clip", true)),
       Pass, NoRow},
      {"GenerateProposals bbox_xform_clip of 0x232",
       withParam(op("GenerateProposals", {F32, F32, F32, F32}, {F32, F32, I32}), floatParam("bbox_xform_clip", 1)),
       Fail, NoRow},
      {"DetectionOutput fixed outputs", op("DetectionOutput", {UQ8, UQ8, UQ8}, {UQ8, F32, I32, U32}), Fail, Pass},
      {"DetectionOutput fixed out[3] of 0x032", op("DetectionOutput", {UQ8, UQ8, UQ8}, {UQ8, F32, I32, I32}), Fail,
       Fail},
      {"DetectionOutput fixed out[1] of 0x408", op("DetectionOutput", {UQ8, UQ8, UQ8}, {UQ8, UQ8, I32, U32}), Fail,
       Fail},
      {"DetectionOutput float leaves out[2] and out[3] open", op("DetectionOutput", {F32, F32, F32}, {F32, F32, B8, B8}),
       Pass, Fail},
      {"MultiClassNms float leaves features open", op("MultiClassNms", {F32, F32, B8}, {F32, F32, I32, U32, B8}), Pass,
       Fail},
      {"MultiClassNms fixed point", op("MultiClassNms", {UQ8, UQ8, UQ8}, {UQ8, UQ8, UQ8, UQ8, UQ8}), Fail, Pass},
      {"NonMaxSuppression with a 0x032 out[1]", op("NonMaxSuppression", {F32, F32}, {I32, I32}), Fail, NoRow},
      {"NonMaxSuppression", op("NonMaxSuppression", {F32, F32}, {I32, U32}), Pass, NoRow},
      {"BboxTransform with an int32 count", op("BboxTransform", {F32, F32, F32}, {F32, I32}), Pass, NoRow},
      {"BboxTransform with a float32 count", op("BboxTransform", {F32, F32, F32}, {F32, F32}), Fail, NoRow},
      {"BboxTransform with a NULL-typed out[1]",
       [] {
         // With out[1] NULL-typed the float row passes, though out[1] is B8 rather than the I32 of
         // the passing count case. A NULL-typed out[1] is not type-checked.
         OpConfigBuilder b = op("BboxTransform", {F32, F32, F32}, {F32, B8});
         b.out(1).withType(UME_TENSOR_TYPE_NULL);
         return b;
       }(),
       Pass, NoRow},
  };
  expectAnswers(cases);
}

// ImageProjectionTransform's two rows agree: both pass the F32 image and both refuse the UQ8 one.
// CropAndResize passes with a B8 in[2], so that input is not examined. HeatMapMaxKeyPoint's float
// row refuses an F32 in[1], while its fixed-point row passes an F32 in[1] and a B8 out[1].
// RoiAlign's fixed-point row takes an I32 aligned param.
TEST(DetectionRoiImageRowsTest, RegionsAndImages) {
  std::vector<RowCase> cases = {
      {"RoiAlign aligned of 0x032 in fixed point",
       withParam(op("RoiAlign", {UQ8, UQ8, I32}, {UQ8}), int32Param("aligned", 1)), Fail, Pass},
      {"RoiAlign allow_invalid_roi of 0x508",
       withParam(op("RoiAlign", {F32, F32, I32}, {F32}), boolParam("allow_invalid_roi", true)), Pass, Fail},
      {"HeatMapMaxKeyPoint fixed point leaves in[1] and out[1] open", op("HeatMapMaxKeyPoint", {UQ8, F32}, {UQ8, B8}),
       Fail, Pass},
      {"HeatMapMaxKeyPoint float wants 0x032 in[1]", op("HeatMapMaxKeyPoint", {F32, F32}, {F32, I32}), Fail, Fail},
      {"ImageProjectionTransform 0x408", op("ImageProjectionTransform", {UQ8, F32}, {UQ8}), Fail, Fail},
      {"ImageProjectionTransform float", op("ImageProjectionTransform", {F32, F32}, {F32}), Pass, Pass},
      {"Nv12ToRgb fixed point", op("Nv12ToRgb", {UQ8}, {UQ8}), Fail, Pass},
      {"CropAndResize looks at no third input", op("CropAndResize", {F32, F32, B8}, {F32}), Pass, NoRow},
      {"GridSample 0x408", op("GridSample", {UQ8, UQ8}, {UQ8}), Fail, NoRow},
  };
  expectAnswers(cases);
}

}  // namespace
}  // namespace ume::test
