// The row engine on rows of its own: presence of operands, param kinds and
// the rules shared by every row.
#include "CPU/opsupport/SupportRow.hpp"

#include <gtest/gtest.h>

#include "CPU/opsupport/support/RowAnswers.hpp"

namespace ume::cpu::opsupport {
namespace {

using test::OpConfigBuilder;
using test::ranked;

// The two codes evaluateRow returns in these tests.
constexpr Ume_ErrorHandle_t kPass = UME_SUCCESS;
constexpr Ume_ErrorHandle_t kFail = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;

// Input 0 and output 0 must both carry F32.
constexpr SupportRow kFloatPair = row(on({in(0), out(0)}, F32));
// Same codes, with each of the two operands limited to rank 3 or less.
constexpr SupportRow kRankedPair = row(on({in(0), out(0)}, F32, rankAtMost(3)));
// A tensor param named weights of F32; the cases below accept rank 1 and refuse rank 2.
constexpr SupportRow kWeights = row(tensor("weights", F32, 1));
// A weights tensor param of any code.
constexpr SupportRow kAnyTensorWeights = row(tensor("weights", anyCode));
// A scalar param named flag of U32 whose value must equal 0.
constexpr SupportRow kUnsignedFlag = row(scalar("flag", U32, unsignedEquals(0)));

// A Probe op with one input and one output of the given codes, both of the given rank (2 by
// default).
OpConfigBuilder pair(uint32_t inputType, uint32_t outputType, uint32_t rank = 2) {
  OpConfigBuilder builder("Probe");
  builder.input(ranked(static_cast<Ume_DataType_t>(inputType), rank))
      .output(ranked(static_cast<Ume_DataType_t>(outputType), rank));
  return builder;
}

// none is the missing row, while row() exists and has no tests, so it accepts even an F16 pair.
TEST(SupportRowEngineTest, RowsWithoutTestsAcceptAndNoneIsNoRow) {
  EXPECT_FALSE(none.exists());
  EXPECT_TRUE(row().exists());
  EXPECT_EQ(evaluateRow(row(), pair(F16, F16).build()), kPass);
}

// The rank bound is checked on each operand on its own, so a rank-4 output fails even beside a
// rank-1 input.
TEST(SupportRowEngineTest, OperandCodesAndRankBound) {
  struct Case {
    const char* what;
    OpConfigBuilder config;
    const SupportRow& row;
    Ume_ErrorHandle_t expected;
  };
  Case cases[] = {
      {"both accepted", pair(F32, F32), kFloatPair, kPass},
      {"output refused", pair(F32, I32), kFloatPair, kFail},
      {"rank at the bound", pair(F32, F32, 3), kRankedPair, kPass},
      {"rank past the bound", pair(F32, F32, 4), kRankedPair, kFail},
      {"rank bound of the output alone",
       [] {
         OpConfigBuilder b("Probe");
         b.input(ranked(UME_DATATYPE_FLOAT_32, 1)).output(ranked(UME_DATATYPE_FLOAT_32, 4));
         return b;
       }(),
       kRankedPair, kFail},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluateRow(c.row, c.config.build()), c.expected);
  }
}

// I32 operands would fail kFloatPair, but they pass when marked NULL, when the counts stop before
// them, or when the arrays are null.
TEST(SupportRowEngineTest, AbsentOperandsPass) {
  OpConfigBuilder nullType = pair(I32, I32);
  nullType.in(0).withType(UME_TENSOR_TYPE_NULL);
  nullType.out(0).withType(UME_TENSOR_TYPE_NULL);
  EXPECT_EQ(evaluateRow(kFloatPair, nullType.build()), kPass);

  OpConfigBuilder pastCount = pair(I32, I32);
  pastCount.setInputCount(0).setOutputCount(0);
  EXPECT_EQ(evaluateRow(kFloatPair, pastCount.build()), kPass);

  OpConfigBuilder nullArrays = pair(I32, I32);
  nullArrays.nullInputArray().nullOutputArray();
  EXPECT_EQ(evaluateRow(kFloatPair, nullArrays.build()), kPass);
}

// A record whose version is not 1 counts as present and fails, whatever its type says.
TEST(SupportRowEngineTest, RecordOfAnotherVersionIsPresentAndFails) {
  OpConfigBuilder builder = pair(F32, F32);
  builder.in(0).withVersion(2);
  EXPECT_EQ(evaluateRow(kFloatPair, builder.build()), kFail);
  // Even when its contents say NULL: only a version-1 record can be NULL.
  builder.in(0).withType(UME_TENSOR_TYPE_NULL);
  EXPECT_EQ(evaluateRow(kFloatPair, builder.build()), kFail);
}

// A config of version 2 passes every row in both tables, even with INT_64 operands that the rows
// would otherwise not accept.
TEST(SupportRowEngineTest, ConfigOfAnotherVersionIsAcceptedByEveryRow) {
  OpConfigBuilder builder = pair(UME_DATATYPE_INT_64, UME_DATATYPE_INT_64);
  builder.setVersion(2);
  for (const auto* map : {&test::floatRows(), &test::quantizedRows()}) {
    for (const auto& [typeName, check] : *map) {
      SCOPED_TRACE(typeName);
      builder.setTypeName(typeName);
      EXPECT_EQ(check(builder.build()), kPass);
    }
  }
}

// A NULL weights tensor fails even when any code is allowed, and so does a scalar of that name.
// Leaving the param out passes.
TEST(SupportRowEngineTest, TensorParams) {
  const auto withWeights = [](test::TensorSpec weights) {
    OpConfigBuilder builder = pair(F32, F32);
    builder.param(test::tensorParam("weights", std::move(weights)));
    return builder;
  };
  struct Case {
    const char* what;
    OpConfigBuilder config;
    const SupportRow& row;
    Ume_ErrorHandle_t expected;
  };
  Case cases[] = {
      {"float tensor of rank 1", withWeights(test::tensor(UME_DATATYPE_FLOAT_32, {4})), kWeights, kPass},
      {"rank 2", withWeights(test::tensor(UME_DATATYPE_FLOAT_32, {2, 2})), kWeights, kFail},
      {"0x032 data", withWeights(test::tensor(UME_DATATYPE_INT_32, {4})), kWeights, kFail},
      {"NULL tensor type", withWeights(test::tensor(UME_DATATYPE_FLOAT_32, {4}).withType(UME_TENSOR_TYPE_NULL)),
       kWeights, kFail},
      {"NULL tensor type with codes left open",
       withWeights(test::tensor(UME_DATATYPE_FLOAT_32, {4}).withType(UME_TENSOR_TYPE_NULL)), kAnyTensorWeights, kFail},
      {"record of another version", withWeights(test::tensor(UME_DATATYPE_FLOAT_32, {4}).withVersion(2)), kWeights,
       kFail},
      {"given as a scalar",
       [] {
         OpConfigBuilder b = pair(F32, F32);
         b.param(test::floatParam("weights", 1.0f));
         return b;
       }(),
       kWeights, kFail},
      {"not there", pair(F32, F32), kWeights, kPass},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluateRow(c.row, c.config.build()), c.expected);
  }
}

