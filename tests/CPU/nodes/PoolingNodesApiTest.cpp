// The kernel-interface pooling nodes through the API, against plain loops
// that follow the kernels' formulas exactly (float sums in window order,
// the uint8 round-half-up average and rescaling). PoolAvg2d and PoolMax2d
// run only geometries and types the XNNPACK chooser leaves to the kernel
// class, except in the rounding tests, which run both classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TfLiteCompat/support/Requantize.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

enum class Op { Max, Average, AverageCountingPadding, L2 };

// Spatial sizes, filters, strides and pads per axis (height, width for 2-D;
// depth, height, width for 3-D); NHWC or NDHWC.
struct Geometry {
  const char* label;
  uint32_t batches, channels;
  std::vector<uint32_t> size, filter, stride, padBefore, padAfter;
  bool roundUp = false;  // "rounding_mode" CEIL

  size_t axes() const { return size.size(); }
  uint32_t out(size_t a) const {
    const uint32_t span = size[a] + padBefore[a] + padAfter[a] - filter[a];
    return (roundUp ? (span + stride[a] - 1) : span) / stride[a] + 1;
  }
  std::vector<uint32_t> inputDims() const {
    std::vector<uint32_t> d{batches};
    d.insert(d.end(), size.begin(), size.end());
    d.push_back(channels);
    return d;
  }
  std::vector<uint32_t> outputDims() const {
    std::vector<uint32_t> d{batches};
    for (size_t a = 0; a < axes(); ++a) d.push_back(out(a));
    d.push_back(channels);
    return d;
  }
  size_t count(const std::vector<uint32_t>& dims) const {
    size_t n = 1;
    for (uint32_t d : dims) n *= d;
    return n;
  }
  std::vector<ParamSpec> params() const {
    const uint32_t n = static_cast<uint32_t>(axes());
    std::vector<uint32_t> pads;
    for (size_t a = 0; a < axes(); ++a) {
      pads.push_back(padBefore[a]);
      pads.push_back(padAfter[a]);
    }
    return {tensorParamU32("filter_size", {n}, filter), tensorParamU32("stride", {n}, stride),
            tensorParamU32("pad_amount", {n, 2}, pads)};
  }
  // What the XNNPACK chooser takes: a filter that is neither 1x1 nor 0 and
  // covers its stride; for max pooling also channels in fours.
  bool xnnPackGeometry(bool max) const {
    if (axes() != 2) return false;
    if (filter[0] * filter[1] <= 1 || filter[0] < stride[0] || filter[1] < stride[1]) return false;
    return !max || channels % 4 == 0;
  }
};

const Geometry k2d[] = {
    {"3x3 s2, asymmetric pads, 3 channels", 2, 3, {7, 6}, {3, 3}, {2, 2}, {1, 0}, {0, 1}},
    {"stride larger than the window", 1, 4, {7, 7}, {2, 2}, {3, 3}, {0, 0}, {0, 0}},
    {"windows overhang the input", 2, 2, {3, 4}, {4, 3}, {1, 2}, {1, 2}, {2, 1}},
    {"2x3 s3, padded", 1, 8, {5, 5}, {2, 3}, {3, 3}, {1, 1}, {1, 1}},
};

const Geometry k3d[] = {
    {"2x2x2 cubes", 1, 2, {4, 4, 4}, {2, 2, 2}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}},
    {"front pad only, stride above the window", 2, 3, {4, 5, 3}, {2, 1, 2}, {2, 2, 1}, {1, 0, 0}, {0, 1, 1}},
};

