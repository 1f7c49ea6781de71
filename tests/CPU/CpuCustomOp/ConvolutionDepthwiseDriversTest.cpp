// The depthwise drivers' slicing: how many slices, along which dimension,
// and that any slicing gives exactly the result of one slice over the
// whole output, with one worker allowed and with all of them; the float
// driver's values against a plain loop.
#include "CPU/CpuCustomOp/ConvolutionDepthwiseDrivers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"

namespace tflite::ops::custom::depthwise_conv {
namespace {

using Slices = std::vector<std::pair<int32_t, int32_t>>;

// Describes one planner case: the output shape, the thread budget, and which dimension is expected
// to be cut (0 for batches, 1 for rows) into which half-open ranges.
struct PlanCase {
  const char* label;
  SliceRule rule;
  std::vector<int> output;  // [batches, rows, columns, channels]
  int32_t maxThreads;
  int expectedDimension;
  Slices expectedSlices;
};

// Worked example: 64 rows on 4 threads give four slices of 16. With 2 rows and a count of 4, the
// leading slices are empty and the last two take one row each. Six batches in four units give
// ranges of 1, 1, 2 and 2 rows, so the larger slices come last.
const PlanCase kPlans[] = {
    {"64x64x32, 3x3: four row slices",
     SliceRule::WorkVolume,
     {1, 64, 64, 32},
     4,
     1,
     {{0, 16}, {16, 32}, {32, 48}, {48, 64}}},
    {"8 batches of 8x8x16: batches, two each",
     SliceRule::WorkVolume,
     {8, 8, 8, 16},
     4,
     0,
     {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
    {"3 batches, count 2: rows", SliceRule::WorkVolume, {3, 10, 10, 8}, 4, 1, {{0, 5}, {5, 10}}},
    {"two rows, count 4: empty first slices",
     SliceRule::WorkVolume,
     {1, 2, 2, 4096},
     4,
     1,
     {{0, 0}, {0, 0}, {0, 1}, {1, 2}}},
    {"one thread allowed", SliceRule::WorkVolume, {1, 64, 64, 32}, 1, 1, {{0, 64}}},
    {"no thread allowed", SliceRule::WorkVolume, {1, 64, 64, 32}, 0, 1, {{0, 64}}},
    {"small work stays whole", SliceRule::WorkVolume, {1, 4, 4, 8}, 4, 1, {{0, 4}}},
    {"units: rows of one batch",
     SliceRule::UnitsPerDimension,
     {1, 16, 8, 8},
     4,
     1,
     {{0, 4}, {4, 8}, {8, 12}, {12, 16}}},
    {"units: more batches than rows",
     SliceRule::UnitsPerDimension,
     {6, 2, 8, 8},
     4,
     0,
     {{0, 1}, {1, 2}, {2, 4}, {4, 6}}},
    {"units: empty output", SliceRule::UnitsPerDimension, {1, 0, 8, 8}, 4, 1, {{0, 0}}},
};

TEST(ConvolutionDepthwiseDrivers, SlicePlans) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.label);
    // Every case plans for a 3x3 filter; only the rule, the output shape and the thread budget
    // vary.
    const SlicePlan plan = planSlices(c.rule, RuntimeShape(4, c.output.data()), 3, 3, c.maxThreads);
    EXPECT_EQ(plan.dimension, c.expectedDimension);
    Slices slices;
    // The slices are collected in index order, so the expected list also checks that they tile the
    // cut dimension contiguously from 0.
    for (int32_t i = 0; i < plan.count; ++i) slices.push_back(plan.slice(i));
    EXPECT_EQ(slices, c.expectedSlices);
  }
}

// Input and filter for an output of the given shape: stride 1, a 3x3
// filter with one pad on each side, depth multiplier 1.
struct Problem {
  // The output shape is kept so the constructor can build every other shape from it.
  std::vector<int> outputDims;
  RuntimeShape input, filter, bias, output;
  DepthwiseParams params{};

