// Fusion seen from the API: a u8 or float convolution or add followed by a
// ReLU runs as one node that keeps the activation's clamp, with the results of
// the two nodes unfused (the per-node callback mode turns fusion off).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

struct FusionCase {
  const char* label;
  const char* producer;
  const char* activation;
  std::vector<ParamSpec> activationParams;
  uint8_t floor;  // the clamp's lower bound on the output quantization
};

GraphCase fusionGraph(const FusionCase& c) {
  // Output zero point 100: a ReLU floor the convolution alone would not keep.
  const float outScale = 0.05f;
  const int32_t outOffset = -100;
  GraphCase g;
  const std::vector<uint32_t> inDims = {1, 5, 5, 4};
  g.tensors = {tensorU8("in", inDims, bytes(100, 1), 0.02f, -128)};
  NodeSpec producer{"producer", c.producer, {}, {"in"}, {"mid"}};
  if (std::string(c.producer) == "Conv2d") {
    g.tensors.push_back(tensorU8("w", {3, 3, 4, 8}, bytes(288, 2), 0.01f, -120).as(UME_TENSOR_TYPE_STATIC));
    g.tensors.push_back(tensorI32("b", {8}, {-900, 300, 0, 50, -20, 800, -400, 100}).as(UME_TENSOR_TYPE_STATIC));
    producer.inputs = {"in", "w", "b"};
    producer.params = {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {1, 1, 1, 1}),
                       tensorParamU32("dilation", {2}, {1, 1}), scalarU32("group", 1)};
    g.tensors.push_back(outputU8("mid", {1, 5, 5, 8}, outScale, outOffset).as(UME_TENSOR_TYPE_NATIVE));
    g.tensors.push_back(outputU8("out", {1, 5, 5, 8}, outScale, outOffset));
  } else {
    g.tensors.push_back(tensorU8("in2", inDims, bytes(100, 3), 0.03f, -140));
    producer.inputs = {"in", "in2"};
    g.tensors.push_back(outputU8("mid", inDims, outScale, outOffset).as(UME_TENSOR_TYPE_NATIVE));
    g.tensors.push_back(outputU8("out", inDims, outScale, outOffset));
  }
  g.nodes = {producer, {"activation", c.activation, c.activationParams, {"mid"}, {"out"}}};
  return g;
}

TEST(NodeFusionApi, FusedNodeKeepsTheActivationClamp) {
  const FusionCase cases[] = {
      {"Conv2d + Relu", "Conv2d", "Relu", {}, 100},
      {"Conv2d + ReluMinMax: 100 - 1 / 0.05",
       "Conv2d",
       "ReluMinMax",
       {scalarF32("min_value", -1.0f), scalarF32("max_value", 2.0f)},
       80},
      {"ElementWiseAdd + Relu", "ElementWiseAdd", "Relu", {}, 100},
  };
  for (const FusionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const GraphCase g = fusionGraph(c);
    RunOptions fused;
    fused.countNodes = true;
    const RunResult one = runGraph(g, fused);
    ASSERT_TRUE(one.ok()) << one.describe();
    EXPECT_EQ(one.nodesRun, 1u);
    RunOptions unfused;
    unfused.captureNodes = true;
    const RunResult two = runGraph(g, unfused);
    ASSERT_TRUE(two.ok()) << two.describe();
    ASSERT_EQ(two.nodes.size(), 2u);
    EXPECT_TRUE(withinSteps(one.output<uint8_t>(0), two.output<uint8_t>(0), 0));
    // The clamp mattered: some results sit on its bounds.
    const std::vector<uint8_t> out = one.output<uint8_t>(0);
    EXPECT_NE(std::count(out.begin(), out.end(), c.floor), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), c.floor);
  }
}

