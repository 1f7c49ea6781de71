/*
 * Forwards each public call of ValidatorRegistry to its body, where validateOpConfig walks a fixed
 * chain: the entry line, the common well-formedness checks, the op type's built-in validator, then
 * the empty-operand, quantization-record and scale-ratio checks, and last any backend validator
 * registered for the type. The log handle stored by initializeLogging is the one state the chain
 * shares with its messages. It is copied into the calling thread's context at the start of each
 * validation.
 */
#include "Core/Validation/src/Operations/ValidatorRegistry.hpp"

#include <utility>

#include "Core/Validation/src/Operations/BuiltinValidatorMap.hpp"
#include "Core/Validation/src/Operations/EmptyOperandChecks.hpp"
#include "Core/Validation/src/Operations/OpConfigCommonChecks.hpp"
#include "Core/Validation/src/Operations/QuantizationRecordChecks.hpp"
#include "Core/Validation/src/Operations/ScaleRatioChecks.hpp"
#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "Core/Validation/src/Operations/ValidatorRegistryImpl.hpp"

namespace ume::core {

ValidatorRegistryImpl::ValidatorRegistryImpl() : builtinValidators(createBuiltinValidatorMap()) {}

// A null map becomes an empty one, so lookups never dereference null and every op type then reads
// as not found.
ValidatorRegistryImpl::ValidatorRegistryImpl(std::unique_ptr<OpValidatorMap> builtin)
    : builtinValidators(builtin ? std::move(builtin) : std::make_unique<OpValidatorMap>()) {}

OpValidatorFn ValidatorRegistryImpl::findBuiltinValidator(const char* typeName) const {
  if (typeName == nullptr) return nullptr;
  return lookupOpFunction(*builtinValidators, typeName);
}

Ume_ErrorHandle_t ValidatorRegistryImpl::validateOpConfig(const Ume_OpConfig_t& config) const {
  // This is set on every call because the context belongs to the thread and may still hold the
  // handle another registry left there.
  getValidationContext().setLogHandle(logHandle);
  // The entry line goes to the logger directly, so unlike logValidationMessage it is not appended
  // to the context's message.
  if (const auto logger = log::lookupLogger(logHandle); logger && logger->admits(kLevelEntry)) {
    logger->log(kLevelEntry, "", 0, "Validating Op Config %s.\n", printable(opName(config)));
  }

  if (validateOpConfigCommon(config) != kValidationPassed) {
    logValidationMessage(kLevelError, "Op config was not well formed.\n");
    return kValidationFailed;
  }
  const OpValidatorFn builtin = findBuiltinValidator(opTypeName(config));
  // An op type without a built-in validator is reported as not found before any backend validator
  // is consulted.
  if (builtin == nullptr) return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  // The || chain stops at the first failure, so each later check runs only on configs the earlier
  // ones passed.
  if (builtin(config) != kValidationPassed || validateEmptyOperands(config) != kValidationPassed ||
      validateQuantizationRecords(config, recordDefinitions) != kValidationPassed ||
      validateScaleRatios(config, recordDefinitions) != kValidationPassed) {
    logValidationMessage(kLevelError, "Op specific validation failed.\n");
    return kValidationFailed;
  }

  const auto backend = backendValidators.find(opTypeName(config));
  if (backend == backendValidators.end()) return kValidationPassed;
  // An entry holding a null function counts as no validator, while a type with no entry at all
  // passes on the built-in result.
  if (backend->second == nullptr) return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  return backend->second(config);
}

Ume_ErrorHandle_t ValidatorRegistryImpl::initializeLogging(UmeLog_Callback_t callback, uint32_t maxLogLevel) {
  // A second logger is refused while the stored handle still names a live one.
  if (log::lookupLogger(logHandle)) return UME_LOG_ERROR_INITIALIZATION;
  if (!log::isValidLevel(maxLogLevel)) return UME_LOG_ERROR_INVALID_ARGUMENT;
  uint64_t status = UME_SUCCESS;
  const uint64_t handle = log::Logger::create(callback, maxLogLevel, &status);
  if (status != UME_SUCCESS) return status;
  logHandle = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t ValidatorRegistryImpl::terminateLogging() {
  if (!log::lookupLogger(logHandle)) return UME_LOG_ERROR_INITIALIZATION;
  log::loggerRegistry().erase(logHandle);
  // A logger still found after the erase is reported as UME_COMMON_ERROR_MEM_ALLOC.
  return log::lookupLogger(logHandle) ? UME_COMMON_ERROR_MEM_ALLOC : UME_SUCCESS;
}

Ume_ErrorHandle_t ValidatorRegistryImpl::registerOpValidator(OpValidatorFn validator, std::string opType) {
  if (validator == nullptr) return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  // try_emplace leaves an existing entry for the name in place, and the call still reports
  // success.
  backendValidators.try_emplace(std::move(opType), validator);
  return UME_SUCCESS;
}

ValidatorRegistry::ValidatorRegistry() : m_impl(std::make_unique<ValidatorRegistryImpl>()) {}

ValidatorRegistry::ValidatorRegistry(RecordDefinitions recordDefinitions) : ValidatorRegistry() {
  m_impl->recordDefinitions = recordDefinitions;
}

ValidatorRegistry::ValidatorRegistry(std::unique_ptr<ValidatorRegistryImpl> impl)
    : m_impl(impl ? std::move(impl) : std::make_unique<ValidatorRegistryImpl>()) {}

ValidatorRegistry::~ValidatorRegistry() = default;

Ume_ErrorHandle_t ValidatorRegistry::validateOpConfig(const Ume_OpConfig_t& config) {
  return m_impl->validateOpConfig(config);
}

Ume_ErrorHandle_t ValidatorRegistry::initializeLogging(UmeLog_Callback_t callback, uint32_t maxLogLevel) {
  return m_impl->initializeLogging(callback, maxLogLevel);
}

Ume_ErrorHandle_t ValidatorRegistry::terminateLogging() { return m_impl->terminateLogging(); }

Ume_ErrorHandle_t ValidatorRegistry::registerOpValidator(OpValidatorFn validator, std::string opType) {
  return m_impl->registerOpValidator(validator, std::move(opType));
}

}  // namespace ume::core
