// The shared Argmax/Argmin body called directly (its thin validators are
// registered with the gather family), with the messages it logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Validation/src/Operations/ArgmaxOrArgminValidator.hpp"
#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// The shared Argmax/Argmin body, with the messages it logs.
ValidationOutcome runArgBody(OpConfigBuilder builder) {
  // The capture is set up before the call, so every message the body logs during validation is
  // collected. The outcome keeps only the first error, plus all warnings in order.
  ValidationLogCapture capture;
  // Calls the shared body straight from the built config, without going through the registered
  // Argmax or Argmin validator.
  const Ume_ErrorHandle_t status = core::validateArgmaxOrArgmin(builder.build());
  return {status, capture.firstError(), capture.warnings()};
}

// Input id 1, output id 2.
OpConfigBuilder argOf(const char* opType, std::vector<uint32_t> in, uint32_t axis, std::vector<uint32_t> out) {
  // The output is I32 and `axis` is the first param, so `axis` errors read "Param[0]". A
  // `keep_dims` added later is Param[1].
  OpConfigBuilder b(opType);
  b.input(tensor(F32, std::move(in)));
  b.output(tensor(I32, std::move(out)));
  b.param(uint32Param("axis", axis));
  return b;
}

// Takes the builder by value and returns it with `keep_dims` appended after `axis`. This lets
// calls nest inside expressions.
OpConfigBuilder withKeepDims(OpConfigBuilder b, bool keep) {
  b.param(boolParam("keep_dims", keep));
  return b;
}

// One row of the table: a builder that is moved into the body, plus the status and first error
// expected. An empty string means no error is logged.
struct ArgCase {
  const char* label;
  OpConfigBuilder config;
  Ume_ErrorHandle_t status;
  std::string firstError;
};

// Expected shapes come from removing the axis or setting it to 1. For example, [2, 3, 4] with axis
// 1 gives [2, 4], or [2, 1, 4] with `keep_dims` true. A rank-1 input gives [1] either way.
TEST(ArgmaxOrArgminBodyTest, Cases) {
  const Ume_ErrorHandle_t ok = UME_SUCCESS;
  const Ume_ErrorHandle_t refused = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  // Two params is an allowed count, but only one name is known. The message therefore reports 1
  // found against 2 expected.
  OpConfigBuilder twoParamsUnknown = argOf("Argmax", {2, 3}, 0, {3});
  twoParamsUnknown.param(boolParam("keep", true));
  // Removing `axis` leaves `keep_dims` alone, so the count of 1 passes and the mandatory `axis` at
  // index 0 is reported as null.
  OpConfigBuilder axisMissing = withKeepDims(argOf("Argmax", {2, 3}, 0, {3}), true);
  axisMissing.removeParam("axis");
  OpConfigBuilder threeParams = withKeepDims(argOf("Argmax", {2, 3}, 0, {3}), true);
  threeParams.param(boolParam("x", true));
  OpConfigBuilder axisInt = argOf("Argmin", {2, 3}, 0, {3});
  axisInt.paramNamed("axis").scalarType = I32;
  OpConfigBuilder keepInt = argOf("Argmin", {2, 3}, 0, {3});
  keepInt.param(uint32Param("keep_dims", 1));
  // An input with no dimensions, which the rank check refuses before the axis can be compared with
  // it.
  OpConfigBuilder rank0 = argOf("Argmax", {}, 0, {1});

  std::vector<ArgCase> cases;
  cases.push_back({"rank 1 without keep_dims gives [1]", argOf("Argmax", {5}, 0, {1}), ok, ""});
  cases.push_back({"rank 1 with keep_dims gives [1]", withKeepDims(argOf("Argmin", {5}, 0, {1}), true), ok, ""});
  cases.push_back({"axis 1 dropped", argOf("Argmax", {2, 3, 4}, 1, {2, 4}), ok, ""});
  cases.push_back({"axis 1 kept as 1", withKeepDims(argOf("Argmax", {2, 3, 4}, 1, {2, 1, 4}), true), ok, ""});
  cases.push_back({"keep_dims false drops", withKeepDims(argOf("Argmin", {2, 3, 4}, 2, {2, 3}), false), ok, ""});
  cases.push_back({"kept shape without keep_dims", argOf("Argmax", {2, 3, 4}, 1, {2, 1, 4}), refused,
                   "Incorrect output[0] dimensions. Expected [2, 4] but got [2, 1, 4].\n"});
  cases.push_back({"dropped shape with keep_dims", withKeepDims(argOf("Argmax", {2, 3, 4}, 1, {2, 4}), true), refused,
                   "Incorrect output[0] dimensions. Expected [2, 1, 4] but got [2, 4].\n"});
  cases.push_back({"wrong size", argOf("Argmin", {2, 3, 4}, 0, {3, 5}), refused,
                   "Incorrect output[0] dimensions. Expected [3, 4] but got [3, 5].\n"});
  cases.push_back({"axis equal to the rank", argOf("Argmax", {2, 3, 4}, 3, {2, 3, 4}), refused,
                   "Param[0] has incorrect Value 3.\n"});
  cases.push_back({"axis of data type int32", std::move(axisInt), refused, "Param[0] has incorrect Datatype 0x32.\n"});
  cases.push_back(
      {"keep_dims of data type uint32", std::move(keepInt), refused, "Param[1] has incorrect Datatype 0x132.\n"});
  cases.push_back({"axis missing", std::move(axisMissing), refused, "Received NULL for mandatory Param at index 0.\n"});
  cases.push_back({"unknown second param", std::move(twoParamsUnknown), refused,
                   "Found incorrect number of found Parameters. Found 1 expected 2.\n"});
  cases.push_back({"three params", std::move(threeParams), refused, "Wrong number of Parameters 3.\n"});
  cases.push_back({"input rank 0", std::move(rank0), refused, "Input[0] has incorrect Rank 0.\n"});
  // The body refuses an op type other than Argmax or Argmin with the failure status but logs
  // nothing, so the first error is empty.
  cases.push_back({"another op type is refused without a message", argOf("ReduceMax", {2, 3}, 0, {3}), refused, ""});

  // Each config is moved out of its row. Because of this, the table is only good for one pass.
  for (ArgCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ValidationOutcome outcome = runArgBody(std::move(c.config));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.firstError, c.firstError);
    EXPECT_TRUE(outcome.warnings.empty());
  }
}

// A wrong output type does not fail validation. It only logs one warning, and validation still
// succeeds.
TEST(ArgmaxOrArgminBodyTest, OutputDataTypeOnlyWarns) {
  OpConfigBuilder b = argOf("Argmin", {2, 3}, 1, {2});
  b.out(0).withDataType(F32);
  const ValidationOutcome outcome = runArgBody(std::move(b));
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.firstError, "");
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Output[0] has Datatype 0x232.\n"});
}

// Unlike F32, a U32 output is accepted without any warning.
TEST(ArgmaxOrArgminBodyTest, UnsignedOutputDoesNotWarn) {
  OpConfigBuilder b = argOf("Argmax", {2, 3}, 1, {2});
  b.out(0).withDataType(U32);
  const ValidationOutcome outcome = runArgBody(std::move(b));
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_TRUE(outcome.warnings.empty());
}

}  // namespace
}  // namespace ume::test