// Calls fn(indices of the clipped window's inputs, divisor, output index).
template <typename Fn>
void forEachWindow(const Geometry& g, bool countPad, Fn fn) {
  const std::vector<uint32_t> outDims = g.outputDims();
  const size_t outCount = g.count(outDims);
  const size_t axes = g.axes();
  for (size_t o = 0; o < outCount; ++o) {
    // Output coordinates from the flat index, channel innermost.
    size_t rest = o;
    const uint32_t c = rest % g.channels;
    rest /= g.channels;
    std::vector<int64_t> pos(axes);
    for (size_t a = axes; a-- > 0;) {
      pos[a] = static_cast<int64_t>(rest % g.out(a));
      rest /= g.out(a);
    }
    const size_t b = rest;
    std::vector<int64_t> lo(axes), hi(axes);
    int64_t padded = 1;
    for (size_t a = 0; a < axes; ++a) {
      const int64_t start = pos[a] * g.stride[a] - g.padBefore[a];
      lo[a] = std::max<int64_t>(start, 0);
      hi[a] = std::min<int64_t>(start + g.filter[a], g.size[a]);
      padded *= std::min<int64_t>(g.size[a] + g.padAfter[a], start + g.filter[a]) - start;
    }
    std::vector<size_t> indices;
    std::vector<int64_t> at(lo);
    bool empty = false;
    for (size_t a = 0; a < axes; ++a) empty = empty || lo[a] >= hi[a];
    while (!empty) {
      size_t index = b;
      for (size_t a = 0; a < axes; ++a) index = index * g.size[a] + static_cast<size_t>(at[a]);
      indices.push_back(index * g.channels + c);
      size_t a = axes;
      while (a-- > 0 && ++at[a] == hi[a]) at[a] = lo[a];
      if (a == static_cast<size_t>(-1)) break;
    }
    const int64_t divisor = countPad ? padded : static_cast<int64_t>(indices.size());
    fn(indices, divisor, o);
  }
}

std::vector<float> referenceFloat(Op op, const Geometry& g, const std::vector<float>& in) {
  std::vector<float> out(g.count(g.outputDims()));
  const bool threeD = g.axes() == 3;
  forEachWindow(g, op == Op::AverageCountingPadding, [&](const std::vector<size_t>& w, int64_t divisor, size_t o) {
    if (op == Op::Max) {
      // 2-D: an empty window gives 0; 3-D: the lowest float it starts from.
      float m = std::numeric_limits<float>::lowest();
      for (size_t i : w) m = std::max(m, in[i]);
      out[o] = w.empty() && !threeD ? 0.0f : m;
      return;
    }
    float sum = 0.0f;
    for (size_t i : w) sum = op == Op::L2 ? sum + in[i] * in[i] : sum + in[i];
    const float mean = divisor <= 0 ? 0.0f : sum / static_cast<float>(divisor);
    out[o] = op == Op::L2 && divisor > 0 ? std::sqrt(mean) : mean;
  });
  return out;
}

std::vector<uint8_t> referenceU8(Op op, const Geometry& g, const std::vector<uint8_t>& in, Quantization inQ,
                                 Quantization outQ) {
  std::vector<uint8_t> out(g.count(g.outputDims()));
  forEachWindow(g, op == Op::AverageCountingPadding, [&](const std::vector<size_t>& w, int64_t divisor, size_t o) {
    int64_t v = 0;
    if (op == Op::Max) {
      for (size_t i : w) v = std::max<int64_t>(v, in[i]);
    } else if (divisor <= 0) {
      v = inQ.zeroPoint;
    } else {
      int64_t sum = (divisor - static_cast<int64_t>(w.size())) * inQ.zeroPoint;  // padding at the real 0
      for (size_t i : w) sum += in[i];
      v = (sum + divisor / 2) / divisor;
    }
    out[o] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  });
  return requantizeU8(out, inQ, outQ);
}

const char* opType(Op op, bool threeD) {
  if (op == Op::Max) return threeD ? "PoolMax3d" : "PoolMax2d";
  if (op == Op::L2) return "L2Pool2d";
  return threeD ? "PoolAvg3d" : "PoolAvg2d";
}

// Whether the chooser would give this case to XNNPACK.
bool xnnPackTakes(Op op, const Geometry& g, bool u8) {
  if (op == Op::L2 || g.axes() == 3) return false;
  if (op == Op::Max) return g.xnnPackGeometry(true);
  const bool countPad = op == Op::AverageCountingPadding;
  return g.xnnPackGeometry(false) && (u8 ? countPad : !countPad);
}

std::vector<ParamSpec> paramsFor(Op op, const Geometry& g) {
  std::vector<ParamSpec> params = g.params();
  if (op == Op::AverageCountingPadding) params.push_back(scalarBool("count_pad_for_edges", true));
  if (op != Op::L2) params.push_back(scalarU32("rounding_mode", g.roundUp ? 1 : 0));
  return params;
}

std::vector<Geometry> allGeometries() {
  std::vector<Geometry> all(std::begin(k2d), std::end(k2d));
  all.insert(all.end(), std::begin(k3d), std::end(k3d));
  return all;
}

