// Op configs that give a parameter twice, shared by the CPU and DSP backend
// tests. The nodes let the later parameter of a name win and refuse one of
// the other kind wherever it stands; validation must judge the same
// parameter, so each config is either refused when its node is added or
// computes with the later value. References are plain loops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/OpHarness.hpp"

namespace ume::test {

struct RepeatedParamCase {
  std::string label;
  OpCase op;
  // The bytes of output 0 computed with the later value; empty when
  // validation must refuse the config.
  std::vector<uint8_t> expected;

  bool refused() const { return expected.empty(); }
};

// Relu6 (uint8, on the XNNPACK clamp and on the clamp kernel), ReluMinMax
// and Softmax (whose validators count their params), and the 2-D max and
// average pools in float and uint8 on both their classes.
std::vector<RepeatedParamCase> repeatedParamCases();

}  // namespace ume::test
