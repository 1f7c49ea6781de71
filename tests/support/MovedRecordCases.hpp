// Op configs whose 8-bit operands carry records the op must keep: ops that
// move, select or pick stored values, with records along an axis that the
// op moves (Transpose, Reshape, Squeeze, Gather) or reorders (ChannelShuffle,
// the reduced axis of Argmax and Argmin), and operands quantized otherwise.
// Shared by the CPU and DSP backend tests: each config is either refused
// when its node is added or computes the plain-loop reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/OpHarness.hpp"

namespace ume::test {

struct MovedRecordCase {
  std::string label;
  OpCase op;
  // The bytes of output 0; empty when validation must refuse the config.
  std::vector<uint8_t> expected;

  bool refused() const { return expected.empty(); }
};

std::vector<MovedRecordCase> movedRecordCases();

}  // namespace ume::test
