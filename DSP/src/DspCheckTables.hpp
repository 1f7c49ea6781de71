// The DSP check tables, one per op family group: one line per op type with
// its row. enterDspChecks turns the lines of a table into the plain check
// functions the DSP check map holds.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "DSP/src/DspCheckRow.hpp"

namespace ume::dsp::checks {

struct DspCheckEntry {
  const char* opType;
  DspCheckRow row;
};

namespace detail {

// One instantiation per table line: the check function of that op type.
template <const auto& Table, std::size_t Line>
Ume_ErrorHandle_t checkLine(const Ume_OpConfig_t& config) {
  return evaluateDspRow(Table[Line].row, config);
}

template <const auto& Table, std::size_t... Lines>
void enterLines(core::OpValidatorMap& map, std::index_sequence<Lines...>) {
  ((map[Table[Lines].opType] = &checkLine<Table, Lines>), ...);
}

}  // namespace detail

// Sets one entry per line under its op type.
template <const auto& Table>
void enterDspChecks(core::OpValidatorMap& map) {
  detail::enterLines<Table>(map, std::make_index_sequence<std::size(Table)>{});
}

// Element-wise, activation, normalization and conversion op types.
void enterElementWiseActivationChecks(core::OpValidatorMap& map);
// Convolution, matrix, pooling, recurrent, detection, region-of-interest
// and image op types.
void enterConvPoolDetectionImageChecks(core::OpValidatorMap& map);
// Tensor manipulation, gather, rearrangement, reduction, arg and top-k op types.
void enterTensorManipulationChecks(core::OpValidatorMap& map);

}  // namespace ume::dsp::checks
