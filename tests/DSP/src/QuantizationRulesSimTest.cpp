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

}  // namespace
}  // namespace ume::dsp
