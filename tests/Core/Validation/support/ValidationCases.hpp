// Table-driven validator tests: each case builds an op config, and the
// registry's status and first error message are compared with the case's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Validation/support/ValidationHarness.hpp"
#include "api/UmeError.h"

namespace ume::test {

struct ValidationCase {
  std::string label;
  std::function<OpConfigBuilder()> config;
  Ume_ErrorHandle_t status;
  std::string firstError;  // "" when the validation must log no error
};

// A case that must pass without an error.
inline ValidationCase passes(std::string label, std::function<OpConfigBuilder()> config) {
  return {std::move(label), std::move(config), UME_SUCCESS, ""};
}

// A case the op type's validator refuses with `firstError`.
inline ValidationCase fails(std::string label, std::function<OpConfigBuilder()> config, std::string firstError) {
  return {std::move(label), std::move(config), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE, std::move(firstError)};
}

// A base config changed by `mutate`.
inline std::function<OpConfigBuilder()> mutated(std::function<OpConfigBuilder()> base,
                                                std::function<void(OpConfigBuilder&)> mutate) {
  return [base = std::move(base), mutate = std::move(mutate)] {
    OpConfigBuilder builder = base();
    mutate(builder);
    return builder;
  };
}

// Read with the definitions of a backend that applies both unless told.
inline void expectValidationCases(const std::vector<ValidationCase>& cases,
                                  RecordDefinitions recordDefinitions = RecordDefinitions::DefinedOrGenerated) {
  ValidationHarness harness(recordDefinitions);
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.label);
    OpConfigBuilder builder = c.config();
    const ValidationOutcome outcome = harness.validate(builder);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.firstError, c.firstError);
    const std::vector<std::string> errors = harness.capture().errors();
    if (c.status == UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE && !errors.empty()) {
      // The registry closes every refusal with its own line.
      const std::string& last = errors.back();
      EXPECT_TRUE(last == "Op specific validation failed.\n" || last == "Op config was not well formed.\n") << last;
    }
  }
}

}  // namespace ume::test
