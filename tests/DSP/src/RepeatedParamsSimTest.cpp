// A parameter given twice, through the DSP backend on the CPU-backed
// simulated processor: its op check judges the parameter the node uses, as
// the CPU backend's validation does. A refused config is computed nowhere;
// an accepted one gives the CPU backend's bytes, the later value's.
#include <gtest/gtest.h>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/CpuExecutingSimTest.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeError.h"
#include "support/RepeatedParamCases.hpp"

namespace ume::dsp {
namespace {

class RepeatedParamsSimTest : public test::CpuExecutingSimTest {};

TEST_F(RepeatedParamsSimTest, TheOpCheckJudgesTheParameterTheNodeUses) {
  // One execute: the harness's second binds input buffers with slack
  // bytes, which this backend refuses.
  ume::test::RunOptions options;
  options.executions = 1;
  options.validateNodes = true;
  size_t checked = 0;
  for (const ume::test::RepeatedParamCase& c : ume::test::repeatedParamCases()) {
    // The DSP backend takes 8-bit operands only.
    if (c.op.inputs[0].dataType != UME_DATATYPE_UFIXED_POINT_8) continue;
    SCOPED_TRACE(c.label);
    ++checked;
    const ume::test::RunResult onDsp = ume::test::runGraphOn(&t, c.op.toGraph(), options);
    if (onDsp.validations.size() != 1) {
      ADD_FAILURE() << "the node was not reached: " << onDsp.describe();
      continue;
    }
    if (c.refused()) {
      EXPECT_EQ(onDsp.validations[0].second, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
      EXPECT_TRUE(onDsp.outputs.empty()) << "computed: " << onDsp.describe();
      continue;
    }
    EXPECT_EQ(onDsp.validations[0].second, UME_SUCCESS);
    if (!onDsp.ok()) {
      ADD_FAILURE() << onDsp.describe();
      continue;
    }
    EXPECT_EQ(onDsp.output<uint8_t>(0), c.expected);
  }
  EXPECT_EQ(checked, 23u);
}

}  // namespace
}  // namespace ume::dsp
