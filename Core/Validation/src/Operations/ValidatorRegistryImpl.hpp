// Body of ValidatorRegistry: the built-in validator map, the backend
// validators and the log handle the messages go to.
#pragma once

#include <memory>
#include <string>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "api/UmeLog.h"
#include "api/UmeOpConfig.h"
#include "common/QuantizationReading.hpp"

namespace ume::core {

class ValidatorRegistryImpl {
public:
  // Built-in map from createBuiltinValidatorMap.
  ValidatorRegistryImpl();
  explicit ValidatorRegistryImpl(std::unique_ptr<OpValidatorMap> builtin);

  OpValidatorFn findBuiltinValidator(const char* typeName) const;
  Ume_ErrorHandle_t validateOpConfig(const Ume_OpConfig_t& config) const;
  Ume_ErrorHandle_t initializeLogging(UmeLog_Callback_t callback, uint32_t maxLogLevel);
  Ume_ErrorHandle_t terminateLogging();
  Ume_ErrorHandle_t registerOpValidator(OpValidatorFn validator, std::string opType);

  std::unique_ptr<OpValidatorMap> builtinValidators;  // filled once, never changed
  OpValidatorMap backendValidators;
  Ume_LogHandle_t logHandle = 0;  // 0: no logger
  // The record definitions the owning backend applies.
  RecordDefinitions recordDefinitions = RecordDefinitions::DefinedOrGenerated;
};

}  // namespace ume::core
