// A DSP op check as data: what the signal processor accepts of one op type,
// written as a row of input slot rules, param rules and output slot rules.
// evaluateDspRow is the one engine that answers every row; what a row cannot
// hold (relations between tensors, shape rules) is a hook the row names at
// the slot or param after whose own tests it runs.
//
// Rows read close to how the op tables are told:
//   row(slot(in(0), k8Bit).rankAtMost(4), scalar("axis").lastAxisOfInput(), slot(out(0), k8Bit))
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Core/Validation/src/Operations/RowTerms.hpp"
#include "api/UmeOpConfig.h"
#include "common/DataTypeNames.hpp"

namespace ume::dsp::checks {

using core::anyCode;
using core::CodeSet;
using core::eachIn;
using core::eachOut;
using core::in;
using core::ins;
using core::OperandRef;
using core::out;
using core::outs;
using core::Side;

// The two 8-bit fixed-point types nearly every slot accepts.
constexpr CodeSet k8Bit{UQ8, SQ8};

// Names the operand under check for the messages of one check call: the
// phase ("Input", "Param", "Output") and the number of operands of that
// phase examined before it. Every call has its own, so concurrent checks
// never print each other's operand.
class CheckRun {
public:
  explicit CheckRun(const Ume_OpConfig_t& config) : m_config(config) {}

  const Ume_OpConfig_t& config() const { return m_config; }
  const char* kind() const { return m_kind; }
  int32_t index() const { return m_index; }
  void beginPhase(const char* kind) {
    m_kind = kind;
    m_index = -1;
  }
  void setIndex(int32_t index) { m_index = index; }

  // The common messages, printed for the current operand when the DSP log
  // admits errors; each returns false so a refusal reads `return run.refuse...`.
  bool refuseDataType(uint32_t dataType) const;
  bool refuseRank(uint32_t rank) const;
  bool refuseValue(int32_t value) const;

private:
  const Ume_OpConfig_t& m_config;
  const char* m_kind = nullptr;
  int32_t m_index = -1;
};

// A hook logs its own refusal and returns false, or returns true.
using TensorHook = bool (*)(CheckRun& run, const Ume_Tensor_t& tensor);
using ParamHook = bool (*)(CheckRun& run, const Ume_Param_t& param);

struct RankRule {
  uint32_t low = 0;
  uint32_t high = UINT32_MAX;
  constexpr bool admits(uint32_t rank) const { return rank >= low && rank <= high; }
};

constexpr int32_t kNoInput = -1;

// Every present, not NULL-typed tensor of the operand range: a data type in
// `codes`, the data type of input `sameTypeAsInput` when that input is
// present, a rank within `rank`, then the hook.
struct SlotRule {
  OperandRef operand;
  CodeSet codes;
  RankRule rank;
  int32_t sameTypeAsInput = kNoInput;
  TensorHook hook = nullptr;

  constexpr SlotRule rankAtMost(uint32_t high) const { return withRank({0, high}); }
  constexpr SlotRule rankBetween(uint32_t low, uint32_t high) const { return withRank({low, high}); }
  constexpr SlotRule rankExactly(uint32_t rank) const { return withRank({rank, rank}); }
  constexpr SlotRule sameTypeAs(uint32_t input) const {
    SlotRule rule = *this;
    rule.sameTypeAsInput = static_cast<int32_t>(input);
    return rule;
  }
  constexpr SlotRule then(TensorHook next) const {
    SlotRule rule = *this;
    rule.hook = next;
    return rule;
  }

private:
  constexpr SlotRule withRank(RankRule limits) const {
    SlotRule rule = *this;
    rule.rank = limits;
    return rule;
  }
};
constexpr SlotRule slot(OperandRef operand, CodeSet codes) { return {operand, codes, {}, kNoInput, nullptr}; }

// Up to sixteen accepted param values (the operation lists of the
// element-wise families are the longest).
class ValueSet {
public:
  static constexpr size_t kCapacity = 16;
  constexpr ValueSet() = default;
  constexpr ValueSet(std::initializer_list<uint32_t> values) {
    for (uint32_t value : values) m_values[m_count++] = value;
  }
  constexpr bool admits(uint32_t value) const {
    for (size_t i = 0; i < m_count; ++i) {
      if (m_values[i] == value) return true;
    }
    return false;
  }

private:
  std::array<uint32_t, kCapacity> m_values{};
  size_t m_count = 0;
};

enum class ParamKind : uint8_t { Scalar, Tensor };

enum class ValueRule : uint8_t {
  None,
  OneOf,            // the value read is in `values`
  LastAxisOfInput,  // the value read is rank(in[0]) - 1, unsigned (rank 0 without in[0])
};

// How a scalar's value is read for its value rule.
enum class ScalarReading : uint8_t { Uint32, Uint8 };

// A param looked up by name (an absent one passes): a scalar with its data
// type in `codes` and its value rule, or a tensor that is not NULL-typed with
// its data type in `codes` and a rank within `rank`; then the hook.
struct ParamRule {
  const char* name = nullptr;
  ParamKind kind = ParamKind::Scalar;
  CodeSet codes;
  RankRule rank;
  ValueRule rule = ValueRule::None;
  ValueSet values;
  ScalarReading reading = ScalarReading::Uint32;
  ParamHook hook = nullptr;

