// What the two check maps hold, and the lookup by exact name.
#include "CPU/opsupport/CheckMaps.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CPU/opsupport/support/RowAnswers.hpp"

namespace ume::cpu {
namespace {

// Op types with a float row and a fixed-point row, and with a float row only,
// among the convolution, pooling, dense, activation, element-wise, math and
// quantization families.
const std::set<std::string> kBothRows = {
    "Conv2d", "Conv3d", "DepthWiseConv2d", "TransposeConv2d", "TransposeConv3d", "FullyConnected", "MatMul",
    "PoolAvg2d", "PoolAvg3d", "PoolMax2d", "PoolMax3d", "Relu", "Relu6", "ReluMinMax", "Gelu", "HardSwish",
    "Sigmoid", "Tanh", "Prelu", "Softmax",
    "ElementWiseAdd", "ElementWiseSubtract", "ElementWiseMultiply", "ElementWiseDivide", "ElementWiseMaximum",
    "ElementWiseMinimum", "ElementWisePower", "ElementWiseSquaredDifference", "ElementWiseFloorDiv",
    "ElementWiseEqual", "ElementWiseNotEqual", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess",
    "ElementWiseLessEqual", "ElementWiseAnd", "ElementWiseNot", "ElementWiseSelect", "ElementWiseAbs",
    "ElementWiseAtan", "ElementWiseCeil", "ElementWiseExp", "ElementWiseFloor", "ElementWiseLog", "ElementWiseNeg",
    "ElementWiseRound", "ElementWiseRsqrt", "ElementWiseSin", "ElementWiseSquareRoot", "Cast", "Convert",
    "Quantize", "Dequantize"};
const std::set<std::string> kFloatOnly = {
    "L2Pool2d", "Elu", "ElementWiseNeuron", "LogSoftmax", "ElementWiseFmod", "ElementWiseMod", "ElementWiseOr",
    "ElementWiseXor", "ElementWiseAsin", "ElementWiseCos", "ElementWiseSign", "ElementWiseSoftplus",
    "ElementWiseUnary"};
const std::set<std::string> kNoRow = {"Conv1d",         "DepthWiseConv1d", "ElementWiseBinary", "If",
                                      "MaskedSoftmax",  "Relu1",           "TransposeConv1d"};

TEST(CheckMapsTest, FamiliesHaveTheirRows) {
  EXPECT_EQ(kBothRows.size(), 20u + 33u);
  EXPECT_EQ(kBothRows.size() + kFloatOnly.size(), 24u + 42u);
  const auto& floatMap = test::floatRows();
  const auto& quantizedMap = test::quantizedRows();
  for (const std::string& type : kBothRows) {
    SCOPED_TRACE(type);
    EXPECT_NE(core::lookupOpFunction(floatMap, type), nullptr);
    EXPECT_NE(core::lookupOpFunction(quantizedMap, type), nullptr);
  }
  for (const std::string& type : kFloatOnly) {
    SCOPED_TRACE(type);
    EXPECT_NE(core::lookupOpFunction(floatMap, type), nullptr);
    EXPECT_EQ(core::lookupOpFunction(quantizedMap, type), nullptr);
  }
  for (const std::string& type : kNoRow) {
    SCOPED_TRACE(type);
    EXPECT_EQ(core::lookupOpFunction(floatMap, type), nullptr);
    EXPECT_EQ(core::lookupOpFunction(quantizedMap, type), nullptr);
  }
}

TEST(CheckMapsTest, EveryFixedPointRowHasAFloatRowAndNoEntryIsNull) {
  const auto& floatMap = test::floatRows();
  for (const auto& [type, row] : test::quantizedRows()) {
    SCOPED_TRACE(type);
    EXPECT_NE(row, nullptr);
    EXPECT_EQ(floatMap.count(type), 1u);
  }
  for (const auto& [type, row] : floatMap) {
    SCOPED_TRACE(type);
    EXPECT_NE(row, nullptr);
  }
}


TEST(CheckMapsTest, LookupIsExactAndCaseSensitive) {
  const auto& floatMap = test::floatRows();
  EXPECT_NE(core::lookupOpFunction(floatMap, "Conv2d"), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, "conv2d"), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, "Conv2"), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, "Conv2d "), nullptr);
  EXPECT_EQ(core::lookupOpFunction(floatMap, ""), nullptr);
}

}  // namespace
}  // namespace ume::cpu
