// The chain: the validation library, then the float row, then the
// fixed-point row.
#include "CPU/opsupport/CpuOpValidator.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "CPU/opsupport/OpSupportRegistration.hpp"
#include "CPU/opsupport/support/RowAnswers.hpp"
#include "CPU/src/OpSupport.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::cpu {
namespace {

using test::op;
using test::OpConfigBuilder;

// Each case is asked twice, of the CpuOpValidator singleton and of validateOpSupport, and both
// answers must match its code. UME_SUCCESS comes when either row accepts.
// UME_BACKEND_ERROR_NOT_SUPPORTED comes when the float row refuses and the fixed-point row refuses
// or is absent. UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND comes when there is no float row.
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE comes when the library refuses the config.
TEST(CpuOpValidatorTest, ChainAnswers) {
  struct Case {
    const char* what;
    OpConfigBuilder config;
    Ume_ErrorHandle_t expected;
  };
  Case cases[] = {
      {"Relu 0x232: the float row accepts", op("Relu", {F32}, {F32}), UME_SUCCESS},
      {"Relu 0x408: the fixed-point row accepts", op("Relu", {UQ8}, {UQ8}), UME_SUCCESS},
      {"Relu 0x216: both rows refuse", op("Relu", {F16}, {F16}), UME_BACKEND_ERROR_NOT_SUPPORTED},
      {"relu in lower case: the library knows no such type", op("relu", {F32}, {F32}),
       UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND},
      {"Relu1: a validator but no float row", op("Relu1", {F32}, {F32}), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND},
      {"ElementWiseAdd 0x408: the fixed-point row accepts", op("ElementWiseAdd", {UQ8, UQ8}, {UQ8}), UME_SUCCESS},
      {"ElementWiseOr 0x408: float row refuses, no fixed-point row", op("ElementWiseOr", {UQ8, UQ8}, {UQ8}),
       UME_BACKEND_ERROR_NOT_SUPPORTED},
      {"ElementWiseOr bool", op("ElementWiseOr", {B8, B8}, {B8}), UME_SUCCESS},
      {"Relu without an output: the library refuses", op("Relu", {F32}, {}), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE},
  };
  // Once registered, the backend's op-support check is this same checker.
  registerOpSupport();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // build() is called for each ask, so the two checks never share one built config.
    EXPECT_EQ(CpuOpValidator::getInstance().validateOpConfig(c.config.build()), c.expected);
    EXPECT_EQ(validateOpSupport(c.config.build()), c.expected);
  }
}

TEST(CpuOpValidatorTest, OneInstancePerProcess) {
  // Two calls give the same address, so every caller uses one checker.
  EXPECT_EQ(&CpuOpValidator::getInstance(), &CpuOpValidator::getInstance());
}

// Rows that count their calls and answer as told, to see which rows the
// chain runs.
struct RowProbe {
  // The counters and answers are static and outlive each checker, so SetUp resets all four before
  // every test.
  static inline int floatCalls = 0;
  static inline int quantizedCalls = 0;
  static inline Ume_ErrorHandle_t floatAnswer = UME_SUCCESS;
  static inline Ume_ErrorHandle_t quantizedAnswer = UME_SUCCESS;
  // The config is not read: the row counts its call and returns whatever answer the test set.
  static Ume_ErrorHandle_t floatRow(const Ume_OpConfig_t&) {
    ++floatCalls;
    return floatAnswer;
  }
  static Ume_ErrorHandle_t quantizedRow(const Ume_OpConfig_t&) {
    ++quantizedCalls;
    return quantizedAnswer;
  }
};

class ChainOrderTest : public ::testing::Test {
protected:
  void SetUp() override {
    RowProbe::floatCalls = RowProbe::quantizedCalls = 0;
    RowProbe::floatAnswer = RowProbe::quantizedAnswer = UME_SUCCESS;
  }
  // Both maps are keyed by op-type name and moved into the checker. With withQuantizedRow false
  // the fixed-point map stays empty, so Relu has only a float row.
  static CpuOpValidator probeChecker(bool withQuantizedRow) {
    auto floatRows = std::make_unique<core::OpValidatorMap>();
    (*floatRows)["Relu"] = &RowProbe::floatRow;
    auto quantizedRows = std::make_unique<core::OpValidatorMap>();
    if (withQuantizedRow) (*quantizedRows)["Relu"] = &RowProbe::quantizedRow;
    return CpuOpValidator(std::move(floatRows), std::move(quantizedRows));
  }
};

