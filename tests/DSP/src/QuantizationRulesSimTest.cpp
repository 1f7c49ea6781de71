// The quantization rules of the CPU backend's tests, through the DSP backend
// on the CPU-backed simulated processor: it runs the same validation and
// the CPU's nodes, so backendValidateOpConfig refuses the same configs, the
// graph refuses them by its finalize at the latest, and the others compute
// the same bytes.
#include <gtest/gtest.h>

#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/CpuExecutingSimTest.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "support/QuantizationRuleCases.hpp"
#include "support/WrittenValueCases.hpp"

namespace ume::dsp {
namespace {

class QuantizationRulesSimTest : public test::CpuExecutingSimTest {};

// The DSP backend's rows take Quantize into int8 only.
TEST_F(QuantizationRulesSimTest, QuantizeIntoAOneValueAxisRecordUsesItsPair) {
  std::vector<ume::test::QuantizationRuleCase> cases;
  for (const ume::test::QuantizationRuleCase& c : ume::test::oneValueAxisQuantizeCases()) {
    if (c.op.outputs[0].dataType == UME_DATATYPE_SFIXED_POINT_8) cases.push_back(c);
  }
  ASSERT_EQ(cases.size(), 3u);
  ume::test::expectQuantizationRuleCases(&t, cases, true);
}

TEST_F(QuantizationRulesSimTest, EightBitComparisonsOfAnyScaleMatchRealValues) {
  ume::test::expectQuantizationRuleCases(&t, ume::test::anyScaleComparisonCases(), true);
}

TEST_F(QuantizationRulesSimTest, OverflowingScaleRatiosAreRefusedAndTheOthersCompute) {
  ume::test::expectQuantizationRuleCases(&t, ume::test::scaleRatioCases(), true);
}

// Quantize into int8 with a bit-width record left to the implementation:
// 8 bits are computed as the CPU backend computes them; any other width is
// refused by validation and when the node is added, as the CPU backend's
// node refuses it, and computed nowhere. (This backend refuses given
// bit-width records when their tensor is created.)
TEST_F(QuantizationRulesSimTest, QuantizeRefusesBitWidthRecordsTheCpuRefuses) {
  const struct {
    const char* label;
    uint32_t bitwidth;
    bool computes;
  } cases[] = {{"width 4", 4, false}, {"width 16", 16, false}, {"width 8", 8, true}};
  ume::test::RunOptions options;
  options.executions = 1;
  options.validateNodes = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ume::test::TensorSpec out = ume::test::outputU8("out", {4}, 0.05f, 0);
    out.dataType = UME_DATATYPE_SFIXED_POINT_8;
    out.quant.encodingDefinition = UME_DEFINITION_IMPL_GENERATED;
    out.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    out.quant.bwScaleOffsetEncoding = {c.bitwidth, 0.05f, 0};
    const ume::test::OpCase op{"Quantize", {}, {ume::test::tensorF32("in", {4}, {-6, -1, 0.3f, 6})}, {out}};
    const ume::test::RunResult onDsp = ume::test::runGraphOn(&t, op.toGraph(), options);
    const ume::test::RunResult onCpu = ume::test::runGraphOn(ume::test::cpuApi(), op.toGraph(), options);
    if (!c.computes) {
      EXPECT_EQ(onCpu.status("graphAddNode op"), UME_COMMON_ERROR_NOT_SUPPORTED) << onCpu.describe();
      ASSERT_EQ(onDsp.validations.size(), 1u) << onDsp.describe();
      EXPECT_EQ(onDsp.validations[0].second, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << onDsp.describe();
      EXPECT_EQ(onDsp.status("graphAddNode op"), UME_COMMON_ERROR_NOT_SUPPORTED) << onDsp.describe();
      EXPECT_TRUE(onDsp.outputs.empty()) << "computed: " << onDsp.describe();
      continue;
    }
    ASSERT_TRUE(onCpu.ok()) << onCpu.describe();
    ASSERT_TRUE(onDsp.ok()) << onDsp.describe();
    EXPECT_EQ(onDsp.output<int8_t>(0), onCpu.output<int8_t>(0));
  }
}

// ScatterNd is not among this backend's op types, and it refuses an 8-bit
// tensor without a record when the tensor is created.
TEST_F(QuantizationRulesSimTest, ValuesAnOpWritesOfItsOwnTakeEachIndexsPair) {
  std::vector<ume::test::QuantizationRuleCase> cases;
  for (const ume::test::QuantizationRuleCase& c : ume::test::writtenValueCases()) {
    const bool recorded = c.op.inputs[0].quant.encodingDefinition != UME_DEFINITION_UNDEFINED;
    if (c.op.opType != "ScatterNd" && recorded) cases.push_back(c);
  }
  ume::test::expectQuantizationRuleCases(&t, cases, true);
}

}  // namespace
}  // namespace ume::dsp
