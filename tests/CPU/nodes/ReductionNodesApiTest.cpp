// The reduction and moments nodes through the API, against plain loops:
// every operation over axis patterns (one, several, all, with and without
// keep_dims) for float32, uint8 (real values reduced and requantized,
// within one step) and int32 sums, plus NaN under
// max and min and the moments outputs. Axis forms the validation refuses
// (negative, repeated, empty) and zero-sized dimensions, which execute
// cannot bind, are covered on the kernels in ReduceTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// The five reductions the float sweep covers; opType gives the node type string that runOp
// receives for each.
enum class Op { Sum, Mean, Max, Min, Prod };

const char* opType(Op op) {
  switch (op) {
    case Op::Sum: return "ReduceSum";
    case Op::Mean: return "ReduceMean";
    case Op::Max: return "ReduceMax";
    case Op::Min: return "ReduceMin";
    case Op::Prod: return "ReduceProd";
  }
  return "";
}

// Product of the dimensions; an empty list gives 1. Callers use it as the element count of an
// input.
size_t count(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Linear search over a short list. It ignores order, so axes {2, 0} select the same dimensions as
// {0, 2}.
bool isAxis(const std::vector<uint32_t>& axes, size_t d) {
  return std::find(axes.begin(), axes.end(), d) != axes.end();
}

// The output shape the graph declares: reduced dimensions dropped (or 1
// with keep_dims); a tensor reduced to a single value is [1].
std::vector<uint32_t> outputDims(const std::vector<uint32_t>& in, const std::vector<uint32_t>& axes, bool keep) {
  // Walks the input dimensions in order. For example, {2, 3, 4} with axes {1} gives {2, 4}, and
  // with keep_dims it gives {2, 1, 4}.
  std::vector<uint32_t> out;
  for (size_t d = 0; d < in.size(); ++d) {
    if (!isAxis(axes, d)) {
      out.push_back(in[d]);
    } else if (keep) {
      out.push_back(1);
    }
  }
  // Reducing every axis without keep_dims leaves nothing, so the graph declares [1] rather than a
  // rank-0 shape.
  if (out.empty()) out.push_back(1);
  return out;
}

// Folds every element into its output slot in row-major order; slot =
// row-major index over the kept dimensions.
template <typename T, typename Acc, typename Fold>
std::vector<Acc> foldRef(const std::vector<T>& in, const std::vector<uint32_t>& dims, const std::vector<uint32_t>& axes,
                         Acc init, Fold fold, std::vector<size_t>* groupSize = nullptr) {
  // One accumulator per combination of kept indices; each reduced dimension contributes a factor
  // of 1.
  size_t slots = 1;
  for (size_t d = 0; d < dims.size(); ++d) slots *= isAxis(axes, d) ? 1 : dims[d];
  std::vector<Acc> acc(slots, init);
  // Element counts per slot are only gathered when asked for; the Mean reference divides by them.
  if (groupSize != nullptr) groupSize->assign(slots, 0);
  // Multi-index of element p. Precondition: in.size() equals count(dims), so the odometer below
  // finishes exactly on the last element.
  std::vector<uint32_t> index(dims.size(), 0);
  for (size_t p = 0; p < in.size(); ++p) {
    size_t slot = 0;
    for (size_t d = 0; d < dims.size(); ++d) {
      // Row-major position over the kept dimensions only. For dims {2, 3, 4} and axes {1}, element
      // (1, 2, 3) lands in slot 1 * 4 + 3 = 7.
      if (!isAxis(axes, d)) slot = slot * dims[d] + index[d];
    }
    acc[slot] = fold(acc[slot], in[p]);
    if (groupSize != nullptr) ++(*groupSize)[slot];
    // Advances the index like an odometer, last dimension first, which matches the row-major
    // layout of `in`.
    for (size_t d = dims.size(); d-- > 0;) {
      if (++index[d] < dims[d]) break;
      index[d] = 0;
    }
  }
  return acc;
}

std::vector<float> floatRef(Op op, const std::vector<float>& in, const std::vector<uint32_t>& dims,
                            const std::vector<uint32_t>& axes) {
  switch (op) {
    case Op::Sum: return foldRef(in, dims, axes, 0.0f, [](float a, float x) { return a + x; });
    case Op::Prod: return foldRef(in, dims, axes, 1.0f, [](float a, float x) { return a * x; });
    case Op::Max:
      // Max starts from the lowest finite float. When x is NaN the comparison `a < x` is false, so
      // NaN never replaces the running value.
      return foldRef(in, dims, axes, std::numeric_limits<float>::lowest(),
                     [](float a, float x) { return a < x ? x : a; });
    case Op::Min:
      // Min mirrors Max: it starts from the largest finite float, and NaN loses every `x < a`
      // test.
      return foldRef(in, dims, axes, std::numeric_limits<float>::max(), [](float a, float x) { return x < a ? x : a; });
    case Op::Mean: {
      std::vector<size_t> n;
      std::vector<float> sums = foldRef(
          in, dims, axes, 0.0f, [](float a, float x) { return a + x; }, &n);
      // A slot that received no elements (a zero-sized reduced dimension) becomes NaN, not 0 / 0.
      for (size_t i = 0; i < sums.size(); ++i) sums[i] = n[i] == 0 ? std::nanf("") : sums[i] / float(n[i]);
      return sums;
    }
  }
  return {};
}

// Deterministic input: signs alternate and magnitudes lie in [0.75, 1.25]. For example, v[0] =
// 0.75 and v[1] = -(0.75 + 0.5 * sin 0.7) ≈ -1.072.
std::vector<float> wave(size_t n) {
  std::vector<float> v(n);
  // Away from 0 and near 1 in magnitude: products stay finite.
  for (size_t i = 0; i < n; ++i) v[i] = (i % 2 == 0 ? 1.0f : -1.0f) * (0.75f + 0.5f * std::fabs(std::sin(0.7f * i)));
  return v;
}

// Axes go in as a uint32 tensor parameter of shape [number of axes].
ParamSpec axesParam(const std::vector<uint32_t>& axes) {
  return tensorParamU32("axes", {static_cast<uint32_t>(axes.size())}, axes);
}

struct AxisCase {
  const char* label;
  std::vector<uint32_t> dims;
  std::vector<uint32_t> axes;
  bool keepDims;
};

// "listed backwards" and "kept" in reversed order check that the node ignores axis order, as
// outputDims and foldRef do.
const AxisCase kAxisCases[] = {
    {"middle axis", {2, 3, 4}, {1}, false},
    {"middle axis kept", {2, 3, 4}, {1}, true},
    {"first and last, listed backwards", {2, 3, 4}, {2, 0}, false},
    {"last axis (contiguous runs)", {3, 5}, {1}, false},
    {"every axis (parallel slices)", {2, 3, 4}, {0, 1, 2}, false},
    {"every axis kept", {2, 3, 4}, {2, 1, 0}, true},
    {"spatial axes of NHWC, kept", {2, 3, 4, 5}, {1, 2}, true},
    {"rank 1, every axis", {37}, {0}, false},
};

const Op kOps[] = {Op::Sum, Op::Mean, Op::Max, Op::Min, Op::Prod};

TEST(ReductionNodesApi, FloatOverAxisPatterns) {
  for (Op op : kOps) {
    for (const AxisCase& c : kAxisCases) {
      // Names the op and pattern in any failure message, since the sweep runs 5 × 8 cases in one
      // test.
      SCOPED_TRACE(std::string(opType(op)) + ", " + c.label + (c.keepDims ? ", keep_dims" : ""));
      const std::vector<float> in = wave(count(c.dims));
      OpCase opCase{opType(op),
                    {axesParam(c.axes), scalarBool("keep_dims", c.keepDims)},
                    {tensorF32("in", c.dims, in)},
                    {outputF32("out", outputDims(c.dims, c.axes, c.keepDims))}};
      const RunResult r = runOp(opCase);
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      // Max and min pick elements: exact. Sums in other orders: near.
      const FloatTolerance tolerance = (op == Op::Max || op == Op::Min) ? FloatTolerance{0, 0} : FloatTolerance{};
      EXPECT_TRUE(nearFloats(r.output<float>(0), floatRef(op, in, c.dims, c.axes), tolerance));
    }
  }
}

struct NanCase {
  const char* label;
  Op op;
  std::vector<uint32_t> axes;
  std::vector<float> expected;
};

// Each row is reduced on its own; the expected values equal the reference start values wherever a
// row holds only NaN.
TEST(ReductionNodesApi, NanNeverWinsMaxOrMin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lowest = std::numeric_limits<float>::lowest();
  const float largest = std::numeric_limits<float>::max();
  // Rows {NaN, 2, -1, NaN} and {NaN, NaN, NaN, NaN}.
  const std::vector<float> in{nan, 2, -1, nan, nan, nan, nan, nan};
  const NanCase cases[] = {
      {"max per row; an all-NaN row keeps the start value", Op::Max, {1}, {2, lowest}},
      {"min per row", Op::Min, {1}, {-1, largest}},
      {"max over everything", Op::Max, {0, 1}, {2}},
      {"min over everything", Op::Min, {0, 1}, {-1}},
  };
  for (const NanCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({opType(c.op),
                               {axesParam(c.axes)},
                               {tensorF32("in", {2, 4}, in)},
                               {outputF32("out", outputDims({2, 4}, c.axes, false))}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), c.expected, {0, 0}));
  }
}

