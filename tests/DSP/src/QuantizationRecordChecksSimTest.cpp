// Records kept by ops that move, select or pick stored values, through the
// DSP backend on the CPU-backed simulated processor: its op check reads the
// records as the CPU backend's validation does, so a refused config is
// refused by finalize at the latest and computed nowhere, and an accepted
// one gives the plain-loop reference.
#include <gtest/gtest.h>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/CpuExecutingSimTest.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeError.h"
#include "support/MovedRecordCases.hpp"

namespace ume::dsp {
namespace {

class QuantizationRecordChecksSimTest : public test::CpuExecutingSimTest {};

TEST_F(QuantizationRecordChecksSimTest, MovedAndPickedStoredValuesKeepTheirRecords) {
  // One execute: the harness's second binds input buffers with slack
  // bytes, which this backend refuses.
  ume::test::RunOptions options;
  options.executions = 1;
  options.validateNodes = true;
  for (const ume::test::MovedRecordCase& c : ume::test::movedRecordCases()) {
    SCOPED_TRACE(c.label);
    const ume::test::RunResult onDsp = ume::test::runGraphOn(&t, c.op.toGraph(), options);
    if (onDsp.validations.size() != 1) {
      ADD_FAILURE() << "the node was not reached: " << onDsp.describe();
      continue;
    }
    if (c.refused()) {
      EXPECT_EQ(onDsp.validations[0].second, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << onDsp.describe();
      // This backend judges its nodes when the graph is finalized.
      EXPECT_NE(onDsp.firstFailure(), UME_SUCCESS) << onDsp.describe();
      EXPECT_TRUE(onDsp.outputs.empty()) << "computed: " << onDsp.describe();
      continue;
    }
    EXPECT_EQ(onDsp.validations[0].second, UME_SUCCESS) << onDsp.describe();
    if (!onDsp.ok()) {
      ADD_FAILURE() << onDsp.describe();
      continue;
    }
    EXPECT_EQ(onDsp.output<uint8_t>(0), c.expected);
  }
}

}  // namespace
}  // namespace ume::dsp