TEST(PoolingNodesApi, FloatMatchesTheKernelFormulasBitForBit) {
  int runs = 0;
  for (const Geometry& g : allGeometries()) {
    for (Op op : {Op::Max, Op::Average, Op::AverageCountingPadding, Op::L2}) {
      if ((op == Op::L2 || op == Op::AverageCountingPadding) && g.axes() == 3) continue;
      if (xnnPackTakes(op, g, false)) continue;
      SCOPED_TRACE(std::string(g.label) + " " + opType(op, g.axes() == 3) + " " + std::to_string(static_cast<int>(op)));
      std::vector<float> in(g.count(g.inputDims()));
      for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37f * static_cast<float>(i)) * 4.0f;
      const RunResult r = runOp({opType(op, g.axes() == 3),
                                 paramsFor(op, g),
                                 {tensorF32("in", g.inputDims(), in)},
                                 {outputF32("out", g.outputDims())}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      const std::vector<float> actual = r.output<float>(0);
      const std::vector<float> expected = referenceFloat(op, g, in);
      ASSERT_EQ(actual.size(), expected.size());
      EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0)
          << nearFloats(actual, expected).message();
      ++runs;
    }
  }
  EXPECT_GE(runs, 14);
}

TEST(PoolingNodesApi, Uint8MatchesTheKernelFormulasInTheOutputQuantization) {
  // offset = -zero point
  const struct {
    const char* label;
    Quantization in, out;
  } quantizations[] = {
      {"shared quantization", {0.5f, 10}, {0.5f, 10}},
      {"larger output scale", {0.5f, 10}, {1.0f, 10}},
      {"smaller output scale, other zero point", {0.5f, 10}, {0.2f, 40}},
  };
  int runs = 0;
  for (const Geometry& g : allGeometries()) {
    for (Op op : {Op::Max, Op::Average, Op::AverageCountingPadding}) {
      if (op == Op::AverageCountingPadding && g.axes() == 3) continue;
      if (xnnPackTakes(op, g, true)) continue;
      for (const auto& q : quantizations) {
        SCOPED_TRACE(std::string(g.label) + " " + opType(op, g.axes() == 3) + " " +
                     std::to_string(static_cast<int>(op)) + ", " + q.label);
        std::vector<uint8_t> in(g.count(g.inputDims()));
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
        const RunResult r = runOp({opType(op, g.axes() == 3),
                                   paramsFor(op, g),
                                   {tensorU8("in", g.inputDims(), in, q.in.scale, -q.in.zeroPoint)},
                                   {outputU8("out", g.outputDims(), q.out.scale, -q.out.zeroPoint)}});
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(r.executionsAgree());
        EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), referenceU8(op, g, in, q.in, q.out), 0));
        ++runs;
      }
    }
  }
  EXPECT_GE(runs, 30);
}

// XNNPACK's 8-bit average takes only normal scales whose ratio lies in
// [2^-8, 2^8) and an output scale whose product with the window's cells is
// finite, and agrees with the kernel (which rounds the average to the
// input's steps first) only below an input-to-output ratio of 1.5; the kernel
// computes the others, with a geometry the chooser would otherwise give
// XNNPACK (counted padding, a window of several cells, the stride within it).
TEST(PoolingNodesApi, Uint8AverageGivesTheKernelAnswerOnEveryScaleRatio) {
  const Geometry geometries[] = {
      {"2x1 s1", 1, 3, {4, 3}, {2, 1}, {1, 1}, {0, 0}, {0, 0}},
      {"3x3 s2, padded", 2, 4, {5, 5}, {3, 3}, {2, 2}, {1, 1}, {1, 1}},
  };
  // offset = -zero point
  const struct {
    const char* label;
    Quantization in, out;
  } quantizations[] = {
      {"ratio about 147600", {240.6f, 100}, {0.00163f, 0}},
      {"ratio 2^8", {256.0f, 128}, {1.0f, 128}},
      {"ratio just under 2^-8", {1.0f, 128}, {257.0f, 0}},
      {"subnormal scales", {FLT_MIN / 4, 128}, {FLT_MIN / 2, 128}},
      {"output scale x cells past the float range", {3e38f, 128}, {2e38f, 128}},
      // XNNPACK could take it, but its average is not first rounded to the
      // input's steps, each 64 output steps here.
      {"ratio 64", {0.25f, 136}, {1.0f / 256, 224}},
  };
  for (const Geometry& g : geometries) {
    for (const auto& q : quantizations) {
      SCOPED_TRACE(std::string(g.label) + ", " + q.label);
      std::vector<uint8_t> in(g.count(g.inputDims()));
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
      const RunResult r = runOp({"PoolAvg2d",
                                 paramsFor(Op::AverageCountingPadding, g),
                                 {tensorU8("in", g.inputDims(), in, q.in.scale, -q.in.zeroPoint)},
                                 {outputU8("out", g.outputDims(), q.out.scale, -q.out.zeroPoint)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), referenceU8(Op::AverageCountingPadding, g, in, q.in, q.out), 0));
    }
  }
}

