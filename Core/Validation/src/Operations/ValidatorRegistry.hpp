// The public object of the op validation library. A backend holds one and asks
// it about every op config before accepting the operation: UME_SUCCESS valid,
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE refused,
// UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND no validator for the op type.
#pragma once

#include <memory>
#include <string>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "api/UmeLog.h"
#include "api/UmeOpConfig.h"
#include "common/QuantizationReading.hpp"

namespace ume::core {

class ValidatorRegistryImpl;

class ValidatorRegistry {
public:
  // Reads records as a backend that applies both definitions would.
  ValidatorRegistry();
  // Reads records with the definitions the owning backend applies: a
  // record of a definition it does not apply counts as no record.
  explicit ValidatorRegistry(RecordDefinitions recordDefinitions);
  // Takes over a prepared body (tests use it to supply their own maps).
  explicit ValidatorRegistry(std::unique_ptr<ValidatorRegistryImpl> impl);
  ~ValidatorRegistry();
  ValidatorRegistry(const ValidatorRegistry&) = delete;
  ValidatorRegistry& operator=(const ValidatorRegistry&) = delete;

  // Common checks, the op type's built-in validator, then the backend
  // validator registered for the type, if any. Runs on the caller's thread
  // with that thread's validation context.
  Ume_ErrorHandle_t validateOpConfig(const Ume_OpConfig_t& config);

  // Backend hooks (the DSP backend's op checks use them; the CPU backend
  // leaves the log handle at 0 and registers no backend validator).
  // Creates a logger that receives this registry's messages:
  // UME_LOG_ERROR_INITIALIZATION while a logger of this registry is still
  // alive, UME_LOG_ERROR_INVALID_ARGUMENT for a level outside 1..5.
  Ume_ErrorHandle_t initializeLogging(UmeLog_Callback_t callback, uint32_t maxLogLevel);
  // Removes that logger: UME_LOG_ERROR_INITIALIZATION when none is alive.
  Ume_ErrorHandle_t terminateLogging();
  // Keeps an existing entry of the name; a null function gives
  // UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND.
  Ume_ErrorHandle_t registerOpValidator(OpValidatorFn validator, std::string opType);

private:
  std::unique_ptr<ValidatorRegistryImpl> m_impl;
};

}  // namespace ume::core