  // The input gets the same shape as the output because a 3x3 filter with stride 1 and one pad on
  // each side keeps the size: (H + 2 - 3) / 1 + 1 = H.
  explicit Problem(std::vector<int> dims) : outputDims(std::move(dims)) {
    const int d[4] = {outputDims[0], outputDims[1], outputDims[2], outputDims[3]};
    input = RuntimeShape(4, d);
    output = RuntimeShape(4, d);
    const int f[4] = {1, 3, 3, outputDims[3]};
    filter = RuntimeShape(4, f);
    const int b[1] = {outputDims[3]};
    bias = RuntimeShape(1, b);
    params.padding_type = PaddingType::kSame;
    params.padding_values.width = 1;
    params.padding_values.height = 1;
    params.stride_width = 1;
    params.stride_height = 1;
    params.dilation_width_factor = 1;
    params.dilation_height_factor = 1;
    params.depth_multiplier = 1;
    // The float bounds are so wide that the clamp never binds in the slicing test.
    params.float_activation_min = -1e30f;
    params.float_activation_max = 1e30f;
    params.input_offset = -100;
    params.weights_offset = -120;
    params.output_offset = 7;
    params.output_multiplier = 1518500250;  // 0.7071 in Q31
    params.output_shift = -9;
    params.quantized_activation_min = 0;
    params.quantized_activation_max = 255;
  }
};

// This gives a deterministic spread of values, ((i × 7919) mod `mod`) + `bias`. For example, mod
// 256 and bias -128 fill the int8 range, and i = 1 gives 239 - 128 = 111.
template <typename T>
std::vector<T> pattern(size_t n, int mod, int bias) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<int>((i * 7919) % mod) + bias);
  return v;
}

// The values are ((i × 7919) mod 201 - 100) / 37, which stays within about ±2.70. For i = 1 the
// result is (80 - 100) / 37 ≈ -0.54.
std::vector<float> floatPattern(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int>((i * 7919) % 201) - 100) / 37.0f;
  return v;
}

// The problem shapes are taken from the plan cases with a budget of 4 and at least one row. This
// drops the one- and zero-thread repeats of 64x64x32 and the empty output, leaving seven shapes.
std::vector<std::vector<int>> problemShapes() {
  std::vector<std::vector<int>> shapes;
  for (const PlanCase& c : kPlans) {
    if (c.maxThreads == 4 && c.output[1] > 0) shapes.push_back(c.output);
  }
  return shapes;
}

// A one-thread context computes the reference. Each budget's context must then reproduce it
// exactly for the float, uint8, per-channel int8 and hybrid drivers.
TEST(ConvolutionDepthwiseDrivers, AnySlicingGivesTheWholeComputation) {
  CpuBackendContext serial;
  serial.SetMaxNumThreads(1);
  for (int32_t budget : {4, static_cast<int32_t>(parallelWorkerCount())}) {
    CpuBackendContext parallel;
    parallel.SetMaxNumThreads(budget);
    for (const std::vector<int>& shape : problemShapes()) {
      SCOPED_TRACE(::testing::Message() << "budget " << budget << ", output " << shape[0] << "x" << shape[1] << "x"
                                        << shape[2] << "x" << shape[3]);
      const Problem p(shape);
      const size_t inCount = static_cast<size_t>(p.input.FlatSize());
      const size_t filterCount = static_cast<size_t>(p.filter.FlatSize());
      const size_t channels = static_cast<size_t>(shape[3]);

      const std::vector<float> in = floatPattern(inCount);
      const std::vector<float> w = floatPattern(filterCount);
      const std::vector<float> b = floatPattern(channels);
      // The input count is also the output count, since the shapes match. `sliced` starts at -1
      // and `whole` at 0, so an element that one run misses cannot match by chance.
      std::vector<float> whole(inCount), sliced(inCount, -1.0f);
      depthwiseConvParallel(p.params, p.input, in.data(), p.filter, w.data(), p.bias, b.data(), p.output, whole.data(),
                            &serial);
      depthwiseConvParallel(p.params, p.input, in.data(), p.filter, w.data(), p.bias, b.data(), p.output, sliced.data(),
                            &parallel);
      EXPECT_EQ(whole, sliced);

      const auto inU8 = pattern<uint8_t>(inCount, 256, 0);
      const auto wU8 = pattern<uint8_t>(filterCount, 256, 0);
      const auto bias32 = pattern<int32_t>(channels, 2001, -1000);
      std::vector<uint8_t> wholeU8(inCount), slicedU8(inCount, 1);
      // The two null arguments sit where the per-channel call below passes its multipliers and
      // shifts.
      depthwiseConvParallelUint8(p.params, nullptr, nullptr, p.input, inU8.data(), p.filter, wU8.data(), p.bias,
                                 bias32.data(), p.output, wholeU8.data(), &serial);
      depthwiseConvParallelUint8(p.params, nullptr, nullptr, p.input, inU8.data(), p.filter, wU8.data(), p.bias,
                                 bias32.data(), p.output, slicedU8.data(), &parallel);
      EXPECT_EQ(wholeU8, slicedU8);

      const auto inI8 = pattern<int8_t>(inCount, 256, -128);
      const auto wI8 = pattern<int8_t>(filterCount, 255, -127);
      std::vector<int32_t> multipliers(channels, 1518500250);
      std::vector<int32_t> shifts(channels);
      // The shifts cycle through -8, -9 and -10, so neighbouring channels rescale differently.
      for (size_t c = 0; c < channels; ++c) shifts[c] = -8 - static_cast<int32_t>(c % 3);
      // A second problem carries int8 offsets and the int8 output range, leaving `p` as it is for
      // the hybrid call.
      Problem q(shape);
      q.params.input_offset = 3;
      q.params.weights_offset = 0;
      q.params.output_offset = -5;
      q.params.quantized_activation_min = -128;
      q.params.quantized_activation_max = 127;
      std::vector<int8_t> wholeI8(inCount), slicedI8(inCount, 1);
      depthwiseConvPerChannelParallel(q.params, multipliers.data(), shifts.data(), q.input, inI8.data(), q.filter,
                                      wI8.data(), q.bias, bias32.data(), q.output, wholeI8.data(), &serial);
      depthwiseConvPerChannelParallel(q.params, multipliers.data(), shifts.data(), q.input, inI8.data(), q.filter,
                                      wI8.data(), q.bias, bias32.data(), q.output, slicedI8.data(), &parallel);
      EXPECT_EQ(wholeI8, slicedI8);

      const size_t batches = static_cast<size_t>(shape[0]);
      std::vector<float> factors(batches, 0.03f);
      std::vector<int32_t> offsets(batches);
      // The per-batch offsets run -2, -1, 0 and so on, so batches differ.
      for (size_t i = 0; i < batches; ++i) offsets[i] = static_cast<int32_t>(i) - 2;
      std::vector<float> scales(channels, 0.01f);
      std::vector<float> wholeHybrid(inCount), slicedHybrid(inCount, -1.0f);
      depthwiseConvHybridParallel(p.params, factors.data(), p.input, inI8.data(), p.filter, wI8.data(), p.bias,
                                  b.data(), p.output, wholeHybrid.data(), scales.data(), offsets.data(), &serial);
      depthwiseConvHybridParallel(p.params, factors.data(), p.input, inI8.data(), p.filter, wI8.data(), p.bias,
                                  b.data(), p.output, slicedHybrid.data(), scales.data(), offsets.data(), &parallel);
      EXPECT_EQ(wholeHybrid, slicedHybrid);
    }
  }
}

