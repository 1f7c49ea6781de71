// Scale pairs whose ratio, or product, the 8-bit kernels cannot hold in a
// float are refused when the node is added, on every op whose kernel forms
// one; pairs whose ratio underflows, and ordinary pairs, compute as the real
// values say.
#include <gtest/gtest.h>

#include "support/OpHarness.hpp"
#include "support/QuantizationRuleCases.hpp"

namespace ume::test {
namespace {

TEST(ScaleRatioChecksApi, OverflowingRatiosAreRefusedAndTheOthersCompute) {
  expectQuantizationRuleCases(cpuApi(), scaleRatioCases());
}

}  // namespace
}  // namespace ume::test
