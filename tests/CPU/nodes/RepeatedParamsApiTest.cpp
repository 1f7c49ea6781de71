// A parameter given twice, through the CPU backend: what validation judges
// is what the node computes with. Each config is refused by validation when
// its node is added (backendValidateOpConfig agreeing), or computes with
// the later value on the class the chooser builds.
#include <gtest/gtest.h>

#include "support/OpHarness.hpp"
#include "support/RepeatedParamCases.hpp"

namespace ume::test {
namespace {

TEST(RepeatedParamsApi, ValidationJudgesTheParameterTheNodeUses) {
  RunOptions options;
  options.validateNodes = true;
  for (const RepeatedParamCase& c : repeatedParamCases()) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op, options);
    if (r.validations.size() != 1) {
      ADD_FAILURE() << "the node was not reached: " << r.describe();
      continue;
    }
    if (c.refused()) {
      EXPECT_EQ(r.validations[0].second, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      continue;
    }
    EXPECT_EQ(r.validations[0].second, UME_SUCCESS);
    if (!r.ok()) {
      ADD_FAILURE() << r.describe();
      continue;
    }
    EXPECT_TRUE(r.executionsAgree());
    EXPECT_EQ(r.output<uint8_t>(0), c.expected);
  }
}

}  // namespace
}  // namespace ume::test
