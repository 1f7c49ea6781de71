// The kernels' limits beyond data types, through the CPU checker: each
// refusal with its exact message, and the configs next to it that the
// kernels compute.
#include "CPU/opsupport/KernelLimits.hpp"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace ume::cpu
