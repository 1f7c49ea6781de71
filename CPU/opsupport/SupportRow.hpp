// A support row as data: a conjunction of operand tests (accepted data type
// codes, an optional rank bound) and param tests (scalar or tensor, accepted
// codes, a tensor rank, one value condition). evaluateRow is the one engine
// that answers any row; the tables only list rows.
//
// Rows are written with the builders below, close to how the support tables
// read:
//   row(on({in(0), in(1), out(0)}, {F32, I32}), scalar("axis", anyCode, lastAxisOfInput()))
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Core/Validation/src/Operations/RowTerms.hpp"
#include "api/UmeOpConfig.h"
#include "common/DataTypeNames.hpp"

namespace ume::cpu::opsupport {

using core::anyCode;
using core::CodeSet;
using core::eachIn;
using core::eachOut;
using core::in;
using core::ins;
using core::kLastPosition;
using core::OperandRef;
using core::out;
using core::outs;
using core::Side;

constexpr uint32_t kNoRankLimit = UINT32_MAX;

struct RankLimit {
  uint32_t atMost = kNoRankLimit;
};
constexpr RankLimit rankAtMost(uint32_t rank) { return {rank}; }

// A present operand passes when its code is in `codes` and its rank is at
// most `maxRank`.
struct OperandTest {
  OperandRef operand;
  CodeSet codes;
  uint32_t maxRank = kNoRankLimit;
};

// "these operands: these codes", as one table cell writes it.
struct OperandGroup {
  static constexpr size_t kCapacity = 8;
  std::array<OperandRef, kCapacity> operands{};
  size_t count = 0;
  CodeSet codes;
  uint32_t maxRank = kNoRankLimit;
};
constexpr OperandGroup on(std::initializer_list<OperandRef> operands, CodeSet codes, RankLimit limit = {}) {
  OperandGroup group;
  for (OperandRef operand : operands) group.operands[group.count++] = operand;
  group.codes = codes;
  group.maxRank = limit.atMost;
  return group;
}

// Conditions on a scalar param's value beyond its data type.
enum class ValueKind : uint8_t {
  None,
  // getScalarAsUnsigned reads `unsignedValue`.
  UnsignedEquals,
  // getScalarAsFloat reads exactly `floatValue`.
  FloatEquals,
  // When the input array is there and in[0] has rank `unsignedValue`,
  // getScalarAsUnsigned reads that rank minus one; other ranks pass.
  LastAxisWhenInputRank,
  // getScalarAsUnsigned reads the rank of in[0] minus one (unsigned, so
  // 0xFFFFFFFF when there is no in[0]).
  LastAxisOfInput,
  // getScalarAsUnsigned reads below `unsignedValue`.
  UnsignedBelow,
  // getScalarAsFloat truncated toward zero to an unsigned 32-bit value
  // (negative and NaN read 0, 2^32 and above 0xFFFFFFFF) reads
  // `unsignedValue`.
  TruncatedFloatEquals,
  // Tensor params: the tensor's data sits in a client buffer holding at least
  // two unsigned 32-bit words, and the first two are equal.
  FirstTwoWordsEqual,
};

struct ValueCondition {
  ValueKind kind = ValueKind::None;
  uint32_t unsignedValue = 0;
  float floatValue = 0.0f;
};
constexpr ValueCondition unsignedEquals(uint32_t value) { return {ValueKind::UnsignedEquals, value, 0.0f}; }
constexpr ValueCondition floatEquals(float value) { return {ValueKind::FloatEquals, 0, value}; }
constexpr ValueCondition lastAxisWhenInputRank(uint32_t rank) { return {ValueKind::LastAxisWhenInputRank, rank, 0.0f}; }
constexpr ValueCondition lastAxisOfInput() { return {ValueKind::LastAxisOfInput, 0, 0.0f}; }
constexpr ValueCondition unsignedBelow(uint32_t bound) { return {ValueKind::UnsignedBelow, bound, 0.0f}; }
constexpr ValueCondition truncatedFloatEquals(uint32_t value) { return {ValueKind::TruncatedFloatEquals, value, 0.0f}; }

enum class ParamKind : uint8_t { Scalar, Tensor };

constexpr uint32_t kAnyRank = UINT32_MAX;

// A param found by name must be of `kind` with a code in `codes`; a tensor
// param must not be of tensor type NULL and has rank `rank` unless kAnyRank;
// a param meets `condition`. A param that is not found passes.
struct ParamTest {
  const char* name = nullptr;
  ParamKind kind = ParamKind::Scalar;
  CodeSet codes;
  uint32_t rank = kAnyRank;
  ValueCondition condition;
};
constexpr ParamTest scalar(const char* name, CodeSet codes = anyCode, ValueCondition condition = {}) {
  return {name, ParamKind::Scalar, codes, kAnyRank, condition};
}
constexpr ParamTest tensor(const char* name, CodeSet codes, uint32_t rank = kAnyRank) {
  return {name, ParamKind::Tensor, codes, rank, {}};
}
// A tensor param of `rank`, any code, whose first two words are equal.
constexpr ParamTest tensorOfEqualPair(const char* name, uint32_t rank) {
  return {name, ParamKind::Tensor, anyCode, rank, {ValueKind::FirstTwoWordsEqual, 0, 0.0f}};
}

class SupportRow {
public:
  static constexpr size_t kMaxOperandTests = 16;
  static constexpr size_t kMaxParamTests = 6;

  // The map has no entry for this op type.
  constexpr SupportRow() = default;

  template <typename... Parts>
  static constexpr SupportRow of(const Parts&... parts) {
    SupportRow row;
    row.m_exists = true;
    (row.add(parts), ...);
    return row;
  }

  constexpr bool exists() const { return m_exists; }
  constexpr size_t operandTestCount() const { return m_operandCount; }
  constexpr const OperandTest& operandTest(size_t i) const { return m_operands[i]; }
  constexpr size_t paramTestCount() const { return m_paramCount; }
  constexpr const ParamTest& paramTest(size_t i) const { return m_params[i]; }

private:
  constexpr void add(const OperandGroup& group) {
    for (size_t i = 0; i < group.count; ++i) {
      m_operands[m_operandCount++] = OperandTest{group.operands[i], group.codes, group.maxRank};
    }
  }
  constexpr void add(const ParamTest& param) { m_params[m_paramCount++] = param; }

  bool m_exists = false;
  std::array<OperandTest, kMaxOperandTests> m_operands{};
  size_t m_operandCount = 0;
  std::array<ParamTest, kMaxParamTests> m_params{};
  size_t m_paramCount = 0;
};

template <typename... Parts>
constexpr SupportRow row(const Parts&... parts) {
  return SupportRow::of(parts...);
}
constexpr SupportRow none{};

// UME_SUCCESS when every test of the row holds, else
// UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE. An op config that is not version 1
// is accepted (no operand is examined); absent operands and params that are not
// found pass.
Ume_ErrorHandle_t evaluateRow(const SupportRow& row, const Ume_OpConfig_t& config);

}  // namespace ume::cpu::opsupport
