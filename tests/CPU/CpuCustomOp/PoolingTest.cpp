/*
 * Tests the average, max and L2 pooling kernels from Register_POOLING_AVG, Register_POOLING_MAX
 * and Register_POOLING_L2 against plain loops written here. Each Geometry becomes PoolingParams
 * through blockFor, and its window bounds and divisors come from windowOf. forEachOutput walks
 * every output element in NHWC order and hands each one's input indexer and window to
 * referenceFloat or referenceU8. A test builds a KernelRun and binds the input tensor before the
 * output tensor, so quantize(0, ...) sets the input and quantize(1, ...) the output; it then calls
 * prepare before invoke. Other tests check that results do not depend on the worker count, and
 * cover empty windows, zero batches, int8 and int16 averages and the messages of refused
 * configurations.
 */
#include "CPU/CpuCustomOp/Pooling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "CPU/CpuCustomOp/PoolingHelpers.hpp"
#include "ClusterMgr/FakeProcessorPlatform.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"
#include "TfLiteCompat/support/Requantize.hpp"

namespace {

using tflite::ops::custom::PoolingParams;
using ume::test::KernelRun;

enum class Kind { Average, Max, L2 };

// The default branch sends L2, and any other value, to the L2 registration.
const TfLiteRegistration* kernelOf(Kind kind) {
  switch (kind) {
    case Kind::Average: return tflite::ops::custom::Register_POOLING_AVG();
    case Kind::Max: return tflite::ops::custom::Register_POOLING_MAX();
    default: return tflite::ops::custom::Register_POOLING_L2();
  }
}

struct Geometry {
  const char* label;
  int batches, height, width, channels;
  int filterH, filterW, strideH, strideW;
  int padTop, padBottom, padLeft, padRight;

