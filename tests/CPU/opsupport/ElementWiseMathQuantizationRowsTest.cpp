// The support rows of element-wise, math, conversion and quantization op
// types, fed each edge case of their table.
#include <gtest/gtest.h>

#include "CPU/opsupport/support/RowAnswers.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Add's float row takes I32, and even F32 beside I32, yet refuses the U32 that Multiply's takes.
// UQ8 beside I32 fails both rows. FloorDiv's fixed-point row passes with an F32 in[1], so it does
// not check that input. Mod's float row is the reverse of Fmod's: it takes I16 and refuses F32.
// ElementWiseBinary has an entry in neither table.
TEST(ElementWiseMathQuantizationRowsTest, BinaryArithmetic) {
  std::vector<RowCase> cases = {
      {"Add 0x032", op("ElementWiseAdd", {I32, I32}, {I32}), Pass, Fail},
      {"Add mixes 0x232 and 0x032", op("ElementWiseAdd", {F32, I32}, {F32}), Pass, Fail},
      {"Add 0x408 beside 0x032", op("ElementWiseAdd", {UQ8, I32}, {UQ8}), Fail, Fail},
      {"Add fixed point", op("ElementWiseAdd", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Multiply 0x132", op("ElementWiseMultiply", {U32, U32}, {U32}), Pass, Fail},
      {"Add 0x132", op("ElementWiseAdd", {U32, U32}, {U32}), Fail, Fail},
      {"Subtract 0x032", op("ElementWiseSubtract", {I32, I32}, {I32}), Pass, Fail},
      {"Divide fixed point", op("ElementWiseDivide", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Maximum 0x032", op("ElementWiseMaximum", {I32, I32}, {I32}), Pass, Fail},
      {"Minimum half float", op("ElementWiseMinimum", {F16, F16}, {F16}), Fail, Fail},
      {"Power 0x032", op("ElementWisePower", {I32, I32}, {I32}), Fail, Fail},
      {"SquaredDifference fixed point", op("ElementWiseSquaredDifference", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"FloorDiv fixed point ignores in[1]", op("ElementWiseFloorDiv", {UQ8, F32}, {UQ8}), Fail, Pass},
      {"FloorDiv float", op("ElementWiseFloorDiv", {F32, F32}, {F32}), Pass, Fail},
      {"Fmod float", op("ElementWiseFmod", {F32, F32}, {F32}), Pass, NoRow},
      {"Mod refuses 0x232", op("ElementWiseMod", {F32, F32}, {F32}), Fail, NoRow},
      {"Mod 0x016", op("ElementWiseMod", {I16, I16}, {I16}), Pass, NoRow},
      {"Binary has no rows", op("ElementWiseBinary", {F32, F32}, {F32}), NoRow, NoRow},
  };
  expectAnswers(cases);
}

// Equal's float row passes with an F16 output, while Greater's needs B8. Greater's fixed-point row
// accepts any output type. Select's condition must be B8: a UQ8 condition fails both rows. I32
// values pass both rows, and the fixed-point row also passes I32 beside UQ8.
TEST(ElementWiseMathQuantizationRowsTest, ComparisonLogicAndSelection) {
  std::vector<RowCase> cases = {
      {"Equal ignores its output code", op("ElementWiseEqual", {F32, F32}, {F16}), Pass, Fail},
      {"NotEqual 0x032", op("ElementWiseNotEqual", {I32, I32}, {B8}), Pass, Fail},
      {"Greater wants a bool output", op("ElementWiseGreater", {F32, F32}, {F32}), Fail, Fail},
      {"Greater with a bool output", op("ElementWiseGreater", {F32, F32}, {B8}), Pass, Fail},
      {"Greater fixed point, bool output", op("ElementWiseGreater", {UQ8, UQ8}, {B8}), Fail, Pass},
      {"Greater fixed point, any output", op("ElementWiseGreater", {UQ8, UQ8}, {F16}), Fail, Pass},
      {"GreaterEqual fixed point", op("ElementWiseGreaterEqual", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Less 0x132", op("ElementWiseLess", {U32, U32}, {B8}), Fail, Fail},
      {"LessEqual float", op("ElementWiseLessEqual", {F32, F32}, {B8}), Pass, Fail},
      {"And bool", op("ElementWiseAnd", {B8, B8}, {B8}), Pass, Fail},
      {"And fixed point", op("ElementWiseAnd", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Or fixed point", op("ElementWiseOr", {UQ8, UQ8}, {UQ8}), Fail, NoRow},
      {"Or bool", op("ElementWiseOr", {B8, B8}, {B8}), Pass, NoRow},
      {"Xor bool", op("ElementWiseXor", {B8, B8}, {B8}), Pass, NoRow},
      {"Not bool", op("ElementWiseNot", {B8}, {B8}), Pass, Fail},
      {"Not fixed point", op("ElementWiseNot", {UQ8}, {UQ8}), Fail, Pass},
      {"Select with a 0x408 condition", op("ElementWiseSelect", {UQ8, UQ8, UQ8}, {UQ8}), Fail, Fail},
      {"Select 0x032 values (both rows take them)", op("ElementWiseSelect", {B8, I32, I32}, {I32}), Pass, Pass},
      {"Select fixed-point values", op("ElementWiseSelect", {B8, UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Select fixed-point row takes 0x032 beside 0x408", op("ElementWiseSelect", {B8, UQ8, I32}, {UQ8}), Fail, Pass},
  };
  expectAnswers(cases);
}

// Neg's float row takes I32 while Exp's refuses it. Sign's float row passes I64 and I8 but refuses
// unsigned 8-bit. ElementWiseUnary passes B8 and refuses I32. Asin and Cos have no fixed-point
// entry.
TEST(ElementWiseMathQuantizationRowsTest, UnaryMath) {
  std::vector<RowCase> cases = {
      {"Abs fixed point", op("ElementWiseAbs", {UQ8}, {UQ8}), Fail, Pass},
      {"Asin fixed point", op("ElementWiseAsin", {UQ8}, {UQ8}), Fail, NoRow},
      {"Atan float", op("ElementWiseAtan", {F32}, {F32}), Pass, Fail},
      {"Ceil fixed point", op("ElementWiseCeil", {UQ8}, {UQ8}), Fail, Pass},
      {"Cos float", op("ElementWiseCos", {F32}, {F32}), Pass, NoRow},
      {"Exp 0x032", op("ElementWiseExp", {I32}, {I32}), Fail, Fail},
      {"Floor fixed point", op("ElementWiseFloor", {UQ8}, {UQ8}), Fail, Pass},
      {"Log fixed point", op("ElementWiseLog", {UQ8}, {UQ8}), Fail, Pass},
      {"Neg 0x032", op("ElementWiseNeg", {I32}, {I32}), Pass, Fail},
      {"Round fixed point", op("ElementWiseRound", {UQ8}, {UQ8}), Fail, Pass},
      {"Rsqrt fixed point", op("ElementWiseRsqrt", {UQ8}, {UQ8}), Fail, Pass},
      {"Sign 0x064", op("ElementWiseSign", {I64}, {I64}), Pass, NoRow},
      {"Sign 0x008", op("ElementWiseSign", {I8}, {I8}), Pass, NoRow},
      {"Sign 0x108", op("ElementWiseSign", {UME_DATATYPE_UINT_8}, {UME_DATATYPE_UINT_8}), Fail, NoRow},
      {"Sin fixed point", op("ElementWiseSin", {UQ8}, {UQ8}), Fail, Pass},
      {"SquareRoot float", op("ElementWiseSquareRoot", {F32}, {F32}), Pass, Fail},
      {"Unary bool", op("ElementWiseUnary", {B8}, {B8}), Pass, NoRow},
      {"Unary 0x032", op("ElementWiseUnary", {I32}, {I32}), Fail, NoRow},
  };
  expectAnswers(cases);
}

// beta and threshold are optional, but when present each must be an F32 scalar. Their values are
// not checked: a beta of -123 passes, while an I32 beta or a tensor threshold is refused.
TEST(ElementWiseMathQuantizationRowsTest, SoftplusParams) {
  const auto softplus = [] { return op("ElementWiseSoftplus", {F32}, {F32}); };
  std::vector<RowCase> cases = {
      {"beta 0x232 of any value", withParam(softplus(), floatParam("beta", -123.0f)), Pass, NoRow},
      {"beta 0x032", withParam(softplus(), scalarParam("beta", I32, 1)), Fail, NoRow},
      {"threshold 0x232", withParam(softplus(), floatParam("threshold", 20.0f)), Pass, NoRow},
      {"threshold as a tensor",
       withParam(softplus(), tensorParam("threshold", tensor(F32, {1}).withData<float>({20.0f}))), Fail, NoRow},
      {"neither param", softplus(), Pass, NoRow},
      {"fixed point", op("ElementWiseSoftplus", {UQ8}, {UQ8}), Fail, NoRow},
  };
  expectAnswers(cases);
}

// Cast's float row passes F32 to I8 and B8 to B8 but not I8 to F32. Its fixed-point row passes UQ8
// to F32 and refuses UQ8 to B8. Convert passes F16 to UQ16 in both rows and I64 to F32 in neither.
// Quantize passes F32 to SQ16 and F32 to UQ8 but not F32 to UQ32. Dequantize passes UQ32 to F32
// and refuses UQ8 to F16.
TEST(ElementWiseMathQuantizationRowsTest, ConversionAndQuantization) {
  std::vector<RowCase> cases = {
      {"Cast 0x232 to 0x008", op("Cast", {F32}, {I8}), Pass, Fail},
      {"Cast 0x008 to 0x232", op("Cast", {I8}, {F32}), Fail, Fail},
      {"Cast 0x408 to 0x232", op("Cast", {UQ8}, {F32}), Fail, Pass},
      {"Cast 0x508 to 0x508", op("Cast", {B8}, {B8}), Pass, Fail},
      {"Cast fixed point does not output bool", op("Cast", {UQ8}, {B8}), Fail, Fail},
      {"Convert 0x216 to 0x416", op("Convert", {F16}, {UQ16}), Pass, Pass},
      {"Convert 0x064 to 0x232", op("Convert", {I64}, {F32}), Fail, Fail},
      {"Quantize 0x232 to 0x316", op("Quantize", {F32}, {SQ16}), Pass, Fail},
      {"Quantize 0x232 to 0x432", op("Quantize", {F32}, {UQ32}), Fail, Fail},
      {"Quantize 0x232 to 0x408", op("Quantize", {F32}, {UQ8}), Pass, Pass},
      {"Dequantize 0x432 to 0x232", op("Dequantize", {UQ32}, {F32}), Pass, Fail},
      {"Dequantize 0x408 to 0x216", op("Dequantize", {UQ8}, {F16}), Fail, Fail},
  };
  expectAnswers(cases);
}

}  // namespace
}  // namespace ume::test
