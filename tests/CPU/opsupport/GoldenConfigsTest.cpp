// One well-formed float config per op type of the validation library
// through the whole chain: 0 where the CPU backend has a float row, 4005
// where it has none; then its 0x408 variant, which the fixed-point row
// answers (4003 where the op type has none).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "CPU/opsupport/CpuOpValidator.hpp"
#include "CPU/opsupport/support/RowAnswers.hpp"
#include "Core/Validation/ElementWiseTestConfigs.hpp"
#include "Core/Validation/src/Operations/BuiltinValidatorMap.hpp"
#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// The golden table is laid out by hand.
// clang-format off

constexpr Ume_DataType_t STR = UME_DATATYPE_STRING;

// These are short names for the three answers the golden table expects from the whole chain.
// kNoRow marks an op type the float table lacks. kNotSupported marks a variant the float row
// refuses and no fixed-point row accepts.
constexpr Ume_ErrorHandle_t kOk = UME_SUCCESS;
constexpr Ume_ErrorHandle_t kNoRow = UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
constexpr Ume_ErrorHandle_t kNotSupported = UME_BACKEND_ERROR_NOT_SUPPORTED;

using Build = std::function<OpConfigBuilder()>;

// A config of one op type: inputs, outputs and params in order.
OpConfigBuilder make(const char* type, std::vector<TensorSpec> inputs, std::vector<TensorSpec> outputs,
                     std::vector<ParamSpec> params = {}) {
  // Inputs, outputs and params are appended in the order given, so in(i) and out(i) name them by
  // position, which fixedPoint and the rows depend on.
  OpConfigBuilder b(type);
  for (TensorSpec& t : inputs) b.input(std::move(t));
  for (TensorSpec& t : outputs) b.output(std::move(t));
  for (ParamSpec& p : params) b.param(std::move(p));
  return b;
}

TensorSpec f32(std::vector<uint32_t> dims) { return tensor(F32, std::move(dims)); }

// Every 0x232 input and output becomes 0x408 (scale 0.5, zero point 0);
// params stay.
OpConfigBuilder fixedPoint(OpConfigBuilder b, size_t inputs, size_t outputs) {
  // Only tensors of data type F32 change. I32, U32 and B8 index, count and flag tensors keep their
  // type. The counts passed in come from the built float config, one per input and output it
  // holds.
  for (size_t i = 0; i < inputs; ++i) {
    if (b.in(i).dataType == F32) b.in(i).withDataType(UQ8).withScaleOffset(0.5f, 0);
  }
  for (size_t i = 0; i < outputs; ++i) {
    if (b.out(i).dataType == F32) b.out(i).withDataType(UQ8).withScaleOffset(0.5f, 0);
  }
  return b;
}

// opType must equal the type name the built config carries, which expectGolden asserts. An empty
// fixedPointStatus means no fixed-point variant is asked at all. Otherwise the variant comes from
// fixedPointConfig when set, and from fixedPoint applied to config when not. Entries that give
// only a name and a builder keep kOk for both answers.
struct Golden {
  const char* opType;
  Build config;
  Ume_ErrorHandle_t floatStatus = kOk;
  // The 0x408 variant's answer; 4003 where the float row refuses it and no
  // fixed-point row takes it.
  std::optional<Ume_ErrorHandle_t> fixedPointStatus = kOk;
  // A variant of its own where converting every float tensor would break
  // the config's validity.
  Build fixedPointConfig = nullptr;
};

// There are seven inputs, one [5,2,8] then three [4,8] and three [4,4], and two outputs, [5,2,4]
// and [1,2,4]. The 8 ending in[0] matches the second dimension of the [4,8] inputs, and the 4 of
// the [4,4] inputs matches the outputs' last dimension.
OpConfigBuilder gru() {
  OpConfigBuilder b("Gru");
  b.input(f32({5, 2, 8}));
  for (int i = 0; i < 3; ++i) b.input(f32({4, 8}));
  for (int i = 0; i < 3; ++i) b.input(f32({4, 4}));
  b.output(f32({5, 2, 4}));
  b.output(f32({1, 2, 4}));
  return b;
}

// The ten mandatory inputs and three outputs, of these data types.
OpConfigBuilder lstm(std::vector<Ume_DataType_t> inputs, std::vector<Ume_DataType_t> outputs) {
  // Both shape lists are indexed by position, so callers pass at most ten input and three output
  // types. The fixed-point Lstm variant uses this to give SQ32 and SQ16 tensors the same shapes as
  // the float ones.
  const std::vector<std::vector<uint32_t>> inputShapes = {{5, 2, 8}, {4, 8}, {4, 8}, {4, 8}, {4, 3},
                                                          {4, 3},    {4, 3}, {4},    {4},    {4}};
  const std::vector<std::vector<uint32_t>> outputShapes = {{5, 2, 3}, {2, 4}, {2, 3}};
  OpConfigBuilder b("Lstm");
  for (size_t k = 0; k < inputs.size(); ++k) b.input(tensor(inputs[k], inputShapes[k]));
  for (size_t k = 0; k < outputs.size(); ++k) b.output(tensor(outputs[k], outputShapes[k]));
  return b;
}