  // Floor division gives the count of whole window positions; the first geometry has 7 rows, pads
  // 1 and 0, filter 3 and stride 2, so (7 + 1 + 0 - 3) / 2 + 1 = 3 rows.
  int outHeight() const { return (height + padTop + padBottom - filterH) / strideH + 1; }
  int outWidth() const { return (width + padLeft + padRight - filterW) / strideW + 1; }
  int inputCount() const { return batches * height * width * channels; }
  int outputCount() const { return batches * outHeight() * outWidth() * channels; }
};

const Geometry kGeometries[] = {
    {"3x3 s2, asymmetric pads", 2, 7, 6, 3, 3, 3, 2, 2, 1, 0, 0, 1},
    {"stride larger than the window", 2, 7, 7, 2, 2, 2, 3, 3, 0, 0, 0, 0},
    {"windows overhang the input", 2, 3, 4, 2, 4, 3, 1, 2, 1, 2, 2, 1},
    {"global", 1, 5, 5, 4, 5, 5, 1, 1, 0, 0, 0, 0},
    {"padding as large as the filter", 2, 3, 3, 1, 2, 2, 1, 1, 2, 0, 2, 0},
};

// A geometry with any nonzero pad gets SAME padding and one without pads gets VALID; in both cases
// the exact pads go into computed.padding.
PoolingParams blockFor(const Geometry& g, bool countPad) {
  PoolingParams p{};
  p.padding = (g.padTop | g.padBottom | g.padLeft | g.padRight) != 0 ? kTfLitePaddingSame : kTfLitePaddingValid;
  p.stride_height = g.strideH;
  p.stride_width = g.strideW;
  p.filter_height = g.filterH;
  p.filter_width = g.filterW;
  // The near-side pads come first, then how far each far side differs from its near side; padTop 1
  // with padBottom 0 gives a height offset of -1.
  p.computed.padding = {g.padLeft, g.padTop, g.padRight - g.padLeft, g.padBottom - g.padTop};
  p.count_pad_for_edges = countPad;
  return p;
}

// The input window of one output pixel and the average's divisor: the
// elements inside, or with count-pad the window clipped to the input and
// its padding on both sides (the cells past the far padding do not count).
struct Window {
  int r0, r1, c0, c1;
  int valid, divisor;
};

// The window start hs or ws is negative while the window begins inside the top or left padding.
// First geometry, oy 0: hs = -1, so rows 0..2 are valid; ox 2: ws = 4, so cols 4..6 are valid;
// that gives 6 valid cells, and with count-pad 3 rows (to min(7, 2) from -1) times 3 cols (to
// min(7, 7) from 4) gives a divisor of 9.
Window windowOf(const Geometry& g, int oy, int ox, bool countPad) {
  const int hs = oy * g.strideH - g.padTop;
  const int ws = ox * g.strideW - g.padLeft;
  Window w{
      std::max(hs, 0), std::min(g.height, hs + g.filterH), std::max(ws, 0), std::min(g.width, ws + g.filterW), 0, 0};
  // When the window misses the input, valid is 0; in the padding-as-large geometry at oy 0, hs =
  // -2 and r1 = min(3, 0) = 0.
  w.valid = (w.r1 > w.r0 && w.c1 > w.c0) ? (w.r1 - w.r0) * (w.c1 - w.c0) : 0;
  w.divisor = w.valid;
  if (countPad) {
    // The count starts at hs, so top padding is included, and stops at the far padding's end
    // rather than at the window's end.
    const int rows = std::min(g.height + g.padBottom, hs + g.filterH) - hs;
    const int cols = std::min(g.width + g.padRight, ws + g.filterW) - ws;
    w.divisor = rows > 0 && cols > 0 ? rows * cols : 0;
  }
  return w;
}

// Calls pixel(inputIndex(y, x), outputIndex, window) for every output element.
template <typename Fn>
void forEachOutput(const Geometry& g, bool countPad, Fn fn) {
  // The output index in the last argument grows by one with each call, because the loops nest
  // batch, row, column, channel as the NHWC layout does.
  for (int b = 0; b < g.batches; ++b)
    for (int oy = 0; oy < g.outHeight(); ++oy)
      for (int ox = 0; ox < g.outWidth(); ++ox)
        for (int c = 0; c < g.channels; ++c) {
          const Window w = windowOf(g, oy, ox, countPad);
          // at captures b and c by reference, so it must be called inside fn and not kept.
          auto at = [&](int y, int x) { return ((b * g.height + y) * g.width + x) * g.channels + c; };
          fn(at, ((b * g.outHeight() + oy) * g.outWidth() + ox) * g.channels + c, w);
        }
}

// Sums run in row then column order, and each add is rounded to float, so the result can be
// compared bit for bit with the kernel's result.
std::vector<float> referenceFloat(Kind kind, const Geometry& g, const std::vector<float>& in, bool countPad) {
  std::vector<float> out(g.outputCount());
  forEachOutput(g, countPad, [&](auto at, int o, const Window& w) {
    if (kind == Kind::Max) {
      // An empty max window yields 0; any other window starts at the lowest float, so its first
      // element always replaces that start.
      float m = w.valid == 0 ? 0.0f : std::numeric_limits<float>::lowest();
      for (int y = w.r0; y < w.r1; ++y)
        for (int x = w.c0; x < w.c1; ++x) m = std::max(m, in[at(y, x)]);
      out[o] = m;
      return;
    }
    float sum = 0.0f;
    for (int y = w.r0; y < w.r1; ++y)
      for (int x = w.c0; x < w.c1; ++x) {
        const float v = in[at(y, x)];
        if (kind == Kind::L2) {
          // Each square is rounded to float before it joins the sum.
          const float square = v * v;
          sum = sum + square;
        } else {
          sum = sum + v;
        }
      }
    // A zero divisor writes 0 and skips the square root.
    const float mean = w.divisor == 0 ? 0.0f : sum / static_cast<float>(w.divisor);
    out[o] = kind == Kind::L2 && w.divisor != 0 ? std::sqrt(mean) : mean;
  });
  return out;
}

using Quant = ume::test::Quantization;

// The max or rounded average is taken in the input's quantized units, clamped to a byte, and only
// then passed with both quantizations to requantizeU8.
std::vector<uint8_t> referenceU8(Kind kind, const Geometry& g, const std::vector<uint8_t>& in, bool countPad, Quant inQ,
                                 Quant outQ) {
  std::vector<uint8_t> out(g.outputCount());
  forEachOutput(g, countPad, [&](auto at, int o, const Window& w) {
    int32_t acc = 0;
    for (int y = w.r0; y < w.r1; ++y)
      for (int x = w.c0; x < w.c1; ++x)
        acc = kind == Kind::Max ? std::max<int32_t>(acc, in[at(y, x)]) : acc + in[at(y, x)];
    if (kind == Kind::Average) {
      // Counted padding holds the real value 0: the input zero point.
      acc += (w.divisor - w.valid) * inQ.zeroPoint;
      // Adding half the divisor rounds a nonnegative average half up: acc 13 over divisor 2 gives
      // (13 + 1) / 2 = 7. With count-pad, divisor 9 and 6 valid cells at zero point 10 first add 3
      // * 10 = 30.
      acc = w.divisor == 0 ? inQ.zeroPoint : (acc + w.divisor / 2) / w.divisor;
    }
    out[o] = static_cast<uint8_t>(std::clamp(acc, 0, 255));
  });
  return ume::test::requantizeU8(out, inQ, outQ);
}

// The fixed seed makes every run draw the same values, uniform in [low, high] and cast to T.
template <typename T>
std::vector<T> randomValues(int count, int low, int high, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(low, high);
  std::vector<T> v(count);
  for (T& x : v) x = static_cast<T>(dist(rng));
  return v;
}

std::vector<float> randomFloats(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

// Binds one input and one output of the geometry's shapes.
template <typename T>
void bind(KernelRun& run, TfLiteType type, const Geometry& g, std::vector<T>& in, std::vector<T>& out) {
  // The input is added first and the output second, which is why tests quantize index 0 for the
  // input and 1 for the output.
  const int i = run.host.addTensor(type, {g.batches, g.height, g.width, g.channels}, in.data());
  const int o = run.host.addTensor(type, {g.batches, g.outHeight(), g.outWidth(), g.channels}, out.data());
  run.host.setInputs({i});
  run.host.setOutputs({o});
}

// Each output pixel is one work item summing in a fixed order, so the
// parallel result equals the plain loop's bit for bit, however many workers run.
TEST(PoolingKernel, FloatMatchesPlainLoopsBitForBit) {
  for (const Geometry& g : kGeometries) {
    for (Kind kind : {Kind::Average, Kind::Max, Kind::L2}) {
      for (bool countPad : {false, true}) {
        // Only the average takes count-pad; max and L2 run once per geometry.
        if (kind != Kind::Average && countPad) continue;
        SCOPED_TRACE(std::string(g.label) + " kind " + std::to_string(static_cast<int>(kind)) +
                     (countPad ? " count-pad" : ""));
        std::vector<float> in = randomFloats(g.inputCount(), 11);
        // The NaN fill makes any element the kernel leaves unwritten fail the byte comparison.
        std::vector<float> out(g.outputCount(), std::numeric_limits<float>::quiet_NaN());
        PoolingParams params = blockFor(g, countPad);
        KernelRun run(kernelOf(kind), &params);
        bind(run, kTfLiteFloat32, g, in, out);
        ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
        ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
        const std::vector<float> expected = referenceFloat(kind, g, in, countPad);
        for (size_t k = 0; k < out.size(); ++k) {
          // memcmp compares bits, so +0 against -0 or differing NaNs would fail where == would
          // not.
          ASSERT_EQ(std::memcmp(&out[k], &expected[k], sizeof(float)), 0)
              << k << ": " << out[k] << " vs " << expected[k];
        }
      }
    }
  }
}

TEST(PoolingKernel, Uint8MatchesPlainLoopsAndRescalesToTheOutputQuantization) {
  const struct {
    const char* label;
    Quant in, out;
  } quantizations[] = {
      {"same quantization", {0.5f, 10}, {0.5f, 10}},
      {"larger output scale", {0.5f, 10}, {1.0f, 10}},
      {"smaller output scale, other zero point", {0.5f, 10}, {0.25f, 3}},
      {"only the zero points differ", {0.5f, 128}, {0.5f, 100}},
  };
  for (const Geometry& g : kGeometries) {
    for (const auto& q : quantizations) {
      for (Kind kind : {Kind::Average, Kind::Max}) {
        for (bool countPad : {false, true}) {
          // Max has no count-pad variant, so that combination is skipped.
          if (kind == Kind::Max && countPad) continue;
          SCOPED_TRACE(std::string(g.label) + ", " + q.label + (kind == Kind::Max ? ", max" : ", average") +
                       (countPad ? ", count-pad" : ""));
          // The input covers the whole byte range from a fixed seed; 0xCD in the output exposes
          // elements left unwritten.
          std::vector<uint8_t> in = randomValues<uint8_t>(g.inputCount(), 0, 255, 5);
          std::vector<uint8_t> out(g.outputCount(), 0xCD);
          PoolingParams params = blockFor(g, countPad);
          KernelRun run(kernelOf(kind), &params);
          bind(run, kTfLiteUInt8, g, in, out);
          run.host.quantize(0, q.in.scale, q.in.zeroPoint);
          run.host.quantize(1, q.out.scale, q.out.zeroPoint);
          ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
          ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
          EXPECT_EQ(out, referenceU8(kind, g, in, countPad, q.in, q.out));
        }
      }
    }
  }
}

// Runs one pooling kernel over the geometry and returns its output; uint8
// runs with differing input and output quantizations.
template <typename T>
std::vector<T> pool(Kind kind, bool countPad, const Geometry& g, std::vector<T>& in) {
  // For uint8 the scale and zero point differ between input (0.5, 10) and output (0.25, 3), so
  // rescaling is exercised; EXPECT lets the output be returned even after a failure.
  constexpr bool kU8 = std::is_same_v<T, uint8_t>;
  std::vector<T> out(g.outputCount(), T{});
  PoolingParams params = blockFor(g, countPad);
  KernelRun run(kernelOf(kind), &params);
  bind(run, kU8 ? kTfLiteUInt8 : kTfLiteFloat32, g, in, out);
  if (kU8) {
    run.host.quantize(0, 0.5f, 10);
    run.host.quantize(1, 0.25f, 3);
  }
  EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  EXPECT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  return out;
}

// Results do not depend on the worker count: one worker, then all of them,
// region after region, give the same bytes for every 2-D kernel.
TEST(PoolingKernel, OneWorkerAndAllWorkersGiveTheSameBytes) {
  // Enough output rows and channels for the work to be split many ways;
  // the second is large enough for the workers, with many work items for
  // each of them.
  const Geometry geometries[] = {
      {"3x3 s2 over 2x37x29x19", 2, 37, 29, 19, 3, 3, 2, 2, 1, 1, 0, 1},
      {"3x3 s2 over 2x81x41x24", 2, 81, 41, 24, 3, 3, 2, 2, 1, 1, 1, 1},
  };
  const struct {
    const char* label;
    Kind kind;
    bool countPad;
    bool u8;
  } cases[] = {
      {"float average", Kind::Average, false, false},
      {"float average, count-pad", Kind::Average, true, false},
      {"float max", Kind::Max, false, false},
      {"float L2", Kind::L2, false, false},
      {"u8 average", Kind::Average, false, true},
      {"u8 average, count-pad", Kind::Average, true, true},
      {"u8 max", Kind::Max, false, true},
  };
  for (const Geometry& g : geometries) {
    std::vector<float> floats = randomFloats(g.inputCount(), 21);
    // Both inputs are drawn once per geometry, so every case and every run pools the same data.
    std::vector<uint8_t> bytes = randomValues<uint8_t>(g.inputCount(), 0, 255, 22);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(g.label) + ", " + c.label);
      // Float results are copied into bytes so that both kinds return the same type and are
      // compared bit for bit.
      auto run = [&] {
        std::vector<uint8_t> out;
        if (c.u8) return pool(c.kind, c.countPad, g, bytes);
        const std::vector<float> result = pool(c.kind, c.countPad, g, floats);
        out.resize(result.size() * sizeof(float));
        std::memcpy(out.data(), result.data(), out.size());
        return out;
      };
      // results[0] is the baseline that every later region's bytes must equal.
      const auto results = ume::cluster::testing::onOneWorkerThenAll(run, 3);
      for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << "region " << k;
    }
  }
}