// Rounding the output size up: the last windows overhang the padding (the
// cells beyond it count in no divisor). Both classes serve it; the XNNPACK
// class sums in its own order, so its results are compared within a float
// tolerance or one 8-bit step. 8 channels send the max to XNNPACK, 3 keep
// it on the kernel; the float average without counted padding is XNNPACK's,
// with it the kernel's; the 8-bit average with rounding up is the kernel's.
TEST(PoolingNodesApi, RoundingModesComputeOnBothClasses) {
  const Geometry geometries[] = {
      {"5x5, 2x2 s2", 1, 8, {5, 5}, {2, 2}, {2, 2}, {0, 0}, {0, 0}},
      {"8x8, 3x3 s2, pads 1", 2, 8, {8, 8}, {3, 3}, {2, 2}, {1, 1}, {1, 1}},
      {"7x6, 3x3 s2, asymmetric pads", 1, 8, {7, 6}, {3, 3}, {2, 2}, {1, 0}, {0, 1}},
  };
  const struct {
    Op op;
    bool u8;
  } kinds[] = {{Op::Max, false},     {Op::Max, true},
               {Op::Average, false}, {Op::AverageCountingPadding, false},
               {Op::Average, true},  {Op::AverageCountingPadding, true}};
  const Quantization q{0.5f, 10};
  int xnnPackRuns = 0;
  int kernelRuns = 0;
  for (Geometry g : geometries) {
    for (bool roundUp : {false, true}) {
      for (uint32_t channels : {8u, 3u}) {
        for (const auto& kind : kinds) {
          g.roundUp = roundUp;
          g.channels = channels;
          const bool xnnPack = xnnPackTakes(kind.op, g, kind.u8) && !(kind.u8 && roundUp && kind.op != Op::Max);
          SCOPED_TRACE(std::string(g.label) + (roundUp ? " CEIL " : " FLOOR ") + opType(kind.op, false) + " " +
                       std::to_string(static_cast<int>(kind.op)) + (kind.u8 ? " u8 " : " f32 ") +
                       std::to_string(channels) + " channels, " + (xnnPack ? "XNNPACK" : "kernel"));
          RunResult r;
          if (kind.u8) {
            std::vector<uint8_t> in(g.count(g.inputDims()));
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
            r = runOp({opType(kind.op, false),
                       paramsFor(kind.op, g),
                       {tensorU8("in", g.inputDims(), in, q.scale, -q.zeroPoint)},
                       {outputU8("out", g.outputDims(), q.scale, -q.zeroPoint)}});
            ASSERT_TRUE(r.ok()) << r.describe();
            EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), referenceU8(kind.op, g, in, q, q), xnnPack ? 1 : 0));
          } else {
            std::vector<float> in(g.count(g.inputDims()));
            for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.37f * static_cast<float>(i)) * 4.0f - 2.0f;
            r = runOp({opType(kind.op, false),
                       paramsFor(kind.op, g),
                       {tensorF32("in", g.inputDims(), in)},
                       {outputF32("out", g.outputDims())}});
            ASSERT_TRUE(r.ok()) << r.describe();
            const std::vector<float> actual = r.output<float>(0);
            const std::vector<float> expected = referenceFloat(kind.op, g, in);
            if (xnnPack) {
              EXPECT_TRUE(nearFloats(actual, expected));
            } else {
              ASSERT_EQ(actual.size(), expected.size());
              EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0)
                  << nearFloats(actual, expected).message();
            }
          }
          EXPECT_TRUE(r.executionsAgree());
          ++(xnnPack ? xnnPackRuns : kernelRuns);
        }
      }
    }
  }
  EXPECT_GE(xnnPackRuns, 20);
  EXPECT_GE(kernelRuns, 20);
}