// Both malformed configs, one without a package name and one of version 2, get the
// validation-failure code while both counters stay at 0. The library check runs first, and a
// malformed config never reaches a row.
TEST_F(ChainOrderTest, MalformedConfigIsRefusedBeforeAnyRow) {
  CpuOpValidator checker = probeChecker(true);
  OpConfigBuilder noPackage = op("Relu", {F32}, {F32});
  noPackage.setPackageName(std::nullopt);
  EXPECT_EQ(checker.validateOpConfig(noPackage.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  OpConfigBuilder otherVersion = op("Relu", {F32}, {F32});
  otherVersion.setVersion(2);
  EXPECT_EQ(checker.validateOpConfig(otherVersion.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(RowProbe::floatCalls, 0);
  EXPECT_EQ(RowProbe::quantizedCalls, 0);
}

// One float call and no fixed-point call: the chain stops at the first UME_SUCCESS.
TEST_F(ChainOrderTest, AcceptingFloatRowEndsTheChain) {
  CpuOpValidator checker = probeChecker(true);
  EXPECT_EQ(checker.validateOpConfig(op("Relu", {F32}, {F32}).build()), UME_SUCCESS);
  EXPECT_EQ(RowProbe::floatCalls, 1);
  EXPECT_EQ(RowProbe::quantizedCalls, 0);
}

// The float row refuses all three asks, so each ask falls through to the fixed-point row, giving
// three calls to each row. The first ask still ends in UME_SUCCESS because the fixed-point row
// accepts it.
TEST_F(ChainOrderTest, RefusingFloatRowAsksTheFixedPointRow) {
  CpuOpValidator checker = probeChecker(true);
  RowProbe::floatAnswer = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  EXPECT_EQ(checker.validateOpConfig(op("Relu", {F32}, {F32}).build()), UME_SUCCESS);
  RowProbe::quantizedAnswer = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  EXPECT_EQ(checker.validateOpConfig(op("Relu", {F32}, {F32}).build()), UME_BACKEND_ERROR_NOT_SUPPORTED);
  // Whatever a row answers besides UME_SUCCESS is a refusal, reported as
  // UME_BACKEND_ERROR_NOT_SUPPORTED.
  RowProbe::quantizedAnswer = UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  EXPECT_EQ(checker.validateOpConfig(op("Relu", {F32}, {F32}).build()), UME_BACKEND_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RowProbe::floatCalls, 3);
  EXPECT_EQ(RowProbe::quantizedCalls, 3);
}

// With the float row refusing and no fixed-point entry, the answer is
// UME_BACKEND_ERROR_NOT_SUPPORTED rather than the not-found code.
TEST_F(ChainOrderTest, NoFixedPointRowIsNotSupported) {
  CpuOpValidator checker = probeChecker(false);
  RowProbe::floatAnswer = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
  EXPECT_EQ(checker.validateOpConfig(op("Relu", {F32}, {F32}).build()), UME_BACKEND_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RowProbe::floatCalls, 1);
}

// An empty float map makes Relu unknown even though the fixed-point map has it. The answer is the
// not-found code and the fixed-point row is never called, so the float table alone decides whether
// an op type is known.
TEST_F(ChainOrderTest, NoFloatRowIsNotFoundEvenWithAFixedPointRow) {
  auto quantizedRows = std::make_unique<core::OpValidatorMap>();
  (*quantizedRows)["Relu"] = &RowProbe::quantizedRow;
  CpuOpValidator checker(std::make_unique<core::OpValidatorMap>(), std::move(quantizedRows));
  EXPECT_EQ(checker.validateOpConfig(op("Relu", {F32}, {F32}).build()), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
  EXPECT_EQ(RowProbe::quantizedCalls, 0);
}

}  // namespace
}  // namespace ume::cpu
