// The normalization nodes through the API against plain loops in double
// precision: layer (default and row-parallel records, gamma and beta in
// list order), batch, instance, group and L2 normalization and local
// response normalization, float32 and uint8 (within one step).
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

// Tolerance passed to nearFloats wherever a result is checked against one of the double-precision
// references below. Checks against hand-computed exact values use nearFloats's default instead.
constexpr FloatTolerance kNormTolerance{1e-4f, 1e-5f};

// Product of the dimensions, so {2, 3, 4} gives 24. An empty shape gives 1.
size_t count(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Deterministic, non-constant inputs in about [-1.7, 2.3]: for example i = 0 with phase 0 gives
// 0.3. The phase argument makes gamma and beta differ from x even though they come from the same
// generator.
std::vector<float> wave(size_t n, float phase = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 2.0f * std::sin(0.61f * static_cast<float>(i) + phase) + 0.3f;
  return v;
}

// Deterministic byte patterns. Because 53 is odd, and so coprime to 256, the first 256 indices of
// one seed give distinct bytes. Seed 1 starts 24, 77, 130.
std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 53 + seed * 17 + 7) % 256);
  return v;
}

// Builds the "axes" parameter as a 1-D uint32 tensor whose length is the number of listed axes.
// The same helper serves LayerNorm and the axes form of L2Norm.
ParamSpec axesParam(const std::vector<uint32_t>& axes) {
  return tensorParamU32("axes", {static_cast<uint32_t>(axes.size())}, axes);
}

// Groups of elements sharing every index off `normalized`: y = (x - mean) /
// sqrt(var + eps) (biased variance), then gamma and beta indexed by the
// position on the normalized axes in `order` (gamma's layout).
std::vector<float> normalizeRef(const std::vector<float>& x, const std::vector<uint32_t>& dims,
                                const std::vector<uint32_t>& order, float eps, const std::vector<float>& gamma,
                                const std::vector<float>& beta) {
  // An axis counts as normalized when it appears anywhere in `order`. A linear search suffices for
  // these short lists.
  auto normalized = [&](size_t d) { return std::find(order.begin(), order.end(), d) != order.end(); };
  // Visits every flat position p in row-major order, passing two indices. `slot` is the
  // mixed-radix index over the kept (non-normalized) axes, which selects the statistics group.
  // `affine` is the index over the normalized axes taken in `order`. For dims {2, 3, 4}, the
  // element (0, 1, 2) gets affine 2*3+1 = 7 with order {2, 1} but 1*4+2 = 6 with order {1, 2}.
  auto walk = [&](auto visit) {
    std::vector<uint32_t> index(dims.size(), 0);
    for (size_t p = 0; p < x.size(); ++p) {
      size_t slot = 0, affine = 0;
      for (size_t d = 0; d < dims.size(); ++d) {
        if (!normalized(d)) slot = slot * dims[d] + index[d];
      }
      for (uint32_t a : order) affine = affine * dims[a] + index[a];
      visit(p, slot, affine);
      // Odometer step with the last axis fastest, so `index` stays in step with the row-major p.
      for (size_t d = dims.size(); d-- > 0;) {
        if (++index[d] < dims[d]) break;
        index[d] = 0;
      }
    }
  };
  // One group per combination of kept axes. When every axis is normalized this is a single group
  // of all elements.
  size_t slots = 1;
  for (size_t d = 0; d < dims.size(); ++d) slots *= normalized(d) ? 1 : dims[d];
  // The sums and counts are kept in double, so the reference carries far less rounding than a
  // float32 kernel.
  std::vector<double> sum(slots), sumSquares(slots), n(slots);
  walk([&](size_t p, size_t s, size_t) {
    sum[s] += x[p];
    sumSquares[s] += double(x[p]) * x[p];
    n[s] += 1;
  });
  std::vector<float> y(x.size());
  walk([&](size_t p, size_t s, size_t a) {
    const double mean = sum[s] / n[s];
    // E[x²] - mean² can round slightly below zero for constant groups. The clamp keeps the root
    // argument at least eps, so the result stays finite.
    const double variance = std::max(0.0, sumSquares[s] / n[s] - mean * mean);
    double v = (x[p] - mean) / std::sqrt(variance + eps);
    // An empty gamma means no scaling and an empty beta means no shift. Callers rely on this for
    // the plain and beta-only cases.
    if (!gamma.empty()) v *= gamma[a];
    if (!beta.empty()) v += beta[a];
    y[p] = static_cast<float>(v);
  });
  return y;
}

