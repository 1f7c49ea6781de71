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

struct LimitCase {
  const char* label;
  OpConfigBuilder config;
  std::string refusal;  // empty: accepted
};

void expectLimitCases(std::vector<LimitCase>& cases) {
  core::ValidationContext& context = core::getValidationContext();
  for (LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    context.clearMessage();
    const Ume_ErrorHandle_t status = CpuOpValidator::getInstance().validateOpConfig(c.config.build());
    if (c.refusal.empty()) {
      EXPECT_EQ(status, UME_SUCCESS) << context.getMessage();
      continue;
    }
    EXPECT_EQ(status, UME_BACKEND_ERROR_NOT_SUPPORTED);
    const std::string& message = context.getMessage();
    const bool last = message.size() >= c.refusal.size() &&
                      message.compare(message.size() - c.refusal.size(), c.refusal.size(), c.refusal) == 0;
    EXPECT_TRUE(last) << "messages: " << message;
  }
}

// A conversion of [2, 2] between the two types, fixed-point sides recorded.
OpConfigBuilder convert(Ume_DataType_t from, Ume_DataType_t to) {
  OpConfigBuilder b = op("Convert", {from}, {to});
  for (TensorSpec* t : {&b.in(0), &b.out(0)}) {
    if (t->dataType == SQ16 || t->dataType == UQ16) t->withScaleOffset(0.5f, 0);
  }
  return b;
}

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
  expectLimitCases(cases);
  // A type outside the support rows stays theirs to refuse.
  EXPECT_EQ(CpuOpValidator::getInstance().validateOpConfig(convert(I64, F32).build()), UME_BACKEND_ERROR_NOT_SUPPORTED);
}

// Quantize of [2, 2] into a 16- or 8-bit output with this record.
OpConfigBuilder quantize(Ume_DataType_t to, Ume_Definition_t definition, Ume_QuantizationEncoding_t encoding) {
  static Ume_ScaleOffset_t perColumn[2] = {{0.5f, 0}, {0.25f, 0}};
  OpConfigBuilder b("Quantize");
  b.input(test::tensor(F32, {2, 2}));
  TensorSpec out = test::tensor(to, {2, 2});
  out.withQuantization(definition, encoding);
  if (encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    out.quantizeParams->axisScaleOffsetEncoding = {1, 2, perColumn};
  } else {
    out.quantizeParams->scaleOffsetEncoding = {0.5f, 0};
  }
  b.output(out);
  return b;
}

TEST(KernelLimitsTest, SixteenBitQuantizeTakesGivenScalesOnly) {
  constexpr auto kAxis = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  constexpr auto kScaleOffset = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  constexpr auto kDefined = UME_DEFINITION_DEFINED;
  constexpr auto kGenerated = UME_DEFINITION_IMPL_GENERATED;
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
  OpConfigBuilder builder(opType);
  builder.input(test::tensor(type, std::move(a)));
  builder.input(test::tensor(type, std::move(b)));
  builder.output(test::tensor(out, std::move(outDims)));
  for (TensorSpec* t : {&builder.in(0), &builder.in(1)}) {
    if (t->dataType == UQ8) t->withScaleOffset(0.5f, 0);
  }
  return builder;
}

TEST(KernelLimitsTest, ElementWiseBroadcastsStayWithinTheKernelsWalk) {
  const std::vector<uint32_t> a5 = {2, 1, 1, 1, 2};
  const std::vector<uint32_t> b5 = {1, 1, 1, 3, 1};
  const std::vector<uint32_t> out5 = {2, 1, 1, 3, 2};
  const std::vector<uint32_t> a6 = {2, 1, 1, 2, 1, 3};
  const std::vector<uint32_t> b6 = {1, 2, 1, 1, 2, 1};
  const std::vector<uint32_t> out6 = {2, 2, 1, 2, 2, 3};
  const std::string five = " need 5.\n";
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

}  // namespace
}  // namespace ume::cpu
