// The float and fixed-point check maps of the CPU backend: op type name to
// the row the checker consults first, and to the row it consults when the
// float row refuses.
#pragma once

#include <memory>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::cpu {

std::unique_ptr<core::OpValidatorMap> createFloatCheckMap();
std::unique_ptr<core::OpValidatorMap> createQuantizedCheckMap();

}  // namespace ume::cpu
