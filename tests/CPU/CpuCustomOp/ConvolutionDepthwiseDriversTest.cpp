// The depthwise drivers' slicing: how many slices, along which dimension,
// and that any slicing gives exactly the result of one slice over the
// whole output, with one worker allowed and with all of them.
#include "CPU/CpuCustomOp/ConvolutionDepthwiseDrivers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "CPU/CpuCustomOp/ParallelFor.hpp"

namespace tflite::ops::custom::depthwise_conv {
namespace {

using Slices = std::vector<std::pair<int32_t, int32_t>>;

struct PlanCase {
  const char* label;
  SliceRule rule;
  std::vector<int> output;  // [batches, rows, columns, channels]
  int32_t maxThreads;
  int expectedDimension;
  Slices expectedSlices;
};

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
    const SlicePlan plan = planSlices(c.rule, RuntimeShape(4, c.output.data()), 3, 3, c.maxThreads);
    EXPECT_EQ(plan.dimension, c.expectedDimension);
    EXPECT_EQ(plan.slices, c.expectedSlices);
  }
}

// Input and filter for an output of the given shape: stride 1, a 3x3
// filter with one pad on each side, depth multiplier 1.
struct Problem {
  std::vector<int> outputDims;
  RuntimeShape input, filter, bias, output;
  DepthwiseParams params{};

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

template <typename T>
std::vector<T> pattern(size_t n, int mod, int bias) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<int>((i * 7919) % mod) + bias);
  return v;
}

std::vector<float> floatPattern(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int>((i * 7919) % 201) - 100) / 37.0f;
  return v;
}

std::vector<std::vector<int>> problemShapes() {
  std::vector<std::vector<int>> shapes;
  for (const PlanCase& c : kPlans) {
    if (c.maxThreads == 4 && c.output[1] > 0) shapes.push_back(c.output);
  }
  return shapes;
}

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
      depthwiseConvParallelUint8(p.params, p.input, inU8.data(), p.filter, wU8.data(), p.bias, bias32.data(), p.output,
                                 wholeU8.data(), &serial);
      depthwiseConvParallelUint8(p.params, p.input, inU8.data(), p.filter, wU8.data(), p.bias, bias32.data(), p.output,
                                 slicedU8.data(), &parallel);
      EXPECT_EQ(wholeU8, slicedU8);

      const auto inI8 = pattern<int8_t>(inCount, 256, -128);
      const auto wI8 = pattern<int8_t>(filterCount, 255, -127);
      std::vector<int32_t> multipliers(channels, 1518500250);
      std::vector<int32_t> shifts(channels);
      for (size_t c = 0; c < channels; ++c) shifts[c] = -8 - static_cast<int32_t>(c % 3);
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

// A plain loop of the float depthwise convolution, in the drivers' summing
// order (taps row by row), for one shape.
TEST(ConvolutionDepthwiseDrivers, FloatMatchesAPlainLoop) {
  const Problem p({2, 5, 4, 3});
  const std::vector<float> in = floatPattern(static_cast<size_t>(p.input.FlatSize()));
  const std::vector<float> w = floatPattern(static_cast<size_t>(p.filter.FlatSize()));
  const std::vector<float> b{0.5f, -0.25f, 1.0f};
  std::vector<float> out(in.size());
  CpuBackendContext context;
  context.SetMaxNumThreads(4);
  depthwiseConvParallel(p.params, p.input, in.data(), p.filter, w.data(), p.bias, b.data(), p.output, out.data(),
                        &context);
  for (int n = 0; n < 2; ++n) {
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 3; ++c) {
          float sum = 0.0f;
          for (int ky = 0; ky < 3; ++ky) {
            for (int kx = 0; kx < 3; ++kx) {
              const int iy = y - 1 + ky;
              const int ix = x - 1 + kx;
              if (iy < 0 || iy >= 5 || ix < 0 || ix >= 4) continue;
              sum += in[((n * 5 + iy) * 4 + ix) * 3 + c] * w[(ky * 3 + kx) * 3 + c];
            }
          }
          EXPECT_EQ(out[((n * 5 + y) * 4 + x) * 3 + c], sum + b[c]) << n << " " << y << " " << x << " " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tflite::ops::custom::depthwise_conv