TEST(ReductionNodesApi, Int32SumWrapsLikeTheMachineWord) {
  const std::vector<uint32_t> dims{2, 3};
  const std::vector<int32_t> in{std::numeric_limits<int32_t>::max(), 1, 5, -7, 8, -9};
  // Reduces along rows, along columns, and over everything; the trace prints only the number of
  // axes.
  for (const auto& axes : {std::vector<uint32_t>{1}, std::vector<uint32_t>{0}, std::vector<uint32_t>{0, 1}}) {
    SCOPED_TRACE(axes.size());
    TensorSpec out = tensorI32("out", outputDims(dims, axes, false), {});
    // The output spec is built without values and then retagged with the application-read tensor
    // type before the run.
    out.as(UME_TENSOR_TYPE_APP_READ);
    const RunResult r = runOp({"ReduceSum", {axesParam(axes)}, {tensorI32("in", dims, in)}, {out}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<int32_t> expected = foldRef(in, dims, axes, int32_t{0}, [](int32_t a, int32_t x) {
      // Adds through uint32 so overflow wraps in two's complement without signed overflow. For
      // axes {1}, row 0 is INT32_MAX + 1 + 5, which wraps to INT32_MIN + 5.
      return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(x));
    });
    EXPECT_TRUE(equalInts(r.output<int32_t>(0), expected));
  }
}

struct QuantCase {
  const char* label;
  std::vector<uint32_t> dims;
  std::vector<uint32_t> axes;
  bool keepDims;
  float inScale;
  int32_t inOffset;
  float outScale;
  int32_t outOffset;
};

// Scales and offsets differ between input and output in the first three cases, so the node must
// requantize; the last two keep one quantization.
const QuantCase kQuantCases[] = {
    {"one axis, other scales", {2, 3, 4}, {1}, false, 0.05f, -128, 0.1f, -100},
    {"every axis, other scales", {2, 3, 4}, {0, 1, 2}, false, 0.02f, -10, 0.5f, -3},
    {"spatial mean shape, kept", {2, 3, 4, 3}, {1, 2}, true, 0.04f, -120, 0.03f, -110},
    {"same quantization", {3, 4}, {0}, true, 0.1f, -5, 0.1f, -5},
    {"same quantization, every axis", {2, 3, 4}, {0, 1, 2}, false, 0.01f, -134, 0.01f, -134},
};

TEST(ReductionNodesApi, Uint8OverAxisPatterns) {
  // Prod is left out of the uint8 sweep.
  for (Op op : {Op::Sum, Op::Mean, Op::Max, Op::Min}) {
    for (const QuantCase& c : kQuantCases) {
      SCOPED_TRACE(std::string(opType(op)) + ", " + c.label);
      std::vector<uint8_t> in(count(c.dims));
      // 37 is odd, so every 256 consecutive elements cover every code once; for example, element 0
      // holds 11 and element 1 holds 48.
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
      const std::vector<uint32_t> outDims = outputDims(c.dims, c.axes, c.keepDims);
      OpCase opCase{opType(op),
                    {axesParam(c.axes), scalarBool("keep_dims", c.keepDims)},
                    {tensorU8("in", c.dims, in, c.inScale, c.inOffset)},
                    {outputU8("out", outDims, c.outScale, c.outOffset)}};
      const RunResult r = runOp(opCase);
      ASSERT_TRUE(r.ok()) << r.describe();
      // Real values reduced, then quantized onto the output.
      const std::vector<float> real = floatRef(op, dequantize(in, c.inScale, c.inOffset), c.dims, c.axes);
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(real, c.outScale, c.outOffset), 1));
    }
  }
}

