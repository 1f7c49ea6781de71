// What the DSP checks accept of the element-wise, activation, normalization
// and conversion op types, case by case with the exact message.
#include <gtest/gtest.h>

#include "DSP/src/support/DspCheckCases.hpp"

namespace ume::dsp::test {
namespace {

using ume::test::int32Param;
using ume::test::uint32Param;

// Builds an ElementWiseAdd config whose two inputs and output share one data type, so each case
// varies only the shapes or that single type.
OpConfigBuilder add(Ume_DataType_t dataType, std::vector<uint32_t> dims0, std::vector<uint32_t> dims1,
                    std::vector<uint32_t> dimsOut) {
  return op("ElementWiseAdd", {t(dataType, std::move(dims0)), t(dataType, std::move(dims1))},
            {t(dataType, std::move(dimsOut))});
}

// Broadcasting is accepted in one direction only: one operand must fit wholly into the other. When
// both would need stretching, the check reports Input[1] with value 0. At rank 5 only equal shapes
// pass, and the refusals report value 5.
TEST(ElementWiseActivationChecksTest, ElementWiseAddBroadcastsOneWay) {
  std::vector<CheckCase> cases;
  // {3, 1} lines up with the trailing {3, 4} of {2, 3, 4}: 3 matches 3 and 1 stretches to 4, so
  // in[1] broadcasts into in[0] unchanged.
  cases.push_back({"in[1] broadcasts to in[0]", add(UQ8, {2, 3, 4}, {3, 1}, {2, 3, 4}), ""});
  // The same shapes swapped also pass, so either operand may be the smaller one.
  cases.push_back({"in[0] broadcasts to in[1]", add(UQ8, {3, 1}, {2, 3, 4}, {2, 3, 4}), ""});
  // Each side has a 1 where the other has a real size (dim 0 of in[1], dim 1 of in[0]), so neither
  // shape equals the output and the case is refused.
  cases.push_back(
      {"both sides would broadcast", add(UQ8, {2, 1, 4}, {1, 3, 4}, {2, 3, 4}), valueMessage("Input[1]", 0)});
  // The last dims are 3 and 4; neither is 1, so no broadcast can match them.
  cases.push_back({"sizes that differ and are not 1", add(SQ8, {2, 3}, {2, 4}, {2, 4}), valueMessage("Input[1]", 0)});
  // The rank-4 shape is exactly the trailing part of the rank-5 one, yet it is refused; the
  // reported value is 5, the rank, not a dim.
  cases.push_back({"rank 5 with another rank", add(UQ8, {1, 2, 3, 4, 5}, {2, 3, 4, 5}, {1, 2, 3, 4, 5}),
                   valueMessage("Input[1]", 5)});
  // Even at equal rank 5, a trailing 1 that would stretch to 5 is refused.
  cases.push_back({"rank 5 is never broadcast", add(UQ8, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 1}, {1, 2, 3, 4, 5}),
                   valueMessage("Input[1]", 5)});
  cases.push_back({"equal rank-5 shapes", add(UQ8, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}), ""});
  // The same equal rank-5 shapes that pass for UQ8 are refused for I32 on Output[0], while the
  // rank-4 I32 case below passes with in[1] of {1} broadcast.
  cases.push_back({"a rank-5 int32 sum", add(I32, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}),
                   valueMessage("Output[0]", 0)});
  cases.push_back({"a rank-4 int32 sum", add(I32, {2, 3, 4, 5}, {1}, {2, 3, 4, 5}), ""});
  // Rank 6 on in[0] is reported as a rank refusal with value 6, not as a shape mismatch against
  // the rank-1 operands.
  cases.push_back({"rank 6", add(UQ8, {1, 1, 1, 1, 1, 2}, {2}, {2}), rankMessage("Input[0]", 6)});
  cases.push_back({"a float operand", add(F32, {2}, {2}, {2}), dataTypeMessage("Input[0]", 0x232)});
  expectCheckCases(std::move(cases));
}