// Reducing axes 2 and 0 of a [2,3,4] input leaves dimension 1, hence an output of shape [3].
OpConfigBuilder reduce(const char* type) {
  return make(type, {f32({2, 3, 4})}, {f32({3})}, {tensorParam("axes", words({2}, {2, 0}))});
}

// Five boxes of four coordinates over a [1,16,16,8] map, with a U32 batch index per box, give one
// 7x7 map of 8 channels per box: [5,7,7,8]. The ratio tensor comes from the caller, so RoiAlign
// and RoiPooling use the same one.
OpConfigBuilder roi(const char* type, TensorSpec ratio) {
  return make(type, {f32({1, 16, 16, 8}), f32({5, 4}), tensor(U32, {5})}, {f32({5, 7, 7, 8})},
              {tensorParam("img_size_ratio", std::move(ratio))});
}

// The [1,1350] input holds a 30x30 image in a two-plane 4:2:0 layout: 900 luma values plus 450
// chroma values, matching the [1,30,30,3] output.
OpConfigBuilder nvToRgb(const char* type) {
  return make(type, {f32({1, 1350})}, {f32({1, 30, 30, 3})}, {int32Param("output_order", 0)});
}

// ratio is built once and captured by value in the GenerateProposals, RoiAlign and RoiPooling
// lambdas.
std::vector<Golden> goldenConfigs() {
  const TensorSpec ratio = tensor(F32, {2}).withData(std::vector<float>{1, 1});
  return {
      // Tensor manipulation.
      {"Argmax", [] { return make("Argmax", {f32({2, 3, 4})}, {tensor(I32, {2, 4})}, {uint32Param("axis", 1)}); }},
      {"Argmin", [] { return make("Argmin", {f32({2, 3, 4})}, {tensor(I32, {2, 4})}, {uint32Param("axis", 1)}); }},
      {"BatchPermutation",
       [] {
         return make("BatchPermutation", {f32({3, 2}), tensor(I32, {2}).withData(std::vector<int32_t>{2, 0})},
                     {f32({2, 2})});
       },
       kOk, kNotSupported},
      {"BatchToSpace",
       [] {
         // A 2x2 block moves four batches of 1x1 into one batch of 2x2, keeping the 8 channels.
         return make("BatchToSpace", {f32({4, 1, 1, 8})}, {f32({1, 2, 2, 8})},
                     {tensorParam("block_size", words({2}, {2, 2})), tensorParam("crops", words({2, 2}, {0, 0, 0, 0}))});
       }},
      {"ChannelShuffle",
       [] {
         return make("ChannelShuffle", {f32({1, 4, 4, 8})}, {f32({1, 4, 4, 8})},
                     {uint32Param("num_groups", 2), uint32Param("axis", 3)});
       }},
      {"Concat", [] { return make("Concat", {f32({2, 3}), f32({2, 5})}, {f32({2, 8})}); }},
      {"ConstantOfShape",
       [] { return make("ConstantOfShape", {tensor(U32, {3})}, {f32({2, 5, 7})}, {floatParam("value", 1.5f)}); },
       kOk, std::nullopt},
      {"CumulativeSum",
       [] {
         return make("CumulativeSum", {f32({2, 3})}, {f32({2, 3})},
                     {uint32Param("axis", 1), boolParam("exclusive", true), boolParam("reverse", false)});
       }},
      {"DepthToSpace",
       [] {
         // A 2x2 block turns 8 channels at 4x4 into 8/4 = 2 channels at 8x8.
         return make("DepthToSpace", {f32({1, 4, 4, 8})}, {f32({1, 8, 8, 2})},
                     {tensorParam("block_size", words({2}, {2, 2})), uint32Param("mode", 1)});
       }},
      {"ExpandDims", [] { return make("ExpandDims", {f32({2, 3})}, {f32({2, 1, 3})}, {uint32Param("axis", 1)}); }},
      {"ExtractPatches",
       [] {
         // A 3x3 patch at stride 2 with no padding on 10x10 gives (10-3)/2+1 = 4 positions per
         // side, each of 3*3*3 = 27 values.
         return make("ExtractPatches", {f32({1, 10, 10, 3})}, {f32({1, 4, 4, 27})},
                     {tensorParam("size", words({2}, {3, 3})), tensorParam("stride", words({2}, {2, 2})),
                      tensorParam("rate", words({2}, {1, 1})), uint32Param("padding", 0)});
       },
       kOk, kNotSupported},
      {"Gather",
       [] {
         // Index rows 1, 4 and 0 of the [5,4] input along axis 0 give three rows: [3,4].
         return make("Gather", {f32({5, 4}), tensor(I32, {3}).withData(std::vector<int32_t>{1, 4, 0})}, {f32({3, 4})},
                     {int32Param("axis", 0)});
       }},
      {"GatherElements",
       [] {
         return make("GatherElements", {f32({2, 3}), tensor(I32, {2, 2}).withData(std::vector<int32_t>{0, 2, 1, 0})},
                     {f32({2, 2})}, {uint32Param("axis", 1)});
       },
       kOk, kNotSupported},
      {"GatherNd",
       [] {
         // Each of the two index rows of length 2 picks a [6] slice of the [4,5,6] input, giving
         // [2,6].
         return make("GatherNd", {f32({4, 5, 6}), tensor(U32, {2, 2}).withData(std::vector<uint32_t>{1, 2, 3, 4})},
                     {f32({2, 6})});
       }},
      {"If",
       [] {
         // If has no float row in the CPU backend, so only kNoRow is expected and no fixed-point
         // variant is built.
         return make("If", {tensor(B8, {})}, {}, {scalarParam("then_graph", STR, 0)});
       },
       kNoRow, std::nullopt},
      {"NonZero", [] { return make("NonZero", {f32({4, 5})}, {tensor(I32, {7, 2})}); }, kOk, std::nullopt},
      {"OneHot",
       [] { return make("OneHot", {tensor(U32, {2, 3})}, {f32({2, 3, 5})}, {uint32Param("depth", 5)}); }, kOk,
       kNotSupported},
      {"Pack", [] { return make("Pack", {f32({2, 4}), f32({2, 4})}, {f32({2, 2, 4})}, {uint32Param("axis", 0)}); }},
      {"Pad",
       [] {
         // Padding 1 and 1 on dimension 0 and 0 and 2 on dimension 1 turns [2,3] into [4,5].
         return make("Pad", {f32({2, 3})}, {f32({4, 5})},
                     {uint32Param("scheme", 0), tensorParam("pad_amount", words({2, 2}, {1, 1, 0, 2}))});
       }},
      {"Reshape", [] { return make("Reshape", {f32({2, 3})}, {f32({6})}); }},
      {"Resize", [] { return make("Resize", {f32({1, 4, 4, 3})}, {f32({1, 8, 8, 3})}); }},
      {"ResizeBilinear", [] { return make("ResizeBilinear", {f32({1, 4, 4, 3})}, {f32({1, 8, 8, 3})}); }},
      {"ResizeNearestNeighbor",
       [] { return make("ResizeNearestNeighbor", {f32({1, 4, 4, 3})}, {f32({1, 8, 8, 3})}); }},
      {"ScatterElements",
       [] { return make("ScatterElements", {f32({2, 3}), tensor(I32, {2, 3}), f32({2, 3})}, {f32({2, 3})}); }, kOk,
       kNotSupported},
      {"ScatterNd",
       [] {
         return make("ScatterNd",
                     {f32({2, 3}), tensor(I32, {2, 2}).withData(std::vector<uint32_t>{1, 0, 0, 2}), f32({2})},
                     {f32({2, 3})});
       }},
      {"Shape", [] { return make("Shape", {f32({1, 2, 3, 4})}, {tensor(U32, {4})}); }, kOk, kNotSupported},
      {"SpaceToBatch",
       [] {
         // A 2x2 block splits the 4x6 image into four batches of 2x3.
         return make("SpaceToBatch", {f32({1, 4, 6, 2})}, {f32({4, 2, 3, 2})},
                     {tensorParam("block_size", words({2}, {2, 2}))});
       }},
      {"SpaceToDepth",
       [] {
         // A 2x2 block turns the 4x6 image of 2 channels into 2x3 of 2*4 = 8 channels.
         return make("SpaceToDepth", {f32({1, 4, 6, 2})}, {f32({1, 2, 3, 8})},
                     {tensorParam("block_size", words({2}, {2, 2}))});
       }},
      {"Split",
       [] {
         // Splitting dimension 1 of size 5 at index 3 gives widths 3 and 2.
         return make("Split", {f32({2, 5})}, {f32({2, 3}), f32({2, 2})},
                     {uint32Param("axis", 1), tensorParam("split_index", words({1}, {3}))});
       }},
      {"Squeeze", [] { return make("Squeeze", {f32({1, 3, 1})}, {f32({3})}); }},
      {"StridedSlice",
       [] {
         return make("StridedSlice", {f32({5})}, {f32({4})},
                     {tensorParam("ranges", tensor(I32, {1, 3}).withData(std::vector<int32_t>{0, -1, 1}))});
       }},
      {"Tile", [] { return make("Tile", {f32({2, 3})}, {f32({4, 3})}, {tensorParam("multiples", words({2}, {2, 1}))}); }},
      {"TopK", [] { return make("TopK", {f32({2, 6})}, {f32({2, 3}), tensor(I32, {2, 3})}, {uint32Param("k", 3)}); }},
      {"Transpose",
       [] { return make("Transpose", {f32({2, 3, 4})}, {f32({4, 2, 3})}, {tensorParam("perm", words({3}, {2, 0, 1}))}); }},
      {"UnPack", [] { return make("UnPack", {f32({2, 2})}, {f32({2}), f32({2})}, {uint32Param("axis", 0)}); }},

      // Reduction, normalization and recurrent.
      {"Batchnorm", [] { return make("Batchnorm", {f32({1, 4, 4, 3}), f32({3}), f32({3})}, {f32({1, 4, 4, 3})}); }},
      {"GroupNorm",
       [] {
         // The 6 channels form 3 groups of 2.
         return make("GroupNorm", {f32({1, 2, 2, 6}), f32({6}), f32({6})}, {f32({1, 2, 2, 6})},
                     {floatParam("epsilon", 1e-5f), uint32Param("group", 3)});
       },
       kOk, kNotSupported},
      {"Gru", gru, kOk, kNotSupported},
      {"InstanceNorm",
       [] {
         return make("InstanceNorm", {f32({1, 4, 4, 3}), f32({3}), f32({1})}, {f32({1, 4, 4, 3})},
                     {floatParam("epsilon", 1e-5f), uint32Param("mode", 0), uint32Param("region", 0)});
       }},
      {"L2Norm", [] { return make("L2Norm", {f32({2, 3, 4})}, {f32({2, 3, 4})}, {uint32Param("axis", 2)}); }},
      {"LayerNorm",
       [] {
         return make("LayerNorm", {f32({2, 3}), f32({3}), f32({3})}, {f32({2, 3})},
                     {tensorParam("axes", words({1}, {1})), floatParam("epsilon", 1e-5f)});
       }},
      {"Lrn",
       [] {
         return make("Lrn", {f32({1, 4, 4, 8})}, {f32({1, 4, 4, 8})},
                     {floatParam("alpha", 1e-4f), floatParam("beta", 0.75f), floatParam("bias", 1.0f),
                      int32Param("radius", 2), uint32Param("region", 1)});
       }},
      {"Lstm", [] { return lstm(std::vector<Ume_DataType_t>(10, F32), {F32, F32, F32}); }, kOk, kOk,
       [] {
         // in[7] to in[9] become SQ32 and out[1] SQ16; the other tensors become UQ8 at the float
         // shapes.
         return lstm({UQ8, UQ8, UQ8, UQ8, UQ8, UQ8, UQ8, SQ32, SQ32, SQ32}, {UQ8, SQ16, UQ8});
       }},
      {"Moments",
       [] {
         return make("Moments", {f32({2, 3, 4})}, {f32({2, 4}), f32({2, 4})},
                     {tensorParam("axes", tensor(I32, {1}).withData(std::vector<int32_t>{1})),
                      boolParam("keep_dims", false)});
       },
       kOk, kNotSupported},
      {"ReduceMax", [] { return reduce("ReduceMax"); }},
      {"ReduceMean", [] { return reduce("ReduceMean"); }},
      {"ReduceMin", [] { return reduce("ReduceMin"); }},
      {"ReduceProd", [] { return reduce("ReduceProd"); }, kOk, kNotSupported},
      {"ReduceSum", [] { return reduce("ReduceSum"); }},

      // Detection, regions of interest and images.
      {"AxisAlignedBboxTransform",
       [] {
         return make("AxisAlignedBboxTransform", {f32({6, 4}), f32({6, 8}), tensor(I32, {6}), f32({2, 2})},
                     {f32({6, 8}), tensor(I32, {2})});
       },
       kOk, kNotSupported},
      {"BboxTransform",
       [] {
         return make("BboxTransform", {f32({6, 5}), f32({6, 8}), f32({2, 3})}, {f32({6, 8}), tensor(I32, {2})},
                     {tensorParam("weights", tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1}))});
       },
       kOk, std::nullopt},
      {"BoxWithNmsLimit",
       [] {
         // The 12 columns of in[0] are four box coordinates for each of the 3 score classes in
         // in[1].
         return make("BoxWithNmsLimit", {f32({6, 12}), f32({6, 3}), tensor(I32, {6})},
                     {f32({4, 4}), f32({4}), tensor(I32, {4}), tensor(I32, {4})},
                     {int32Param("nms_kernel_method", 1), floatParam("nms_score_threshold", 0.1f),
                      floatParam("iou_threshold", 0.5f), floatParam("sigma", 0.5f)});
       },
       kOk, kNotSupported},
      {"CollectRpnProposals",
       [] {
         // Four NULL-typed tensors fill in[1] to in[4], so the second real tensor sits at in[5].
         OpConfigBuilder b("CollectRpnProposals");
         b.input(f32({10, 5}));
         for (int i = 0; i < 4; ++i) b.input(f32({1, 5}).withType(UME_TENSOR_TYPE_NULL));
         b.input(f32({10}));
         b.output(f32({10, 5}));
         b.param(uint32Param("rpn_max_level", 2));
         return b;
       },
       kOk, kNotSupported},
      {"DetectionOutput",
       [] {
         return make("DetectionOutput", {f32({2, 10, 3}), f32({2, 10, 4}), f32({20, 4})},
                     {f32({2, 5}), f32({2, 5, 4}), tensor(I32, {2, 5}), tensor(U32, {2})},
                     {tensorParam("delta_scaling_factors", tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1})),
                      floatParam("confidence_threshold", 0.1f), floatParam("iou_threshold", 0.5f)});
       },
       kOk, kOk,
       [] {
         // The boxes stay float: their fixed-point row asks 0x232 of out[1].
         // A zeroed record is one of definition 0, which the CPU backend
         // does not apply: each 8-bit operand is given its values.
         const auto q8 = [](std::vector<uint32_t> dims) { return tensor(UQ8, std::move(dims)).withScaleOffset(0.5f, 0); };
         OpConfigBuilder b = make("DetectionOutput", {q8({2, 10, 3}), q8({2, 10, 4}), q8({20, 4})},
                                  {q8({2, 5}), f32({2, 5, 4}), tensor(I32, {2, 5}), tensor(U32, {2})});
         b.param(tensorParam("delta_scaling_factors", tensor(F32, {4}).withData(std::vector<float>{1, 1, 1, 1})));
         b.param(floatParam("confidence_threshold", 0.1f));
         b.param(floatParam("iou_threshold", 0.5f));
         return b;
       }},
      {"DistributeFpnProposals",
       [] {
         // out[0] is the I32 index tensor made by make; the four F32 [1,5] outputs follow it.
         OpConfigBuilder b = make("DistributeFpnProposals", {f32({3, 5})}, {tensor(I32, {3})});
         for (int i = 0; i < 4; ++i) b.output(f32({1, 5}));
         return b;
       },
       kOk, kNotSupported},
      {"GenerateProposals",
       [ratio] {
         // The 12 channels of in[1] are four deltas for each of the 3 anchors given as [3,4] in
         // in[2].
         return make("GenerateProposals", {f32({1, 4, 4, 3}), f32({1, 4, 4, 12}), f32({3, 4}), f32({1, 2})},
                     {f32({7}), f32({7, 4}), tensor(I32, {7})},
                     {tensorParam("img_size_ratio", ratio), floatParam("iou_threshold", 0.7f)});
       },
       kOk, std::nullopt},
      {"MultiClassNms",
       [] {
         return make("MultiClassNms", {f32({2, 100, 4}), f32({2, 100, 5})},
                     {f32({2, 10, 4}), f32({2, 10}), tensor(I32, {2, 10}), tensor(U32, {2})},
                     {floatParam("iou_threshold", 0.5f)});
       },
       kOk, std::nullopt},
      {"NonMaxSuppression",
       [] {
         return make("NonMaxSuppression", {f32({1, 50, 4}), f32({1, 3, 50})}, {tensor(I32, {30, 3})},
                     {floatParam("iou_threshold", 0.5f), uint32Param("max_boxes_selected", 10)});
       },
       kOk, kNotSupported},
      {"RoiAlign", [ratio] { return roi("RoiAlign", ratio); }},
      {"RoiPooling", [ratio] { return roi("RoiPooling", ratio); }, kOk, kNotSupported},
      {"CropAndResize",
       [] {
         // resize_dims 7 and 9 give the 7x9 crops of the [5,7,9,16] output.
         return make("CropAndResize", {f32({1, 32, 32, 16}), f32({5, 4}), tensor(I32, {5})}, {f32({5, 7, 9, 16})},
                     {tensorParam("resize_dims", words({2}, {7, 9}))});
       },
       kOk, kNotSupported},
      {"HeatMapMaxKeyPoint",
       [] {
         return make("HeatMapMaxKeyPoint", {f32({10, 56, 56, 17}), tensor(I32, {10, 4})},
                     {f32({10, 17}), tensor(I32, {10, 17, 2})});
       }},
      {"ArgbToRgb",
       [] { return make("ArgbToRgb", {f32({1, 8, 8, 4})}, {f32({1, 8, 8, 3})}, {boolParam("reverse_output", false)}); }},
      {"Nv12ToRgb", [] { return nvToRgb("Nv12ToRgb"); }},
      {"Nv21ToRgb", [] { return nvToRgb("Nv21ToRgb"); }},
      // Its fixed-point row takes a 0x408 image, which the kernel, sampling
      // float32 only, refuses.
      {"ExtractGlimpse",
       [] {
         // The size param 4 and 5 sets each glimpse to 4x5, the middle of the [2,4,5,3] output.
         return make("ExtractGlimpse", {f32({2, 16, 16, 3}), f32({2, 2})}, {f32({2, 4, 5, 3})},
                     {tensorParam("size", tensor(I32, {2}).withData(std::vector<int32_t>{4, 5}))});
       },
       kOk, kNotSupported},
      {"GridSample", [] { return make("GridSample", {f32({1, 8, 8, 3}), f32({1, 5, 6, 2})}, {f32({1, 5, 6, 3})}); },
       kOk, kNotSupported},
      // Its fixed-point row takes float like its float row: a 0x408 image is
      // refused by both.
      {"ImageProjectionTransform",
       [] { return make("ImageProjectionTransform", {f32({1, 8, 8, 3}), f32({1, 8})}, {f32({1, 8, 8, 3})}); }, kOk,
       kNotSupported,
       [] {
         return make("ImageProjectionTransform", {tensor(UQ8, {1, 8, 8, 3}), f32({1, 8})}, {tensor(UQ8, {1, 8, 8, 3})});
       }},
      {"Correlation1D",
       [] {
         // A displacement of 3 compares 2*3+1 = 7 offsets, giving the 7 of the output's last
         // dimension.
         return make("Correlation1D", {f32({1, 4, 8, 16}), f32({1, 4, 8, 16})}, {f32({1, 4, 8, 7})},
                     {uint32Param("displacement", 3), int32Param("shift", -1)});
       },
       kOk, kNotSupported},

      // Op types the validation library knows and the CPU backend does not run.
      {"Conv1d",
       [] {
         // Four input channels in 2 groups give 2 per group, matching the weights' middle
         // dimension. A kernel of 3 at stride 2 with padding 1 on each side of length 10 gives
         // (10+2-3)/2+1 = 5.
         return make("Conv1d", {f32({1, 10, 4}), f32({3, 2, 6}), f32({6})}, {f32({1, 5, 6})},
                     {uint32Param("stride", 2), tensorParam("pad_amount", words({2}, {1, 1})), uint32Param("group", 2),
                      uint32Param("dilation", 1)});
       },
       kNoRow, std::nullopt},
      {"DepthWiseConv1d",
       [] {
         // A kernel of 3 at stride 1 with no padding on length 8 gives 6, and 6 output channels
         // come from weights [3,1,6].
         return make("DepthWiseConv1d", {f32({1, 8, 3}), f32({3, 1, 6}), f32({6})}, {f32({1, 6, 6})},
                     {uint32Param("stride", 1), tensorParam("pad_amount", words({2}, {0, 0}))});
       },
       kNoRow, std::nullopt},
      {"ElementWiseBinary",
       [] { return make("ElementWiseBinary", {f32({2, 3}), f32({3})}, {f32({2, 3})}, {uint32Param("operation", 0)}); },
       kNoRow, std::nullopt},
      {"MaskedSoftmax", [] { return make("MaskedSoftmax", {f32({2, 1, 4, 8}), f32({2, 8})}, {f32({2, 1, 4, 8})}); },
       kNoRow, std::nullopt},
      {"Relu1", [] { return make("Relu1", {f32({2, 3})}, {f32({2, 3})}); }, kNoRow, std::nullopt},
      {"TransposeConv1d",
       [] {
         // A length of 4 at stride 2, kernel 3 and padding 1 on each side gives (4-1)*2+3-2 = 7.
         return make("TransposeConv1d", {f32({1, 4, 8}), f32({3, 8, 16})}, {f32({1, 7, 16})},
                     {uint32Param("stride", 2), tensorParam("pad_amount", words({2}, {1, 1}))});
       },
       kNoRow, std::nullopt},
  };
}

