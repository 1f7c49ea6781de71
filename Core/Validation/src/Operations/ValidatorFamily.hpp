// Registration tables of the validator families: each family file hands the
// built-in map its rows through one table function listed in
// ValidatorFamilies.def.
#pragma once

#include <cstddef>

#include "Core/Validation/src/Operations/CheckSteps.hpp"
#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::core {

struct ValidatorEntry {
  const char* opType;
  OpValidatorFn validator;
};

struct ValidatorTable {
  const ValidatorEntry* entries;
  size_t count;
};

template <size_t N>
constexpr ValidatorTable makeValidatorTable(const ValidatorEntry (&entries)[N]) {
  return {entries, N};
}

// A family member's validator: its op type step, then the family body once,
// whose result is the member's.
inline Ume_ErrorHandle_t runFamilyMember(const Ume_OpConfig_t& config, const char* opType, OpValidatorFn body) {
  return checkOpType(config, opType) ? body(config) : kValidationFailed;
}

// Defines validate<OpType> as the op type step followed by `body`.
#define UME_FAMILY_MEMBER_VALIDATOR(OpType, body) \
  Ume_ErrorHandle_t validate##OpType(const Ume_OpConfig_t& config) { return runFamilyMember(config, #OpType, body); }

#define UME_VALIDATOR_FAMILY(family) ValidatorTable family##Validators();
#include "Core/Validation/src/Operations/ValidatorFamilies.def"
#undef UME_VALIDATOR_FAMILY

// Every family table, in the list's order.
struct ValidatorFamilyTable {
  const char* family;
  ValidatorTable (*table)();
};
extern const ValidatorFamilyTable kValidatorFamilies[];
extern const size_t kValidatorFamilyCount;

}  // namespace ume::core