  constexpr ParamRule valueIn(ValueSet accepted) const {
    ParamRule param = *this;
    param.rule = ValueRule::OneOf;
    param.values = accepted;
    return param;
  }
  constexpr ParamRule valueIs(uint32_t value) const { return valueIn({value}); }
  constexpr ParamRule lastAxisOfInput() const {
    ParamRule param = *this;
    param.rule = ValueRule::LastAxisOfInput;
    return param;
  }
  constexpr ParamRule readAsUint8() const {
    ParamRule param = *this;
    param.reading = ScalarReading::Uint8;
    return param;
  }
  constexpr ParamRule rankExactly(uint32_t exact) const {
    ParamRule param = *this;
    param.rank = {exact, exact};
    return param;
  }
  constexpr ParamRule then(ParamHook next) const {
    ParamRule param = *this;
    param.hook = next;
    return param;
  }
};
constexpr ParamRule scalar(const char* name, CodeSet codes = anyCode) {
  ParamRule param;
  param.name = name;
  param.codes = codes;
  return param;
}
constexpr ParamRule tensor(const char* name, CodeSet codes = anyCode) {
  ParamRule param = scalar(name, codes);
  param.kind = ParamKind::Tensor;
  return param;
}

// The rules of one op type, each phase in the order written.
class DspCheckRow {
public:
  static constexpr size_t kMaxInputRules = 9;  // the recurrent op's input groups
  static constexpr size_t kMaxParamRules = 5;
  static constexpr size_t kMaxOutputRules = 4;

  template <typename... Parts>
  static constexpr DspCheckRow of(const Parts&... parts) {
    DspCheckRow row;
    (row.add(parts), ...);
    return row;
  }

  constexpr size_t inputRuleCount() const { return m_inputCount; }
  constexpr const SlotRule& inputRule(size_t i) const { return m_inputs[i]; }
  constexpr size_t paramRuleCount() const { return m_paramCount; }
  constexpr const ParamRule& paramRule(size_t i) const { return m_params[i]; }
  constexpr size_t outputRuleCount() const { return m_outputCount; }
  constexpr const SlotRule& outputRule(size_t i) const { return m_outputs[i]; }

private:
  // Past a capacity the index is out of range, which stops the constant
  // evaluation of the table at compile time.
  constexpr void add(const SlotRule& rule) {
    if (rule.operand.side == Side::Input) {
      m_inputs[m_inputCount++] = rule;
    } else {
      m_outputs[m_outputCount++] = rule;
    }
  }
  constexpr void add(const ParamRule& rule) { m_params[m_paramCount++] = rule; }

  std::array<SlotRule, kMaxInputRules> m_inputs{};
  size_t m_inputCount = 0;
  std::array<ParamRule, kMaxParamRules> m_params{};
  size_t m_paramCount = 0;
  std::array<SlotRule, kMaxOutputRules> m_outputs{};
  size_t m_outputCount = 0;
};

template <typename... Parts>
constexpr DspCheckRow row(const Parts&... parts) {
  return DspCheckRow::of(parts...);
}

// in[0] of the two 8-bit types up to rank 4, out[0] of the same types: the
// row of most single-input ops.
constexpr DspCheckRow unaryForm() { return row(slot(in(0), k8Bit).rankAtMost(4), slot(out(0), k8Bit)); }

// UME_SUCCESS when the config passes every rule, else
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE after at most one message for the
// first failing rule. A config that is not version 1 passes (the library's
// common checks refuse it first).
Ume_ErrorHandle_t evaluateDspRow(const DspCheckRow& row, const Ume_OpConfig_t& config);

// The scalar readings the value rules compare. Uint32: signed 8- and 16-bit
// values sign-extended, 32-bit integers unchanged, unsigned 8-bit, bool and
// unsigned 16-bit zero-extended, floats truncated toward zero and saturated
// (negative and NaN 0); 0 for every other type. Uint8: the low 8 bits of
// the Uint32 reading for those types.
// valueWord is the scalar's 8-byte value field (scalarValueWord).
uint32_t getScalarAsUint32(uint32_t dataType, uint64_t valueWord);
uint8_t getScalarAsUint8(uint32_t dataType, uint64_t valueWord);

}  // namespace ume::dsp::checks