// Windows that hold no input cell: rounding the output size up adds
// windows that start past the input, pads as large as the window (or
// larger) put whole windows into the padding. Every class answers as the
// kernels define such a window: 0 for a 2-D max (byte 0 for uint8), the
// lowest float for a 3-D max, the real value 0 for an average. 4 channels
// let the chooser take XNNPACK for the 2-D max, 3 keep it on the kernel;
// the float average without counted padding and the 8-bit average with it
// are XNNPACK's unless the geometry leaves it. XNNPACK sums in its own
// order: results are compared within a float tolerance or one 8-bit step.
TEST(PoolingNodesApi, WindowsWithoutInputCellsAgreeOnBothClasses) {
  const Geometry geometries[] = {
      {"2x2 input, 2x2 s2, pads after 1, CEIL", 1, 0, {2, 2}, {2, 2}, {2, 2}, {0, 0}, {1, 1}, true},
      {"35 rows, 3x3 s3, pads 1, CEIL", 1, 0, {35, 5}, {3, 3}, {3, 3}, {1, 1}, {1, 1}, true},
      {"1x1 input, 2x2 s2, pads 1, CEIL", 1, 0, {1, 1}, {2, 2}, {2, 2}, {1, 1}, {1, 1}, true},
      {"pads as large as the window", 2, 0, {4, 4}, {2, 2}, {2, 2}, {2, 2}, {2, 2}},
      {"pads larger than the window, one side each", 1, 0, {3, 5}, {2, 3}, {1, 2}, {3, 0}, {0, 4}},
      {"pads larger than the window, CEIL", 1, 0, {4, 3}, {3, 2}, {2, 2}, {0, 3}, {3, 0}, true},
      {"pads twice the window, corners far from the input", 1, 0, {3, 3}, {4, 4}, {3, 3}, {8, 8}, {8, 8}},
      {"3-D, pads as large as the window", 1, 0, {2, 3, 3}, {2, 2, 2}, {2, 1, 2}, {2, 0, 2}, {2, 2, 0}},
      {"3-D, pads larger than the window", 2, 0, {3, 2, 4}, {1, 2, 2}, {1, 2, 1}, {0, 3, 1}, {2, 0, 3}},
  };
  const struct {
    Op op;
    bool u8;
  } kinds[] = {{Op::Max, false},     {Op::Max, true},
               {Op::Average, false}, {Op::AverageCountingPadding, false},
               {Op::Average, true},  {Op::AverageCountingPadding, true},
               {Op::L2, false}};
  const Quantization q{0.5f, 10};
  int runs = 0;
  for (Geometry g : geometries) {
    const bool threeD = g.axes() == 3;
    for (uint32_t channels : {3u, 4u}) {
      g.channels = channels;
      for (const auto& kind : kinds) {
        // L2 pooling takes no "rounding_mode" and has no 3-D form.
        if (kind.op == Op::L2 && (threeD || g.roundUp)) continue;
        // The 3-D averages divide by the cells inside the input whatever
        // "count_pad_for_edges" says.
        const Op reference = threeD && kind.op == Op::AverageCountingPadding ? Op::Average : kind.op;
        SCOPED_TRACE(std::string(g.label) + ", " + opType(kind.op, threeD) + " " +
                     std::to_string(static_cast<int>(kind.op)) + (kind.u8 ? " u8, " : " f32, ") +
                     std::to_string(channels) + " channels");
        RunResult r;
        if (kind.u8) {
          std::vector<uint8_t> in(g.count(g.inputDims()));
          for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(1 + (i * 37 + 11) % 250);
          r = runOp({opType(kind.op, threeD),
                     paramsFor(kind.op, g),
                     {tensorU8("in", g.inputDims(), in, q.scale, -q.zeroPoint)},
                     {outputU8("out", g.outputDims(), q.scale, -q.zeroPoint)}});
          ASSERT_TRUE(r.ok()) << r.describe();
          EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), referenceU8(reference, g, in, q, q), kXnnPackU8Steps));
        } else {
          // Every input negative: a max that picked padding or an edge
          // value instead of the empty window's answer shows.
          std::vector<float> in(g.count(g.inputDims()));
          for (size_t i = 0; i < in.size(); ++i) in[i] = -1.0f - static_cast<float>(i % 13);
          r = runOp({opType(kind.op, threeD),
                     paramsFor(kind.op, g),
                     {tensorF32("in", g.inputDims(), in)},
                     {outputF32("out", g.outputDims())}});
          ASSERT_TRUE(r.ok()) << r.describe();
          EXPECT_TRUE(nearFloats(r.output<float>(0), referenceFloat(reference, g, in)));
        }
        EXPECT_TRUE(r.executionsAgree());
        ++runs;
      }
    }
  }
  EXPECT_EQ(runs, 2 * (3 * 6 + 3 * 7 + 1 * 6 + 2 * 6));
}

