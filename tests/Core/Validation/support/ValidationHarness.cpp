/*
 * Runs one op config through a validator registry and reports what it logged. The registry logs
 * through the capture callback at debug level for the harness's whole life, and each validate
 * empties the capture first, so an outcome holds only that call's messages.
 */
#include "Core/Validation/support/ValidationHarness.hpp"

namespace ume::test {

ValidationHarness::ValidationHarness() : ValidationHarness(RecordDefinitions::DefinedOrGenerated) {}

ValidationHarness::ValidationHarness(RecordDefinitions recordDefinitions) : m_registry(recordDefinitions) {
  m_registry.initializeLogging(ValidationLogCapture::callback(), UME_LOG_LEVEL_DEBUG);
}

ValidationHarness::~ValidationHarness() { m_registry.terminateLogging(); }

ValidationOutcome ValidationHarness::validate(OpConfigBuilder& builder) { return validate(builder.build()); }

ValidationOutcome ValidationHarness::validate(const Ume_OpConfig_t& config) {
  m_capture.clear();
  const Ume_ErrorHandle_t status = m_registry.validateOpConfig(config);
  return {status, m_capture.firstError(), m_capture.warnings()};
}

}  // namespace ume::test