// The float driver against a plain loop in its summing order (from 0, the
// taps inside the input row by row, then the bias, then the clamp), bit for
// bit, over windows that exercise each path: runs of 6, 3 and 1 pixels whose
// taps are all inside, border pixels, rows cut by the padding, strides,
// dilations, channel blocks of each variant's width with a tail, no bias
// and a clamp, in every variant.
TEST(ConvolutionDepthwiseDrivers, FloatMatchesAPlainLoopInEveryVariant) {
  // Describes one window: its shape, the filter size, stride, dilation and top/left padding (also
  // used for bottom/right), whether a bias is added, and the clamp bounds.
  struct Window {
    const char* label;
    int batches, height, width, channels, filterHeight, filterWidth;
    int stride, dilation, padTop, padLeft;
    bool withBias;
    float low, high;
  };
  const Window windows[] = {
      {"3 channels, 4 wide", 2, 5, 4, 3, 3, 3, 1, 1, 1, 1, true, -1e30f, 1e30f},
      {"35 channels, 17 wide", 1, 6, 17, 35, 3, 3, 1, 1, 1, 1, true, -1e30f, 1e30f},
      {"stride 2, 16 channels", 1, 9, 23, 16, 3, 3, 2, 1, 1, 1, true, -1e30f, 1e30f},
      {"dilation 2, 5x3 filter, no bias", 1, 11, 15, 32, 5, 3, 1, 2, 3, 2, false, -1e30f, 1e30f},
      {"filter wider than the padded input", 1, 4, 3, 16, 3, 5, 1, 1, 1, 1, true, -1e30f, 1e30f},
      {"clamped to [-0.5, 0.75]", 2, 7, 12, 18, 3, 3, 1, 1, 0, 0, true, -0.5f, 0.75f},
  };
  // This object lives for the whole test while the variant loop below switches variants with
  // selectKernelIsa.
  ume::test::DetectedKernelIsaAfterwards restore;
  for (const Window& c : windows) {
    SCOPED_TRACE(c.label);
    const int outHeight = (c.height + 2 * c.padTop - (c.filterHeight - 1) * c.dilation - 1) / c.stride + 1;
    // For "filter wider than the padded input" the width is (3 + 2 - 4 - 1) / 1 + 1 = 1 column.
    // For the dilated window the height is (11 + 6 - 8 - 1) / 1 + 1 = 9.
    const int outWidth = (c.width + 2 * c.padLeft - (c.filterWidth - 1) * c.dilation - 1) / c.stride + 1;
    const int in[4] = {c.batches, c.height, c.width, c.channels};
    const int f[4] = {1, c.filterHeight, c.filterWidth, c.channels};
    const int bDims[1] = {c.channels};
    const int o[4] = {c.batches, outHeight, outWidth, c.channels};
    DepthwiseParams params{};
    params.padding_values.height = static_cast<int16_t>(c.padTop);
    params.padding_values.width = static_cast<int16_t>(c.padLeft);
    params.stride_height = params.stride_width = static_cast<int16_t>(c.stride);
    params.dilation_height_factor = params.dilation_width_factor = static_cast<int16_t>(c.dilation);
    params.depth_multiplier = 1;
    params.float_activation_min = c.low;
    params.float_activation_max = c.high;
    const std::vector<float> input = floatPattern(static_cast<size_t>(c.batches) * c.height * c.width * c.channels);
    const std::vector<float> w = floatPattern(static_cast<size_t>(c.filterHeight) * c.filterWidth * c.channels);
    // The bias is read from element 11 of a longer pattern, and the driver is passed b + 11 to
    // match.
    const std::vector<float> b = floatPattern(static_cast<size_t>(c.channels) + 11);
    const size_t outCount = static_cast<size_t>(c.batches) * outHeight * outWidth * c.channels;
    std::vector<float> expected(outCount);
    for (int n = 0; n < c.batches; ++n) {
      for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
          for (int ch = 0; ch < c.channels; ++ch) {
            // The reference starts from 0, adds taps row by row and then the bias, in the driver's
            // order. Floating-point sums in the same order give identical bits, which the exact
            // comparison relies on.
            float sum = 0.0f;
            for (int ky = 0; ky < c.filterHeight; ++ky) {
              for (int kx = 0; kx < c.filterWidth; ++kx) {
                const int iy = y * c.stride - c.padTop + ky * c.dilation;
                const int ix = x * c.stride - c.padLeft + kx * c.dilation;
                // Taps that fall in the padding are skipped, which is the same as padding with
                // zeros.
                if (iy < 0 || iy >= c.height || ix < 0 || ix >= c.width) continue;
                sum += input[((n * c.height + iy) * c.width + ix) * c.channels + ch] *
                       w[(ky * c.filterWidth + kx) * c.channels + ch];
              }
            }
            const float v = c.withBias ? sum + b[11 + ch] : sum;
            expected[((n * outHeight + y) * outWidth + x) * c.channels + ch] = std::min(std::max(v, c.low), c.high);
          }
        }
      }
    }
    for (KernelIsa isa : ume::test::supportedKernelIsas()) {
      SCOPED_TRACE(::testing::Message() << "variant " << static_cast<int>(isa));
      ASSERT_TRUE(selectKernelIsa(isa));
      // The output is prefilled with -7, so any position the driver skips fails the comparison.
      std::vector<float> out(outCount, -7.0f);
      CpuBackendContext context;
      context.SetMaxNumThreads(4);
      depthwiseConvParallel(params, RuntimeShape(4, in), input.data(), RuntimeShape(4, f), w.data(),
                            RuntimeShape(1, bDims), c.withBias ? b.data() + 11 : nullptr, RuntimeShape(4, o),
                            out.data(), &context);
      int mismatches = 0;
      for (size_t i = 0; i < outCount; ++i) {
        // Every mismatch is counted, but only the first five are reported, to keep the log short.
        if (out[i] != expected[i] && ++mismatches <= 5) {
          ADD_FAILURE() << "at output " << i << ": " << out[i] << " != " << expected[i];
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// Few output rows on several threads: the float driver cuts each row into
// runs of columns, and every run, of any length the pixel loop groups,
// border or not, gives exactly the values of the whole convolution on one
// thread and of a plain loop, bit for bit (a clamp from -0.0 keeps the sign
// of its bound), in every variant.
TEST(ConvolutionDepthwiseDrivers, FloatFewRowsGiveTheWholeComputationInEveryVariant) {
  struct Window {
    const char* label;
    int batches, height, width, channels, stride;
    float low, high;
  };
  const Window windows[] = {
      {"3 rows of 40, 64 channels", 1, 3, 40, 64, 1, -1e30f, 1e30f},
      {"2 rows of 13, 160 channels", 1, 2, 13, 160, 1, -1e30f, 1e30f},
      {"stride 2, 35 channels", 1, 5, 41, 35, 2, -1e30f, 1e30f},
      {"two batches of 7 x 7, 96 channels", 2, 7, 7, 96, 1, -1e30f, 1e30f},
      {"clamped to [-0.0, 1.5]", 1, 4, 30, 48, 1, -0.0f, 1.5f},
  };
  ume::test::DetectedKernelIsaAfterwards restore;
  CpuBackendContext serial;
  serial.SetMaxNumThreads(1);
  for (const Window& c : windows) {
    SCOPED_TRACE(c.label);
    // One pad and a 3x3 filter. For example, stride 2 over 5 rows and 41 columns gives (5 + 2 - 3)
    // / 2 + 1 = 3 rows and (41 - 1) / 2 + 1 = 21 columns.
    const int outHeight = (c.height + 2 - 3) / c.stride + 1;
    const int outWidth = (c.width + 2 - 3) / c.stride + 1;
    const int in[4] = {c.batches, c.height, c.width, c.channels};
    const int f[4] = {1, 3, 3, c.channels};
    const int bDims[1] = {c.channels};
    const int o[4] = {c.batches, outHeight, outWidth, c.channels};
    DepthwiseParams params{};
    params.padding_values.height = params.padding_values.width = 1;
    params.stride_height = params.stride_width = static_cast<int16_t>(c.stride);
    params.dilation_height_factor = params.dilation_width_factor = 1;
    params.depth_multiplier = 1;
    params.float_activation_min = c.low;
    params.float_activation_max = c.high;
    const std::vector<float> input = floatPattern(static_cast<size_t>(c.batches) * c.height * c.width * c.channels);
    const std::vector<float> w = floatPattern(static_cast<size_t>(9) * c.channels);
    const std::vector<float> b = floatPattern(static_cast<size_t>(c.channels));
    const size_t outCount = static_cast<size_t>(c.batches) * outHeight * outWidth * c.channels;

    std::vector<float> expected(outCount);
    for (int n = 0; n < c.batches; ++n) {
      for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
          for (int ch = 0; ch < c.channels; ++ch) {
            float sum = 0.0f;
            for (int ky = 0; ky < 3; ++ky) {
              for (int kx = 0; kx < 3; ++kx) {
                const int iy = y * c.stride - 1 + ky;
                const int ix = x * c.stride - 1 + kx;
                if (iy < 0 || iy >= c.height || ix < 0 || ix >= c.width) continue;
                sum +=
                    input[((n * c.height + iy) * c.width + ix) * c.channels + ch] * w[(ky * 3 + kx) * c.channels + ch];
              }
            }
            const float v = sum + b[ch];
            // With a low bound of -0.0, any negative sum becomes exactly the bound (-0.0), while a
            // +0.0 sum stays +0.0 because +0.0 < -0.0 is false. These bits matter to the memcmp
            // below.
            const float low = v < c.low ? c.low : v;
            expected[((n * outHeight + y) * outWidth + x) * c.channels + ch] = c.high < low ? c.high : low;
          }
        }
      }
    }
    for (KernelIsa isa : ume::test::supportedKernelIsas()) {
      SCOPED_TRACE(::testing::Message() << "variant " << static_cast<int>(isa));
      ASSERT_TRUE(selectKernelIsa(isa));
      std::vector<float> whole(outCount, -7.0f);
      depthwiseConvParallel(params, RuntimeShape(4, in), input.data(), RuntimeShape(4, f), w.data(),
                            RuntimeShape(1, bDims), b.data(), RuntimeShape(4, o), whole.data(), &serial);
      // memcmp is used instead of ==, which treats -0.0 and +0.0 as equal; it compares every float
      // bit for bit, signed zeros included.
      EXPECT_EQ(std::memcmp(whole.data(), expected.data(), outCount * sizeof(float)), 0);
      // Budgets of 2, 4 and the full worker count cut these few rows into runs of columns, and
      // each run must match the single-thread reference.
      for (int32_t budget : {2, 4, static_cast<int32_t>(parallelWorkerCount())}) {
        SCOPED_TRACE(::testing::Message() << "budget " << budget);
        CpuBackendContext parallel;
        parallel.SetMaxNumThreads(budget);
        std::vector<float> sliced(outCount, -7.0f);
        depthwiseConvParallel(params, RuntimeShape(4, in), input.data(), RuntimeShape(4, f), w.data(),
                              RuntimeShape(1, bDims), b.data(), RuntimeShape(4, o), sliced.data(), &parallel);
        EXPECT_EQ(std::memcmp(sliced.data(), expected.data(), outCount * sizeof(float)), 0);
      }
    }
  }
}

}  // namespace
}  // namespace tflite::ops::custom::depthwise_conv