// A float convolution followed by ReluMinMax, as the example MobileNet-v2
// composes every convolution and its Relu6: one node, the same values.
TEST(NodeFusionApi, FloatConvolutionTakesTheClampIntoItsOutputRange) {
  for (const char* producerType : {"Conv2d", "DepthWiseConv2d"}) {
    SCOPED_TRACE(producerType);
    const bool depthwise = std::string(producerType) == "DepthWiseConv2d";
    const uint32_t outChannels = depthwise ? 4 : 8;
    std::vector<float> input(100), weights(depthwise ? 36 : 288), bias(outChannels);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 37) % 23) / 4.0f - 2.5f;
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>((i * 13) % 17) / 8.0f - 1.0f;
    for (size_t i = 0; i < bias.size(); ++i) bias[i] = static_cast<float>(i) - 3.0f;
    GraphCase g;
    g.tensors = {tensorF32("in", {1, 5, 5, 4}, input),
                 tensorF32("w", {3, 3, depthwise ? 1u : 4u, outChannels}, weights).as(UME_TENSOR_TYPE_STATIC),
                 tensorF32("b", {outChannels}, bias).as(UME_TENSOR_TYPE_STATIC),
                 outputF32("mid", {1, 5, 5, outChannels}).as(UME_TENSOR_TYPE_NATIVE),
                 outputF32("out", {1, 5, 5, outChannels})};
    std::vector<ParamSpec> params = {tensorParamU32("stride", {2}, {1, 1}),
                                     tensorParamU32("pad_amount", {2, 2}, {1, 1, 1, 1})};
    g.nodes = {
        {"producer", producerType, params, {"in", "w", "b"}, {"mid"}},
        {"activation", "ReluMinMax", {scalarF32("min_value", -1.0f), scalarF32("max_value", 2.0f)}, {"mid"}, {"out"}}};
    RunOptions fused;
    fused.countNodes = true;
    const RunResult one = runGraph(g, fused);
    ASSERT_TRUE(one.ok()) << one.describe();
    EXPECT_EQ(one.nodesRun, 1u);
    RunOptions unfused;
    unfused.captureNodes = true;
    const RunResult two = runGraph(g, unfused);
    ASSERT_TRUE(two.ok()) << two.describe();
    ASSERT_EQ(two.nodes.size(), 2u);
    const std::vector<float> out = one.output<float>(0);
    EXPECT_EQ(out, two.output<float>(0));
    // Both bounds were reached, so the clamp mattered.
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -1.0f);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 2.0f);
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// The tensor between a uint8 producer and its ReLU has a quantization of its
// own: the producer rounds onto its steps and saturates to its byte range
// before the ReLU rescales. Fused or not, the graph gives the same bytes
// within one step, for the cases found by hand and for seeded random
// quantizations (on XNNPACK's add and on the broadcasting kernel's, on the
// convolutions with STATIC and with application weights).
struct QuantSpec {
  float scale;
  int32_t zeroPoint;
};

struct ChainCase {
  std::string label;
  std::string producer;  // "ElementWiseAdd", "Conv2d" or "DepthWiseConv2d"
  bool kernelPath;       // broadcast add / application weights
  std::string activation;
  float minValue, maxValue;  // ReluMinMax bounds
  QuantSpec a, b, mid, out;  // b: the add's second input or the weights
  std::vector<uint8_t> aValues, bValues;
};

GraphCase chainGraph(const ChainCase& c) {
  GraphCase g;
  const bool add = c.producer == "ElementWiseAdd";
  const bool depthwise = c.producer == "DepthWiseConv2d";
  std::vector<uint32_t> outDims;
  NodeSpec producer{"producer", c.producer, {}, {"a", "b"}, {"mid"}};
  if (add) {
    const uint32_t n = static_cast<uint32_t>(c.aValues.size());
    outDims = {n};
    g.tensors.push_back(tensorU8("a", {n}, c.aValues, c.a.scale, -c.a.zeroPoint));
    g.tensors.push_back(tensorU8("b", {static_cast<uint32_t>(c.bValues.size())}, c.bValues, c.b.scale, -c.b.zeroPoint));
  } else {
    // Input [1, 4, 4, 4]; 3x3 weights, 8 output channels (depthwise: 4).
    const uint32_t channels = depthwise ? 4 : 8;
    outDims = {1, 4, 4, channels};
    g.tensors.push_back(tensorU8("a", {1, 4, 4, 4}, c.aValues, c.a.scale, -c.a.zeroPoint));
    g.tensors.push_back(tensorU8("b", {3, 3, depthwise ? 1u : 4u, channels}, c.bValues, c.b.scale, -c.b.zeroPoint)
                            .as(c.kernelPath ? UME_TENSOR_TYPE_APP_WRITE : UME_TENSOR_TYPE_STATIC));
    producer.params = {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {1, 1, 1, 1})};
  }
  g.tensors.push_back(outputU8("mid", outDims, c.mid.scale, -c.mid.zeroPoint).as(UME_TENSOR_TYPE_NATIVE));
  g.tensors.push_back(outputU8("out", outDims, c.out.scale, -c.out.zeroPoint));
  std::vector<ParamSpec> bounds;
  if (c.activation == "ReluMinMax") bounds = {scalarF32("min_value", c.minValue), scalarF32("max_value", c.maxValue)};
  g.nodes = {producer, {"activation", c.activation, bounds, {"mid"}, {"out"}}};
  return g;
}