// ---- LayerNorm ----

struct LayerCase {
  // Shown by SCOPED_TRACE so that a failure names the case.
  const char* label;
  std::vector<uint32_t> dims;
  // Also sets the shape of gamma and beta through affineDims.
  std::vector<uint32_t> axes;  // as listed; gamma and beta follow this order
  // Whether the case feeds a gamma tensor and a beta tensor to the node.
  bool gamma, beta;
};

// The cases cover a single axis at the last, middle and first position, two adjacent and two
// non-adjacent axes, an unsorted list, and beta without gamma.
const LayerCase kLayerCases[] = {
    {"last axis, parallel record", {2, 3, 4}, {2}, false, false},
    {"middle axis, parallel record transposes", {2, 3, 4}, {1}, true, true},
    {"first axis of four, gamma only", {3, 2, 2, 5}, {0}, true, false},
    {"two trailing axes, default record", {2, 3, 4}, {1, 2}, true, true},
    {"axes 0 and 2 normalise both", {2, 3, 4}, {0, 2}, true, true},
    {"unsorted axes read gamma in list order", {2, 3, 4}, {2, 1}, true, true},
    {"beta with a unit gamma", {4, 6}, {1}, false, true},
};

// Shape of gamma and beta: the sizes of the listed axes in list order. Dims {2, 3, 4} with axes
// {2, 1} give {4, 3}.
std::vector<uint32_t> affineDims(const std::vector<uint32_t>& dims, const std::vector<uint32_t>& axes) {
  std::vector<uint32_t> out;
  for (uint32_t a : axes) out.push_back(dims[a]);
  return out;
}

// Every case runs through a one-node graph and is compared with normalizeRef, which uses the same
// axes order.
TEST(NormalizationNodesApi, LayerNormFloat) {
  for (const LayerCase& c : kLayerCases) {
    SCOPED_TRACE(c.label);
    const float eps = 0.001f;
    const std::vector<float> x = wave(count(c.dims));
    const std::vector<uint32_t> ad = affineDims(c.dims, c.axes);
    // Phases 1 and 2 keep gamma and beta distinct from x and from each other.
    const std::vector<float> gamma = c.gamma ? wave(count(ad), 1.0f) : std::vector<float>{};
    const std::vector<float> beta = c.beta ? wave(count(ad), 2.0f) : std::vector<float>{};
    GraphCase g;
    g.tensors = {tensorF32("x", c.dims, x), outputF32("y", c.dims)};
    // The node's inputs are positional: x, then gamma, then beta. The two optional inputs are
    // appended below in that order.
    NodeSpec node{"op", "LayerNorm", {axesParam(c.axes), scalarF32("epsilon", eps)}, {"x"}, {"y"}};
    // Beta without gamma: gamma's slot holds a null tensor record.
    if (c.gamma || c.beta) {
      // When only beta is requested, a gamma of ones occupies the second position so that beta
      // stays the third input.
      g.tensors.push_back(tensorF32("gamma", ad, c.gamma ? gamma : std::vector<float>(count(ad), 1.0f)));
      node.inputs.push_back("gamma");
    }
    // Beta is added only after gamma's position has been filled.
    if (c.beta) {
      g.tensors.push_back(tensorF32("beta", ad, beta));
      node.inputs.push_back("beta");
    }
    g.nodes = {node};
    const RunResult r = runGraph(g);
    ASSERT_TRUE(r.ok()) << r.describe();
    // The reference receives the same scale the node received: the ones for the beta-only case,
    // and no gamma when neither is given.
    const std::vector<float> expected = normalizeRef(
        x, c.dims, c.axes, eps,
        c.gamma || c.beta ? (c.gamma ? gamma : std::vector<float>(count(ad), 1.0f)) : std::vector<float>{}, beta);
    EXPECT_TRUE(nearFloats(r.output<float>("y"), expected, kNormTolerance));
  }
}

