// The differential fuzz mode's element comparison: which differences between
// XNNPACK's value and the kernel's are excused, and as what. Each case builds
// the field of one element as the fuzzer's pairs do (a dense row, a
// convolution window, a pool window, a softmax row, an element-wise element)
// and gives the two values.
#include "DifferentialComparison.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ume::fuzz {
namespace {

constexpr float kSub = 1e-39f;  // a subnormal
constexpr float kInf = INFINITY;

// A pair's tolerance, as a dense or convolution pair sets it for small
// operands; a clamp or max pool compares exactly.
constexpr Tolerance kSumTolerance{1e-5, 1e-6};
constexpr Tolerance kExact{0.0, 0.0};
const std::vector<float> kOperatorBounds = {-INFINITY, INFINITY, -FLT_MAX, FLT_MAX};

// A dense row (or a convolution window without padding): sum of x[k] * w[k]
// plus a bias.
Field denseRow(const std::vector<float>& x, const std::vector<float>& w, float bias = 0.0f) {
  Reach r;
  for (size_t k = 0; k < x.size(); ++k) r.product(x[k], w[k], false);
  r.operand(bias);
  r.term(bias);
  return r.sum();
}

// A convolution window whose first weight lies over padding, the others
// over the input cells `x`.
Field convolutionWindow(const std::vector<float>& x, const std::vector<float>& w) {
  Reach r;
  r.product(0.0f, w[0], true);
  for (size_t k = 0; k < x.size(); ++k) r.product(x[k], w[k + 1], false);
  return r.sum();
}

// An element-wise element clamped to [low, high] (Relu and its kin), or an
// add, which has no clamp.
Field elementWise(const std::vector<float>& operands, float low = -INFINITY, float high = INFINITY) {
  Reach r;
  for (float x : operands) {
    r.operand(x);
    r.term(x);
  }
  const bool bounded = low != -INFINITY || high != INFINITY;
  return bounded ? r.clamped(low, high) : r.sum();
}

Field maxPool(const std::vector<float>& window) {
  Reach r;
  for (float x : window) r.cell(x);
  return r.maximum();
}

Field averagePool(const std::vector<float>& inputCells, uint32_t divisor) {
  Reach r;
  for (float x : inputCells) {
    r.operand(x);
    r.term(x);
  }
  return r.average(divisor);
}

Field softmaxRow(const std::vector<float>& row, size_t which) {
  Reach r;
  for (float x : row) r.cell(x);
  return r.softmax(which);
}

struct ComparisonCase {
  std::string label;
  std::function<Field()> field;
  FloatRule rule;
  float xnnPack;
  float kernel;
  bool agree;
  const char* known;  // nullptr: agreeing needs no excuse, or a finding
};

ComparisonCase excused(std::string label, std::function<Field()> field, FloatRule rule, float xnnPack, float kernel,
                       const char* known) {
  return {std::move(label), std::move(field), std::move(rule), xnnPack, kernel, true, known};
}
ComparisonCase agrees(std::string label, std::function<Field()> field, FloatRule rule, float xnnPack, float kernel) {
  return {std::move(label), std::move(field), std::move(rule), xnnPack, kernel, true, nullptr};
}
ComparisonCase reported(std::string label, std::function<Field()> field, FloatRule rule, float xnnPack, float kernel) {
  return {std::move(label), std::move(field), std::move(rule), xnnPack, kernel, false, nullptr};
}

std::string nameOf(const char* known) { return known ? known : "(none)"; }

TEST(DifferentialComparisonTest, ExcusesOnlyWhatTheCauseExplains) {
  const FloatRule sums{kSumTolerance, kOperatorBounds, false, true};
  const FloatRule add{{1e-6, 0.0}, {}, false};
  const FloatRule clamp{kExact, {-1.0f, 1.0f}, false};
  const FloatRule relu{kExact, {0.0f, kInf}, false};
  const FloatRule maxPooling{kExact, kOperatorBounds, true};
  const FloatRule averaging{{1e-5, 1e-6}, kOperatorBounds, false};
  const FloatRule softmax{{1e-4, 1e-6}, {}, false};
  // clang-format off
  const std::vector<ComparisonCase> cases = {
      // x = [1e-39, 1], w = [3e38, 1]: the kernel keeps 1e-39 * 3e38 = 0.3.
      excused("dense row, subnormal input under a large weight: XNNPACK the flushed sum",
              [] { return denseRow({kSub, 1.0f}, {3e38f, 1.0f}); }, sums, 1.0f, 1.3f, kSubnormalFlushed),
      reported("dense row, subnormal input under a large weight: XNNPACK neither the flushed nor the kept sum",
               [] { return denseRow({kSub, 1.0f}, {3e38f, 1.0f}); }, sums, 2.0f, 1.3f),
      // XNNPACK's flushed sum explains XNNPACK only: the kernel's value must
      // be the element as given.
      reported("dense row, subnormal input under a large weight: XNNPACK the flushed sum, kernel 7",
               [] { return denseRow({kSub, 1.0f}, {3e38f, 1.0f}); }, sums, 1.0f, 7.0f),
      reported("dense row, subnormal input under a large weight: XNNPACK the flushed sum, kernel -1e6",
               [] { return denseRow({kSub, 1.0f}, {3e38f, 1.0f}); }, sums, 1.0f, -1e6f),
      reported("dense row, subnormal input under a large weight: XNNPACK the flushed sum, kernel NaN",
               [] { return denseRow({kSub, 1.0f}, {3e38f, 1.0f}); }, sums, 1.0f, NAN),
      reported("dense row, subnormal input under a large weight: XNNPACK the flushed sum, kernel +inf",
               [] { return denseRow({kSub, 1.0f}, {3e38f, 1.0f}); }, sums, 1.0f, kInf),
      reported("dense row without a subnormal: XNNPACK 1, kernel 7",
               [] { return denseRow({0.0f, 1.0f}, {3e38f, 1.0f}); }, sums, 1.0f, 7.0f),
      // A subnormal weight reaches the element and changes nothing at its
      // scale: no excuse for a value the flush does not explain.
      reported("convolution window with a subnormal weight: XNNPACK off by far more than the flush",
               [] { return denseRow({0.5f, 0.25f}, {kSub, 2.0f}, 0.125f); }, sums, 0.75f, 0.625f),
      agrees("subnormal input, a difference within the pair's absolute tolerance the flush does not make",
             [] { return denseRow({3e-7f, kSub}, {1.0f, 1.0f}); }, sums, 3.5e-7f, 3e-7f),
      excused("subnormal bias alone: the kernel keeps it, XNNPACK writes 0",
              [] { return denseRow({0.5f, -0.5f}, {1.0f, 1.0f}, kSub); }, sums, 0.0f, kSub, kSubnormalFlushed),
      reported("subnormal bias alone: XNNPACK a normal value, not the flushed 0",
               [] { return denseRow({0.5f, -0.5f}, {1.0f, 1.0f}, kSub); }, sums, 1e-3f, kSub),
      // An infinite weight over a subnormal input: the kernel's product is
      // infinite, XNNPACK's is 0 x inf, a NaN its clamp makes a bound.
      excused("infinite weight over a subnormal input: XNNPACK's NaN clamped to a bound",
              [] { return denseRow({kSub, 1.0f}, {kInf, 1.0f}); }, sums, -FLT_MAX, kInf, kNanClamped),
      excused("infinite weight over a subnormal input: a bound against the kernel's clamp to the finite floats",
              [] { return denseRow({kSub, 1.0f}, {kInf, 1.0f}); }, sums, -FLT_MAX, FLT_MAX, kNanClamped),
      reported("infinite weight over a subnormal input: a bound against the largest finite float of the other sign",
               [] { return denseRow({kSub, 1.0f}, {kInf, 1.0f}); }, sums, FLT_MAX, -FLT_MAX),
      reported("infinite weight over a subnormal input: a bound against a kernel NaN the operands as given do not make",
               [] { return denseRow({kSub, 1.0f}, {kInf, 1.0f}); }, sums, -FLT_MAX, NAN),
      excused("NaN input in the window: a bound against the kernel's NaN",
              [] { return denseRow({NAN, 1.0f}, {1.0f, 1.0f}); }, sums, kInf, NAN, kNanClamped),
      reported("NaN input in the window: XNNPACK a value that is no bound",
               [] { return denseRow({NAN, 1.0f}, {1.0f, 1.0f}); }, sums, 3.0f, NAN),
      // XNNPACK's zero over padding times an infinite weight makes a NaN; the
      // kernel takes only the taps inside the input.
      excused("infinite weight over padding: a bound against the kernel's sum of the taps inside",
              [] { return convolutionWindow({0.5f, 1.0f}, {kInf, 2.0f, 1.0f}); }, sums, FLT_MAX, 2.0f, kNanClamped),
      excused("infinite weight over padding: a bound against the NaN of a kernel that multiplies the padding",
              [] { return convolutionWindow({0.5f, 1.0f}, {kInf, 2.0f, 1.0f}); }, sums, FLT_MAX, NAN, kNanClamped),
      reported("infinite weight over padding: a bound against a kernel value neither sum makes",
               [] { return convolutionWindow({0.5f, 1.0f}, {kInf, 2.0f, 1.0f}); }, sums, FLT_MAX, kInf),
      reported("NaN input beside padding: a bound against a kernel value that is not NaN",
               [] { return convolutionWindow({NAN, 1.0f}, {3.0f, 2.0f, 1.0f}); }, sums, FLT_MAX, 1.0f),
      reported("NaN input in the window: a bound against a kernel value that is not NaN",
               [] { return denseRow({NAN, 1.0f}, {1.0f, 1.0f}); }, sums, FLT_MAX, 2.0f),
      // 6e38 - 6e38: the float sum is whatever the order of summation makes.
      excused("finite products past the float range both ways: a bound against any kernel value",
              [] { return denseRow({3e38f, 3e38f, 3e38f, 3e38f}, {1.0f, 1.0f, -1.0f, -1.0f}); }, sums, FLT_MAX, 0.0f,
              kNanClamped),
      excused("infinite products of both signs: a bound against the kernel's NaN",
              [] { return denseRow({kInf, 1.0f}, {1.0f, -kInf}); }, sums, FLT_MAX, NAN, kNanClamped),
      reported("infinite products of both signs: a bound against a kernel infinity",
               [] { return denseRow({kInf, 1.0f}, {1.0f, -kInf}); }, sums, FLT_MAX, kInf),

      excused("add of a subnormal and 0: kernel keeps it, XNNPACK writes 0",
              [] { return elementWise({kSub, 0.0f}); }, add, 0.0f, kSub, kSubnormalFlushed),
      excused("add of a negative subnormal and 0: XNNPACK writes -0",
              [] { return elementWise({-kSub, 0.0f}); }, add, -0.0f, -kSub, kSubnormalFlushed),
      excused("add of two normals whose sum is subnormal: XNNPACK writes 0",
              [] { return elementWise({2e-38f, -1.9e-38f}); }, add, 0.0f, 2e-38f - 1.9e-38f, kSubnormalFlushed),
      reported("kernel's value subnormal, XNNPACK's a normal one",
               [] { return elementWise({kSub, 0.0f}); }, add, 0.5f, kSub),
      reported("add with a subnormal operand: XNNPACK off by one",
               [] { return elementWise({kSub, 2.0f}); }, add, 3.0f, 2.0f),

      excused("Relu of a subnormal: XNNPACK writes 0",
              [] { return elementWise({kSub}, 0.0f, kInf); }, relu, 0.0f, kSub, kSubnormalFlushed),
      reported("Relu of a subnormal: XNNPACK writes a bound",
               [] { return elementWise({kSub}, 0.0f, kInf); }, relu, kInf, kSub),
      excused("ReluMinMax [-1, 1] of a negative subnormal: XNNPACK writes -0",
              [] { return elementWise({-kSub}, -1.0f, 1.0f); }, clamp, -0.0f, -kSub, kSubnormalFlushed),
      reported("ReluMinMax [-1, 1] of a negative subnormal: XNNPACK writes the lower bound",
               [] { return elementWise({-kSub}, -1.0f, 1.0f); }, clamp, -1.0f, -kSub),
      // The kernel's clamp writes its lower bound for a NaN.
      excused("ReluMinMax [-1, 1] of NaN: XNNPACK the upper bound, the kernel the lower",
              [] { return elementWise({NAN}, -1.0f, 1.0f); }, clamp, 1.0f, -1.0f, kNanClamped),
      reported("ReluMinMax [-1, 1] of NaN: XNNPACK the upper bound, the kernel NaN",
               [] { return elementWise({NAN}, -1.0f, 1.0f); }, clamp, 1.0f, NAN),

      excused("max pool over [-1, subnormal]: XNNPACK's max is 0",
              [] { return maxPool({-1.0f, kSub}); }, maxPooling, 0.0f, kSub, kSubnormalFlushed),
      reported("max pool over [-1, subnormal]: XNNPACK answers a cell the flush does not make the max",
               [] { return maxPool({-1.0f, kSub}); }, maxPooling, -1.0f, kSub),
      reported("max pool over [-1, -2]: XNNPACK 0, the kernel a subnormal that is not the max",
               [] { return maxPool({-1.0f, -2.0f}); }, maxPooling, 0.0f, kSub),
      excused("max pool over a NaN window: XNNPACK one of the window's values",
              [] { return maxPool({NAN, 2.0f, -1.0f}); }, maxPooling, -1.0f, 2.0f, kMaxOverNan),
      // The kernel's max passes NaN cells over.
      excused("max pool over [NaN, 1, 5]: XNNPACK a cell, kernel the largest cell that is not NaN",
              [] { return maxPool({NAN, 1.0f, 5.0f}); }, maxPooling, 1.0f, 5.0f, kMaxOverNan),
      reported("max pool over [NaN, 1, 5]: XNNPACK a cell, kernel 0",
               [] { return maxPool({NAN, 1.0f, 5.0f}); }, maxPooling, 1.0f, 0.0f),
      reported("max pool over [NaN, 1, 5]: XNNPACK a cell, kernel -1e30",
               [] { return maxPool({NAN, 1.0f, 5.0f}); }, maxPooling, 1.0f, -1e30f),
      excused("max pool over [NaN, 1, 5]: XNNPACK a bound, kernel the largest cell that is not NaN",
              [] { return maxPool({NAN, 1.0f, 5.0f}); }, maxPooling, FLT_MAX, 5.0f, kNanClamped),
      reported("max pool over [NaN, 1, 5]: XNNPACK a bound, kernel NaN",
               [] { return maxPool({NAN, 1.0f, 5.0f}); }, maxPooling, FLT_MAX, NAN),
      // The kernel's max starts from the lowest finite float.
      excused("max pool over a window of NaN only: XNNPACK a bound, kernel the lowest finite float",
              [] { return maxPool({NAN, NAN}); }, maxPooling, kInf, -FLT_MAX, kNanClamped),
      reported("max pool without a NaN: XNNPACK one of the window's values but not the max",
               [] { return maxPool({3.0f, 2.0f, -1.0f}); }, maxPooling, -1.0f, 3.0f),

      excused("average of [2e-38, -1e-39] over 2: both subnormal, XNNPACK writes 0",
              [] { return averagePool({2e-38f, -kSub}, 2); }, averaging, 0.0f, (2e-38f - kSub) / 2, kSubnormalFlushed),
      reported("average of [subnormal, 0.5] over 4 padded cells: XNNPACK divides by 2",
               [] { return averagePool({kSub, 0.5f}, 4); }, averaging, 0.25f, 0.125f),

      excused("softmax of [0, -100]: the kernel's e^-100 share is subnormal, XNNPACK writes 0",
              [] { return softmaxRow({0.0f, -100.0f}, 1); }, softmax, 0.0f, 3.7200760e-44f, kSubnormalFlushed),
      reported("softmax of [subnormal, 0]: XNNPACK's share is not the flushed row's half",
               [] { return softmaxRow({kSub, 0.0f}, 0); }, softmax, 0.6f, 0.5f),
  };
  // clang-format on
  for (const ComparisonCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ElementVerdict verdict = compareFloatElement(c.rule, c.field(), c.xnnPack, c.kernel);
    EXPECT_EQ(verdict.agree, c.agree);
    EXPECT_EQ(nameOf(verdict.known), nameOf(c.known));
  }
}

// The element recomputed with subnormal operands read as zero, per way an
// op combines its operands: what the flushed clause compares XNNPACK with.
TEST(DifferentialComparisonTest, RecomputesTheElementWithSubnormalsReadAsZero) {
  struct Recomputed {
    std::string label;
    Field field;
    double asGiven;
    double flushed;
  };
  // clang-format off
  const std::vector<Recomputed> cases = {
      {"dense row", denseRow({kSub, 1.0f}, {3e38f, 1.0f}, 0.25f),
       static_cast<double>(kSub * 3e38f) + 1.25, 1.25},
      {"padding tap of a convolution reads 0, not the input",
       [] { Reach r; r.product(7.0f, 2.0f, true); r.product(kSub, 4.0f, false); return r.sum(); }(),
       static_cast<double>(kSub * 4.0f), 0.0},
      {"average over the divisor given", averagePool({1.0f, kSub, 2.0f}, 4),
       (3.0 + static_cast<double>(kSub)) / 4, 0.75},
      {"max of a window", maxPool({-2.0f, kSub, -kSub}), static_cast<double>(kSub), 0.0},
      {"clamped element", elementWise({-kSub}, -1.0f, 1.0f), -static_cast<double>(kSub), 0.0},
      {"softmax share", softmaxRow({kSub, 0.0f}, 1), 0.5, 0.5},
  };
  // clang-format on
  for (const Recomputed& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(c.field.subnormal);
    EXPECT_DOUBLE_EQ(c.field.asGiven, c.asGiven);
    EXPECT_DOUBLE_EQ(c.field.flushed, c.flushed);
  }
}

}  // namespace
}  // namespace ume::fuzz
