// Op config validation for the DSP backend's backendValidateOpConfig. Ops of
// the built-in package are validated on the host (the op validation library,
// then the DSP check of the op type); ops of any other package are sent to
// the skeleton, which runs the package's own validator.
#pragma once

#include <memory>
#include <mutex>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "Core/Validation/src/Operations/ValidatorRegistry.hpp"
#include "DSP/src/CountedLock.hpp"
#include "api/UmeOpConfig.h"

namespace ume::dsp {

constexpr const char* kNativeOpPackageName = "oru.nexo";

// True when the config's package name is exactly the built-in package's
// (no case folding). Only for a version-1 config with a package name.
bool isNativeOpPackage(const Ume_OpConfig_t& config);

// The host road: one registry whose backend validators are the DSP checks,
// registered per op type on first sight.
class DspNativeOpValidator {
public:
  DspNativeOpValidator();
  // 4005 for an op type without a DSP check; else the library's verdict
  // followed by the DSP check's. UME_COMMON_ERROR_OPERATION_NOT_PERMITTED
  // from the log callback while a validation is logging.
  Ume_ErrorHandle_t validateOpConfig(const Ume_OpConfig_t& config);

private:
  std::unique_ptr<core::OpValidatorMap> m_checks;
  // The processor carries records of either definition.
  core::ValidatorRegistry m_registry{RecordDefinitions::DefinedOrGenerated};
  // The registry's backend-validator map grows on this road, so validations
  // take turns. Held while a check logs its refusal: a validation called
  // back from that line is refused rather than waiting.
  CountedMutex m_mutex;
};

// The skeleton road: one op-config record out, the package's verdict back.
class OpPackageValidator {
public:
  // The verdict word; 3110 when the request cannot be made or fails.
  static Ume_ErrorHandle_t validateOpConfig(const Ume_OpConfig_t& config);
};

// The dispatcher. One process-wide instance (processOpValidator), made on
// the first validation.
class OpValidator {
public:
  // Gives its registry a logger when the DSP log has a callback.
  OpValidator();
  ~OpValidator();
  OpValidator(const OpValidator&) = delete;
  OpValidator& operator=(const OpValidator&) = delete;

  // 4005 for a config that is not version 1 or lacks a package or type name.
  Ume_ErrorHandle_t validateOpConfig(const Ume_OpConfig_t& config);
  // 0 when no logger was made; else the registry's answer, once.
  Ume_ErrorHandle_t terminateLogging();

private:
  core::ValidatorRegistry m_registry{RecordDefinitions::DefinedOrGenerated};
  bool m_loggingInitialized = false;
};

OpValidator& processOpValidator();

}  // namespace ume::dsp
