// The validator function type and the op-type-name map that holds
// validators. Shared by the validation library and the backends' own
// per-op check tables.
#pragma once

#include <map>
#include <string>

#include "api/UmeOpConfig.h"

namespace ume::core {

// Reads the op config only; 0 when the config is valid.
using OpValidatorFn = Ume_ErrorHandle_t (*)(const Ume_OpConfig_t& config);

// Op type name (exact, case-sensitive, byte-wise order) to its function.
using OpValidatorMap = std::map<std::string, OpValidatorFn>;

// The function stored under exactly this name; null when the name is not a
// key or its stored function is null.
OpValidatorFn lookupOpFunction(const OpValidatorMap& map, std::string opType);

}  // namespace ume::core
