/*
 * Looks up a validator by exact op type name, giving null for unknown names.
 */
#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::core {

OpValidatorFn lookupOpFunction(const OpValidatorMap& map, std::string opType) {
  const auto it = map.find(opType);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace ume::core