// Seeded uniform numbers for the random cases.
struct Draw {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() % 65536) / 65535.0f; }
  float logUniform(float lo, float hi) { return std::exp(uniform(std::log(lo), std::log(hi))); }
  int32_t zeroPoint() { return static_cast<int32_t>(next() % 256); }
  QuantSpec quant(float lo, float hi) { return {logUniform(lo, hi), zeroPoint()}; }
};

std::vector<ChainCase> chainCases() {
  std::vector<ChainCase> cases = {
      {"add: the intermediate rounds to 0",
       "ElementWiseAdd",
       false,
       "Relu",
       0,
       0,
       {0.00742629f, 0},
       {0.0626352f, 128},
       {4.51201f, 0},
       {0.00584924f, 33},
       {255},
       {133}},
      {"add: the intermediate saturates",
       "ElementWiseAdd",
       false,
       "Relu",
       0,
       0,
       {0.159481f, 0},
       {8.79634f, 148},
       {5.99583f, 200},
       {12.6095f, 0},
       {56},
       {232}},
      {"broadcast add: the intermediate saturates",
       "ElementWiseAdd",
       true,
       "Relu",
       0,
       0,
       {0.159481f, 0},
       {8.79634f, 148},
       {5.99583f, 200},
       {12.6095f, 0},
       {56, 60},
       {232}},
  };
  Draw draw{2024};
  const char* producers[] = {"ElementWiseAdd", "Conv2d", "DepthWiseConv2d"};
  for (int i = 0; i < 180; ++i) {
    ChainCase c;
    c.producer = producers[i % 3];
    c.kernelPath = (i / 3) % 2 == 1;
    const bool add = c.producer == "ElementWiseAdd";
    c.activation = add || (i / 6) % 2 == 0 ? "Relu" : "ReluMinMax";
    c.minValue = draw.uniform(-2.0f, 1.0f);
    c.maxValue = c.minValue + draw.uniform(0.5f, 6.0f);
    c.a = draw.quant(0.005f, 0.2f);
    c.b = add ? draw.quant(0.005f, 0.2f) : draw.quant(0.002f, 0.05f);
    c.mid = draw.quant(0.01f, 5.0f);
    c.out = draw.quant(0.01f, 5.0f);
    const size_t aCount = 64;
    const size_t bCount = add ? (c.kernelPath ? 1 : 64) : (c.producer == "Conv2d" ? 288 : 36);
    for (size_t k = 0; k < aCount; ++k) c.aValues.push_back(static_cast<uint8_t>(draw.next()));
    for (size_t k = 0; k < bCount; ++k) c.bValues.push_back(static_cast<uint8_t>(draw.next()));
    c.label =
        "random " + std::to_string(i) + ": " + c.producer + (c.kernelPath ? " (kernel)" : "") + " + " + c.activation;
    cases.push_back(c);
  }
  return cases;
}

TEST(NodeFusionApi, FusedChainsKeepTheIntermediateQuantization) {
  for (const ChainCase& c : chainCases()) {
    SCOPED_TRACE(c.label + ": mid scale " + std::to_string(c.mid.scale) + " zero point " +
                 std::to_string(c.mid.zeroPoint) + ", out scale " + std::to_string(c.out.scale) + " zero point " +
                 std::to_string(c.out.zeroPoint));
    const GraphCase g = chainGraph(c);
    const RunResult fused = runGraph(g);
    RunOptions unfused;
    unfused.captureNodes = true;
    const RunResult two = runGraph(g, unfused);
    ASSERT_TRUE(two.ok()) << two.describe();
    ASSERT_EQ(two.nodes.size(), 2u);
    ASSERT_TRUE(fused.ok()) << fused.describe();
    EXPECT_TRUE(withinSteps(fused.output<uint8_t>(0), two.output<uint8_t>(0), 1));
  }
}

}  // namespace
}  // namespace ume::test
