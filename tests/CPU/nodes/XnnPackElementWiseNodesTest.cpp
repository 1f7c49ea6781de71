// XNNPACK addition through the API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

TEST(XnnPackElementWiseNodes, FloatAddOfTwoTensorsAndOfOneWithItself) {
  std::vector<float> a(2 * 4 * 4 * 8), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = 0.25f * static_cast<float>(i) - 20.0f;
    b[i] = 3.0f - 0.125f * static_cast<float>(i);
  }
  const std::vector<uint32_t> dims = {2, 4, 4, 8};
  RunResult r =
      runOp({"ElementWiseAdd", {}, {tensorF32("a", dims, a), tensorF32("b", dims, b)}, {outputF32("out", dims)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> expected(a.size());
  for (size_t i = 0; i < a.size(); ++i) expected[i] = a[i] + b[i];
  EXPECT_TRUE(nearFloats(r.output<float>(0), expected));

  GraphCase self;
  self.tensors = {tensorF32("a", dims, a), outputF32("out", dims)};
  self.nodes = {{"op", "ElementWiseAdd", {}, {"a", "a"}, {"out"}}};
  r = runGraph(self);
  ASSERT_TRUE(r.ok()) << r.describe();
  for (size_t i = 0; i < a.size(); ++i) expected[i] = a[i] + a[i];
  EXPECT_TRUE(nearFloats(r.output<float>(0), expected));
}

TEST(XnnPackElementWiseNodes, EightBitAddRescalesBothInputs) {
  const std::vector<uint32_t> dims = {3, 16};
  std::vector<uint8_t> a(48), b(48);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 5);
    b[i] = static_cast<uint8_t>(255 - i * 3);
  }
  const RunResult r = runOp({"ElementWiseAdd",
                             {},
                             {tensorU8("a", dims, a, 0.1f, -128), tensorU8("b", dims, b, 0.05f, -64)},
                             {outputU8("out", dims, 0.2f, -100)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> expected;
  for (size_t i = 0; i < a.size(); ++i) expected.push_back(dequantize(a[i], 0.1f, -128) + dequantize(b[i], 0.05f, -64));
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(expected, 0.2f, -100), kXnnPackU8Steps));
}

// The add kernel's float rule: the sum clamped to the finite floats, a NaN
// sum passed on; a fused Relu then floors it at 0 (a NaN gives 0).
float kernelSum(float a, float b) {
  const float sum = a + b;
  if (std::isnan(sum)) return sum;
  return std::min(std::max(sum, -FLT_MAX), FLT_MAX);
}

float relu(float x) { return x > 0.0f ? x : 0.0f; }

// Non-finite operands give one answer on both classes: equal shapes take the
// XNNPACK node, a broadcast of the same elements the add kernel. Operands
// hold a NaN, infinities whose sum is NaN, infinite and overflowing sums,
// and a sum exactly at the lowest float (which stays). The long case puts
// them among finite values, at both ends of several blocks of work.
TEST(XnnPackElementWiseNodes, NonFiniteFloatSumsAgreeOnBothClasses) {
  const float inf = INFINITY;
  const float nan = NAN;
  const std::vector<float> reproA{1, 1, inf, inf, 3e38f, -inf, -3e38f, nan, -FLT_MAX, 2, -inf};
  const std::vector<float> reproB{nan, inf, -inf, 1, 3e38f, 1, -3e38f, nan, 0, 3, -inf};
  std::vector<float> longA(10007), longB(longA.size());
  for (size_t i = 0; i < longA.size(); ++i) {
    longA[i] = 0.5f * static_cast<float>(i % 97) - 20.0f;
    longB[i] = 7.0f - 0.25f * static_cast<float>(i % 31);
  }
  for (size_t i = 0; i < reproA.size(); ++i) {
    longA[i] = reproA[i];
    longB[i] = reproB[i];
    longA[4096 + i] = reproA[i];
    longB[4096 + i] = reproB[i];
    longA[longA.size() - 1 - i] = reproA[i];
    longB[longB.size() - 1 - i] = reproB[i];
  }
  const struct {
    const char* label;
    std::vector<float> a, b;
  } operands[] = {{"repro", reproA, reproB}, {"long", longA, longB}};
  const struct {
    const char* label;
    bool broadcast;  // b as [n], a as [1, n]: the kernel
    bool fusedRelu;
  } paths[] = {
      {"XNNPACK: equal shapes", false, false},
      {"kernel: broadcast", true, false},
      {"XNNPACK: equal shapes, Relu fused", false, true},
      {"kernel: broadcast, then Relu", true, true},
  };
  for (const auto& o : operands) {
    for (const auto& p : paths) {
      SCOPED_TRACE(std::string(o.label) + ", " + p.label);
      const uint32_t n = static_cast<uint32_t>(o.a.size());
      const std::vector<uint32_t> aDims = p.broadcast ? std::vector<uint32_t>{1, n} : std::vector<uint32_t>{n};
      GraphCase graph;
      graph.tensors = {tensorF32("a", aDims, o.a), tensorF32("b", {n}, o.b), outputF32("out", aDims)};
      if (p.fusedRelu) {
        graph.tensors.push_back(TensorSpec{"sum", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, aDims});
        graph.nodes = {{"add", "ElementWiseAdd", {}, {"a", "b"}, {"sum"}}, {"relu", "Relu", {}, {"sum"}, {"out"}}};
      } else {
        graph.nodes = {{"add", "ElementWiseAdd", {}, {"a", "b"}, {"out"}}};
      }
      const RunResult r = runGraph(graph);
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      std::vector<float> expected(n);
      for (size_t i = 0; i < n; ++i) {
        expected[i] = kernelSum(o.a[i], o.b[i]);
        if (p.fusedRelu) expected[i] = relu(expected[i]);
      }
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected));
    }
  }
}