// The element-wise, activation, convolution, pooling, dense, softmax and
// conversion op types with a row.
std::vector<Golden> goldenCoreConfigs() {
  // Entries are pushed in loops over type names. Each lambda captures its own std::string copy of
  // the name, and the builder is made from it only when expectGolden calls config.
  std::vector<Golden> configs;
  for (const char* type : {"Gelu", "HardSwish", "Relu", "Relu6", "Sigmoid", "Tanh", "ElementWiseAbs", "ElementWiseNeg",
                           "ElementWiseSquareRoot", "ElementWiseAtan", "ElementWiseCeil", "ElementWiseExp",
                           "ElementWiseFloor", "ElementWiseLog", "ElementWiseRound", "ElementWiseRsqrt",
                           "ElementWiseSin", "Softmax"}) {
    configs.push_back({type, [t = std::string(type)] { return unaryConfig(t); }});
  }
  // These five keep kOk for the float config but expect kNotSupported from the UQ8 variant.
  for (const char* type : {"Elu", "ElementWiseAsin", "ElementWiseCos", "ElementWiseSign", "ElementWiseSoftplus"}) {
    configs.push_back({type, [t = std::string(type)] { return unaryConfig(t); }, kOk, kNotSupported});
  }
  for (const char* type : {"ElementWiseEqual", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess",
                           "ElementWiseLessEqual", "ElementWiseNotEqual"}) {
    configs.push_back({type, [t = std::string(type)] { return comparisonConfig(t); }});
  }
  for (const char* type : {"ElementWiseAdd", "ElementWiseDivide", "ElementWiseFloorDiv", "ElementWiseMaximum",
                           "ElementWiseMinimum", "ElementWiseMultiply", "ElementWiseSquaredDifference",
                           "ElementWiseSubtract", "ElementWisePower"}) {
    configs.push_back({type, [t = std::string(type)] { return arithmeticConfig(t); }});
  }
  // Fmod's UQ8 variant is expected as kNotSupported, matching its float row refusing UQ8 and the
  // absence of a fixed-point entry.
  configs.push_back({"ElementWiseFmod", [] { return arithmeticConfig("ElementWiseFmod"); }, kOk, kNotSupported});
  // Mod is built with I32 data, which its float row takes and fixedPoint would leave unchanged, so
  // its fixed-point ask is skipped.
  configs.push_back({"ElementWiseMod", [] { return arithmeticConfig("ElementWiseMod", I32); }, kOk, std::nullopt});
  // Bool logic has no 0x232 tensor to turn into 0x408.
  for (const char* type : {"ElementWiseAnd", "ElementWiseOr", "ElementWiseXor"}) {
    configs.push_back({type, [t = std::string(type)] { return logicalConfig(t); }, kOk, std::nullopt});
  }
  // Not is built on B8 like the logic types, so it has no fixed-point ask either.
  configs.push_back({"ElementWiseNot", [] { return unaryConfig("ElementWiseNot", B8); }, kOk, std::nullopt});
  // selectConfig and preluConfig are passed as functions, and both answers default to kOk.
  configs.push_back({"ElementWiseSelect", selectConfig});
  configs.push_back(
      {"ElementWiseUnary", [] { return withOperation(unaryConfig("ElementWiseUnary"), 0); }, kOk, kNotSupported});
  configs.push_back(
      {"ElementWiseNeuron", [] { return withOperation(unaryConfig("ElementWiseNeuron"), 1); }, kOk, kNotSupported});
  configs.push_back({"ReluMinMax", [] { return reluMinMaxConfig(); }});
  configs.push_back({"Prelu", preluConfig});
  // Axis 1 is the last axis at rank 2, the same rule that lets axis 3 through at rank 4 in the row
  // tests.
  configs.push_back({"LogSoftmax", [] { return make("LogSoftmax", {f32({2, 3})}, {f32({2, 3})}, {uint32Param("axis", 1)}); },
                     kOk, kNotSupported});
  // The conversions carry their own codes; their fixed-point sides are the
  // row tables' to probe.
  configs.push_back({"Quantize", [] { return quantizeConfig(); }, kOk, std::nullopt});
  // The input is already UQ8 with the scale 0.5 and zero point 0 that fixedPoint would set.
  configs.push_back({"Dequantize", [] { return make("Dequantize", {tensor(UQ8, {2, 3}).withScaleOffset(0.5f, 0)}, {f32({2, 3})}); }, kOk,
                     std::nullopt});
  configs.push_back({"Cast", [] { return make("Cast", {f32({2, 3})}, {tensor(UME_DATATYPE_INT_8, {2, 3})}); }, kOk,
                     std::nullopt});
  configs.push_back({"Convert",
                     [] {
                       // Convert takes an APP_WRITE input and an APP_READ output with a
                       // dynamic_input_data flag, and its fixed-point ask is skipped.
                       return make("Convert", {f32({2, 3}).withType(UME_TENSOR_TYPE_APP_WRITE)},
                                   {f32({2, 3}).withType(UME_TENSOR_TYPE_APP_READ)},
                                   {boolParam("dynamic_input_data", true)});
                     },
                     kOk, std::nullopt});
  configs.push_back({"Conv2d", [] {
                       // Eight input channels in 2 groups give 4 per group, matching the weights'
                       // third dimension. A 3x3 kernel at stride 1 with padding 1 on each side
                       // keeps 5x5: (5+2-3)/1+1 = 5.
                       return make("Conv2d", {f32({1, 5, 5, 8}), f32({3, 3, 4, 16}), f32({16})}, {f32({1, 5, 5, 16})},
                                   {tensorParam("stride", words({2}, {1, 1})),
                                    tensorParam("pad_amount", words({2, 2}, {1, 1, 1, 1})), uint32Param("group", 2)});
                     }});
  configs.push_back({"Conv3d", [] {
                       // A 2x2x2 kernel at stride 1 with no padding takes each side of 4 to 4-2+1
                       // = 3.
                       return make("Conv3d", {f32({1, 4, 4, 4, 2}), f32({2, 2, 2, 2, 4}), f32({1})},
                                   {f32({1, 3, 3, 3, 4})},
                                   {tensorParam("stride", words({3}, {1, 1, 1})),
                                    tensorParam("pad_amount", words({3, 2}, {0, 0, 0, 0, 0, 0}))});
                     }});
  configs.push_back({"DepthWiseConv2d", [] {
                       // Each of 2 input channels yields 2 outputs through weights [3,3,1,4], 4 in
                       // all. Padding 1 with a 3x3 kernel keeps 6x6.
                       return make("DepthWiseConv2d", {f32({1, 6, 6, 2}), f32({3, 3, 1, 4}), f32({4})},
                                   {f32({1, 6, 6, 4})},
                                   {tensorParam("stride", words({2}, {1, 1})),
                                    tensorParam("pad_amount", words({2, 2}, {1, 1, 1, 1})),
                                    tensorParam("dilation", words({2}, {1, 1}))});
                     }});
  configs.push_back({"TransposeConv2d", [] {
                       // At stride 2 the height is (3-1)*2+2-1 = 5 with its padding of 1, and the
                       // width (3-1)*2+2 = 6 with none.
                       return make("TransposeConv2d", {f32({1, 3, 3, 4}), f32({2, 2, 4, 6})}, {f32({1, 5, 6, 6})},
                                   {tensorParam("stride", words({2}, {2, 2})),
                                    tensorParam("pad_amount", words({2, 2}, {1, 0, 0, 0}))});
                     }});
  configs.push_back({"TransposeConv3d", [] {
                       // At stride 1 with no padding each side grows from 2 to (2-1)*1+2 = 3. The
                       // UQ8 variant is expected as kNotSupported.
                       return make("TransposeConv3d", {f32({1, 2, 2, 2, 4}), f32({2, 2, 2, 4, 3})},
                                   {f32({1, 3, 3, 3, 3})},
                                   {tensorParam("stride", words({3}, {1, 1, 1})),
                                    tensorParam("pad_amount", words({3, 2}, {0, 0, 0, 0, 0, 0}))});
                     },
                     kOk, kNotSupported});
  configs.push_back({"FullyConnected", [] {
                       // The leading dimensions 4*3 = 12 form the rows of 15 values, and 10 weight
                       // rows give [12,10].
                       return make("FullyConnected", {f32({4, 3, 15}), f32({10, 15}), f32({10})}, {f32({12, 10})});
                     }});
  // [3,4] times [4,5] gives [3,5].
  configs.push_back({"MatMul", [] { return make("MatMul", {f32({3, 4}), f32({4, 5})}, {f32({3, 5})}); }});
  for (const char* type : {"PoolAvg2d", "PoolMax2d", "L2Pool2d"}) {
    configs.push_back({type, [t = std::string(type)] {
                         // A 2x2 filter at stride 2 with no padding on 7x7 gives (7-2)/2+1 = 3.
                         // Only L2Pool2d expects kNotSupported for its UQ8 variant.
                         return make(t.c_str(), {f32({1, 7, 7, 3})}, {f32({1, 3, 3, 3})},
                                     {tensorParam("filter_size", words({2}, {2, 2})),
                                      tensorParam("stride", words({2}, {2, 2})),
                                      tensorParam("pad_amount", words({2, 2}, {0, 0, 0, 0}))});
                       },
                       kOk, std::string(type) == "L2Pool2d" ? std::optional(kNotSupported) : std::optional(kOk)});
  }
  for (const char* type : {"PoolAvg3d", "PoolMax3d"}) {
    configs.push_back({type, [t = std::string(type)] {
                         // The same filter and stride take 4 to 2 and 6 to 3 in each of the three
                         // dimensions.
                         return make(t.c_str(), {f32({1, 4, 6, 6, 2})}, {f32({1, 2, 3, 3, 2})},
                                     {tensorParam("filter_size", words({3}, {2, 2, 2})),
                                      tensorParam("stride", words({3}, {2, 2, 2})),
                                      tensorParam("pad_amount", words({3, 2}, {0, 0, 0, 0, 0, 0}))});
                       }});
  }
  return configs;
}

