// XNNPACK average and max pooling through the API, against plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

struct PoolCase {
  const char* label;
  std::vector<uint32_t> dims;  // NHWC
  uint32_t poolHeight, poolWidth, strideHeight, strideWidth;
  uint32_t padTop, padBottom, padLeft, padRight;

  uint32_t outHeight() const { return (dims[1] + padTop + padBottom - poolHeight) / strideHeight + 1; }
  uint32_t outWidth() const { return (dims[2] + padLeft + padRight - poolWidth) / strideWidth + 1; }
  std::vector<uint32_t> outputDims() const { return {dims[0], outHeight(), outWidth(), dims[3]}; }
  size_t count() const { return size_t{dims[0]} * dims[1] * dims[2] * dims[3]; }
  std::vector<ParamSpec> params() const {
    return {tensorParamU32("filter_size", {2}, {poolHeight, poolWidth}),
            tensorParamU32("stride", {2}, {strideHeight, strideWidth}),
            tensorParamU32("pad_amount", {2, 2}, {padTop, padBottom, padLeft, padRight})};
  }
};

// Average over the window's elements inside the input (`countPadding`
// divides by the whole window instead), or the window's maximum.
enum class Reduce { Average, AverageCountingPadding, Max };

std::vector<double> pool(const PoolCase& c, const std::vector<double>& in, Reduce reduce) {
  std::vector<double> out;
  const uint32_t h = c.dims[1], w = c.dims[2], ch = c.dims[3];
  for (uint32_t n = 0; n < c.dims[0]; ++n)
    for (uint32_t oy = 0; oy < c.outHeight(); ++oy)
      for (uint32_t ox = 0; ox < c.outWidth(); ++ox)
        for (uint32_t k = 0; k < ch; ++k) {
          double sum = 0, best = -std::numeric_limits<double>::infinity();
          int inside = 0;
          for (uint32_t py = 0; py < c.poolHeight; ++py)
            for (uint32_t px = 0; px < c.poolWidth; ++px) {
              const int64_t y = int64_t{oy} * c.strideHeight - c.padTop + py;
              const int64_t x = int64_t{ox} * c.strideWidth - c.padLeft + px;
              if (y < 0 || x < 0 || y >= h || x >= w) continue;
              const double v = in[((size_t{n} * h + y) * w + x) * ch + k];
              sum += v;
              best = std::max(best, v);
              ++inside;
            }
          if (reduce == Reduce::Max) {
            out.push_back(best);
          } else {
            out.push_back(sum / (reduce == Reduce::Average ? inside : int(c.poolHeight * c.poolWidth)));
          }
        }
  return out;
}

const PoolCase kCases[] = {
    {"2x2 stride 2", {1, 4, 4, 8}, 2, 2, 2, 2, 0, 0, 0, 0},
    {"3x3 stride 2, asymmetric pads, batch 2", {2, 7, 6, 4}, 3, 3, 2, 2, 1, 0, 0, 1},
    {"3x2 stride 1, padded", {1, 5, 5, 12}, 3, 2, 1, 1, 1, 1, 1, 1},
};

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(0.37f * static_cast<float>(i)) * 4.0f;
  return v;
}

