// The engine every DSP op check runs on: which operands it examines, how it
// counts them in its messages, the param kinds, the log-level gate and the
// scalar readings of the value rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DSP/src/DspCheckRow.hpp"
#include "DSP/src/support/DspCheckCases.hpp"

namespace ume::dsp::test {
namespace {

using ume::test::boolParam;
using ume::test::floatParam;
using ume::test::scalarParam;
using ume::test::tensorParam;
using ume::test::uint32Param;

// Marks a spec as a NULL-typed tensor. The engine skips such an input and leaves it out of the
// index count.
TensorSpec nullTyped(Ume_DataType_t dataType, std::vector<uint32_t> dims) {
  return t(dataType, std::move(dims)).withType(UME_TENSOR_TYPE_NULL);
}

TEST(DspCheckEngineTest, ExaminedOperandsAndTheirIndices) {
  std::vector<CheckCase> cases;
  // The F32 tensor is the second input, yet the message names Input[0], because the NULL-typed
  // first input is not counted.
  cases.push_back({"a NULL-typed first input is skipped and not counted",
                   op("ElementWiseSelect", {nullTyped(F32, {2}), t(F32, {2}), t(UQ8, {2})}, {t(UQ8, {2})}),
                   dataTypeMessage("Input[0]", 0x232)});
  cases.push_back({"an input past the count is not examined",
                   [] {
                     // setInputCount(1) keeps the F32 tensor in the array but outside the count,
                     // so no message is printed.
                     OpConfigBuilder b = op("ElementWiseMaximum", {t(UQ8, {2}), t(F32, {2})}, {t(UQ8, {2})});
                     b.setInputCount(1);
                     return b;
                   }(),
                   ""});
  cases.push_back({"a null input array examines no input",
                   [] {
                     // The F32 input would be refused if it were seen. With no input array, only
                     // the UQ8 output is examined, and it passes.
                     OpConfigBuilder b = op("Relu", {t(F32, {2})}, {t(UQ8, {2})});
                     b.nullInputArray();
                     return b;
                   }(),
                   ""});
  // Moments' int32 output is its second output, so it is named Output[1], not by its place after
  // the input.
  cases.push_back({"outputs count from 0 again", op("Moments", {t(UQ8, {2, 2})}, {t(UQ8, {2}), t(I32, {2})}),
                   dataTypeMessage("Output[1]", 0x32)});
  cases.push_back({"an output record of another version reads as data type 0x7fffffff",
                   op("Relu", {t(UQ8, {2})}, {t(UQ8, {2}).withVersion(2)}), dataTypeMessage("Output[0]", 0x7fffffff)});
  cases.push_back({"the rank bound allows rank 0", op("Relu6", {t(SQ8, {})}, {t(SQ8, {})}), ""});
  // A rank of 5 is refused for SQ8 even though rank 0 passes above.
  cases.push_back({"the rank follows the data type", op("Relu6", {t(SQ8, {1, 2, 3, 4, 5})}, {t(SQ8, {1})}),
                   rankMessage("Input[0]", 5)});
  expectCheckCases(std::move(cases));
}

TEST(DspCheckEngineTest, ParamsByNameAndKind) {
  const auto unary = [] { return op("ElementWiseUnary", {t(UQ8, {2})}, {t(UQ8, {2})}); };
  const auto norm = [] { return op("InstanceNorm", {t(UQ8, {1, 2, 2, 3}), t(UQ8, {3}), t(UQ8, {3})}, {t(UQ8, {1})}); };
  std::vector<CheckCase> cases;
  cases.push_back({"an absent param is accepted", unary(), ""});
  cases.push_back({"a tensor where a scalar belongs",
                   with(unary(), tensorParam("operation", t(U32, {1}).withData<uint32_t>({3}))),
                   "UmeDsp <E> Param operation expected to be scalar but is of type 0x1.\n\n"});
  // An int32 scalar is refused for its type, so the value 4 is never tested against the list.
  cases.push_back({"the data type is tested before the value", with(unary(), scalarParam("operation", I32, 4)),
                   dataTypeMessage("Param[0]", 0x32)});
  cases.push_back(
      {"a value outside the list", with(unary(), uint32Param("operation", 4)), valueMessage("Param[0]", 4)});
  cases.push_back({"a value of the list", with(unary(), uint32Param("operation", 15)), ""});
  // The float 0.7 reads as 0 (see ScalarReadings), and that reading is what the value rule tests.
  cases.push_back({"any scalar type, read as an unsigned integer", with(norm(), floatParam("mode", 0.7f)), ""});
  // With mode absent, region is the first param found and so becomes Param[0].
  cases.push_back(
      {"an absent param is not counted", with(norm(), uint32Param("region", 2)), valueMessage("Param[0]", 2)});
  // The int8 0xFF is sign-extended, so the message reports the value as -1.
  cases.push_back({"the second param found is Param[1]",
                   with(with(norm(), boolParam("mode", false)), scalarParam("region", I8, 0xFF)),
                   valueMessage("Param[1]", -1)});
  cases.push_back({"a scalar where a tensor belongs",
                   with(op("ReduceMax", {t(UQ8, {2, 2})}, {t(UQ8, {2})}), uint32Param("axes", 1)),
                   "UmeDsp <E> Param axes expected to be tensor but is of type 0x0.\n\n"});
  cases.push_back({"a NULL-typed tensor param",
                   with(op("ReduceMax", {t(UQ8, {2, 2})}, {t(UQ8, {2})}), tensorParam("axes", nullTyped(U32, {1}))),
                   "UmeDsp <E> Param axes is a tensor of type NULL.\n\n"});
  // As the nodes read them: the later of two params of a name counts, and
  // one of the other kind is refused wherever it stands.
  cases.push_back({"a name given twice: the later value counts",
                   with(with(unary(), uint32Param("operation", 15)), uint32Param("operation", 4)),
                   valueMessage("Param[0]", 4)});
  cases.push_back({"a name given twice: a later value of the list passes",
                   with(with(unary(), uint32Param("operation", 4)), uint32Param("operation", 15)), ""});
  // The tensor is refused for its kind even though a valid scalar of the same name follows it.
  cases.push_back({"a tensor before a scalar of the same name",
                   with(with(unary(), tensorParam("operation", t(U32, {1}).withData<uint32_t>({15}))),
                        uint32Param("operation", 15)),
                   "UmeDsp <E> Param operation expected to be scalar but is of type 0x1.\n\n"});
  expectCheckCases(std::move(cases));
}

// A config of version 2 is passed without any check. An F32 Relu, refused at the current version,
// answers UME_SUCCESS and prints no line.
TEST(DspCheckEngineTest, AConfigOfAnotherVersionIsLeftToTheLibrary) {
  OpConfigBuilder builder = op("Relu", {t(F32, {2})}, {t(F32, {2})});
  builder.setVersion(2);
  const CheckOutcome outcome = runCheck(builder);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_TRUE(outcome.lines.empty());
}

// Log level 0 silences only the message, not the refusal. The second config is a Prelu whose
// refusal is also silent.
TEST(DspCheckEngineTest, AtLogLevelZeroARefusalPrintsNothing) {
  OpConfigBuilder refused = op("Relu", {t(F32, {2})}, {t(F32, {2})});
  const CheckOutcome silent = runCheck(refused, 0);
  EXPECT_EQ(silent.status, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_TRUE(silent.lines.empty());
  OpConfigBuilder hooked = op("Prelu", {t(UQ8, {1, 4, 4, 16}), t(UQ8, {1, 2, 16})}, {t(UQ8, {1})});
  const CheckOutcome hookSilent = runCheck(hooked, 0);
  EXPECT_EQ(hookSilent.status, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_TRUE(hookSilent.lines.empty());
}

// The float's raw bits fill the low 32 bits of the scalar word, and the high half stays 0.
uint64_t floatWord(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Each row gives a data type, the raw 64-bit word and what the uint32 and uint8 readers must
// return. For example, int16 0x8001 sign-extends to 0xFFFF8001, and its uint8 reading keeps only
// the low byte, 0x01. Float 300 reads 300 as uint32 and its low byte 300 - 256 = 44 as uint8. 2^32
// saturates to 0xFFFFFFFF, whose low byte is 0xFF. Int64 and double are not read and give 0.
TEST(DspCheckEngineTest, ScalarReadings) {
  struct Reading {
    const char* label;
    uint32_t dataType;
    uint64_t word;
    uint32_t asUint32;
    uint8_t asUint8;
  };
  const Reading readings[] = {
      {"int8 sign-extended", I8, 0xFF, 0xFFFFFFFFu, 0xFF},
      {"int16 sign-extended", I16, 0x8001, 0xFFFF8001u, 0x01},
      {"int32 unchanged", I32, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFE},
      {"uint32 ignores the high word", U32, 0x1234567800000005ull, 5, 5},
      {"uint8 zero-extended", U8, 0x1FF, 0xFF, 0xFF},
      {"bool zero-extended", B8, 0x101, 1, 1},
      {"uint16 zero-extended", U16, 0x18001, 0x8001, 0x01},
      {"float truncated", F32, floatWord(3.9f), 3, 3},
      {"float 0.7 reads 0", F32, floatWord(0.7f), 0, 0},
      {"negative float reads 0", F32, floatWord(-2.0f), 0, 0},
      {"NaN reads 0", F32, floatWord(std::numeric_limits<float>::quiet_NaN()), 0, 0},
      {"float at 2^32 saturates", F32, floatWord(4294967296.0f), 0xFFFFFFFFu, 0xFF},
      {"float 300 keeps its low byte", F32, floatWord(300.0f), 300, 44},
      {"int64 is not read", I64, 7, 0, 0},
      {"double is not read", F64, 7, 0, 0},
  };
  // Each row is checked against both readers.
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(checks::getScalarAsUint32(r.dataType, r.word), r.asUint32);
    EXPECT_EQ(checks::getScalarAsUint8(r.dataType, r.word), r.asUint8);
  }
}

}  // namespace
}  // namespace ume::dsp::test
