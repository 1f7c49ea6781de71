// Table-driven tests of the DSP op checks: each case builds an op config,
// runs the check the DSP check map holds for its op type with the DSP log
// captured, and compares the status and the one message with the case's.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "DSP/src/DspCheckMap.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"

namespace ume::dsp::test {

using ume::test::OpConfigBuilder;
using ume::test::TensorSpec;

struct CheckCase {
  std::string label;
  OpConfigBuilder config;
  std::string message;  // "" when the check must accept the config
};

inline const core::OpValidatorMap& dspCheckMap() {
  static const std::unique_ptr<core::OpValidatorMap> map = createDspCheckMap();
  return *map;
}

struct CheckOutcome {
  Ume_ErrorHandle_t status;
  std::vector<std::string> lines;
};

// Runs the op type's check with the DSP log at `level`.
inline CheckOutcome runCheck(OpConfigBuilder& builder, uint32_t level = UME_LOG_LEVEL_INFO) {
  LogCapture capture(level);
  const Ume_OpConfig_t& config = builder.build();
  const core::OpValidatorFn check = core::lookupOpFunction(dspCheckMap(), config.v1.typeName);
  EXPECT_NE(check, nullptr) << config.v1.typeName;
  if (check == nullptr) return {UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND, {}};
  const Ume_ErrorHandle_t status = check(config);
  return {status, LogCapture::texts()};
}

inline void expectCheckCases(std::vector<CheckCase> cases) {
  for (CheckCase& c : cases) {
    SCOPED_TRACE(c.label);
    const CheckOutcome outcome = runCheck(c.config);
    if (c.message.empty()) {
      EXPECT_EQ(outcome.status, UME_SUCCESS);
      EXPECT_TRUE(outcome.lines.empty()) << outcome.lines.front();
    } else {
      EXPECT_EQ(outcome.status, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
      EXPECT_EQ(outcome.lines, std::vector<std::string>{c.message});
    }
  }
}

// A tensor of the data type with these dimensions.
inline TensorSpec t(Ume_DataType_t dataType, std::vector<uint32_t> dims) {
  return ume::test::tensor(dataType, std::move(dims));
}

// An op config with these inputs and outputs, in order.
inline OpConfigBuilder op(const std::string& typeName, std::vector<TensorSpec> inputs,
                          std::vector<TensorSpec> outputs) {
  OpConfigBuilder builder(typeName);
  for (TensorSpec& input : inputs) builder.input(std::move(input));
  for (TensorSpec& output : outputs) builder.output(std::move(output));
  return builder;
}

inline OpConfigBuilder with(OpConfigBuilder builder, ume::test::ParamSpec param) {
  builder.param(std::move(param));
  return builder;
}

// The common messages as the DSP log prints them.
inline std::string dataTypeMessage(const std::string& operand, uint32_t dataType) {
  char text[128];
  std::snprintf(text, sizeof text, "UmeDsp <E> %s has incorrect Datatype 0x%x.\n\n", operand.c_str(), dataType);
  return text;
}
inline std::string rankMessage(const std::string& operand, uint32_t rank) {
  return "UmeDsp <E> " + operand + " has incorrect Rank " + std::to_string(rank) + ".\n\n";
}
inline std::string valueMessage(const std::string& operand, int32_t value) {
  return "UmeDsp <E> " + operand + " has incorrect Value " + std::to_string(value) + ".\n\n";
}

}  // namespace ume::dsp::test