TEST(GoldenConfigsTest, CoverEveryOpTypeOfTheLibrary) {
  std::set<std::string> covered;
  // insert returns false for a name already present, so a duplicate entry across both tables fails
  // here, naming the op type.
  for (const Golden& g : goldenConfigs()) EXPECT_TRUE(covered.insert(g.opType).second) << g.opType;
  for (const Golden& g : goldenCoreConfigs()) EXPECT_TRUE(covered.insert(g.opType).second) << g.opType;
  std::set<std::string> known;
  // The known set is every float-row name plus the seven op types with no float row.
  for (const auto& entry : floatRows()) known.insert(entry.first);
  for (const char* type : {"Conv1d", "DepthWiseConv1d", "ElementWiseBinary", "If", "MaskedSoftmax", "Relu1",
                           "TransposeConv1d"}) {
    known.insert(type);
  }
  // A float row without a golden entry, or a golden entry without one, makes the sets differ.
  EXPECT_EQ(covered, known);
  // Every op type the validation library registers, and no other.
  const auto validators = core::createBuiltinValidatorMap();
  std::set<std::string> library;
  for (const auto& entry : *validators) library.insert(entry.first);
  // The library set comes from createBuiltinValidatorMap. A type added to the library without a
  // golden entry fails this test.
  EXPECT_EQ(covered, library);
}