// A window larger than the padded input leaves nothing to pool: refused
// when added. In 32 bits (2 - 4) / 0x7FFFFFFF + 1 wrapped to 3 and this
// output was accepted.
TEST(PoolingNodesApi, AWindowLargerThanThePaddedInputIsRefusedWhenAdded) {
  const RunResult r =
      runOp({"PoolMax2d",
             {tensorParamU32("filter_size", {2}, {4, 4}), tensorParamU32("stride", {2}, {0x7FFFFFFFu, 0x7FFFFFFFu}),
              tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
             {tensorF32("in", {1, 2, 2, 1}, {1, 2, 3, 4})},
             {outputF32("out", {1, 3, 3, 1})}});
  EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
}

// A stride of INT32_MAX along the first spatial axis takes one window
// there: the output is the input's first slice (windows of one element).
// The 3-D kernel formed size + stride - filter in int and overflowed while
// sizing its output.
TEST(PoolingNodesApi, AStrideOfInt32MaxTakesOneWindow) {
  const std::vector<float> in{1, 2, 3, 4, 5, 6, 7, 8};
  for (const char* op : {"PoolMax2d", "PoolAvg2d", "PoolMax3d", "PoolAvg3d"}) {
    SCOPED_TRACE(op);
    const bool threeD = std::string(op).find("3d") != std::string::npos;
    const uint32_t axes = threeD ? 3 : 2;
    std::vector<uint32_t> stride(axes, 1);
    stride[0] = 0x7FFFFFFFu;
    const std::vector<uint32_t> inDims =
        threeD ? std::vector<uint32_t>{1, 2, 2, 2, 1} : std::vector<uint32_t>{1, 2, 4, 1};
    const std::vector<uint32_t> outDims =
        threeD ? std::vector<uint32_t>{1, 1, 2, 2, 1} : std::vector<uint32_t>{1, 1, 4, 1};
    const RunResult r = runOp({op,
                               {tensorParamU32("filter_size", {axes}, std::vector<uint32_t>(axes, 1)),
                                tensorParamU32("stride", {axes}, stride),
                                tensorParamU32("pad_amount", {axes, 2}, std::vector<uint32_t>(2 * axes, 0))},
                               {tensorF32("in", inDims, in)},
                               {outputF32("out", outDims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), (std::vector<float>{1, 2, 3, 4}));
  }
}

// An average counting the padding over a window of 65536 x 65536 cells
// divides by 2^32: the area overflowed int.
TEST(PoolingNodesApi, ACountedPaddedAreaPastInt32IsTheDivisor) {
  const RunResult r =
      runOp({"PoolAvg2d",
             {tensorParamU32("filter_size", {2}, {65536, 65536}), tensorParamU32("stride", {2}, {1, 1}),
              tensorParamU32("pad_amount", {2, 2}, {65535, 0, 65535, 0}), scalarBool("count_pad_for_edges", true)},
             {tensorF32("in", {1, 1, 1, 1}, {4})},
             {outputF32("out", {1, 1, 1, 1})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<float>(0), (std::vector<float>{4.0f / 4294967296.0f}));
}

// The 3-D kernels size their output by rounding down only: "rounding_mode"
// 1 passes validation on a geometry where both roundings agree and is
// refused when the node is added.
TEST(PoolingNodesApi, ThreeDimensionalRoundingUpIsRefused) {
  const Geometry g{"exact 3-D", 1, 3, {5, 5, 5}, {3, 3, 3}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}};
  for (Op op : {Op::Max, Op::Average}) {
    for (uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(std::string(opType(op, true)) + " mode " + std::to_string(mode));
      std::vector<ParamSpec> params = g.params();
      params.push_back(scalarU32("rounding_mode", mode));
      const RunResult r = runOp({opType(op, true),
                                 params,
                                 {tensorF32("in", g.inputDims(), std::vector<float>(g.count(g.inputDims()), 1.0f))},
                                 {outputF32("out", g.outputDims())}});
      EXPECT_EQ(r.status("graphAddNode op"), mode == 0 ? UME_SUCCESS : UME_GRAPH_ERROR_INVALID_ARGUMENT)
          << r.describe();
    }
  }
}

}  // namespace
}  // namespace ume::test