// A uint8 result goes into the output's quantization whichever scale is the
// larger: 200 at scale 0.5 is 100 at scale 1.0.
TEST(PoolingKernel, LargerOutputScaleIsRescaled) {
  // One 2x2 window covers the whole input, so the average and the max are both 200 in input units.
  const Geometry g{"2x2 to 1x1", 1, 2, 2, 1, 2, 2, 2, 2, 0, 0, 0, 0};
  for (Kind kind : {Kind::Average, Kind::Max}) {
    std::vector<uint8_t> in(4, 200);
    std::vector<uint8_t> out(1, 0);
    PoolingParams params = blockFor(g, false);
    KernelRun run(kernelOf(kind), &params);
    bind(run, kTfLiteUInt8, g, in, out);
    run.host.quantize(0, 0.5f, 0);
    run.host.quantize(1, 1.0f, 0);
    ASSERT_EQ(run.prepare(), kTfLiteOk);
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], 100);
  }
}

// Windows wholly in the padding: the float average writes 0, the uint8
// average the output zero point (the real value 0), never a division by 0.
TEST(PoolingKernel, EmptyWindowsWriteTheRealValueZero) {
  // With height and width 2, filter 2, stride 1 and pads of 2 on top and left, the output is (2 +
  // 2 - 2) / 1 + 1 = 3 square; the window of (0, 0) spans rows and columns -2..-1.
  const Geometry g{"padding as large as the filter", 1, 2, 2, 1, 2, 2, 1, 1, 2, 0, 2, 0};
  std::vector<uint8_t> in = {200, 201, 202, 203};
  std::vector<uint8_t> out(g.outputCount(), 0xCD);
  PoolingParams params = blockFor(g, false);
  KernelRun run(kernelOf(Kind::Average), &params);
  bind(run, kTfLiteUInt8, g, in, out);
  // Different zero points, 30 in and 7 out, tell the output zero point apart from the input's.
  run.host.quantize(0, 0.5f, 30);
  run.host.quantize(1, 0.25f, 7);
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  EXPECT_EQ(out[0], 7);  // the window of output (0, 0) holds no input element
  EXPECT_EQ(out.back(), std::clamp(7 + (203 - 30) * 2, 0, 255));
}

