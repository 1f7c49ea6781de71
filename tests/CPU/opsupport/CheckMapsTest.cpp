// What the two check maps hold, and the lookup by exact name.
#include "CPU/opsupport/CheckMaps.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CPU/nodes/BuiltinOps.hpp"
#include "CPU/opsupport/support/RowAnswers.hpp"

namespace ume::cpu {
namespace {

// Op types with a float row and a fixed-point row, and with a float row only,
// among the convolution, pooling, dense, activation, element-wise, math and
// quantization families.
// clang-format off
const std::set<std::string> kBothRows = {
    "Conv2d", "Conv3d", "DepthWiseConv2d", "TransposeConv2d", "FullyConnected", "MatMul",
    "PoolAvg2d", "PoolAvg3d", "PoolMax2d", "PoolMax3d", "Relu", "Relu6", "ReluMinMax", "Gelu", "HardSwish",
    "Sigmoid", "Tanh", "Prelu", "Softmax",
    "ElementWiseAdd", "ElementWiseSubtract", "ElementWiseMultiply", "ElementWiseDivide", "ElementWiseMaximum",
    "ElementWiseMinimum", "ElementWisePower", "ElementWiseSquaredDifference", "ElementWiseFloorDiv",
    "ElementWiseEqual", "ElementWiseNotEqual", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess",
    "ElementWiseLessEqual", "ElementWiseAnd", "ElementWiseNot", "ElementWiseSelect", "ElementWiseAbs",
    "ElementWiseAtan", "ElementWiseCeil", "ElementWiseExp", "ElementWiseFloor", "ElementWiseLog", "ElementWiseNeg",
    "ElementWiseRound", "ElementWiseRsqrt", "ElementWiseSin", "ElementWiseSquareRoot", "Cast", "Convert",
    "Quantize", "Dequantize"};
// clang-format on
// clang-format off
const std::set<std::string> kFloatOnly = {
    "TransposeConv3d", "L2Pool2d", "Elu", "ElementWiseNeuron", "LogSoftmax", "ElementWiseFmod", "ElementWiseMod", "ElementWiseOr",
    "ElementWiseXor", "ElementWiseAsin", "ElementWiseCos", "ElementWiseSign", "ElementWiseSoftplus",
    "ElementWiseUnary"};
// clang-format on
const std::set<std::string> kNoRow = {"Conv1d",        "DepthWiseConv1d", "ElementWiseBinary", "If",
                                      "MaskedSoftmax", "Relu1",           "TransposeConv1d"};

// Samples the family lists against both maps.
TEST(CheckMapsTest, FamiliesHaveTheirRows) {
  // 19 types from Conv2d to Softmax plus 33 element-wise, cast, convert and quantization types; a
  // std::set drops a repeated literal silently, so the count assertions catch one.
  EXPECT_EQ(kBothRows.size(), 19u + 33u);
  // The float-only list adds 14 names, for 66 in all.
  EXPECT_EQ(kBothRows.size() + kFloatOnly.size(), 24u + 42u);
  const auto& floatMap = test::floatRows();
  const auto& quantizedMap = test::quantizedRows();
  // Each type with both rows must resolve in the float map and in the fixed-point map.
  for (const std::string& type : kBothRows) {
    SCOPED_TRACE(type);
    EXPECT_NE(core::lookupOpFunction(floatMap, type), nullptr);
    EXPECT_NE(core::lookupOpFunction(quantizedMap, type), nullptr);
  }
  // A float-only type resolves in the float map and gives nullptr in the fixed-point map.
  for (const std::string& type : kFloatOnly) {
    SCOPED_TRACE(type);
    EXPECT_NE(core::lookupOpFunction(floatMap, type), nullptr);
    EXPECT_EQ(core::lookupOpFunction(quantizedMap, type), nullptr);
  }
  // These names resolve in neither map, so lookup gives nullptr for a type that has no row.
  for (const std::string& type : kNoRow) {
    SCOPED_TRACE(type);
    EXPECT_EQ(core::lookupOpFunction(floatMap, type), nullptr);
    EXPECT_EQ(core::lookupOpFunction(quantizedMap, type), nullptr);
  }
}

TEST(CheckMapsTest, EveryFixedPointRowHasAFloatRowAndNoEntryIsNull) {
  const auto& floatMap = test::floatRows();
  // Every fixed-point key must also appear exactly once in the float map, so no op has a
  // fixed-point row without a float row.
  for (const auto& [type, row] : test::quantizedRows()) {
    SCOPED_TRACE(type);
    // A null entry would be a key whose row cannot be run.
    EXPECT_NE(row, nullptr);
    EXPECT_EQ(floatMap.count(type), 1u);
  }
  // The same non-null rule holds for the float map's entries.
  for (const auto& [type, row] : floatMap) {
    SCOPED_TRACE(type);
    EXPECT_NE(row, nullptr);
  }
}

// The op types with both rows (97) and with a float row only (37).
// clang-format off
const std::set<std::string> kAllBothRows = {
    "ArgbToRgb", "Argmax", "Argmin", "BatchToSpace", "Batchnorm", "Cast", "ChannelShuffle", "Concat", "Conv2d",
    "Conv3d", "Convert", "CumulativeSum", "DepthToSpace", "DepthWiseConv2d", "Dequantize", "DetectionOutput",
    "ElementWiseAbs", "ElementWiseAdd", "ElementWiseAnd", "ElementWiseAtan", "ElementWiseCeil", "ElementWiseDivide",
    "ElementWiseEqual", "ElementWiseExp", "ElementWiseFloor", "ElementWiseFloorDiv", "ElementWiseGreater",
    "ElementWiseGreaterEqual", "ElementWiseLess", "ElementWiseLessEqual", "ElementWiseLog", "ElementWiseMaximum",
    "ElementWiseMinimum", "ElementWiseMultiply", "ElementWiseNeg", "ElementWiseNot", "ElementWiseNotEqual",
    "ElementWisePower", "ElementWiseRound", "ElementWiseRsqrt", "ElementWiseSelect", "ElementWiseSin",
    "ElementWiseSquareRoot", "ElementWiseSquaredDifference", "ElementWiseSubtract", "ExpandDims", "ExtractGlimpse",
    "FullyConnected", "Gather", "GatherNd", "Gelu", "HardSwish", "HeatMapMaxKeyPoint", "ImageProjectionTransform",
    "InstanceNorm", "L2Norm", "LayerNorm", "Lrn", "Lstm", "MatMul", "MultiClassNms", "Nv12ToRgb", "Nv21ToRgb", "Pack",
    "Pad", "PoolAvg2d", "PoolAvg3d", "PoolMax2d", "PoolMax3d", "Prelu", "Quantize", "ReduceMax", "ReduceMean",
    "ReduceMin", "ReduceSum", "Relu", "Relu6", "ReluMinMax", "Reshape", "Resize", "ResizeBilinear",
    "ResizeNearestNeighbor", "RoiAlign", "ScatterNd", "Sigmoid", "Softmax", "SpaceToBatch", "SpaceToDepth", "Split",
    "Squeeze", "StridedSlice", "Tanh", "Tile", "TopK", "Transpose", "TransposeConv2d", "UnPack"};
// clang-format on
// clang-format off
const std::set<std::string> kAllFloatOnly = {
    "AxisAlignedBboxTransform", "BatchPermutation", "BboxTransform", "BoxWithNmsLimit", "CollectRpnProposals",
    "ConstantOfShape", "Correlation1D", "CropAndResize", "DistributeFpnProposals", "ElementWiseAsin",
    "ElementWiseCos", "ElementWiseFmod", "ElementWiseMod", "ElementWiseNeuron", "ElementWiseOr", "ElementWiseSign",
    "ElementWiseSoftplus", "ElementWiseUnary", "ElementWiseXor", "Elu", "ExtractPatches", "GatherElements",
    "GenerateProposals", "GridSample", "GroupNorm", "Gru", "L2Pool2d", "LogSoftmax", "Moments", "NonMaxSuppression",
    "NonZero", "OneHot", "ReduceProd", "RoiPooling", "ScatterElements", "Shape", "TransposeConv3d"};
// clang-format on

std::set<std::string> namesOf(const core::OpValidatorMap& map) {
  // Only the keys are kept, in sorted order, and repeated keys collapse into one.
  std::set<std::string> names;
  for (const auto& entry : map) names.insert(entry.first);
  return names;
}

TEST(CheckMapsTest, MapsHoldExactlyTheirOpTypes) {
  // ASSERT stops the test here, so the comparisons below never run on a miscounted list.
  ASSERT_EQ(kAllBothRows.size(), 97u);
  ASSERT_EQ(kAllFloatOnly.size(), 37u);
  // The float map must hold the union of both lists, 97 + 37 = 134 names.
  std::set<std::string> floatTypes = kAllBothRows;
  floatTypes.insert(kAllFloatOnly.begin(), kAllFloatOnly.end());
  // As sets, any missing or extra name fails, whatever order the map keeps its keys in.
  EXPECT_EQ(namesOf(test::floatRows()), floatTypes);
  EXPECT_EQ(namesOf(test::quantizedRows()), kAllBothRows);
  // namesOf collapses repeats, so the size comparison would also catch a map that held a name
  // twice.
  EXPECT_EQ(test::floatRows().size(), floatTypes.size());
  EXPECT_EQ(test::quantizedRows().size(), kAllBothRows.size());
}

// Only the exact spelling matches: lower case, a prefix, a trailing space and the empty string all
// give nullptr.
TEST(CheckMapsTest, LookupIsExactAndCaseSensitive) {
  const auto& floatMap = test::floatRows();
  EXPECT_NE(core::lookupOpFunction(floatMap, "Conv2d"), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, "conv2d"), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, "Conv2"), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, "Conv2d "), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, ""), nullptr);
}

// The node factory creates nodes for exactly the op types the CPU backend
// has a float support row for; the two lists change together.
TEST(CheckMapsTest, FloatMapHoldsTheNodeFactorysOpTypes) {
  // The registry is filled with the built-in node types, and its keys are compared with the float
  // check map's keys.
  OpRegistry registry;
  registerBuiltinOps(registry);
  std::set<std::string> registered;
  for (const auto& entry : registry) registered.insert(entry.first);
  const auto floatCheckMap = createFloatCheckMap();
  std::set<std::string> withFloatRow;
  for (const auto& entry : *floatCheckMap) withFloatRow.insert(entry.first);
  // Equal sets mean every registered node type has a float row, and every float row has a node
  // type.
  EXPECT_EQ(registered, withFloatRow);
}

}  // namespace
}  // namespace ume::cpu
