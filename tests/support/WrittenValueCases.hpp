// Op configs whose kernels write values of their own into an 8-bit output
// (padding of Pad and SpaceToBatch, a pad constant): each written element
// must hold its real value in the pair of its own index along the output's
// quantized axis. Records are one pair, equal pairs, pairs that differ along
// the padded axis and pairs that differ along another axis; each config is
// refused when its node is added or computes a plain loop of real values.
// Shared by the CPU and DSP backend tests.
#pragma once

#include <vector>

#include "support/QuantizationRuleCases.hpp"

namespace ume::test {

std::vector<QuantizationRuleCase> writtenValueCases();

}  // namespace ume::test