TEST(PoolingKernel, BatchZeroDoesNothing) {
  Geometry g = kGeometries[0];
  g.batches = 0;
  PoolingParams params = blockFor(g, false);
  for (Kind kind : {Kind::Average, Kind::Max, Kind::L2}) {
    KernelRun run(kernelOf(kind), &params);
    float sentinel = 42.0f;
    // One float serves as the data of both zero-element tensors; if it is still 42 afterwards, the
    // invoke wrote nothing through the output.
    const int i = run.host.addTensor(kTfLiteFloat32, {0, g.height, g.width, g.channels}, &sentinel);
    const int o = run.host.addTensor(kTfLiteFloat32, {0, g.outHeight(), g.outWidth(), g.channels}, &sentinel);
    run.host.setInputs({i});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(sentinel, 42.0f);
  }
}

TEST(PoolingKernel, InitClearsTheOpData) {
  const TfLiteRegistration* kernel = kernelOf(Kind::Average);
  for (int i = 0; i < 8; ++i) {
    // init gets no context and no buffer; each of the eight allocations must come back with these
    // fields zero before it is freed.
    auto* data = static_cast<tflite::ops::custom::PoolingOpData*>(kernel->init(nullptr, nullptr, 0));
    EXPECT_EQ(data->output_multiplier, 0);
    EXPECT_EQ(data->output_shift, 0);
    EXPECT_EQ(data->input_zero_point, 0);
    EXPECT_EQ(data->output_zero_point, 0);
    EXPECT_EQ(data->padding.width_offset, 0);
    EXPECT_FALSE(data->rescale);
    kernel->free(nullptr, data);
  }
}