TEST(XnnPackPoolingNodes, FloatAverageLeavesPaddingOutAndMaxTakesTheLargest) {
  for (const PoolCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> in = ramp(c.count());
    const std::vector<double> real(in.begin(), in.end());
    for (auto [opType, reduce] : {std::pair{"PoolAvg2d", Reduce::Average}, std::pair{"PoolMax2d", Reduce::Max}}) {
      SCOPED_TRACE(opType);
      const RunResult r =
          runOp({opType, c.params(), {tensorF32("in", c.dims, in)}, {outputF32("out", c.outputDims())}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      const std::vector<double> expected = pool(c, real, reduce);
      EXPECT_TRUE(nearFloats(r.output<float>(0), std::vector<float>(expected.begin(), expected.end())));
    }
  }
}

TEST(XnnPackPoolingNodes, EightBitAverageCountsPaddingAndRescales) {
  const float inScale = 0.05f, outScale = 0.04f;
  const int32_t inOffset = -100, outOffset = -110;
  for (const PoolCase& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> in(c.count());
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 37) % 256);
    std::vector<ParamSpec> params = c.params();
    params.push_back(scalarBool("count_pad_for_edges", true));
    const RunResult r = runOp({"PoolAvg2d",
                               params,
                               {tensorU8("in", c.dims, in, inScale, inOffset)},
                               {outputU8("out", c.outputDims(), outScale, outOffset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // Padding counts as the input's zero point, a real 0.
    const std::vector<float> reals = dequantize(in, inScale, inOffset);
    const std::vector<double> expected =
        pool(c, std::vector<double>(reals.begin(), reals.end()), Reduce::AverageCountingPadding);
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0),
                            quantizeU8(std::vector<float>(expected.begin(), expected.end()), outScale, outOffset),
                            kXnnPackU8Steps));
  }
}

TEST(XnnPackPoolingNodes, EightBitMaxOnTheSharedQuantizationIsExact) {
  const PoolCase& c = kCases[1];
  std::vector<uint8_t> in(c.count());
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 91) % 256);
  const RunResult r = runOp(
      {"PoolMax2d", c.params(), {tensorU8("in", c.dims, in, 0.5f, -3)}, {outputU8("out", c.outputDims(), 0.5f, -3)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  const std::vector<double> expected = pool(c, std::vector<double>(in.begin(), in.end()), Reduce::Max);
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), std::vector<uint8_t>(expected.begin(), expected.end()), 0));
}

// Infinite inputs and windows whose sum passes the float range give one
// answer on both classes. A 2x1 window over two rows: 4 channels take
// XNNPACK for the max, 3 the kernel; the average without padding takes
// XNNPACK when padding counts in no divisor and the kernel when it does. The
// max kernel starts each window from the lowest finite float (a window of
// -inf gives it); the average kernel sums in floats, so a sum past the
// largest float is infinite, and divides.
TEST(XnnPackPoolingNodes, InfiniteInputsAgreeOnBothClasses) {
  const float inf = INFINITY;
  // Column pairs (row 0, row 1) of the window: infinities of either sign
  // beside a finite value, two infinities of one sign, sums past the float
  // range, a finite window.
  const std::vector<std::pair<float, float>> windows = {{inf, 1},       {-2, -inf},       {inf, inf}, {-inf, -inf},
                                                        {3e38f, 3e38f}, {-3e38f, -3e38f}, {1, 2}};
  const uint32_t width = static_cast<uint32_t>(windows.size());
  const struct {
    const char* label;
    bool max;
    uint32_t channels;
    bool countPad;
  } paths[] = {
      {"max, XNNPACK", true, 4, false},
      {"max, kernel", true, 3, false},
      {"average, XNNPACK", false, 4, false},
      {"average, kernel", false, 4, true},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.label);
    const PoolCase c{"2x1", {1, 2, width, p.channels}, 2, 1, 1, 1, 0, 0, 0, 0};
    std::vector<float> in(c.count()), expected;
    for (uint32_t x = 0; x < width; ++x) {
      const auto [top, bottom] = windows[x];
      const float result = p.max ? std::max(std::max(-FLT_MAX, top), bottom) : (top + bottom) / 2.0f;
      for (uint32_t k = 0; k < p.channels; ++k) {
        in[x * p.channels + k] = top;
        in[(width + x) * p.channels + k] = bottom;
        expected.push_back(result);
      }
    }
    std::vector<ParamSpec> params = c.params();
    if (!p.max) params.push_back(scalarBool("count_pad_for_edges", p.countPad));
    const RunResult r = runOp(
        {p.max ? "PoolMax2d" : "PoolAvg2d", params, {tensorF32("in", c.dims, in)}, {outputF32("out", c.outputDims())}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {0.0f, 0.0f}));
  }
}

}  // namespace
}  // namespace ume::test