// Two values on one quantization: (161 - 134) + (26 - 134) = -81 steps of
// the scale, stored as 134 - 81 = 53 (the sum of the stored values, 187,
// read 0.789 instead of -1.206).
TEST(ReductionNodesApi, Uint8SumAddsRealValues) {
  const RunResult r = runOp({"ReduceSum",
                             {axesParam({0}), scalarBool("keep_dims", true)},
                             {tensorU8("in", {2}, {161, 26}, 0.0148867f, -134)},
                             {outputU8("out", {1}, 0.0148867f, -134)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // Exact match: the result is built from real values, not from the raw sum 187 of the stored
  // codes.
  EXPECT_EQ(r.output<uint8_t>(0), std::vector<uint8_t>{53});
}

TEST(ReductionNodesApi, MeanAndSumNodesServeRankOneOutputsOfASingleValue) {
  // Every axis reduced without keep_dims: the graph declares [1], the kernel
  // computes one value.
  const std::vector<float> in = wave(12);
  for (Op op : {Op::Mean, Op::Sum}) {
    const RunResult r =
        runOp({opType(op), {axesParam({0, 1})}, {tensorF32("in", {3, 4}, in)}, {outputF32("out", {1})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), floatRef(op, in, {3, 4}, {0, 1})));
  }
}

TEST(ReductionNodesApi, MomentsGiveMeanAndVariance) {
  const std::vector<uint32_t> dims{2, 3, 4};
  const std::vector<float> in = wave(count(dims));
  // Reduces the middle axis, the outer pair with keep_dims, and the last axis with keep_dims.
  for (const auto& [axes, keep] :
       {std::pair{std::vector<int32_t>{1}, false}, std::pair{std::vector<int32_t>{0, 2}, true},
        std::pair{std::vector<int32_t>{2}, true}}) {
    // The node takes int32 axes, while outputDims and foldRef take uint32, so the list is copied
    // once in each form.
    std::vector<uint32_t> unsignedAxes(axes.begin(), axes.end());
    const std::vector<uint32_t> outDims = outputDims(dims, unsignedAxes, keep);
    // Built by hand instead of through axesParam because the Moments axes tensor is int32 and is
    // tagged static.
    ParamSpec axesSpec{"axes", true, {}, tensorI32("axes", {static_cast<uint32_t>(axes.size())}, axes)};
    axesSpec.tensor.as(UME_TENSOR_TYPE_STATIC);
    const RunResult r = runOp({"Moments",
                               {axesSpec, scalarBool("keep_dims", keep)},
                               {tensorF32("in", dims, in)},
                               {outputF32("mean", outDims), outputF32("variance", outDims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<float> mean = floatRef(Op::Mean, in, dims, unsignedAxes);
    std::vector<float> squares(in.size());
    for (size_t i = 0; i < in.size(); ++i) squares[i] = in[i] * in[i];
    // Variance as the mean of squares minus the square of the mean, over the same groups as the
    // mean.
    std::vector<float> variance = floatRef(Op::Mean, squares, dims, unsignedAxes);
    for (size_t i = 0; i < variance.size(); ++i) variance[i] -= mean[i] * mean[i];
    EXPECT_TRUE(nearFloats(r.output<float>("mean"), mean));
    // Looser tolerance because subtracting mean² from the mean of squares cancels digits the node
    // may round differently.
    EXPECT_TRUE(nearFloats(r.output<float>("variance"), variance, {1e-4f, 1e-5f}));
  }
}

}  // namespace
}  // namespace ume::test