TEST(PoolingKernel, OutputSizeFollowsTheOffsets) {
  // Height 5, filter 2, stride 2: 2 rows; one row of top padding and none
  // at the bottom (offset -1): (5 + 2 - 1 + 2 - 2) / 2 = 3.
  for (const auto& [padTop, rows] : {std::pair{0, 2}, std::pair{1, 3}}) {
    // Width 4, filter 2 and stride 2 with no width padding give 2 columns, which matches the
    // output shape.
    PoolingParams params{};
    params.stride_height = params.stride_width = 2;
    params.filter_height = params.filter_width = 2;
    params.computed.padding = {0, padTop, 0, -padTop};
    KernelRun run(kernelOf(Kind::Max), &params);
    std::vector<float> in(5 * 4);
    std::vector<float> out(rows * 2);
    const int i = run.host.addTensor(kTfLiteFloat32, {1, 5, 4, 1}, in.data());
    const int o = run.host.addTensor(kTfLiteFloat32, {1, rows, 2, 1}, out.data());
    run.host.setInputs({i});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  }
}

// Signed 8-bit averages round half away from zero.
TEST(PoolingKernel, Int8AverageRoundsHalfAwayFromZero) {
  // A 1x2 input with 2 channels and a 1x2 filter gives one output pixel per channel.
  const Geometry g{"1x2 to 1x1", 1, 1, 2, 2, 1, 2, 1, 2, 0, 0, 0, 0};
  std::vector<int8_t> in = {1, -1, 2, -2};  // channel 0: 1, 2; channel 1: -1, -2
  std::vector<int8_t> out(2);
  PoolingParams params = blockFor(g, false);
  KernelRun run(kernelOf(Kind::Average), &params);
  bind(run, kTfLiteInt8, g, in, out);
  run.host.quantize(0, 1.0f, 0);
  run.host.quantize(1, 1.0f, 0);
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  ASSERT_EQ(run.invoke(), kTfLiteOk);
  // 1.5 rounds to 2 and -1.5 to -2, with scale 1 and zero point 0 so no rescaling intervenes.
  EXPECT_EQ(out, (std::vector<int8_t>{2, -2}));
}

