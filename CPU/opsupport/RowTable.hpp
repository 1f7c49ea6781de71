// A support table: one line per op type with its float row and its
// fixed-point row, each a SupportRow or `none`. enterRows turns the rows of a
// table into the plain check functions that the check maps hold.
#pragma once

#include <cstddef>
#include <utility>

#include "CPU/opsupport/SupportRow.hpp"
#include "Core/Validation/src/Operations/OpValidatorMap.hpp"

namespace ume::cpu::opsupport {

struct OpSupportEntry {
  const char* opType;
  SupportRow floatRow;
  SupportRow quantizedRow;
};

enum class RowKind { Float, Quantized };

constexpr const SupportRow& rowOf(const OpSupportEntry& entry, RowKind kind) {
  return kind == RowKind::Float ? entry.floatRow : entry.quantizedRow;
}

namespace detail {

// One instantiation per table line and kind: the check function of that row.
template <const auto& Table, std::size_t Line, RowKind Kind>
Ume_ErrorHandle_t checkRow(const Ume_OpConfig_t& config) {
  return evaluateRow(rowOf(Table[Line], Kind), config);
}

template <const auto& Table, RowKind Kind, std::size_t... Lines>
void enterRows(core::OpValidatorMap& map, std::index_sequence<Lines...>) {
  ((rowOf(Table[Lines], Kind).exists() ? void(map[Table[Lines].opType] = &checkRow<Table, Lines, Kind>) : void()), ...);
}

}  // namespace detail

// Sets (not appends) one entry per existing row of `kind` under its op type.
template <const auto& Table>
void enterRows(core::OpValidatorMap& map, RowKind kind) {
  constexpr std::size_t kLines = std::size(Table);
  if (kind == RowKind::Float) {
    detail::enterRows<Table, RowKind::Float>(map, std::make_index_sequence<kLines>{});
  } else {
    detail::enterRows<Table, RowKind::Quantized>(map, std::make_index_sequence<kLines>{});
  }
}

}  // namespace ume::cpu::opsupport