// A value missing from an op's operation list is reported as Param[0] with that value; a parameter
// of the wrong scalar type is reported by data type instead.
TEST(ElementWiseActivationChecksTest, OperationLists) {
  // Fixes a B8 rank-1 ElementWiseBinary so that only the operation parameter differs between
  // cases.
  const auto binary = [](ume::test::ParamSpec operation) {
    return with(op("ElementWiseBinary", {t(B8, {2}), t(B8, {2})}, {t(B8, {2})}), std::move(operation));
  };
  // The neuron input is rank 5 and its output rank 1; case 56 shows that neither the rank nor this
  // shape difference is refused.
  const auto neuron = [](ume::test::ParamSpec operation) {
    return with(op("ElementWiseNeuron", {t(UQ8, {1, 2, 3, 4, 5})}, {t(UQ8, {1})}), std::move(operation));
  };
  std::vector<CheckCase> cases;
  // 19 is accepted while 5 and 1 are refused, so the accepted values are not a plain range from 1
  // upward.
  cases.push_back({"binary operation 19", binary(uint32Param("operation", 19)), ""});
  cases.push_back({"binary operation 5", binary(uint32Param("operation", 5)), valueMessage("Param[0]", 5)});
  cases.push_back({"binary operation 1", binary(uint32Param("operation", 1)), valueMessage("Param[0]", 1)});
  // A float second operand passes next to a rank-6 I32 first operand, so the float refusal applies
  // to in[0] only.
  cases.push_back({"binary takes a float second operand",
                   op("ElementWiseBinary", {t(I32, {2, 2, 2, 2, 2, 2}), t(F32, {2})}, {t(I32, {2})}), ""});
  cases.push_back({"binary refuses a float first operand",
                   op("ElementWiseBinary", {t(F32, {2}), t(F32, {2})}, {t(I32, {2})}),
                   dataTypeMessage("Input[0]", 0x232)});
  cases.push_back({"neuron operation 8 at rank 5", neuron(uint32Param("operation", 8)), ""});
  cases.push_back({"neuron operation 7", neuron(uint32Param("operation", 7)), valueMessage("Param[0]", 7)});
  // The same value 0 given as int32 fails on its type, unlike LogSoftmax's axis, which takes
  // int32.
  cases.push_back({"neuron operation as int32", neuron(int32Param("operation", 0)), dataTypeMessage("Param[0]", 0x32)});
  expectCheckCases(std::move(cases));
}

// LogSoftmax takes only the last axis of its rank-4 input: 3 passes as uint32 or int32, and 2, 4
// and -1 are each refused with their own value, so counting back from the end is not accepted.
TEST(ElementWiseActivationChecksTest, LogSoftmaxAxisIsTheLastOne) {
  const auto logSoftmax = [](ume::test::ParamSpec axis) {
    return with(op("LogSoftmax", {t(UQ8, {1, 2, 3, 4})}, {t(UQ8, {1, 2, 3, 4})}), std::move(axis));
  };
  std::vector<CheckCase> cases;
  cases.push_back({"axis 3", logSoftmax(uint32Param("axis", 3)), ""});
  cases.push_back({"axis 3 as int32", logSoftmax(int32Param("axis", 3)), ""});
  cases.push_back({"axis 2", logSoftmax(uint32Param("axis", 2)), valueMessage("Param[0]", 2)});
  cases.push_back({"axis 4", logSoftmax(uint32Param("axis", 4)), valueMessage("Param[0]", 4)});
  cases.push_back({"axis -1", logSoftmax(int32Param("axis", -1)), valueMessage("Param[0]", -1)});
  expectCheckCases(std::move(cases));
}

