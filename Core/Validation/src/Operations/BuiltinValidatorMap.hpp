// The built-in validator map: every op type of the built-in package whose
// validator family is built, under its op type name.
#pragma once

#include <memory>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::core {

std::unique_ptr<OpValidatorMap> createBuiltinValidatorMap();

}  // namespace ume::core
