// Scale pairs whose ratio, or product, the 8-bit kernels cannot hold in a
// float are refused when the node is added, on every op whose kernel forms
// one; pairs whose ratio underflows, and ordinary pairs, compute as the real
// values say. Kernels that saturate such ratios compute the real result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/OpHarness.hpp"
#include "support/QuantizationRuleCases.hpp"

namespace ume::test {
namespace {

TEST(ScaleRatioChecksApi, OverflowingRatiosAreRefusedAndTheOthersCompute) {
  expectQuantizationRuleCases(cpuApi(), scaleRatioCases());
}

// Kernels that saturate rather than refuse: an 8-bit op whose scale ratio is
// only representable in a wider type than the kernel's first float step
// still computes the real result (saturated to the output's codes).
struct SaturatingCase {
  std::string label;
  OpCase op;
  std::vector<std::vector<uint8_t>> expected;  // per output
};

// uint8 mean or sum of a [1, 2, 2, 3] input, kept dimensions, over height
// and width (one channel above the zero point, one below, one at it) or
// over the channels.
enum class Reduced { HeightAndWidth, Channels };

SaturatingCase reduceCase(const char* label, const char* opType, Reduced axes, Quant in, Quant out) {
  const std::vector<int32_t> codes{130, 100, 128, 134, 120, 126, 140, 110, 130, 132, 102, 128};
  const bool mean = std::string(opType) == "ReduceMean";
  const bool spatial = axes == Reduced::HeightAndWidth;
  const size_t groups = spatial ? 3 : 4, members = spatial ? 4 : 3;
  std::vector<uint8_t> expected;
  for (size_t g = 0; g < groups; ++g) {
    double sum = 0;
    for (size_t m = 0; m < members; ++m) sum += realOf(codes[spatial ? m * 3 + g : g * 3 + m], in);
    expected.push_back(onRecord(mean ? sum / static_cast<double>(members) : sum, out, UME_DATATYPE_UFIXED_POINT_8));
  }
  const std::vector<uint32_t> axisValues = spatial ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{3};
  const std::vector<uint32_t> outDims = spatial ? std::vector<uint32_t>{1, 1, 1, 3} : std::vector<uint32_t>{1, 2, 2, 1};
  return {
      label,
      {opType,
       {tensorParamU32("axes", {static_cast<uint32_t>(axisValues.size())}, axisValues), scalarBool("keep_dims", true)},
       {codesTensor("x", UME_DATATYPE_UFIXED_POINT_8, {1, 2, 2, 3}, codes, in)},
       {outputOfType("y", UME_DATATYPE_UFIXED_POINT_8, outDims, out)}},
      {expected}};
}

SaturatingCase meanCase(const char* label, Quant in, Quant out) {
  return reduceCase(label, "ReduceMean", Reduced::HeightAndWidth, in, out);
}

// uint8 split of [1, 6] at index 3 into two pieces on their own records.
SaturatingCase splitCase(const char* label, Quant in, Quant out0, Quant out1) {
  const std::vector<int32_t> codes{129, 127, 140, 138, 108, 128};
  std::vector<uint8_t> first, second;
  for (size_t i = 0; i < 3; ++i) first.push_back(onRecord(realOf(codes[i], in), out0, UME_DATATYPE_UFIXED_POINT_8));
  for (size_t i = 3; i < 6; ++i) second.push_back(onRecord(realOf(codes[i], in), out1, UME_DATATYPE_UFIXED_POINT_8));
  return {label,
          {"Split",
           {scalarU32("axis", 1), tensorParamU32("split_index", {1}, {3})},
           {codesTensor("x", UME_DATATYPE_UFIXED_POINT_8, {1, 6}, codes, in)},
           {outputOfType("a", UME_DATATYPE_UFIXED_POINT_8, {1, 3}, out0),
            outputOfType("b", UME_DATATYPE_UFIXED_POINT_8, {1, 3}, out1)}},
          {first, second}};
}

// uint8 concatenation of [1, 3] and [1, 3] on their own records.
SaturatingCase concatCase(const char* label, Quant in0, Quant in1, Quant out) {
  const std::vector<int32_t> a{129, 127, 140};
  const std::vector<int32_t> b{138, 108, 128};
  std::vector<uint8_t> expected;
  for (int32_t c : a) expected.push_back(onRecord(realOf(c, in0), out, UME_DATATYPE_UFIXED_POINT_8));
  for (int32_t c : b) expected.push_back(onRecord(realOf(c, in1), out, UME_DATATYPE_UFIXED_POINT_8));
  return {label,
          {"Concat",
           {scalarU32("axis", 1)},
           {codesTensor("a", UME_DATATYPE_UFIXED_POINT_8, {1, 3}, a, in0),
            codesTensor("b", UME_DATATYPE_UFIXED_POINT_8, {1, 3}, b, in1)},
           {outputOfType("y", UME_DATATYPE_UFIXED_POINT_8, {1, 6}, out)}},
          {expected}};
}

TEST(ScaleRatioChecksApi, KernelsThatSaturateComputeTheRealResultOfExtremeScales) {
  const SaturatingCase cases[] = {
      meanCase("ReduceMean, scales 0.5 into 0.25", {0.5f, 128}, {0.25f, 128}),
      meanCase("ReduceMean, scales 1e30 into 1e-10", {1e30f, 128}, {1e-10f, 128}),
      meanCase("ReduceMean, scales 1e30 into 1e-10, input zero point 0", {1e30f, 0}, {1e-10f, 100}),
      // A finite ratio whose zero-point term is past int32.
      meanCase("ReduceMean, scales 1e10 into 1", {1e10f, 128}, {1.0f, 128}),
      meanCase("ReduceMean, scales 1e10 into 1, input zero point 0", {1e10f, 0}, {1.0f, 100}),
      // The sum and its zero-point term each pass a float though their
      // difference, the real value, only saturates.
      reduceCase("ReduceMean over the channels, scales 1e38 into 1", "ReduceMean", Reduced::Channels, {1e38f, 128},
                 {1.0f, 128}),
      reduceCase("ReduceSum over height and width, scales 1e38 into 1", "ReduceSum", Reduced::HeightAndWidth,
                 {1e38f, 128}, {1.0f, 128}),
      reduceCase("ReduceSum over height and width, scales 0.5 into 0.25", "ReduceSum", Reduced::HeightAndWidth,
                 {0.5f, 128}, {0.25f, 128}),
      splitCase("Split, scales 0.5 into 0.25 and 1", {0.5f, 128}, {0.25f, 128}, {1.0f, 128}),
      // 1 / 1e-40 is past the largest float though 1e-39 / 1e-40 is 10.
      splitCase("Split, scales 1e-39 into 1e-40 and 1e-38", {1e-39f, 128}, {1e-40f, 128}, {1e-38f, 128}),
      splitCase("Split, scales FLT_MAX into 1e-40 and 1", {std::numeric_limits<float>::max(), 128}, {1e-40f, 128},
                {1.0f, 128}),
      concatCase("Concat, scales 0.5 and 1 into 0.25", {0.5f, 128}, {1.0f, 128}, {0.25f, 128}),
      concatCase("Concat, scales 1e-39 and 1e-38 into 1e-40", {1e-39f, 128}, {1e-38f, 128}, {1e-40f, 128}),
  };
  for (const SaturatingCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op);
    ASSERT_TRUE(r.ok()) << r.describe();
    for (size_t k = 0; k < c.expected.size(); ++k) {
      const std::vector<uint8_t> got = r.output<uint8_t>(k);
      std::vector<int> gotCodes(got.begin(), got.end()), expectedCodes(c.expected[k].begin(), c.expected[k].end());
      EXPECT_EQ(gotCodes, expectedCodes) << "output " << k;
    }
  }
}

}  // namespace
}  // namespace ume::test