// XNNPACK's float sum with bounds: denormal operands count as zeros of
// their sign, a denormal sum becomes one; then v = s when s > lo, else lo;
// then v when v < hi, else hi.
float flushedClampedSum(float a, float b, float lo, float hi) {
  const auto flush = [](float v) { return std::fpclassify(v) == FP_SUBNORMAL ? std::copysign(0.0f, v) : v; };
  const float sum = flush(flush(a) + flush(b));
  const float v = sum > lo ? sum : lo;
  return v < hi ? v : hi;
}

// A sum with Relu fused (the one activation a float sum takes in) gives
// XNNPACK's bytes for every kind of operand, denormal sums of normal
// operands among them, on every tile of a run the pool shares.
TEST(XnnPackElementWiseNodes, FusedFloatSumsKeepXnnPacksRuleToTheBit) {
  const float inf = INFINITY;
  const float denormal = FLT_MIN / 8;
  const std::vector<float> kindsA{NAN,      1,     inf, inf, -0.0f, -0.0f, denormal, FLT_MIN, 1.5f * FLT_MIN,
                                  -FLT_MAX, 3e38f, 2};
  const std::vector<float> kindsB{1,        NAN,      -inf,  1,       0.0f, -0.0f, -denormal, -0.75f * FLT_MIN,
                                  -FLT_MIN, -FLT_MAX, 3e38f, denormal};
  std::vector<float> a(3 * 4096 + 21), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t k = (i % 4096) % kindsA.size();
    const float scale = i % 4096 < 64 ? 1.0f : 0.5f;
    a[i] = kindsA[k] * scale;
    b[i] = kindsB[k] * scale;
  }
  const uint32_t n = static_cast<uint32_t>(a.size());
  GraphCase graph;
  graph.tensors = {tensorF32("a", {n}, a), tensorF32("b", {n}, b), outputF32("out", {n}),
                   TensorSpec{"sum", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {n}}};
  graph.nodes = {{"add", "ElementWiseAdd", {}, {"a", "b"}, {"sum"}}, {"relu", "Relu", {}, {"sum"}, {"out"}}};
  RunOptions options;
  options.countNodes = true;
  const RunResult r = runGraph(graph, options);
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(r.executionsAgree());
  EXPECT_EQ(r.nodesRun, 1u) << "Relu is fused";
  // The sum's bounds: Relu's within the finite floats.
  std::vector<float> expected(n);
  for (size_t i = 0; i < n; ++i) expected[i] = flushedClampedSum(a[i], b[i], 0.0f, FLT_MAX);
  EXPECT_TRUE(sameFloatBits(r.output<float>(0), expected));
}

}  // namespace
}  // namespace ume::test
