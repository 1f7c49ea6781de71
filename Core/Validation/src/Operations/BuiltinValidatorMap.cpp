/*
 * Builds the built-in op-type-to-validator map. It visits every validator family listed in
 * ValidatorFamilies.def and copies each entry of the family's table into the map under its op type
 * name.
 */
#include "Core/Validation/src/Operations/BuiltinValidatorMap.hpp"

#include <iterator>

#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

const ValidatorFamilyTable kValidatorFamilies[] = {
#define UME_VALIDATOR_FAMILY(family) {#family, family##Validators},
#include "Core/Validation/src/Operations/ValidatorFamilies.def"
#undef UME_VALIDATOR_FAMILY
};
const size_t kValidatorFamilyCount = std::size(kValidatorFamilies);

std::unique_ptr<OpValidatorMap> createBuiltinValidatorMap() {
  auto map = std::make_unique<OpValidatorMap>();
  for (const ValidatorFamilyTable& family : kValidatorFamilies) {
    const ValidatorTable table = family.table();
    for (size_t i = 0; i < table.count; ++i) (*map)[table.entries[i].opType] = table.entries[i].validator;
  }
  return map;
}

}  // namespace ume::core