// Runs a trailing single axis and a pair of trailing axes, all through uint8 inputs and output.
TEST(NormalizationNodesApi, LayerNormUint8WithinOneStep) {
  for (const auto& axes : {std::vector<uint32_t>{2}, std::vector<uint32_t>{1, 2}}) {
    SCOPED_TRACE(axes.size());
    const std::vector<uint32_t> dims{2, 3, 4};
    const std::vector<uint32_t> ad = affineDims(dims, axes);
    const std::vector<uint8_t> x = bytes(count(dims), 1), gamma = bytes(count(ad), 2), beta = bytes(count(ad), 3);
    // Each tensor has its own scale and offset, so the node must apply each tensor's own
    // quantization parameters to match.
    const float sx = 0.05f, sg = 0.01f, sb = 0.02f, so = 0.03f;
    const int32_t ox = -100, og = -20, ob = -128, oo = -128;
    const RunResult r = runOp(
        {"LayerNorm",
         {axesParam(axes), scalarF32("epsilon", 1e-3f)},
         {tensorU8("x", dims, x, sx, ox), tensorU8("gamma", ad, gamma, sg, og), tensorU8("beta", ad, beta, sb, ob)},
         {outputU8("y", dims, so, oo)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // The reference normalizes the dequantized values in double and is quantized with the output's
    // parameters. withinSteps then allows a one-code difference per element for rounding.
    const std::vector<float> expected =
        normalizeRef(dequantize(x, sx, ox), dims, axes, 1e-3f, dequantize(gamma, sg, og), dequantize(beta, sb, ob));
    EXPECT_TRUE(withinSteps(r.output<uint8_t>("y"), quantizeU8(expected, so, oo), 1));
  }
}

// ---- constant groups: the one-pass variance rounds below zero ----

TEST(NormalizationNodesApi, ConstantGroupsNormaliseToBetaNotNan) {
  // Three 123.4f values: their float32 one-pass variance is -0.00098, below
  // -epsilon; the clamp keeps the result finite.
  const float eps = 1e-5f;
  // Six equal values give groups whose mean equals every element, so x - mean is zero throughout.
  const std::vector<float> x(6, 123.4f);
  {
    // Normalizing axis 1 of {2, 3} makes two groups of three, and each normalizes to 0.
    const RunResult r = runOp({"LayerNorm",
                               {axesParam({1}), scalarF32("epsilon", eps)},
                               {tensorF32("x", {2, 3}, x)},
                               {outputF32("y", {2, 3})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>("y"), std::vector<float>(6, 0.0f)));
  }
  {
    // With channels last and a single channel, each batch item is a group of three equal values.
    // The output is then 0 * 2 / sd + 0.5 = 0.5.
    const RunResult r =
        runOp({"InstanceNorm",
               {scalarF32("epsilon", eps)},
               {tensorF32("x", {2, 1, 3, 1}, x), tensorF32("gamma", {1}, {2.0f}), tensorF32("beta", {1}, {0.5f})},
               {outputF32("y", {2, 1, 3, 1})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>("y"), std::vector<float>(6, 0.5f)));
  }
  {
    // One channel in one group per batch item, again three equal values, and no affine, so the
    // output is 0.
    const RunResult r = runOp({"GroupNorm",
                               {scalarF32("epsilon", eps), scalarU32("group", 1)},
                               {tensorF32("x", {2, 3, 1}, x)},
                               {outputF32("y", {2, 3, 1})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>("y"), std::vector<float>(6, 0.0f)));
  }
}

// ---- BatchNorm ----

TEST(NormalizationNodesApi, BatchNormFloat) {
  // This op takes no mean or variance inputs. The test checks y = w * x + b per channel along the
  // last axis, of size 3.
  const std::vector<uint32_t> dims{2, 2, 3};
  const std::vector<float> x = wave(count(dims)), w{0.5f, -2.0f, 1.5f}, b{0.25f, 1.0f, -3.0f};
  // Covers both forms: with the bias input, and with x and w only.
  for (bool withBias : {true, false}) {
    SCOPED_TRACE(withBias);
    OpCase c{"Batchnorm", {}, {tensorF32("x", dims, x), tensorF32("w", {3}, w)}, {outputF32("y", dims)}};
    if (withBias) c.inputs.push_back(tensorF32("b", {3}, b));
    const RunResult r = runOp(c);
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<float> expected(x.size());
    // With a last axis of 3, flat index i is in channel i % 3.
    for (size_t i = 0; i < x.size(); ++i) expected[i] = w[i % 3] * x[i] + (withBias ? b[i % 3] : 0.0f);
    EXPECT_TRUE(nearFloats(r.output<float>("y"), expected));
  }
}

// Four channels on the last axis, so flat index i uses channel i % 4.
TEST(NormalizationNodesApi, BatchNormUint8WithinOneStep) {
  const std::vector<uint32_t> dims{1, 2, 2, 4};
  const std::vector<uint8_t> x = bytes(count(dims), 4), w{10, 200, 128, 90}, b{0, 255, 100, 140};
  const float sx = 0.02f, sw = 0.01f, sb = 0.05f, so = 0.04f;
  const int32_t ox = -120, ow = -128, ob = -128, oo = -128;
  const RunResult r =
      runOp({"Batchnorm",
             {},
             {tensorU8("x", dims, x, sx, ox), tensorU8("w", {4}, w, sw, ow), tensorU8("b", {4}, b, sb, ob)},
             {outputU8("y", dims, so, oo)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> expected(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // The reference is computed on dequantized values and quantized once at the end, as in the
    // other uint8 tests.
    expected[i] = dequantize(x[i], sx, ox) * dequantize(w[i % 4], sw, ow) + dequantize(b[i % 4], sb, ob);
  }
  EXPECT_TRUE(withinSteps(r.output<uint8_t>("y"), quantizeU8(expected, so, oo), 1));
}

// ---- InstanceNorm and GroupNorm ----

// Channels-last statistics per batch item and group of `perGroup`
// consecutive channels; gamma and beta per channel (one value: all).
std::vector<float> groupRef(const std::vector<float>& x, const std::vector<uint32_t>& dims, uint32_t perGroup,
                            float eps, const std::vector<float>& gamma, const std::vector<float>& beta) {
  // Layout is channels last: the first axis is the batch and the last is the channels. Everything
  // in between counts as spatial, so {2, 3, 2, 4} has 6 spatial positions.
  const size_t channels = dims.back(), batches = dims[0];
  const size_t spatial = x.size() / batches / channels;
  std::vector<float> y(x.size());
  for (size_t n = 0; n < batches; ++n) {
    // Groups are runs of perGroup consecutive channels. Callers pass a perGroup that divides the
    // channel count (1, 2 or 6 here).
    for (size_t first = 0; first < channels; first += perGroup) {
      double sum = 0, sumSquares = 0;
      for (size_t p = 0; p < spatial; ++p) {
        for (size_t c = first; c < first + perGroup; ++c) {
          const double v = x[(n * spatial + p) * channels + c];
          sum += v;
          sumSquares += v * v;
        }
      }
      // Number of elements in one group: spatial positions times channels per group.
      const double m = double(spatial * perGroup);
      const double mean = sum / m;
      // Epsilon is added to the clamped biased variance before the root, matching normalizeRef.
      const double sd = std::sqrt(std::max(0.0, sumSquares / m - mean * mean) + eps);
      for (size_t p = 0; p < spatial; ++p) {
        for (size_t c = first; c < first + perGroup; ++c) {
          const size_t i = (n * spatial + p) * channels + c;
          // A one-element gamma or beta is applied to every channel. Otherwise the value is
          // indexed by channel.
          const double g = gamma.empty() ? 1.0 : gamma[gamma.size() == 1 ? 0 : c];
          const double b = beta.empty() ? 0.0 : beta[beta.size() == 1 ? 0 : c];
          y[i] = static_cast<float>((x[i] - mean) * g / sd + b);
        }
      }
    }
  }
  return y;
}

// There are 4 channels and 6 spatial positions per item. Gamma is per channel, and the single beta
// value applies to every channel.
TEST(NormalizationNodesApi, InstanceNormFloat) {
  const std::vector<uint32_t> dims{2, 3, 2, 4};
  const std::vector<float> x = wave(count(dims)), gamma = wave(4, 1.0f), beta{0.75f};
  {
    const RunResult r = runOp({"InstanceNorm",
                               {scalarF32("epsilon", 1e-5f)},
                               {tensorF32("x", dims, x), tensorF32("gamma", {4}, gamma), tensorF32("beta", {1}, beta)},
                               {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // Instance normalization is groupRef with one channel per group.
    EXPECT_TRUE(nearFloats(r.output<float>("y"), groupRef(x, dims, 1, 1e-5f, gamma, beta), kNormTolerance));
  }
  {
    // Without variance normalization: x - mean, gamma and beta unused.
    const RunResult r = runOp({"InstanceNorm",
                               {scalarBool("normalize_variance", false)},
                               {tensorF32("x", {1, 3, 2}, {1, 10, 2, 20, 6, 60}), tensorF32("gamma", {1}, {9})},
                               {outputF32("y", {1, 3, 2})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>("y"), {-2, -20, -1, -10, 3, 30}));
  }
}

// Three channels of six spatial values each, with per-channel uint8 gamma and beta.
TEST(NormalizationNodesApi, InstanceNormUint8WithinOneStep) {
  const std::vector<uint32_t> dims{1, 2, 3, 3};
  const std::vector<uint8_t> x = bytes(count(dims), 5), gamma{100, 180, 40}, beta{128, 200, 60};
  const float sx = 0.03f, sg = 0.02f, sb = 0.01f, so = 0.02f;
  const int32_t ox = -90, og = -100, ob = -128, oo = -128;
  const RunResult r = runOp(
      {"InstanceNorm",
       {scalarF32("epsilon", 1e-3f)},
       {tensorU8("x", dims, x, sx, ox), tensorU8("gamma", {3}, gamma, sg, og), tensorU8("beta", {3}, beta, sb, ob)},
       {outputU8("y", dims, so, oo)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const std::vector<float> expected =
      groupRef(dequantize(x, sx, ox), dims, 1, 1e-3f, dequantize(gamma, sg, og), dequantize(beta, sb, ob));
  EXPECT_TRUE(withinSteps(r.output<uint8_t>("y"), quantizeU8(expected, so, oo), 1));
}

// The 6 channels are split into 1, 3 or 6 groups, giving 6, 2 or 1 channels per group. Six groups
// is the same as instance normalization.
TEST(NormalizationNodesApi, GroupNormFloat) {
  const std::vector<uint32_t> dims{2, 2, 3, 6};
  const std::vector<float> x = wave(count(dims)), gamma = wave(6, 1.0f), beta = wave(6, 2.0f);
  for (uint32_t groups : {1u, 3u, 6u}) {
    SCOPED_TRACE(groups);
    const RunResult r = runOp({"GroupNorm",
                               {scalarF32("epsilon", 1e-5f), scalarU32("group", groups)},
                               {tensorF32("x", dims, x), tensorF32("gamma", {6}, gamma), tensorF32("beta", {6}, beta)},
                               {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // 6 / groups turns the group count into the channels per group that groupRef expects.
    EXPECT_TRUE(nearFloats(r.output<float>("y"), groupRef(x, dims, 6 / groups, 1e-5f, gamma, beta), kNormTolerance));
  }
}

// ---- L2Norm ----

TEST(NormalizationNodesApi, L2NormAlongAnAxis) {
  // Every axis of {2, 3, 4} is normalized in turn through the single "axis" parameter.
  const std::vector<uint32_t> dims{2, 3, 4};
  const std::vector<float> x = wave(count(dims));
  for (uint32_t axis : {0u, 1u, 2u}) {
    SCOPED_TRACE(axis);
    const RunResult r = runOp({"L2Norm", {scalarU32("axis", axis)}, {tensorF32("x", dims, x)}, {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<float> expected = x;
    const std::vector<float> ones(dims[axis], 1.0f);
    // y = x / ||x|| along the axis: the L2 reference from the group sums.
    size_t inner = 1;
    for (size_t d = axis + 1; d < dims.size(); ++d) inner *= dims[d];
    for (size_t o = 0; o < x.size() / (dims[axis] * inner); ++o) {
      for (size_t j = 0; j < inner; ++j) {
        // Sum of squares along the axis for one (outer, inner) pair, in double.
        double sum = 0;
        for (size_t k = 0; k < dims[axis]; ++k)
          sum += double(x[(o * dims[axis] + k) * inner + j]) * x[(o * dims[axis] + k) * inner + j];
        // Each element of that line is divided by the line's norm.
        for (size_t k = 0; k < dims[axis]; ++k) {
          expected[(o * dims[axis] + k) * inner + j] =
              static_cast<float>(x[(o * dims[axis] + k) * inner + j] / std::sqrt(sum));
        }
      }
    }
    EXPECT_TRUE(nearFloats(r.output<float>("y"), expected, kNormTolerance));
  }
}

TEST(NormalizationNodesApi, L2NormEpsilonBoundsTheNormOrItsSquare) {
  // One channel of four spatial values: sum of squares 0.25 (norm 0.5).
  const std::vector<float> x{0.25f, -0.25f, 0.25f, 0.25f};
  // Along axis 1 of [1, 4]: divides by max(epsilon, norm) = 1.
  const RunResult along = runOp({"L2Norm",
                                 {scalarU32("axis", 1), scalarF32("epsilon", 1.0f)},
                                 {tensorF32("x", {1, 4}, x)},
                                 {outputF32("y", {1, 4})}});
  ASSERT_TRUE(along.ok()) << along.describe();
  EXPECT_TRUE(nearFloats(along.output<float>("y"), x));
  // Over axes [1, 2] of [1, 2, 2, 1]: divides by sqrt(max(sum, epsilon)) = 1;
  // with epsilon 0.01 by the norm 0.5.
  for (const auto& [eps, divisor] : {std::pair{1.0f, 1.0f}, std::pair{0.01f, 0.5f}}) {
    // Both "axis" and "axes" are given. The expected divisors assume a reduction over all four
    // values, so the axes list decides the groups. With epsilon 1, max(0.25, 1) = 1 and the root
    // is 1; with epsilon 0.01 the root of 0.25 is 0.5.
    const RunResult over = runOp({"L2Norm",
                                  {scalarU32("axis", 0), axesParam({1, 2}), scalarF32("epsilon", eps)},
                                  {tensorF32("x", {1, 2, 2, 1}, x)},
                                  {outputF32("y", {1, 2, 2, 1})}});
    ASSERT_TRUE(over.ok()) << over.describe();
    std::vector<float> expected = x;
    for (float& v : expected) v /= divisor;
    EXPECT_TRUE(nearFloats(over.output<float>("y"), expected));
  }
}

// The axes tensor alone selects the kernel's axes form: each element is
// divided by the root of the sum of squares over the listed axes.
TEST(NormalizationNodesApi, L2NormOverAxesWithoutAxis) {
  // On {2, 3, 2, 2}, axes {1, 2} make groups of 6, axis {3} makes groups of 2, and all four axes
  // make a single group of 24.
  const std::vector<uint32_t> dims{2, 3, 2, 2};
  const std::vector<float> x = wave(count(dims));
  for (const std::vector<uint32_t>& axes :
       {std::vector<uint32_t>{1, 2}, std::vector<uint32_t>{3}, std::vector<uint32_t>{0, 1, 2, 3}}) {
    SCOPED_TRACE(axes.size());
    const RunResult r = runOp({"L2Norm", {axesParam(axes)}, {tensorF32("x", dims, x)}, {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    // Sums of squares per kept position, then x / sqrt(sum).
    std::vector<double> sums(x.size(), 0.0);
    // Decodes the flat index from the last axis up and builds a row-major index over the kept axes
    // only. With axes {1, 2}, flat 23 decodes to (1, 2, 1, 1) and gives slot 1 + 1*2 = 3. When
    // every axis is listed, the slot is always 0.
    auto keptSlot = [&](size_t flat) {
      size_t slot = 0;
      size_t rest = flat;
      size_t stride = 1;
      for (size_t d = dims.size(); d-- > 0;) {
        const size_t at = rest % dims[d];
        rest /= dims[d];
        if (std::find(axes.begin(), axes.end(), d) == axes.end()) {
          slot += at * stride;
          stride *= dims[d];
        }
      }
      return slot;
    };
    // The first pass accumulates squares per kept slot. The second pass divides each element by
    // its slot's root.
    for (size_t i = 0; i < x.size(); ++i) sums[keptSlot(i)] += double(x[i]) * x[i];
    std::vector<float> expected(x.size());
    for (size_t i = 0; i < x.size(); ++i) expected[i] = static_cast<float>(x[i] / std::sqrt(sums[keptSlot(i)]));
    EXPECT_TRUE(nearFloats(r.output<float>("y"), expected, kNormTolerance));
  }
}

// The axes form serves 4-D float32 inputs: anything else is refused when
// the node is added (a config without any parameter already by the
// validation).
TEST(NormalizationNodesApi, L2NormAxesFormOutsideItsKernelIsRefusedWhenAdded) {
  // Each case expects a specific status from the node-adding step.
  const struct {
    const char* label;
    std::vector<ParamSpec> params;
    TensorSpec x, y;
    Ume_ErrorHandle_t status;
  } cases[] = {
      {"3-D input",
       {axesParam({1})},
       tensorF32("x", {2, 3, 4}, wave(24)),
       outputF32("y", {2, 3, 4}),
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"uint8 input",
       {axesParam({1, 2})},
       tensorU8("x", {1, 2, 2, 3}, bytes(12, 3), 0.1f, -128),
       outputU8("y", {1, 2, 2, 3}, 1.0f / 128, -128),
       UME_GRAPH_ERROR_INVALID_ARGUMENT},
      {"neither axis nor axes",
       {},
       tensorF32("x", {2, 3}, wave(6)),
       outputF32("y", {2, 3}),
       UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only the status recorded for adding the node is checked; the run is not required to succeed.
    const RunResult r = runOp({"L2Norm", c.params, {c.x}, {c.y}});
    EXPECT_EQ(r.status("graphAddNode op"), c.status) << r.describe();
  }
}

TEST(NormalizationNodesApi, L2NormUint8WithinOneStep) {
  // Three rows of five, normalized along axis 1.
  const std::vector<uint32_t> dims{3, 5};
  const std::vector<uint8_t> x = bytes(count(dims), 6);
  const float sx = 0.1f, so = 1.0f / 128;
  const int32_t ox = -128, oo = -128;
  const RunResult r =
      runOp({"L2Norm", {scalarU32("axis", 1)}, {tensorU8("x", dims, x, sx, ox)}, {outputU8("y", dims, so, oo)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const std::vector<float> real = dequantize(x, sx, ox);
  std::vector<float> expected(real.size());
  // Row-wise reference on the dequantized values, in double.
  for (size_t row = 0; row < 3; ++row) {
    double sum = 0;
    for (size_t k = 0; k < 5; ++k) sum += double(real[row * 5 + k]) * real[row * 5 + k];
    for (size_t k = 0; k < 5; ++k) expected[row * 5 + k] = static_cast<float>(real[row * 5 + k] / std::sqrt(sum));
  }
  EXPECT_TRUE(withinSteps(r.output<uint8_t>("y"), quantizeU8(expected, so, oo), 1));
}

// ---- Lrn ----

struct LrnParams {
  // Signed, so negative radii can be passed to the op.
  int32_t radius;
  float bias, alpha, beta;
  // 0 sums squares over neighbouring channels of the same pixel. Any other value sums over a
  // square of rows and columns within the same channel.
  uint32_t region;
};

// NHWC reference: y = x / (bias + alpha * sum)^beta. The window includes the element itself and is
// clipped at the edges, and alpha is not divided by the window size.
std::vector<float> lrnRef(const std::vector<float>& x, const std::vector<uint32_t>& dims, const LrnParams& p) {
  const int64_t h = dims[1], w = dims[2], c = dims[3];
  std::vector<float> y(x.size());
  for (int64_t i = 0; i < static_cast<int64_t>(x.size()); ++i) {
    // Decodes the flat index with channels fastest, then columns, rows and batch.
    const int64_t ch = i % c, col = (i / c) % w, row = (i / c / w) % h, b = i / c / w / h;
    double sum = 0;
    if (p.region == 0) {
      // Channel window ch ± radius, clipped to [0, c - 1]. x[i - ch + k] is channel k of the same
      // pixel.
      for (int64_t k = std::max<int64_t>(0, ch - p.radius); k <= std::min<int64_t>(c - 1, ch + p.radius); ++k) {
        sum += double(x[i - ch + k]) * x[i - ch + k];
      }
    } else {
      // Spatial window of up to (2r+1)² positions around (row, col), clipped to the image, in
      // channel ch.
      for (int64_t yy = std::max<int64_t>(0, row - p.radius); yy <= std::min<int64_t>(h - 1, row + p.radius); ++yy) {
        for (int64_t xx = std::max<int64_t>(0, col - p.radius); xx <= std::min<int64_t>(w - 1, col + p.radius); ++xx) {
          const double v = x[((b * h + yy) * w + xx) * c + ch];
          sum += v * v;
        }
      }
    }
    y[i] = static_cast<float>(x[i] / std::pow(sum * p.alpha + p.bias, p.beta));
  }
  return y;
}

// Parameter names and types as the op reads them. The radius is passed as int32.
std::vector<ParamSpec> lrnParams(const LrnParams& p) {
  return {scalarI32("radius", p.radius), scalarF32("bias", p.bias), scalarF32("alpha", p.alpha),
          scalarF32("beta", p.beta), scalarU32("region", p.region)};
}

TEST(NormalizationNodesApi, LrnFloat) {
  {
    // Window sums 5, 14, 13 for (1, 2, 3).
    const RunResult r = runOp(
        {"Lrn", lrnParams({1, 1, 1, 1, 0}), {tensorF32("x", {1, 1, 1, 3}, {1, 2, 3})}, {outputF32("y", {1, 1, 1, 3})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>("y"), {1.0f / 6, 2.0f / 15, 3.0f / 14}));
  }
  const std::vector<uint32_t> dims{2, 3, 4, 7};
  const std::vector<float> x = wave(count(dims));
  // Radius 0 makes a window of the element alone. Radius 9 exceeds the 7 channels, so it covers
  // all of them. The last two cases use the spatial window over the 3×4 image.
  const LrnParams cases[] = {{0, 1, 0.5f, 0.75f, 0},
                             {2, 2, 1e-2f, 0.75f, 0},
                             {9, 1, 0.1f, 0.5f, 0},
                             {1, 1, 0.2f, 0.5f, 1},
                             {0, 2, 0.3f, 1.0f, 1}};
  for (const LrnParams& p : cases) {
    SCOPED_TRACE("radius " + std::to_string(p.radius) + " region " + std::to_string(p.region));
    const RunResult r = runOp({"Lrn", lrnParams(p), {tensorF32("x", dims, x)}, {outputF32("y", dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>("y"), lrnRef(x, dims, p), kNormTolerance));
  }
}

// A window wider than the channels (or the image) covers all of them: a
// radius up to INT32_MAX computes what radius C does, without reserving
// scratch for the radius (128 bytes per unit of radius before: 2 GB at
// 2^24, and from 2^26 on a refusal at finalize). A negative radius has no
// window and is refused when the node is added.
TEST(NormalizationNodesApi, LrnRadiusBeyondTheChannels) {
  // Five channels and a 2×3 image, so radius 5 already covers every channel and every image
  // position.
  const std::vector<uint32_t> dims{1, 2, 3, 5};
  const std::vector<float> x = wave(count(dims));
  for (uint32_t region : {0u, 1u}) {
    SCOPED_TRACE("region " + std::to_string(region));
    const LrnParams covering{5, 1, 0.2f, 0.75f, region};
    const RunResult reference = runOp({"Lrn", lrnParams(covering), {tensorF32("x", dims, x)}, {outputF32("y", dims)}});
    ASSERT_TRUE(reference.ok()) << reference.describe();
    EXPECT_TRUE(nearFloats(reference.output<float>("y"), lrnRef(x, dims, covering), kNormTolerance));
    // Each wider radius gives the same window as radius 5, so the outputs must match exactly
    // rather than within a tolerance.
    for (const int32_t radius : {6, 1 << 26, std::numeric_limits<int32_t>::max()}) {
      SCOPED_TRACE("radius " + std::to_string(radius));
      LrnParams wide = covering;
      wide.radius = radius;
      const RunResult r = runOp({"Lrn", lrnParams(wide), {tensorF32("x", dims, x)}, {outputF32("y", dims)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_EQ(r.output<float>("y"), reference.output<float>("y"));
    }
    // Only the node-adding status is checked for the negative radii.
    for (const int32_t radius : {-1, std::numeric_limits<int32_t>::min()}) {
      SCOPED_TRACE("radius " + std::to_string(radius));
      LrnParams negative = covering;
      negative.radius = radius;
      const RunResult r = runOp({"Lrn", lrnParams(negative), {tensorF32("x", dims, x)}, {outputF32("y", dims)}});
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
    }
  }
}

// One uint8 input run through both window kinds with radius 1.
TEST(NormalizationNodesApi, LrnUint8WithinOneStep) {
  const std::vector<uint32_t> dims{1, 2, 3, 5};
  const std::vector<uint8_t> x = bytes(count(dims), 8);
  const float sx = 0.02f, so = 0.01f;
  const int32_t ox = -128, oo = -128;
  for (uint32_t region : {0u, 1u}) {
    const LrnParams p{1, 1, 0.3f, 0.75f, region};
    const RunResult r = runOp({"Lrn", lrnParams(p), {tensorU8("x", dims, x, sx, ox)}, {outputU8("y", dims, so, oo)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // The reference applies lrnRef to the dequantized input and quantizes with the output's
    // parameters, allowing one code of difference.
    EXPECT_TRUE(withinSteps(r.output<uint8_t>("y"), quantizeU8(lrnRef(dequantize(x, sx, ox), dims, p), so, oo), 1));
  }
}

}  // namespace
}  // namespace ume::test
