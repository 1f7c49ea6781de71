// A registry whose messages are captured: validate an op config and read
// the status, the first error and the warnings it logged.
#pragma once

#include <string>

#include "Core/Validation/src/Operations/ValidatorRegistry.hpp"
#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "Core/Validation/support/ValidationLogCapture.hpp"

namespace ume::test {

struct ValidationOutcome {
  Ume_ErrorHandle_t status;
  std::string firstError;
  std::vector<std::string> warnings;
};

class ValidationHarness {
public:
  ValidationHarness();
  // A registry reading records with the definitions a backend applies.
  explicit ValidationHarness(RecordDefinitions recordDefinitions);
  ~ValidationHarness();

  ValidationOutcome validate(OpConfigBuilder& builder);
  ValidationOutcome validate(const Ume_OpConfig_t& config);
  const ValidationLogCapture& capture() const { return m_capture; }
  core::ValidatorRegistry& registry() { return m_registry; }

private:
  ValidationLogCapture m_capture;
  core::ValidatorRegistry m_registry;
};

}  // namespace ume::test