// The float config is asked first. When fixedPointStatus is set, the fixed-point variant is asked
// next through the same singleton.
void expectGolden(const Golden& g) {
  SCOPED_TRACE(g.opType);
  OpConfigBuilder floatConfig = g.config();
  // ASSERT ends this entry when the built config's type name differs from opType, so one
  // mislabeled entry is not judged further.
  ASSERT_STREQ(floatConfig.build().v1.typeName, g.opType);
  EXPECT_EQ(cpu::CpuOpValidator::getInstance().validateOpConfig(floatConfig.build()), g.floatStatus);
  if (!g.fixedPointStatus) return;
  // config is called again, so fixedPoint works on a fresh builder. The numbers of inputs and
  // outputs come from the built float config.
  OpConfigBuilder fixed = g.fixedPointConfig ? g.fixedPointConfig()
                                             : fixedPoint(g.config(), floatConfig.build().v1.numOfInputs,
                                                          floatConfig.build().v1.numOfOutputs);
  EXPECT_EQ(cpu::CpuOpValidator::getInstance().validateOpConfig(fixed.build()), *g.fixedPointStatus);
}

// The core families and the remaining op types run as two tests, so a failure names its table.
TEST(GoldenConfigsTest, CoreFamiliesThroughTheChain) {
  for (const Golden& g : goldenCoreConfigs()) expectGolden(g);
}

TEST(GoldenConfigsTest, EachOpTypeThroughTheChain) {
  for (const Golden& g : goldenConfigs()) expectGolden(g);
}

// clang-format on

}  // namespace
}  // namespace ume::test