// Per-axis encoding is accepted only on signed 8-bit data: Dequantize checks it on its input,
// Quantize on its output, and unsigned data must be per-tensor.
TEST(ElementWiseActivationChecksTest, QuantizationAndAlphaRules) {
  // The two builders differ only in the quantization encoding, both on a {2, 3} tensor.
  const auto perAxis = [](Ume_DataType_t dataType) {
    return t(dataType, {2, 3}).withQuantization(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET);
  };
  const auto perTensor = [](Ume_DataType_t dataType) {
    return t(dataType, {2, 3}).withQuantization(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
  };
  const auto prelu = [](std::vector<uint32_t> alpha) {
    return op("Prelu", {t(UQ8, {1, 4, 4, 16}), t(UQ8, std::move(alpha))}, {t(UQ8, {1, 4, 4, 16})});
  };
  // Messages are compared whole, so the exact text and its trailing newline are given.
  const std::string alphaMessage = "UmeDsp <E> Only support alpha with height and width equal to 1\n";
  std::vector<CheckCase> cases;
  cases.push_back({"dequantize signed per-axis", op("Dequantize", {perAxis(SQ8)}, {t(F32, {2, 3})}), ""});
  cases.push_back({"dequantize unsigned per-axis", op("Dequantize", {perAxis(UQ8)}, {t(F32, {2, 3})}),
                   dataTypeMessage("Input[0]", 0x408)});
  cases.push_back({"dequantize unsigned per-tensor", op("Dequantize", {perTensor(UQ8)}, {t(F32, {2, 3})}), ""});
  // Dequantize must answer F32; an 8-bit output is refused on Output[0].
  cases.push_back({"dequantize to 8 bits", op("Dequantize", {perTensor(UQ8)}, {t(UQ8, {2, 3})}),
                   dataTypeMessage("Output[0]", 0x408)});
  cases.push_back({"quantize to unsigned per-axis", op("Quantize", {t(F32, {2, 3})}, {perAxis(UQ8)}),
                   dataTypeMessage("Output[0]", 0x408)});
  cases.push_back({"quantize to signed per-axis", op("Quantize", {t(F32, {2, 3})}, {perAxis(SQ8)}), ""});
  // Against the 1x4x4x16 input, {1, 1, 16} has height and width 1 and {16} gives only channels, so
  // both pass; {1, 2, 16} has a width of 2 and gets alphaMessage.
  cases.push_back({"alpha [1, 1, 16]", prelu({1, 1, 16}), ""});
  cases.push_back({"alpha [16]", prelu({16}), ""});
  cases.push_back({"alpha [1, 2, 16]", prelu({1, 2, 16}), alphaMessage});
  // The alpha operand's type is checked on its own: UQ16 alpha beside UQ8 data is refused on
  // Input[1].
  cases.push_back({"alpha of 16-bit type", op("Prelu", {t(UQ8, {1, 4}), t(UQ16, {4})}, {t(UQ8, {1, 4})}),
                   dataTypeMessage("Input[1]", 0x416)});
  expectCheckCases(std::move(cases));
}

TEST(ElementWiseActivationChecksTest, DataTypeAndRankRows) {
  std::vector<CheckCase> cases;
  // Cast accepts U32 as a source but refuses it as a target, and refuses I8 as a source.
  cases.push_back({"cast uint32 to int32", op("Cast", {t(U32, {2})}, {t(I32, {2})}), ""});
  cases.push_back({"cast to uint32", op("Cast", {t(I32, {2})}, {t(U32, {2})}), dataTypeMessage("Output[0]", 0x132)});
  cases.push_back({"cast from int8", op("Cast", {t(I8, {2})}, {t(I32, {2})}), dataTypeMessage("Input[0]", 0x8)});
  cases.push_back({"convert 16-bit to float", op("Convert", {t(SQ16, {2})}, {t(F32, {2})}), ""});
  cases.push_back(
      {"convert to int32", op("Convert", {t(UQ8, {2})}, {t(I32, {2})}), dataTypeMessage("Output[0]", 0x32)});
  // Comparisons take mixed UQ8 and SQ8 operands but must answer B8; an 8-bit result is refused.
  cases.push_back({"comparison answers bool", op("ElementWiseLess", {t(UQ8, {2}), t(SQ8, {2})}, {t(B8, {2})}), ""});
  cases.push_back({"comparison answering 8 bits",
                   op("ElementWiseGreaterEqual", {t(UQ8, {2}), t(UQ8, {2})}, {t(UQ8, {2})}),
                   dataTypeMessage("Output[0]", 0x408)});
  // Multiply bounds the rank of every operand and refuses a rank-5 in[1]; Divide accepts the same
  // shapes below, so it bounds in[0] only.
  cases.push_back({"multiply bounds every rank",
                   op("ElementWiseMultiply", {t(I32, {2}), t(I32, {1, 1, 1, 1, 2})}, {t(I32, {2})}),
                   rankMessage("Input[1]", 5)});
  cases.push_back(
      {"divide bounds in[0] only", op("ElementWiseDivide", {t(I32, {2}), t(I32, {1, 1, 1, 1, 2})}, {t(I32, {2})}), ""});
  cases.push_back(
      {"power with a float exponent", op("ElementWisePower", {t(SQ8, {2}), t(F32, {1})}, {t(SQ8, {2})}), ""});
  // The condition operand is B8 while both value operands and the output are UQ8.
  cases.push_back(
      {"select on bool", op("ElementWiseSelect", {t(B8, {2}), t(UQ8, {2}), t(UQ8, {2})}, {t(UQ8, {2})}), ""});
  // Xor needs every input to be B8, so the UQ8 second input is refused.
  cases.push_back({"xor of 8-bit data", op("ElementWiseXor", {t(B8, {2}), t(UQ8, {2})}, {t(B8, {2})}),
                   dataTypeMessage("Input[1]", 0x408)});
  cases.push_back({"relu at rank 5", op("Relu", {t(UQ8, {1, 2, 3, 4, 5})}, {t(UQ8, {1, 2, 3, 4, 5})}), ""});
  // Relu accepts rank 5 where Sigmoid refuses it on Input[0].
  cases.push_back(
      {"sigmoid at rank 5", op("Sigmoid", {t(UQ8, {1, 2, 3, 4, 5})}, {t(UQ8, {1})}), rankMessage("Input[0]", 5)});
  cases.push_back({"softmax to float", op("Softmax", {t(UQ8, {1, 8})}, {t(F32, {1, 8})}), ""});
  // Axis given as a tensor instead of a scalar gets its own message, compared with both trailing
  // newlines.
  cases.push_back({"softmax axis as a tensor",
                   with(op("Softmax", {t(UQ8, {1, 8})}, {t(UQ8, {1, 8})}),
                        ume::test::tensorParam("axis", t(U32, {1}).withData<uint32_t>({1}))),
                   "UmeDsp <E> Param axis expected to be scalar but is of type 0x1.\n\n"});
  cases.push_back({"batchnorm with 16-bit scale",
                   op("Batchnorm", {t(UQ8, {1, 2}), t(UQ8, {2}), t(UQ16, {2})}, {t(UQ8, {1, 2})}),
                   dataTypeMessage("Input[2]", 0x416)});
  // Moments accepts two outputs of different signedness.
  cases.push_back(
      {"moments answers two 8-bit outputs", op("Moments", {t(UQ8, {2, 2})}, {t(UQ8, {2}), t(SQ8, {2})}), ""});
  expectCheckCases(std::move(cases));
}

}  // namespace
}  // namespace ume::dsp::test
