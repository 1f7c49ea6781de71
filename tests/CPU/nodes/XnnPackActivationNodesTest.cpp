// XNNPACK clamps and softmax through the API, against plain references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

std::vector<float> ramp(size_t n, float start, float step) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

std::vector<float> clamped(std::vector<float> v, float lo, float hi) {
  for (float& x : v) x = std::min(std::max(x, lo), hi);
  return v;
}

struct ClampCase {
  const char* label;
  const char* opType;
  std::vector<ParamSpec> params;
  float lo, hi;
};

TEST(XnnPackActivationNodes, FloatClampsMatchTheirBounds) {
  const std::vector<float> in = ramp(2 * 3 * 8, -10.0f, 0.4375f);  // -10 .. 10.5625
  const ClampCase cases[] = {
      {"Relu", "Relu", {}, 0.0f, FLT_MAX},
      {"ReluMinMax bounds", "ReluMinMax", {scalarF32("min_value", -2.5f), scalarF32("max_value", 3.0f)}, -2.5f, 3.0f},
      {"ReluMinMax later bound wins",
       "ReluMinMax",
       {scalarF32("min_value", 1.0f), scalarF32("max_value", 3.0f)},
       1.0f,
       3.0f},
      // A six-capped ReLU without parameters caps at 6.
      {"Relu6 defaults", "Relu6", {}, 0.0f, 6.0f},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({c.opType, c.params, {tensorF32("in", {2, 3, 8}, in)}, {outputF32("out", {2, 3, 8})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    EXPECT_TRUE(nearFloats(r.output<float>(0), clamped(in, c.lo, c.hi)));
  }
}

TEST(XnnPackActivationNodes, EightBitClampsOnTheSharedQuantization) {
  std::vector<uint8_t> in(64);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 4);
  struct Case {
    const char* label;
    const char* opType;
    std::vector<ParamSpec> params;
    uint8_t lo, hi;
  } cases[] = {
      {"Relu floors at the zero point", "Relu", {}, 128, 255},
      {"ReluMinMax [0, largest float]",
       "ReluMinMax",
       {scalarF32("min_value", 0.0f), scalarF32("max_value", FLT_MAX)},
       128,
       255},
      {"ReluMinMax [-1, 2.5]: 128 - 10, 128 + 25",
       "ReluMinMax",
       {scalarF32("min_value", -1.0f), scalarF32("max_value", 2.5f)},
       118,
       153},
      {"Relu6: 128 + 60", "Relu6", {}, 128, 188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r =
        runOp({c.opType, c.params, {tensorU8("in", {4, 16}, in, 0.1f, -128)}, {outputU8("out", {4, 16}, 0.1f, -128)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<uint8_t> expected = in;
    for (uint8_t& q : expected) q = std::min(std::max(q, c.lo), c.hi);
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
  }
}

// XNNPACK's 8-bit clamp refuses bounds that meet; the clamp kernels serve
// those configs: every code clamps to 255.
TEST(XnnPackActivationNodes, EightBitBoundsThatMeetTakeTheClampKernel) {
  const struct {
    const char* label;
    const char* opType;
    std::vector<ParamSpec> params;
    int32_t offset;  // -zero point
  } cases[] = {
      {"Relu on zero point 255", "Relu", {}, -255},
      // min 100 lies above what scale 0.1 can reach: both bounds saturate at 255.
      {"ReluMinMax above the range",
       "ReluMinMax",
       {scalarF32("min_value", 100.0f), scalarF32("max_value", 200.0f)},
       -128},
      {"Relu6 on zero point 255", "Relu6", {}, -255},
  };
  const std::vector<uint8_t> in{0, 1, 2, 3, 100, 128, 254, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(
        {c.opType, c.params, {tensorU8("in", {2, 4}, in, 0.1f, c.offset)}, {outputU8("out", {2, 4}, 0.1f, c.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), std::vector<uint8_t>(in.size(), 255), 0));
  }
}

std::vector<float> softmaxRows(const std::vector<float>& in, size_t channels) {
  std::vector<float> out(in.size());
  for (size_t row = 0; row < in.size() / channels; ++row) {
    const float* x = &in[row * channels];
    double maxValue = *std::max_element(x, x + channels);
    double sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += std::exp(x[c] - maxValue);
    for (size_t c = 0; c < channels; ++c) out[row * channels + c] = static_cast<float>(std::exp(x[c] - maxValue) / sum);
  }
  return out;
}

TEST(XnnPackActivationNodes, SoftmaxOverTheLastDimension) {
  struct Case {
    const char* label;
    std::vector<uint32_t> dims;
    size_t channels;
  } cases[] = {{"rank 1: one row of 10", {10}, 10}, {"rank 3 rows of 7", {2, 3, 7}, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t n = 1;
    for (uint32_t d : c.dims) n *= d;
    const std::vector<float> in = ramp(n, -3.0f, 0.37f);
    const RunResult r = runOp({"Softmax", {}, {tensorF32("in", c.dims, in)}, {outputF32("out", c.dims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // XNNPACK's exponential is a polynomial: a few ulps from the library's.
    EXPECT_TRUE(nearFloats(r.output<float>(0), softmaxRows(in, c.channels), {1e-5f, 1e-6f}));
  }
}

TEST(XnnPackActivationNodes, EightBitSoftmaxWritesOn1Over256) {
  std::vector<uint8_t> in(3 * 8);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(100 + 5 * i);
  const RunResult r =
      runOp({"Softmax", {}, {tensorU8("in", {3, 8}, in, 0.05f, -128)}, {outputU8("out", {3, 8}, 1.0f / 256.0f, 0)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const std::vector<float> expected = softmaxRows(dequantize(in, 0.05f, -128), 8);
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(expected, 1.0f / 256.0f, 0), kXnnPackU8Steps));
}

// XNNPACK's 8-bit softmax reads only a normal input scale; the softmax
// kernel computes from a subnormal one (every real input about 0, so each
// row is near uniform). The smallest normal scale stays on XNNPACK.
TEST(XnnPackActivationNodes, EightBitSoftmaxFromASubnormalScaleComputes) {
  std::vector<uint8_t> in(3 * 8);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(100 + 5 * i);
  for (const float scale : {FLT_MIN, FLT_MIN / 2, FLT_MIN / 1024}) {
    SCOPED_TRACE(scale);
    const RunResult r =
        runOp({"Softmax", {}, {tensorU8("in", {3, 8}, in, scale, -128)}, {outputU8("out", {3, 8}, 1.0f / 256.0f, 0)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    const std::vector<float> expected = softmaxRows(dequantize(in, scale, -128), 8);
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(expected, 1.0f / 256.0f, 0), kXnnPackU8Steps));
  }
}

// A node sets its operator up again only when its buffers move: across
// executes whose input is read in place and copied by turns (the harness
// alternates them) and whose data changes every time, each result is that
// execute's own.
TEST(XnnPackActivationNodes, EveryExecuteComputesItsOwnInput) {
  struct Case {
    const char* label;
    const char* opType;
  } cases[] = {{"Relu6", "Relu6"}, {"Softmax", "Softmax"}};
  const std::vector<uint32_t> dims = {3, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.executions = 4;
    std::vector<std::vector<float>> inputs;
    for (int run = 0; run < options.executions; ++run) {
      inputs.push_back(ramp(48, -5.0f + static_cast<float>(run), 0.1f * static_cast<float>(run + 1)));
      options.runInputs.push_back({{"in", toBytes(inputs.back())}});
    }
    const RunResult r = runOp({c.opType, {}, {tensorF32("in", dims, inputs[0])}, {outputF32("out", dims)}}, options);
    ASSERT_TRUE(r.ok()) << r.describe();
    ASSERT_EQ(r.outputs.size(), inputs.size());
    for (size_t run = 0; run < inputs.size(); ++run) {
      SCOPED_TRACE(run + 1);
      std::vector<float> got(48);
      ASSERT_EQ(r.outputs[run][0].size(), got.size() * sizeof(float));
      std::memcpy(got.data(), r.outputs[run][0].data(), r.outputs[run][0].size());
      const std::vector<float> expected =
          std::string(c.opType) == "Relu6" ? clamped(inputs[run], 0.0f, 6.0f) : softmaxRows(inputs[run], 16);
      EXPECT_TRUE(nearFloats(got, expected, {1e-5f, 1e-6f}));
    }
  }
}

// The clamp kernels' float rule: v = x when lo < x, else lo; then v when
// v < hi, else hi. A NaN gives lo; ReLU is [0, +inf] (+inf stays).
float kernelClamp(float x, float lo, float hi) {
  const float v = lo < x ? x : lo;
  return v < hi ? v : hi;
}

// Non-finite inputs give one answer on both classes: float Relu, ReluMinMax
// and Relu6 always take the XNNPACK clamp; the element-wise neuron's RELU
// (4) and RELU_MIN_MAX (5) operations run the kernels on the same bounds.
TEST(XnnPackActivationNodes, NonFiniteFloatClampsAgreeWithTheKernels) {
  const float inf = INFINITY;
  std::vector<float> in{inf, NAN, -inf, -0.0f, 0.0f, 2.5f, -1.5f, FLT_MAX, -FLT_MAX, 7.0f};
  // Past one vector of every width, so the operator's remainder path runs too.
  for (size_t i = 0; i < 27; ++i) in.push_back(in[i % 10]);
  const uint32_t n = static_cast<uint32_t>(in.size());
  const struct {
    const char* label;
    const char* xnnOpType;
    std::vector<ParamSpec> bounds;
    float lo, hi;
  } cases[] = {
      {"Relu", "Relu", {}, 0.0f, inf},
      {"Relu6", "Relu6", {}, 0.0f, 6.0f},
      {"ReluMinMax [-1, 1]", "ReluMinMax", {scalarF32("min_value", -1.0f), scalarF32("max_value", 1.0f)}, -1.0f, 1.0f},
      {"ReluMinMax [0, +inf]", "ReluMinMax", {scalarF32("min_value", 0.0f), scalarF32("max_value", inf)}, 0.0f, inf},
      {"ReluMinMax [-inf, +inf]", "ReluMinMax", {scalarF32("min_value", -inf), scalarF32("max_value", inf)}, -inf, inf},
      {"ReluMinMax [-2, largest float]",
       "ReluMinMax",
       {scalarF32("min_value", -2.0f), scalarF32("max_value", FLT_MAX)},
       -2.0f,
       FLT_MAX},
  };
  for (const auto& c : cases) {
    std::vector<float> expected;
    for (float x : in) expected.push_back(kernelClamp(x, c.lo, c.hi));
    const bool relu = std::string(c.xnnOpType) == "Relu";
    std::vector<ParamSpec> neuronParams = c.bounds;
    if (std::string(c.xnnOpType) == "Relu6") {
      neuronParams = {scalarF32("min_value", 0.0f), scalarF32("max_value", 6.0f)};
    }
    neuronParams.push_back(scalarU32("operation", relu ? 4 : 5));
    const struct {
      const char* label;
      OpCase op;
    } paths[] = {
        {"XNNPACK", {c.xnnOpType, c.bounds, {tensorF32("in", {n}, in)}, {outputF32("out", {n})}}},
        {"kernel", {"ElementWiseNeuron", neuronParams, {tensorF32("in", {n}, in)}, {outputF32("out", {n})}}},
    };
    for (const auto& p : paths) {
      SCOPED_TRACE(std::string(c.label) + ", " + p.label);
      const RunResult r = runOp(p.op);
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected));
    }
  }
}

// XNNPACK's float clamp runs with denormals flushed: a denormal input or
// bound counts as the zero of its sign; then v = x when x > lo, else lo;
// then v when v < hi, else hi (a NaN gives lo, -0 against 0 gives +0).
float flushedClamp(float x, float lo, float hi) {
  const auto flush = [](float v) { return std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(0.0f, v) : v; };
  x = flush(x);
  lo = flush(lo);
  hi = flush(hi);
  const float v = x > lo ? x : lo;
  return v < hi ? v : hi;
}

// The float clamp classes give XNNPACK's bytes for every kind of float, on
// every tile of a run the pool shares.
TEST(XnnPackActivationNodes, FloatClampsKeepXnnPacksRuleToTheBit) {
  const float inf = INFINITY;
  const float denormal = FLT_MIN / 8;
  const std::vector<float> kinds{NAN,       -NAN,    inf,      -inf,    -0.0f,    0.0f,    denormal,
                                 -denormal, FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, 6.0f,    6.5f,
                                 -1.0f,     -1.5f,   1.0f,     2.5f,    1e-30f,   -1e-30f, 7.0f};
  // Three tiles of 4096 and a remainder, the kinds at both ends of each.
  std::vector<float> in(3 * 4096 + 21);
  for (size_t i = 0; i < in.size(); ++i) in[i] = kinds[(i % 4096) % kinds.size()] * (i % 4096 < 64 ? 1.0f : 0.75f);
  const uint32_t n = static_cast<uint32_t>(in.size());
  const struct {
    const char* label;
    const char* opType;
    std::vector<ParamSpec> bounds;
    float lo, hi;
  } cases[] = {
      {"Relu", "Relu", {}, 0.0f, inf},
      {"Relu6", "Relu6", {}, 0.0f, 6.0f},
      {"ReluMinMax [-1, 1]", "ReluMinMax", {scalarF32("min_value", -1.0f), scalarF32("max_value", 1.0f)}, -1.0f, 1.0f},
      {"ReluMinMax [-0, 2.5]",
       "ReluMinMax",
       {scalarF32("min_value", -0.0f), scalarF32("max_value", 2.5f)},
       -0.0f,
       2.5f},
      {"ReluMinMax [denormal, 6]",
       "ReluMinMax",
       {scalarF32("min_value", denormal), scalarF32("max_value", 6.0f)},
       denormal,
       6.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp({c.opType, c.bounds, {tensorF32("in", {n}, in)}, {outputF32("out", {n})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    std::vector<float> expected;
    for (float x : in) expected.push_back(flushedClamp(x, c.lo, c.hi));
    EXPECT_TRUE(sameFloatBits(r.output<float>(0), expected));
  }
}

// The softmax kernel's float rule for one row: a NaN or +inf anywhere, or
// nothing but -inf, makes the whole row NaN; otherwise -inf elements give 0.
std::vector<float> kernelSoftmaxRow(const std::vector<float>& row, double beta) {
  bool allNegativeInf = true;
  bool poisoned = false;
  double maximum = -HUGE_VAL;
  for (float x : row) {
    poisoned = poisoned || std::isnan(x) || x == INFINITY;
    allNegativeInf = allNegativeInf && x == -INFINITY;
    if (!std::isnan(x)) maximum = std::max(maximum, static_cast<double>(x));
  }
  if (poisoned || allNegativeInf) return std::vector<float>(row.size(), NAN);
  double sum = 0;
  for (float x : row) sum += std::exp((x - maximum) * beta);
  std::vector<float> out;
  for (float x : row) out.push_back(static_cast<float>(std::exp((x - maximum) * beta) / sum));
  return out;
}

// Rows holding NaN or infinities give one answer on both classes: the last
// axis with beta 1 takes the XNNPACK node; the same rows as the middle axis
// of [rows, depth, 1], or with beta 0.5, take the kernel.
TEST(XnnPackActivationNodes, NonFiniteSoftmaxRowsAgreeOnBothClasses) {
  const float inf = INFINITY;
  const float nan = NAN;
  std::vector<float> wide(19);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = 0.3f * static_cast<float>(i) - 2.0f;
  auto with = [&](size_t at, float value) {
    std::vector<float> row = wide;
    row[at] = value;
    return row;
  };
  const struct {
    const char* label;
    std::vector<std::vector<float>> rows;
  } tables[] = {
      {"rows of 2", {{1, nan}, {1, inf}, {-inf, -inf}, {nan, 1}, {1, -inf}, {0.5f, 2}, {-FLT_MAX, -inf}}},
      {"rows of 19",
       {with(17, nan), wide, with(3, inf), std::vector<float>(19, -inf), with(18, -inf), with(0, -inf), wide}},
  };
  const struct {
    const char* label;
    bool middleAxis;
    double beta;
  } paths[] = {{"XNNPACK: last axis, beta 1", false, 1.0},
               {"kernel: middle axis", true, 1.0},
               {"kernel: last axis, beta 0.5", false, 0.5}};
  for (const auto& t : tables) {
    const uint32_t rows = static_cast<uint32_t>(t.rows.size());
    const uint32_t depth = static_cast<uint32_t>(t.rows[0].size());
    std::vector<float> in;
    for (const std::vector<float>& row : t.rows) in.insert(in.end(), row.begin(), row.end());
    for (const auto& p : paths) {
      SCOPED_TRACE(std::string(t.label) + ", " + p.label);
      std::vector<float> expected;
      for (const std::vector<float>& row : t.rows) {
        const std::vector<float> out = kernelSoftmaxRow(row, p.beta);
        expected.insert(expected.end(), out.begin(), out.end());
      }
      const std::vector<uint32_t> dims =
          p.middleAxis ? std::vector<uint32_t>{rows, depth, 1} : std::vector<uint32_t>{rows, depth};
      std::vector<ParamSpec> params;
      if (p.middleAxis) params.push_back(scalarU32("axis", 1));
      if (p.beta != 1.0) params.push_back(scalarF32("beta", static_cast<float>(p.beta)));
      const RunResult r = runOp({"Softmax", params, {tensorF32("in", dims, in)}, {outputF32("out", dims)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      // XNNPACK's exponential is a polynomial: a few ulps from the library's.
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {1e-5f, 1e-6f}));
    }
  }
}

}  // namespace
}  // namespace ume::test
