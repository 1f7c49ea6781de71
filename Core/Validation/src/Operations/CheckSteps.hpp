// The standard check steps every validator is written from. Each step logs
// its progress line, and on a refusal exactly one error message, through
// logValidationMessage, and returns false; the validator then returns
// kValidationFailed at once. Messages name the operand by the calling
// thread's validation context (kind and index).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/CheckedArithmetic.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::core {

// Allowed counts, ranks or values: a short list, or an inclusive range.
class Rule {
public:
  // A list of up to eight values; `checkCount(config, {1, 2})`.
  Rule(std::initializer_list<uint32_t> values);
  static Rule atLeast(uint32_t low) { return between(low, UINT32_MAX); }
  static Rule between(uint32_t low, uint32_t high);
  static Rule exactly(uint32_t value) { return between(value, value); }
  bool admits(uint32_t value) const;

private:
  Rule() = default;
  static constexpr size_t kMaxValues = 8;
  uint32_t m_values[kMaxValues] = {};
  size_t m_count = 0;
  bool m_isRange = false;
  uint32_t m_low = 0;
  uint32_t m_high = 0;
};

using DataTypes = std::initializer_list<uint32_t>;

// The op type step: clears the message; the config's type name must equal
// `expected` exactly.
bool checkOpType(const Ume_OpConfig_t& config, const char* expected);

// The phase start: kind becomes kKindInput, kKindParam or kKindOutput, the
// index -1, and the message is cleared.
void beginPhase(const char* kind);

// The count step for the current phase's count.
bool checkCount(const Ume_OpConfig_t& config, const Rule& allowed);

// The operand step for a mandatory tensor at `position`: advances the index;
// a missing tensor (null array, position at or past the count) or one of
// tensor type NULL is refused. Returns the tensor, or null on refusal.
const Ume_Tensor_t* nextInput(const Ume_OpConfig_t& config, uint32_t position);
const Ume_Tensor_t* nextOutput(const Ume_OpConfig_t& config, uint32_t position);
// An optional tensor at `position`: the tensor when present (the count covers
// it and it is not of tensor type NULL), else null. Runs no step; call
// nextInput/nextOutput for a present one.
const Ume_Tensor_t* optionalInputAt(const Ume_OpConfig_t& config, uint32_t position);
const Ume_Tensor_t* optionalOutputAt(const Ume_OpConfig_t& config, uint32_t position);

// The operand step for a mandatory param of the kind expected: looks it up
// by name (getParamByName) and refuses a missing one. Returns the param, or
// null on refusal.
const Ume_Param_t* nextParam(const Ume_OpConfig_t& config, const char* name, Ume_ParamType_t kind);
// The operand step for an optional param found present (getParamByName).
void nextOperand(const Ume_Param_t& param);

// The param kind step and the tensor-param null step.
bool checkParamIsScalar(const Ume_Param_t& param);
bool checkParamIsTensor(const Ume_Param_t& param);
bool checkParamPresent(const Ume_Param_t& param);

// The data type step and the data type warning (which never fails).
bool checkDatatype(uint32_t dataType, DataTypes allowed);
bool checkDatatype(const Ume_Tensor_t& tensor, DataTypes allowed);
bool checkDatatype(const Ume_Param_t& scalar, DataTypes allowed);
void warnDatatype(uint32_t dataType, DataTypes allowed);
void warnDatatype(const Ume_Tensor_t& tensor, DataTypes allowed);
void warnDatatype(const Ume_Param_t& scalar, DataTypes allowed);

// The rank step, and the same step for a rule the validator has evaluated
// itself, showing `shownRank` (an "axes" entry count, the dimensions a walk
// needs) in place of the tensor's own rank.
bool checkRank(const Ume_Tensor_t& tensor, const Rule& allowed);
bool checkRank(bool admitted, uint32_t shownRank);

// The value step: an unsigned value against a rule, or a rule the validator
// has evaluated itself (the value is printed signed).
bool checkValue(uint32_t value, const Rule& allowed);
bool checkValue(bool admitted, int32_t printedValue);

// The param data step: the tensor's client buffer must exist and hold
// `neededBytes`. Returns the data, or null on refusal.
const uint8_t* checkParamData(const Ume_Tensor_t& tensor, uint64_t neededBytes);
// The same bound for operand data whose content checks are skipped when it is
// not in a client buffer: `data` is null when absent; a buffer too short is
// refused with the param data step's message.
bool readOptionalOperandData(const Ume_Tensor_t& tensor, uint64_t neededBytes, const uint8_t** data);

// The found-params step.
bool checkFoundParams(const Ume_OpConfig_t& config, uint32_t found);

// The same-datatype, same-rank and same-shape steps, A named first.
bool checkSameDatatype(const Ume_Tensor_t& a, const Ume_Tensor_t& b);
bool checkSameRank(const Ume_Tensor_t& a, const Ume_Tensor_t& b);
bool checkSameShape(const Ume_Tensor_t& a, const Ume_Tensor_t& b);

// Each dimension of `tensor`, in index order and as far as both lists reach,
// must be the expected one; the first that is not logs `mismatchFormat` with
// (index, expected, actual).
// A dimension formed from dims and param values in 64 bits (checkedMul and
// checkedAdd of common/CheckedArithmetic.hpp): one that overflowed or is past
// the largest dimension fails with
// "Param %s makes dimension %u of out[0] larger than %lld.\n".
bool checkDimensionBound(std::optional<int64_t> value, const char* param, uint32_t index);

bool checkExpectedDimensions(const Ume_Tensor_t& tensor, const std::vector<uint32_t>& expected,
                             const char* mismatchFormat);

// An optional rank-1 operand at input `position` (a bias) whose length must
// be `expectedLength`, or 1 where `mayBeOne`: when present, its operand step,
// its rank step, then `mismatchFormat` with (length, expectedLength).
bool checkOptionalVectorInput(const Ume_OpConfig_t& config, uint32_t position, uint32_t expectedLength, bool mayBeOne,
                              const char* mismatchFormat);

// Phases that many validators open or close alike.
// The Input phase's opening: the count step, then in[0]'s operand step and
// rank step (by default any rank but 0). In[0], or null on refusal.
const Ume_Tensor_t* firstInput(const Ume_OpConfig_t& config, const Rule& count, const Rule& rank = Rule::atLeast(1));
// The Input phase of a single input of non-zero rank.
inline const Ume_Tensor_t* singleInput(const Ume_OpConfig_t& config) { return firstInput(config, {1}); }
// The operand step for in[position], its data type warning, and the rank step
// for a non-zero rank. The tensor, or null on refusal.
const Ume_Tensor_t* nextWarnedInput(const Ume_OpConfig_t& config, uint32_t position, DataTypes usual);
// The Param phase of an op type that takes no params.
bool checkNoParams(const Ume_OpConfig_t& config);
// The Output phase's opening for a single output: out[0], or null on refusal.
const Ume_Tensor_t* singleOutput(const Ume_OpConfig_t& config);
// The Output phase of a single output of in[0]'s data type and shape; the
// same-datatype and same-shape steps name first the tensor `first` says.
enum class NamedFirst { Input, Output };
bool checkOutputLikeInput(const Ume_OpConfig_t& config, const Ume_Tensor_t& in0, NamedFirst first);

// The fixed-point data types, signed and unsigned, of 4 to 32 bits.
extern const DataTypes kFixedPointDataTypes;

inline Ume_ErrorHandle_t toStatus(bool passed) { return passed ? kValidationPassed : kValidationFailed; }

}  // namespace ume::core