// As the nodes read them: the later of two params of a name counts, and one
// of the other kind is refused wherever it stands.
TEST(SupportRowEngineTest, ParamsAreFoundByExactNameLastMatchWithinTheCount) {
  OpConfigBuilder builder = pair(F32, F32);
  builder.param(test::uint32Param("flag", 0)).param(test::uint32Param("flag", 9));
  // Flag 0 then flag 9: the later 9 counts, so the row fails; in the reverse order, 0 counts and
  // it passes.
  EXPECT_EQ(evaluateRow(kUnsignedFlag, builder.build()), kFail);
  OpConfigBuilder laterPasses = pair(F32, F32);
  laterPasses.param(test::uint32Param("flag", 9)).param(test::uint32Param("flag", 0));
  EXPECT_EQ(evaluateRow(kUnsignedFlag, laterPasses.build()), kPass);
  OpConfigBuilder tensorFirst = pair(F32, F32);
  tensorFirst.param(test::tensorParam("flag", test::tensor(U32, {1}).withData(std::vector<uint32_t>{0})))
      .param(test::uint32Param("flag", 0));
  // The tensor named flag comes first, yet a scalar of the same name after it does not save the
  // row.
  EXPECT_EQ(evaluateRow(kUnsignedFlag, tensorFirst.build()), kFail);

  OpConfigBuilder secondOnly = pair(F32, F32);
  secondOnly.param(test::uint32Param("other", 0)).param(test::uint32Param("flag", 9));
  EXPECT_EQ(evaluateRow(kUnsignedFlag, secondOnly.build()), kFail);
  secondOnly.setParamCount(1);  // past the count: not found
  EXPECT_EQ(evaluateRow(kUnsignedFlag, secondOnly.build()), kPass);

  OpConfigBuilder otherCase = pair(F32, F32);
  // Names match exactly, so Flag is not flag and the row finds nothing to refuse.
  otherCase.param(test::uint32Param("Flag", 9));
  EXPECT_EQ(evaluateRow(kUnsignedFlag, otherCase.build()), kPass);
}

}  // namespace
}  // namespace ume::cpu::opsupport
