// The kernels' limits beyond data types, through the CPU checker: each
// refusal with its exact message, and the configs next to it that the
// kernels compute.
#include "CPU/opsupport/KernelLimits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CPU/opsupport/CpuOpValidator.hpp"
#include "CPU/opsupport/support/RowAnswers.hpp"
#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::cpu {
namespace {

using test::op;
using test::OpConfigBuilder;
using test::TensorSpec;

// One config paired with the verdict expected from the CPU checker; refusal holds the exact tail
// the validation message must end with.
struct LimitCase {
  const char* label;
  OpConfigBuilder config;
  std::string refusal;  // empty: accepted
};

// Runs each case through the CPU validator singleton and checks the verdict against the case. An
// empty refusal requires UME_SUCCESS, and the message is printed only if that fails. A non-empty
// refusal requires UME_BACKEND_ERROR_NOT_SUPPORTED and a message that ends with the refusal text,
// so notes written ahead of the refusal do not break the match.
void expectLimitCases(std::vector<LimitCase>& cases) {
  core::ValidationContext& context = core::getValidationContext();
  for (LimitCase& c : cases) {
    // Tags any failure below with the case label, since all cases share one loop.
    SCOPED_TRACE(c.label);
    // The validation context is obtained once and reused for every case, so it is cleared before
    // each run to keep only the text this validation writes.
    context.clearMessage();
    const Ume_ErrorHandle_t status = CpuOpValidator::getInstance().validateOpConfig(c.config.build());
    if (c.refusal.empty()) {
      EXPECT_EQ(status, UME_SUCCESS) << context.getMessage();
      continue;
    }
    EXPECT_EQ(status, UME_BACKEND_ERROR_NOT_SUPPORTED);
    const std::string& message = context.getMessage();
    // The size guard runs first so that message.size() - refusal.size() cannot wrap around when
    // the message is shorter than the refusal. For a 100-character message and a 60-character
    // refusal, compare looks only at characters 40 through 99.
    const bool last = message.size() >= c.refusal.size() &&
                      message.compare(message.size() - c.refusal.size(), c.refusal.size(), c.refusal) == 0;
    EXPECT_TRUE(last) << "messages: " << message;
  }
}

// A conversion of [2, 2] between the two types, fixed-point sides recorded.
OpConfigBuilder convert(Ume_DataType_t from, Ume_DataType_t to) {
  // Both sides are built by op from the single input and output codes given.
  OpConfigBuilder b = op("Convert", {from}, {to});
  // Walks pointers into the builder's own in(0) and out(0) so the scale lands on the tensors that
  // build() reads; only SQ16 and UQ16 sides get scale 0.5 and offset 0, and every other type is
  // left without a record.
  for (TensorSpec* t : {&b.in(0), &b.out(0)}) {
    if (t->dataType == SQ16 || t->dataType == UQ16) t->withScaleOffset(0.5f, 0);
  }
  return b;
}

// Each refused pair must name both tensors by position and code in its message. The accepted pairs
// sit next to refused ones of a similar kind: float16 to uint8 passes while float32 to uint8 is
// refused, and int16 to bool passes while int16 to float32 is refused.
TEST(KernelLimitsTest, ConvertGoesThroughAFixedPointTypeOrCopies) {
  std::vector<LimitCase> cases = {
      {"int32 to bool", convert(I32, B8), "Convert of in[0] 0x32 to out[0] 0x508 is not supported.\n"},
      {"int32 to float16", convert(I32, F16), "Convert of in[0] 0x32 to out[0] 0x216 is not supported.\n"},
      {"bool to int32", convert(B8, I32), "Convert of in[0] 0x508 to out[0] 0x32 is not supported.\n"},
      {"bool to float16", convert(B8, F16), "Convert of in[0] 0x508 to out[0] 0x216 is not supported.\n"},
      {"float16 to int32", convert(F16, I32), "Convert of in[0] 0x216 to out[0] 0x32 is not supported.\n"},
      {"float16 to bool", convert(F16, B8), "Convert of in[0] 0x216 to out[0] 0x508 is not supported.\n"},
      {"float32 to float16", convert(F32, F16), "Convert of in[0] 0x232 to out[0] 0x216 is not supported.\n"},
      {"float32 to uint8", convert(F32, UQ8), "Convert of in[0] 0x232 to out[0] 0x408 is not supported.\n"},
      {"int16 to float32", convert(SQ16, F32), "Convert of in[0] 0x316 to out[0] 0x232 is not supported.\n"},
      {"float32 copied", convert(F32, F32), ""},
      {"int32 copied", convert(I32, I32), ""},
      {"int32 to uint16", convert(I32, UQ16), ""},
      {"bool to int8", convert(B8, SQ8), ""},
      {"float16 to uint8", convert(F16, UQ8), ""},
      {"uint8 to float16", convert(UQ8, F16), ""},
      {"int16 to bool", convert(SQ16, B8), ""},
  };
  // Only the checks in the case table are run here; the int64 case after it is judged by its
  // return code alone, with no message check.
  expectLimitCases(cases);
  // A type outside the support rows stays theirs to refuse.
  EXPECT_EQ(CpuOpValidator::getInstance().validateOpConfig(convert(I64, F32).build()), UME_BACKEND_ERROR_NOT_SUPPORTED);
}

// Quantize of [2, 2] into a 16- or 8-bit output with this record.
OpConfigBuilder quantize(Ume_DataType_t to, Ume_Definition_t definition, Ume_QuantizationEncoding_t encoding) {
  // Static so that the pointer stored in the axis record still points at live data after quantize
  // returns and the config is built and validated. Every call shares this one array.
  static Ume_ScaleOffset_t perColumn[2] = {{0.5f, 0}, {0.25f, 0}};
  OpConfigBuilder b("Quantize");
  // The input is always a float32 [2, 2]; only the output type and its quantization record vary.
  b.input(test::tensor(F32, {2, 2}));
  TensorSpec out = test::tensor(to, {2, 2});
  out.withQuantization(definition, encoding);
  // Axis 1 with 2 scale-offset pairs, one per column of the [2, 2] output.
  if (encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    out.quantizeParams->axisScaleOffsetEncoding = {1, 2, perColumn};
  } else {
    // The generated definition also gets scale 0.5 and offset 0 here, so a refusal of the
    // generated 16-bit case comes from the definition and not from missing values.
    out.quantizeParams->scaleOffsetEncoding = {0.5f, 0};
  }
  b.output(out);
  return b;
}

// For 16-bit outputs, only a defined single scale-offset record is accepted; an axis record or a
// generated definition is refused. The same two records are accepted on 8-bit outputs.
TEST(KernelLimitsTest, SixteenBitQuantizeTakesGivenScalesOnly) {
  constexpr auto kAxis = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  constexpr auto kScaleOffset = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  constexpr auto kDefined = UME_DEFINITION_DEFINED;
  constexpr auto kGenerated = UME_DEFINITION_IMPL_GENERATED;
  // Shared tail of each 16-bit refusal. Each case puts the output's position and code in front of
  // it.
  const std::string derived16 =
      " needs a defined scale-offset encoding: only 8-bit outputs take scales derived from the input.\n";
  std::vector<LimitCase> cases = {
      {"int16, axis record", quantize(SQ16, kDefined, kAxis), "Quantize into out[0] 0x316" + derived16},
      {"uint16, axis record", quantize(UQ16, kDefined, kAxis), "Quantize into out[0] 0x416" + derived16},
      {"int16, scale and offset to be generated", quantize(SQ16, kGenerated, kScaleOffset),
       "Quantize into out[0] 0x316" + derived16},
      {"int16, defined scale and offset", quantize(SQ16, kDefined, kScaleOffset), ""},
      {"uint16, defined scale and offset", quantize(UQ16, kDefined, kScaleOffset), ""},
      {"int8, axis record", quantize(SQ8, kDefined, kAxis), ""},
      {"uint8, scale and offset to be generated", quantize(UQ8, kGenerated, kScaleOffset), ""},
  };
  expectLimitCases(cases);
}

// Two inputs of these shapes and type (uint8 ones quantized) into the
// broadcast output of `out`.
OpConfigBuilder binary(const char* opType, Ume_DataType_t type, Ume_DataType_t out, std::vector<uint32_t> a,
                       std::vector<uint32_t> b, std::vector<uint32_t> outDims) {
  // Both inputs take the same type; the output type is separate, so comparisons can write B8.
  OpConfigBuilder builder(opType);
  builder.input(test::tensor(type, std::move(a)));
  builder.input(test::tensor(type, std::move(b)));
  builder.output(test::tensor(out, std::move(outDims)));
  // Only the two inputs of UQ8 get scale 0.5 and offset 0; the output gets no record.
  for (TensorSpec* t : {&builder.in(0), &builder.in(1)}) {
    if (t->dataType == UQ8) t->withScaleOffset(0.5f, 0);
  }
  return builder;
}

// The comparison, logical and uint8 Equal kernels refuse broadcasts that need 5 dimensions.
// SquaredDifference and float32 Equal go one further and refuse at 6. Equal shapes pass even at 5
// or 6 dimensions, so the limit counts only broadcasts.
TEST(KernelLimitsTest, ElementWiseBroadcastsStayWithinTheKernelsWalk) {
  // a5 against b5 broadcasts to out5: each pair of sizes has a 1 on one side, giving [2, 1, 1, 3,
  // 2].
  const std::vector<uint32_t> a5 = {2, 1, 1, 1, 2};
  const std::vector<uint32_t> b5 = {1, 1, 1, 3, 1};
  const std::vector<uint32_t> out5 = {2, 1, 1, 3, 2};
  const std::vector<uint32_t> a6 = {2, 1, 1, 2, 1, 3};
  const std::vector<uint32_t> b6 = {1, 2, 1, 1, 2, 1};
  const std::vector<uint32_t> out6 = {2, 2, 1, 2, 2, 3};
  const std::string five = " need 5.\n";
  // The 5-D with 2-D case shows that [3, 4] is aligned from the right against [2, 1, 3, 1, 4] and
  // gives [2, 1, 3, 3, 4]. It still needs 5 dimensions, so the count comes from the broadcast and
  // not from the shorter input's rank.
  std::vector<LimitCase> cases = {
      {"FloorDiv, 5-D", binary("ElementWiseFloorDiv", F32, F32, a5, b5, out5),
       "ElementWiseFloorDiv broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" +
           five},
      {"Greater, 5-D with 2-D", binary("ElementWiseGreater", I32, B8, {2, 1, 3, 1, 4}, {3, 4}, {2, 1, 3, 3, 4}),
       "ElementWiseGreater broadcasts over at most 4 dimensions: in[0] [2, 1, 3, 1, 4] and in[1] [3, 4]" + five},
      {"GreaterEqual, 5-D", binary("ElementWiseGreaterEqual", F32, B8, a5, b5, out5),
       "ElementWiseGreaterEqual broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" +
           five},
      {"Less, 5-D", binary("ElementWiseLess", F32, B8, a5, b5, out5),
       "ElementWiseLess broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" + five},
      {"LessEqual, 5-D", binary("ElementWiseLessEqual", F32, B8, a5, b5, out5),
       "ElementWiseLessEqual broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" +
           five},
      {"NotEqual, 5-D", binary("ElementWiseNotEqual", F32, B8, a5, b5, out5),
       "ElementWiseNotEqual broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" +
           five},
      {"Equal of uint8, 5-D", binary("ElementWiseEqual", UQ8, B8, a5, b5, out5),
       "ElementWiseEqual broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" + five},
      {"And, 5-D", binary("ElementWiseAnd", B8, B8, a5, b5, out5),
       "ElementWiseAnd broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" + five},
      {"Or, 5-D", binary("ElementWiseOr", B8, B8, a5, b5, out5),
       "ElementWiseOr broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" + five},
      {"Xor, 5-D", binary("ElementWiseXor", B8, B8, a5, b5, out5),
       "ElementWiseXor broadcasts over at most 4 dimensions: in[0] [2, 1, 1, 1, 2] and in[1] [1, 1, 1, 3, 1]" + five},
      {"SquaredDifference, 6-D", binary("ElementWiseSquaredDifference", F32, F32, a6, b6, out6),
       "ElementWiseSquaredDifference broadcasts over at most 5 dimensions: in[0] [2, 1, 1, 2, 1, 3] and in[1] "
       "[1, 2, 1, 1, 2, 1] need 6.\n"},
      {"Equal of float32, 6-D", binary("ElementWiseEqual", F32, B8, a6, b6, out6),
       "ElementWiseEqual broadcasts over at most 5 dimensions: in[0] [2, 1, 1, 2, 1, 3] and in[1] [1, 2, 1, 1, 2, 1] "
       "need 6.\n"},
      {"FloorDiv, 4-D", binary("ElementWiseFloorDiv", F32, F32, {2, 1, 3, 1}, {1, 2, 1, 2}, {2, 2, 3, 2}), ""},
      {"FloorDiv, equal 5-D shapes", binary("ElementWiseFloorDiv", F32, F32, out5, out5, out5), ""},
      {"Xor, equal 6-D shapes", binary("ElementWiseXor", B8, B8, out6, out6, out6), ""},
      {"Equal of float32, 5-D", binary("ElementWiseEqual", F32, B8, a5, b5, out5), ""},
      {"SquaredDifference, 5-D", binary("ElementWiseSquaredDifference", F32, F32, a5, b5, out5), ""},
  };
  expectLimitCases(cases);
}

// A STATIC int32 tensor holding `values`.
TensorSpec staticInts(std::vector<uint32_t> dims, const std::vector<int32_t>& values) {
  // STATIC with data attached, so the validator can read the values when the op is added.
  TensorSpec t = test::tensor(I32, std::move(dims));
  t.withType(UME_TENSOR_TYPE_STATIC).withData(values);
  return t;
}

// The shape travels as a STATIC 1-D word tensor of length shape.size(), and the test expects its
// entries to match outDims. For example, {2, 3} against [2, 4] is refused.
OpConfigBuilder constantOfShape(std::vector<uint32_t> shape, std::vector<uint32_t> outDims) {
  OpConfigBuilder b("ConstantOfShape");
  const uint32_t length = static_cast<uint32_t>(shape.size());
  b.input(test::words({length}, std::move(shape)).withType(UME_TENSOR_TYPE_STATIC));
  b.param(test::floatParam("value", 1.5f));
  b.output(test::tensor(F32, std::move(outDims)));
  return b;
}

// Data is [3, 2] and the indices run along axis 0, so the output is [count, 2]. Index 2 is the
// last row and is accepted, while -1 is refused as negative.
OpConfigBuilder gather(const std::vector<int32_t>& indices) {
  OpConfigBuilder b("Gather");
  b.input(test::tensor(F32, {3, 2}));
  b.input(staticInts({static_cast<uint32_t>(indices.size())}, indices));
  b.param(test::int32Param("axis", 0));
  b.output(test::tensor(F32, {static_cast<uint32_t>(indices.size()), 2}));
  return b;
}

// Data, indices and output all share dims; only the index type varies, and the tests show that
// anything but I32 is refused.
OpConfigBuilder gatherElements(std::vector<uint32_t> dims, Ume_DataType_t indexType) {
  OpConfigBuilder b("GatherElements");
  b.input(test::tensor(F32, dims));
  b.input(test::tensor(indexType, dims));
  b.output(test::tensor(F32, dims));
  return b;
}

// Only operation 5 gets min_value 0 and max_value 6. Other operations carry no extra params, which
// is enough for the int32 refusals of operations 0 and 8.
OpConfigBuilder neuron(Ume_DataType_t type, uint32_t operation) {
  OpConfigBuilder b("ElementWiseNeuron");
  b.input(test::tensor(type, {4}));
  b.param(test::uint32Param("operation", operation));
  if (operation == 5) {
    b.param(test::floatParam("min_value", 0.0f));
    b.param(test::floatParam("max_value", 6.0f));
  }
  b.output(test::tensor(type, {4}));
  return b;
}

OpConfigBuilder dequantize(Ume_DataType_t type, bool perAxis) {
  // Static for the same reason as in quantize: the axis record keeps a pointer to this array after
  // the builder leaves the function.
  static Ume_ScaleOffset_t perColumn[2] = {{0.5f, 0}, {0.25f, 0}};
  OpConfigBuilder b("Dequantize");
  TensorSpec in = test::tensor(type, {2, 2});
  if (perAxis) {
    in.withQuantization(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET);
    in.quantizeParams->axisScaleOffsetEncoding = {1, 2, perColumn};
  } else {
    in.withScaleOffset(0.5f, 0);
  }
  b.input(in);
  b.output(test::tensor(F32, {2, 2}));
  return b;
}

// The dividend and the output take the divisor's type and shape [2]. UQ8 ones get scale 0.5 and
// offset -128 to match the STATIC uint8 divisor of the test.
OpConfigBuilder divide(TensorSpec divisor) {
  OpConfigBuilder b("ElementWiseDivide");
  TensorSpec a = test::tensor(divisor.dataType, {2});
  if (divisor.dataType == UQ8) a.withScaleOffset(0.5f, -128);
  b.input(a);
  b.input(divisor);
  TensorSpec out = test::tensor(divisor.dataType, {2});
  if (divisor.dataType == UQ8) out.withScaleOffset(0.5f, -128);
  b.output(out);
  return b;
}

// Data and output are [1, 4], and indices and updates are [1, count]. Along axis 0 the output size
// is 1, so only index 0 fits; along axis 1 the range is [0, 4).
OpConfigBuilder scatterElements(uint32_t axis, const std::vector<int32_t>& indices) {
  OpConfigBuilder b("ScatterElements");
  b.input(test::tensor(F32, {1, 4}));
  b.input(staticInts({1, static_cast<uint32_t>(indices.size())}, indices));
  b.input(test::tensor(F32, {1, static_cast<uint32_t>(indices.size())}));
  b.param(test::uint32Param("axis", axis));
  b.output(test::tensor(F32, {1, 4}));
  return b;
}

// Values the kernels would reject only when running are caught here from STATIC data or config
// shapes, each next to a near case that passes.
TEST(KernelLimitsTest, WhatEveryExecuteWouldRefuseIsRefusedWhenAdded) {
  TensorSpec uint8Divisor = test::tensor(UQ8, {2});
  // The refusal is on the stored byte: element 0 holds 136 and passes, while element 1 holds a
  // stored 0 and is refused whatever the scale and offset make of it.
  uint8Divisor.withType(UME_TENSOR_TYPE_STATIC).withScaleOffset(0.5f, -128).withData(std::vector<uint8_t>{136, 0});
  std::vector<LimitCase> cases = {
      {"ConstantOfShape, STATIC shape (2, 3) into [2, 4]", constantOfShape({2, 3}, {2, 4}),
       "ConstantOfShape shape in[0] [2, 3] does not match out[0] [2, 4].\n"},
      {"ConstantOfShape, STATIC shape (2, 4) into [2, 4]", constantOfShape({2, 4}, {2, 4}), ""},
      {"Gather, STATIC indices (2, -1)", gather({2, -1}),
       "Gather index -1 at in[1] element 1 is negative: indices count from 0.\n"},
      {"Gather, STATIC indices (2, 0)", gather({2, 0}), ""},
      {"GatherElements, rank 1", gatherElements({3}, I32),
       "GatherElements gathers from data of 2 to 4 dimensions: in[0] has 1.\n"},
      {"GatherElements, rank 5", gatherElements({2, 1, 1, 2, 2}, I32),
       "GatherElements gathers from data of 2 to 4 dimensions: in[0] has 5.\n"},
      {"GatherElements, uint32 indices", gatherElements({2, 3}, U32),
       "GatherElements reads int32 indices: in[1] is 0x132.\n"},
      {"GatherElements, rank 4", gatherElements({2, 1, 2, 2}, I32), ""},
      {"ElementWiseNeuron int32, ELU", neuron(I32, 0),
       "ElementWiseNeuron operation 0 of in[0] 0x32 is not supported: int32 data takes RELU_MIN_MAX (5) only.\n"},
      {"ElementWiseNeuron int32, TANH", neuron(I32, 8),
       "ElementWiseNeuron operation 8 of in[0] 0x32 is not supported: int32 data takes RELU_MIN_MAX (5) only.\n"},
      {"ElementWiseNeuron int32, RELU_MIN_MAX", neuron(I32, 5), ""},
      {"ElementWiseNeuron float32, ELU", neuron(F32, 0), ""},
      {"Dequantize uint32, along axis 1", dequantize(UQ32, true),
       "Dequantize of in[0] 0x432 takes one scale and offset: a record along axis 1 is not supported.\n"},
      {"Dequantize uint32, one scale", dequantize(UQ32, false), ""},
      {"Dequantize int32, along axis 1", dequantize(SQ32, true), ""},
      {"Divide int32, STATIC divisor (3, 0)", divide(staticInts({2}, {3, 0})),
       "ElementWiseDivide divisor in[1] 0x32 holds a stored 0 at element 1.\n"},
      {"Divide uint8, STATIC divisor of stored 0", divide(uint8Divisor),
       "ElementWiseDivide divisor in[1] 0x408 holds a stored 0 at element 1.\n"},
      {"Divide int32, STATIC divisor (3, -1)", divide(staticInts({2}, {3, -1})), ""},
      {"Divide int32, divisor from the application", divide(test::tensor(I32, {2})), ""},
      {"ScatterElements, STATIC index 3 along an axis of 1", scatterElements(0, {0, 3}),
       "ScatterElements index 3 at in[1] element 1 is outside [0, 1) of out[0] along axis 0.\n"},
      {"ScatterElements, STATIC index -1 along an axis of 4", scatterElements(1, {-1, 3}),
       "ScatterElements index -1 at in[1] element 0 is outside [0, 4) of out[0] along axis 1.\n"},
      {"ScatterElements, STATIC indices (1, 3) along an axis of 4", scatterElements(1, {1, 3}), ""},
  };
  // A tensor from the application carries no data, so its divisor passes; only STATIC values can
  // be checked.
  expectLimitCases(cases);
}

}  // namespace
}  // namespace ume::cpu