// Which operands carry a quantization record.
enum class Records { None, Both, OutputOnly };

// A configuration that must be refused: whether at prepare or at invoke (atInvoke), and the ending
// of the single message it reports.
struct Refusal {
  const char* label;
  TfLiteType inputType, outputType;
  std::vector<int> inputDims;
  int strideH, strideW;
  Records records;
  Kind kind;
  bool atInvoke;
  std::string message;  // the text after "CPU/CpuCustomOp/...:<line> "
};

TEST(PoolingKernel, RefusalsReportTheCheck) {
  const Refusal refusals[] = {
      {"3-D input",
       kTfLiteFloat32,
       kTfLiteFloat32,
       {1, 4, 4},
       1,
       1,
       Records::None,
       Kind::Average,
       false,
       "NumDimensions(input) != 4 (3 != 4)"},
      {"zero stride height",
       kTfLiteFloat32,
       kTfLiteFloat32,
       {1, 4, 4, 1},
       0,
       1,
       Records::None,
       Kind::Max,
       false,
       "params->stride_height > 0 was not true."},
      {"zero stride width",
       kTfLiteFloat32,
       kTfLiteFloat32,
       {1, 4, 4, 1},
       1,
       0,
       Records::None,
       Kind::Max,
       false,
       "params->stride_width > 0 was not true."},
      {"types differ",
       kTfLiteFloat32,
       kTfLiteUInt8,
       {1, 4, 4, 1},
       1,
       1,
       Records::None,
       Kind::Average,
       false,
       "input->type != output->type (FLOAT32 != UINT8)"},
      {"uint8 with only its output quantized",
       kTfLiteUInt8,
       kTfLiteUInt8,
       {1, 4, 4, 1},
       1,
       1,
       Records::OutputOnly,
       Kind::Max,
       false,
       "input->quantization.type != kTfLiteAffineQuantization (0 != 1)"},
      {"L2 of uint8",
       kTfLiteUInt8,
       kTfLiteUInt8,
       {1, 4, 4, 1},
       1,
       1,
       Records::Both,
       Kind::L2,
       false,
       "input->type != kTfLiteFloat32 (UINT8 != FLOAT32)"},
      {"L2 of int16",
       kTfLiteInt16,
       kTfLiteInt16,
       {1, 4, 4, 1},
       1,
       1,
       Records::None,
       Kind::L2,
       true,
       "Type 7 not currently supported."},
      {"average of int32",
       kTfLiteInt32,
       kTfLiteInt32,
       {1, 4, 4, 1},
       1,
       1,
       Records::None,
       Kind::Average,
       true,
       "Type INT32 not currently supported."},
      {"max of int32",
       kTfLiteInt32,
       kTfLiteInt32,
       {1, 4, 4, 1},
       1,
       1,
       Records::None,
       Kind::Max,
       true,
       "Type INT32 not currently supported."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    PoolingParams params{};
    params.stride_height = r.strideH;
    params.stride_width = r.strideW;
    params.filter_height = params.filter_width = 1;
    KernelRun run(kernelOf(r.kind), &params);
    // 64 int32 values leave room for the 16 elements of a 1x4x4x1 tensor of any tested type.
    std::vector<int32_t> in(64);
    std::vector<int32_t> out(64);
    // Only the size of inputDims chooses the shape: three dimensions give {1, 4, 4}, anything else
    // {1, 4, 4, 1}.
    const int i = r.inputDims.size() == 3 ? run.host.addTensor(r.inputType, {1, 4, 4}, in.data())
                                          : run.host.addTensor(r.inputType, {1, 4, 4, 1}, in.data());
    const int o = run.host.addTensor(r.outputType, {1, 4, 4, 1}, out.data());
    // Both adds records to input and output, OutputOnly adds one to the output only, and None adds
    // neither.
    if (r.records == Records::Both) run.host.quantize(i, 1.0f, 0);
    if (r.records != Records::None) run.host.quantize(o, 1.0f, 0);
    run.host.setInputs({i});
    run.host.setOutputs({o});
    // A refusal at invoke needs a prepare that succeeds first.
    if (r.atInvoke) {
      ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(run.invoke(), kTfLiteError);
    } else {
      EXPECT_EQ(run.prepare(), kTfLiteError);
    }
    // Exactly one message is reported; only its ending is matched, so the path and line number
    // before it may vary.
    ASSERT_EQ(run.host.messages.size(), 1u);
    const std::string& m = run.host.messages[0];
    EXPECT_TRUE(m.size() >= r.message.size() &&
                m.compare(m.size() - r.message.size(), r.message.size(), r.message) == 0)
        << m;
  }
}

TEST(PoolingKernel, OutputOfAnotherShapeFailsPrepare) {
  // With computed padding left zero, filter 2 and stride 1 over 4 rows give (4 - 2) / 1 + 1 = 3,
  // so the 4x4 output does not fit.
  PoolingParams params{};
  params.stride_height = params.stride_width = 1;
  params.filter_height = params.filter_width = 2;
  KernelRun run(kernelOf(Kind::Average), &params);
  std::vector<float> in(16);
  std::vector<float> out(16);
  run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {1, 4, 4, 1}, in.data())});
  run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {1, 4, 4, 1}, out.data())});
  EXPECT_EQ(run.prepare(), kTfLiteError);
}

// An int16 average whose window holds no input element fails the invoke.
TEST(PoolingKernel, Int16AverageOfAnEmptyWindowFails) {
  // This is the empty-window geometry again: output (0, 0) covers no input element, and invoke
  // must report the failed AveragePool check by its text.
  const Geometry g{"padding as large as the filter", 1, 2, 2, 1, 2, 2, 1, 1, 2, 0, 2, 0};
  std::vector<int16_t> in(4, 5);
  std::vector<int16_t> out(g.outputCount());
  PoolingParams params = blockFor(g, false);
  KernelRun run(kernelOf(Kind::Average), &params);
  bind(run, kTfLiteInt16, g, in, out);
  run.host.quantize(0, 1.0f, 0);
  run.host.quantize(1, 1.0f, 0);
  ASSERT_EQ(run.prepare(), kTfLiteOk);
  EXPECT_EQ(run.invoke(), kTfLiteError);
  EXPECT_NE(run.lastMessage().find("reference_integer_ops::AveragePool(op_params, GetTensorShape(input), "
                                   "GetTensorData<int16_t>(input), GetTensorShape(output), "
                                   "GetTensorData<int16_t>(output)) was not true."),
            std::string::npos)
      << run.lastMessage();
}

}  // namespace
