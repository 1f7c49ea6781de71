// The 2-D transposed convolution kernel on the fake kernel context against
// a plain-loop reference in double precision: input pixel (iy, ix) reaches
// output (iy * stride - pad_top + ky, ix * stride - pad_left + kx), outputs
// outside [0, extent) are cropped, as a transposed convolution with the pads
// taken off the full result computes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionTranspose.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::Register_TRANSPOSE_CONV;
using tflite::ops::custom::TransposeConvParams;
using ume::test::KernelRun;

// One 2-D test geometry. outHeight is (height - 1) * strideH + kh - padTop - padBottom + outPadH;
// for entry 1 that is 3 * 2 + 4 - 2 = 8. With output padding in entry 3 it is 2 * 2 + 3 - 2 + 1 =
// 6.
struct Geometry {
  const char* label;
  int batches, height, width, inChannels, outChannels;
  int kh, kw, strideH, strideW;
  int padTop, padBottom, padLeft, padRight;
  int outPadH, outPadW;
  uint32_t group;
  bool bias;

  int outHeight() const { return (height - 1) * strideH + kh - padTop - padBottom + outPadH; }
  int outWidth() const { return (width - 1) * strideW + kw - padLeft - padRight + outPadW; }
};

// In every grouped entry, both channel counts divide by the group. Entries with and without bias
// cover both input bindings.
const Geometry kGeometries[] = {
    {"stride 1, 3x3, pad 1", 1, 5, 5, 3, 4, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0, 1, true},
    {"stride 2, 4x4, pad 1, two batches", 2, 4, 4, 8, 6, 4, 4, 2, 2, 1, 1, 1, 1, 0, 0, 1, true},
    {"stride 3, 3x3, asymmetric pads", 1, 3, 4, 2, 3, 3, 3, 3, 3, 0, 2, 1, 0, 0, 0, 1, true},
    {"stride 2, 3x3, output padding", 1, 3, 3, 4, 5, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, false},
    {"strides 2x1, 3x2 kernel, no pads", 1, 4, 3, 2, 2, 3, 2, 2, 1, 0, 0, 0, 0, 0, 0, 1, false},
    {"group 2, stride 2, 3x3, pad 1", 1, 4, 4, 4, 6, 3, 3, 2, 2, 1, 1, 1, 1, 0, 0, 2, true},
    {"group 3, stride 3, 4x4, asymmetric pads, two batches", 2, 3, 3, 6, 3, 4, 4, 3, 3, 2, 1, 0, 2, 0, 0, 3, true},
    {"group 2, 3x2 filter, strides 1", 1, 4, 5, 4, 4, 3, 2, 1, 1, 0, 0, 1, 1, 0, 0, 2, true},
    {"group 2, 3x2 filter, strides 3x1", 1, 3, 3, 4, 4, 3, 2, 3, 1, 0, 0, 0, 0, 0, 0, 2, true},
    {"group 2, 2x1 filter, strides 1x3, pad 1", 1, 3, 3, 4, 4, 2, 1, 1, 3, 1, 0, 0, 1, 0, 0, 2, false},
};

// Deterministic values in [-1, 1).
std::vector<float> values(size_t count, uint32_t seed) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) {
    // The same generator as elsewhere in the tests. Bits 8..23 scaled by 1/32768, minus 1, give
    // [-1, 1).
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  }
  return v;
}

// weights in the operation's [KH, KW, in, out / group] order.
std::vector<double> reference(const Geometry& g, const std::vector<double>& input, const std::vector<double>& weights,
                              const std::vector<double>& bias) {
  // Computes the result by gathering. For each output element it finds, per input pixel, the tap
  // that reaches it, and sums only over the input channels of the output channel's group. With 6
  // outputs in group 2, perGroupOut is 3, so oc 4 is in group 1 and reads input channels [2, 4) of
  // 4. No activation is applied.
  const int outH = g.outHeight();
  const int outW = g.outWidth();
  const int perGroupOut = g.outChannels / static_cast<int>(g.group);
  const int perGroupIn = g.inChannels / static_cast<int>(g.group);
  std::vector<double> out(static_cast<size_t>(g.batches) * outH * outW * g.outChannels);
  for (int b = 0; b < g.batches; ++b) {
    for (int oy = 0; oy < outH; ++oy) {
      for (int ox = 0; ox < outW; ++ox) {
        for (int oc = 0; oc < g.outChannels; ++oc) {
          const int grp = oc / perGroupOut;
          double sum = bias.empty() ? 0.0 : bias[oc];
          for (int iy = 0; iy < g.height; ++iy) {
            // With stride 2 and padTop 1, output row 3 is reached from input row 1 by tap 3 - (2 -
            // 1) = 2. A tap outside [0, kh) means that row does not reach it.
            const int ky = oy - (iy * g.strideH - g.padTop);
            if (ky < 0 || ky >= g.kh) continue;
            for (int ix = 0; ix < g.width; ++ix) {
              const int kx = ox - (ix * g.strideW - g.padLeft);
              if (kx < 0 || kx >= g.kw) continue;
              for (int ic = grp * perGroupIn; ic < (grp + 1) * perGroupIn; ++ic) {
                sum += input[((b * g.height + iy) * g.width + ix) * g.inChannels + ic] *
                       weights[((ky * g.kw + kx) * g.inChannels + ic) * perGroupOut + oc - grp * perGroupOut];
              }
            }
          }
          out[((b * outH + oy) * outW + ox) * g.outChannels + oc] = sum;
        }
      }
    }
  }
  return out;
}

// The node's group-1 form: [KH, KW, in, out] -> [out, KH, KW, in].
template <typename T>
std::vector<T> toKernelLayout(const Geometry& g, const std::vector<T>& weights) {
  // Grouped weights are bound in the operation order (see weightDims), so only group 1 is
  // rearranged.
  if (g.group != 1) return weights;
  std::vector<T> converted(weights.size());
  for (int ky = 0; ky < g.kh; ++ky) {
    for (int kx = 0; kx < g.kw; ++kx) {
      for (int ic = 0; ic < g.inChannels; ++ic) {
        for (int oc = 0; oc < g.outChannels; ++oc) {
          // Moves the output channel outermost. Input channel stays innermost, as in the source.
          converted[((oc * g.kh + ky) * g.kw + kx) * g.inChannels + ic] =
              weights[((ky * g.kw + kx) * g.inChannels + ic) * g.outChannels + oc];
        }
      }
    }
  }
  return converted;
}

// Valid padding is used only when all four pads are 0. The offsets are after minus before: entry 2
// (top 0, bottom 2, left 1, right 0) gives height offset 2 and width offset -1. No activation is
// set.
TransposeConvParams paramsOf(const Geometry& g) {
  TransposeConvParams p{};
  p.padding = (g.padTop | g.padBottom | g.padLeft | g.padRight) != 0 ? kTfLitePaddingSame : kTfLitePaddingValid;
  p.stride_width = g.strideW;
  p.stride_height = g.strideH;
  p.padding_values = {g.padLeft, g.padTop, g.padRight - g.padLeft, g.padBottom - g.padTop};
  p.group = g.group;
  p.output_padding_height = g.outPadH;
  p.output_padding_width = g.outPadW;
  return p;
}

std::vector<int> weightDims(const Geometry& g) {
  // Must agree with toKernelLayout: group 1 takes [out, KH, KW, in]; any other group takes [KH,
  // KW, in, out / group].
  if (g.group == 1) return {g.outChannels, g.kh, g.kw, g.inChannels};
  return {g.kh, g.kw, g.inChannels, g.outChannels / static_cast<int>(g.group)};
}

// Expects `dims` with 1 or 4 entries; any other size is read as 4.
int addTensor(KernelRun& run, TfLiteType type, const std::vector<int>& dims, void* data) {
  int index = 0;
  switch (dims.size()) {
    case 1: index = run.host.addTensor(type, {dims[0]}, data); break;
    default: index = run.host.addTensor(type, {dims[0], dims[1], dims[2], dims[3]}, data); break;
  }
  return index;
}

// Tensors of one run: output shape, weights, input, optional bias, output.
struct Bound {
  // Indices returned by the host. `bias` is -1 when the geometry has none.
  int outputShape, weights, input, bias, output;
};

// The shape tensor points at `shape`'s storage, which is filled here. The caller keeps it alive
// until invoke. Data type applies to input and output; weights and bias take their own types.
Bound bindTensors(KernelRun& run, const Geometry& g, std::vector<int32_t>& shape, TfLiteType dataType, void* input,
                  TfLiteType weightType, void* weights, TfLiteType biasType, void* bias, void* output) {
  shape = {g.batches, g.outHeight(), g.outWidth(), g.outChannels};
  Bound t{};
  t.outputShape = addTensor(run, kTfLiteInt32, {4}, shape.data());
  t.weights = addTensor(run, weightType, weightDims(g), weights);
  t.input = addTensor(run, dataType, {g.batches, g.height, g.width, g.inChannels}, input);
  t.bias = g.bias ? addTensor(run, biasType, {g.outChannels}, bias) : -1;
  t.output = addTensor(run, dataType, {g.batches, g.outHeight(), g.outWidth(), g.outChannels}, output);
  if (g.bias) {
    run.host.setInputs({t.outputShape, t.weights, t.input, t.bias});
  } else {
    run.host.setInputs({t.outputShape, t.weights, t.input});
  }
  run.host.setOutputs({t.output});
  return t;
}

std::vector<double> toDouble(const std::vector<float>& v) { return {v.begin(), v.end()}; }

TEST(ConvolutionTransposeTest, FloatMatchesReference) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.label);
    const int perGroupOut = g.outChannels / static_cast<int>(g.group);
    std::vector<float> input = values(static_cast<size_t>(g.batches) * g.height * g.width * g.inChannels, 1);
    const std::vector<float> opWeights = values(static_cast<size_t>(g.kh) * g.kw * g.inChannels * perGroupOut, 2);
    // The kernel gets the converted layout and the reference the operation order, so a layout slip
    // shows as a mismatch.
    std::vector<float> weights = toKernelLayout(g, opWeights);
    std::vector<float> bias = g.bias ? values(g.outChannels, 3) : std::vector<float>();
    std::vector<float> output(static_cast<size_t>(g.batches) * g.outHeight() * g.outWidth() * g.outChannels, -99.0f);
    TransposeConvParams params = paramsOf(g);
    KernelRun run(Register_TRANSPOSE_CONV(), &params);
    std::vector<int32_t> shape;
    bindTensors(run, g, shape, kTfLiteFloat32, input.data(), kTfLiteFloat32, weights.data(), kTfLiteFloat32,
                bias.data(), output.data());
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    // Float runs take two temporaries; the quantized test expects three.
    EXPECT_EQ(run.host.node.temporaries->size, 2);
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    // Without bias an empty vector is passed, so every sum starts at 0.
    const std::vector<double> expected =
        reference(g, toDouble(input), toDouble(opWeights), g.bias ? toDouble(bias) : std::vector<double>());
    ASSERT_EQ(output.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(output[i], expected[i], 1e-4) << "element " << i;
  }
}

// The temporaries that prepare adds may move the context's tensor array
// (the backend's adapter keeps it in a growing vector): the kernel must not
// keep pointers from before.
TEST(ConvolutionTransposeTest, PrepareSurvivesAMovingTensorArray) {
  const Geometry& g = kGeometries[0];
  std::vector<float> input = values(static_cast<size_t>(g.height) * g.width * g.inChannels, 41);
  const std::vector<float> opWeights = values(static_cast<size_t>(g.kh) * g.kw * g.inChannels * g.outChannels, 42);
  std::vector<float> weights = toKernelLayout(g, opWeights);
  std::vector<float> bias = values(g.outChannels, 43);
  std::vector<float> output(static_cast<size_t>(g.outHeight()) * g.outWidth() * g.outChannels);
  TransposeConvParams params = paramsOf(g);
  KernelRun run(Register_TRANSPOSE_CONV(), &params);
  std::vector<int32_t> shape;
  bindTensors(run, g, shape, kTfLiteFloat32, input.data(), kTfLiteFloat32, weights.data(), kTfLiteFloat32, bias.data(),
              output.data());
  run.host.tensors.shrink_to_fit();  // the next AddTensors reallocates
  // shrink_to_fit may itself move the storage, so the context is re-pointed at it before prepare.
  run.host.context.tensors = run.host.tensors.data();
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  const std::vector<double> expected = reference(g, toDouble(input), toDouble(opWeights), toDouble(bias));
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(output[i], expected[i], 1e-4) << "element " << i;
}

// Group 2, 1x1 filter, strides 2, no pads: only even rows and columns are
// reached, every other output holds exactly its bias.
TEST(ConvolutionTransposeTest, GroupedOneByOneLeavesUnreachedPixelsAtBias) {
  // Output is (3 - 1) * 2 + 1 = 5 on each axis. Input 36 is 3 * 3 * 4, and weights 8 is 1 * 1 * 4
  // * (4 / 2). Input pixels land only on rows and columns 0, 2 and 4.
  const Geometry g{"", 1, 3, 3, 4, 4, 1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 2, true};
  std::vector<float> input = values(36, 5);
  std::vector<float> weights = values(4 * 2, 6);
  std::vector<float> bias = {0.5f, -1.25f, 3.0f, 0.125f};
  std::vector<float> output(static_cast<size_t>(g.outHeight()) * g.outWidth() * 4);
  TransposeConvParams params = paramsOf(g);
  KernelRun run(Register_TRANSPOSE_CONV(), &params);
  std::vector<int32_t> shape;
  bindTensors(run, g, shape, kTfLiteFloat32, input.data(), kTfLiteFloat32, weights.data(), kTfLiteFloat32, bias.data(),
              output.data());
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  for (int oy = 0; oy < g.outHeight(); ++oy) {
    for (int ox = 0; ox < g.outWidth(); ++ox) {
      if (oy % 2 == 0 && ox % 2 == 0) continue;
      // Exact comparison: these pixels receive no products, so only the bias is stored.
      for (int c = 0; c < 4; ++c) EXPECT_EQ(output[(oy * g.outWidth() + ox) * 4 + c], bias[c]);
    }
  }
}

// Quantized variants: data type, weights type and per-channel weights.
struct Quantized {
  const char* label;
  TfLiteType data;
  TfLiteType weights;
  bool perChannel;
  // The type of the quantized bias tensor: int32 for most entries, and int64 in one int16 entry.
  TfLiteType bias;
};

const Quantized kQuantized[] = {
    {"uint8 with uint8 weights", kTfLiteUInt8, kTfLiteUInt8, false, kTfLiteInt32},
    {"uint8 with per-channel int8 weights", kTfLiteUInt8, kTfLiteInt8, true, kTfLiteInt32},
    {"uint8 with int8 weights, zero point 3", kTfLiteUInt8, kTfLiteInt8, false, kTfLiteInt32},
    {"int8 with per-channel weights", kTfLiteInt8, kTfLiteInt8, true, kTfLiteInt32},
    {"int16 with int32 bias", kTfLiteInt16, kTfLiteInt8, true, kTfLiteInt32},
    {"int16 with int64 bias", kTfLiteInt16, kTfLiteInt8, true, kTfLiteInt64},
};

struct TypeRange {
  // Inclusive integer bounds of a type and the zero point the test uses for it.
  int32_t lo, hi, zeroPoint;
};

TypeRange rangeOf(TfLiteType type) {
  switch (type) {
    // Data and output zero points: 128 for uint8, 3 for int8, and 0 for anything else, which here
    // is int16.
    case kTfLiteUInt8: return {0, 255, 128};
    case kTfLiteInt8: return {-128, 127, 3};
    default: return {-32768, 32767, 0};
  }
}

// Rounds to a step, shifts by the zero point and clamps. For uint8 at scale 1/64: 0.5 gives 32 +
// 128 = 160; -3 gives -192 + 128 = -64, clamped to 0.
int32_t quantizeValue(double real, double scale, TypeRange r) {
  const double q = std::round(real / scale) + r.zeroPoint;
  return static_cast<int32_t>(std::min<double>(std::max<double>(q, r.lo), r.hi));
}

template <typename T>
std::vector<uint8_t> packed(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  for (size_t i = 0; i < values.size(); ++i) {
    const T v = static_cast<T>(values[i]);
    std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  }
  return bytes;
}

std::vector<uint8_t> packAs(TfLiteType type, const std::vector<int32_t>& values) {
  switch (type) {
    case kTfLiteUInt8: return packed<uint8_t>(values);
    case kTfLiteInt8: return packed<int8_t>(values);
    case kTfLiteInt16: return packed<int16_t>(values);
    case kTfLiteInt64: return packed<int64_t>(values);
    default: return packed<int32_t>(values);
  }
}

// Reads uint8 and int8 one byte each, and any other type as two-byte int16. It covers the data
// types the outputs use.
std::vector<int32_t> unpack(TfLiteType type, const std::vector<uint8_t>& bytes) {
  std::vector<int32_t> v;
  for (size_t i = 0; i < bytes.size();) {
    switch (type) {
      case kTfLiteUInt8:
        v.push_back(bytes[i]);
        i += 1;
        break;
      case kTfLiteInt8:
        v.push_back(static_cast<int8_t>(bytes[i]));
        i += 1;
        break;
      default: {
        int16_t x = 0;
        std::memcpy(&x, bytes.data() + i, 2);
        v.push_back(x);
        i += 2;
      }
    }
  }
  return v;
}

size_t sizeOf(TfLiteType type) {
  switch (type) {
    case kTfLiteUInt8:
    case kTfLiteInt8: return 1;
    case kTfLiteInt16: return 2;
    case kTfLiteInt64: return 8;
    default: return 4;
  }
}

// The grouped geometries run for uint8 with uint8 weights only.
// A uint8 input has a grouped form on uint8 weights and on int8 weights of
// one scale.
bool runsGrouped(const Quantized& q) { return q.data == kTfLiteUInt8 && !q.perChannel; }

TEST(ConvolutionTransposeTest, QuantizedMatchesReferenceWithinOneStep) {
  for (const Quantized& q : kQuantized) {
    for (const Geometry& g : kGeometries) {
      if (g.group != 1 && !runsGrouped(q)) continue;
      SCOPED_TRACE(std::string(q.label) + ", " + g.label);
      const int perGroupOut = g.outChannels / static_cast<int>(g.group);
      const TypeRange dataRange = rangeOf(q.data);
      // Int16 maps [-1, 1) onto about ±16384 steps. The 8-bit types use ±64 steps around the zero
      // point, e.g. 64..192 for uint8.
      const double inputScale = q.data == kTfLiteInt16 ? 1.0 / 16384 : 1.0 / 64;
      // Uint8 weights use zero point 120. Per-channel int8 weights are symmetric in [-127, 127]
      // with zero point 0, and other int8 weights use zero point 3.
      const TypeRange weightRange = q.weights == kTfLiteUInt8 ? TypeRange{0, 255, 120}
                                    : q.perChannel            ? TypeRange{-127, 127, 0}
                                                              : TypeRange{-128, 127, 3};
      std::vector<float> weightScales(q.perChannel ? g.outChannels : 1);
      // Channel c gets scale 0.01 * (1 + 0.25c): 0.01, 0.0125, 0.015, and so on. Without
      // per-channel weights only 0.01 is used.
      for (size_t c = 0; c < weightScales.size(); ++c) weightScales[c] = 0.01f * (1.0f + 0.25f * c);

      // Quantized operands and their real values.
      const std::vector<float> realInput =
          values(static_cast<size_t>(g.batches) * g.height * g.width * g.inChannels, 11);
      std::vector<int32_t> qInput;
      std::vector<double> input;
      for (float x : realInput) {
        qInput.push_back(quantizeValue(x, inputScale, dataRange));
        // The reference takes the dequantized inputs, so only the kernel's output rounding
        // separates the two results.
        input.push_back((qInput.back() - dataRange.zeroPoint) * inputScale);
      }
      const std::vector<float> realWeights = values(static_cast<size_t>(g.kh) * g.kw * g.inChannels * perGroupOut, 12);
      std::vector<int32_t> qWeights;
      std::vector<double> weights;
      for (size_t i = 0; i < realWeights.size(); ++i) {
        // The output channel is innermost in the operation order. Per-channel weights only run
        // with group 1, where perGroupOut equals outChannels.
        const double scale = weightScales[q.perChannel ? i % perGroupOut : 0];
        qWeights.push_back(quantizeValue(realWeights[i], scale, weightRange));
        weights.push_back((qWeights.back() - weightRange.zeroPoint) * scale);
      }
      std::vector<int32_t> qBias;
      std::vector<double> bias;
      if (g.bias) {
        const std::vector<float> realBias = values(g.outChannels, 13);
        for (int c = 0; c < g.outChannels; ++c) {
          // The bias scale is input scale times weight scale, e.g. 1/64 * 0.01 = 0.00015625. The
          // value is left as an unclamped int32 step count.
          const double scale = inputScale * weightScales[q.perChannel ? c : 0];
          qBias.push_back(static_cast<int32_t>(std::round(realBias[c] / scale)));
          bias.push_back(qBias.back() * scale);
        }
      }
      const std::vector<double> expected = reference(g, input, weights, bias);
      double largest = 0.0;
      for (double v : expected) largest = std::max(largest, std::abs(v));
      // The largest magnitude maps to 100 steps for 8-bit outputs and 30000 for int16. This stays
      // in range: uint8 28..228 around 128, int8 -97..103 around 3.
      const double outputScale = q.data == kTfLiteInt16 ? largest / 30000 : largest / 100;
      const TypeRange outRange = rangeOf(q.data);

      std::vector<uint8_t> inputBytes = packAs(q.data, qInput);
      // The kernel layout is applied to the integer weights before packing, as in the float tests.
      std::vector<uint8_t> weightBytes = packAs(q.weights, toKernelLayout(g, qWeights));
      std::vector<uint8_t> biasBytes = packAs(q.bias, qBias);
      std::vector<uint8_t> outputBytes(expected.size() * sizeOf(q.data));
      TransposeConvParams params = paramsOf(g);
      KernelRun run(Register_TRANSPOSE_CONV(), &params);
      std::vector<int32_t> shape;
      const Bound t = bindTensors(run, g, shape, q.data, inputBytes.data(), q.weights, weightBytes.data(), q.bias,
                                  biasBytes.data(), outputBytes.data());
      run.host.quantize(t.input, static_cast<float>(inputScale), dataRange.zeroPoint);
      run.host.quantize(t.output, static_cast<float>(outputScale), outRange.zeroPoint);
      if (q.perChannel) {
        // Every zero point is 0, on dimension 0, which is the out dimension of the group-1 layout
        // that per-channel cases use.
        run.host.quantizePerChannel(t.weights, weightScales, std::vector<int32_t>(weightScales.size(), 0), 0);
      } else {
        run.host.quantize(t.weights, weightScales[0], weightRange.zeroPoint);
      }
      ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      // Quantized runs take one more temporary than float runs.
      EXPECT_EQ(run.host.node.temporaries->size, 3);
      ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      const std::vector<int32_t> got = unpack(q.data, outputBytes);
      for (size_t i = 0; i < expected.size(); ++i) {
        // The expected value is quantized with the same scale and zero point, and may differ by
        // one step.
        ASSERT_NEAR(got[i], quantizeValue(expected[i], outputScale, outRange), 1) << "element " << i;
      }
    }
  }
}

// Static weights are transposed once at prepare; weights marked dynamic
// are transposed again at every invoke.
TEST(ConvolutionTransposeTest, DynamicWeightsAreReadAtEveryInvoke) {
  // Entry 1 has group 1, so the replacement can be written through toKernelLayout.
  const Geometry& g = kGeometries[1];
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    std::vector<float> input = values(static_cast<size_t>(g.batches) * g.height * g.width * g.inChannels, 21);
    const std::vector<float> first = values(static_cast<size_t>(g.kh) * g.kw * g.inChannels * g.outChannels, 22);
    const std::vector<float> second = values(first.size(), 23);
    std::vector<float> weights = toKernelLayout(g, first);
    std::vector<float> bias = values(g.outChannels, 24);
    std::vector<float> output(static_cast<size_t>(g.batches) * g.outHeight() * g.outWidth() * g.outChannels);
    TransposeConvParams params = paramsOf(g);
    params.dynamic_weights = dynamic;
    KernelRun run(Register_TRANSPOSE_CONV(), &params);
    std::vector<int32_t> shape;
    bindTensors(run, g, shape, kTfLiteFloat32, input.data(), kTfLiteFloat32, weights.data(), kTfLiteFloat32,
                bias.data(), output.data());
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    const std::vector<float> replaced = toKernelLayout(g, second);
    std::copy(replaced.begin(), replaced.end(), weights.begin());  // the tensor keeps pointing at `weights`
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    const std::vector<double> expected =
        reference(g, toDouble(input), toDouble(dynamic ? second : first), toDouble(bias));
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(output[i], expected[i], 1e-4) << "element " << i;
  }
}

// An output larger than the pads and strides reach (as validation allows
// on an unpadded axis) is computed within its extents: the rows and
// columns no input pixel reaches hold the bias.
TEST(ConvolutionTransposeTest, OutputBeyondTheReachedExtentHoldsBias) {
  // Output without enlargement is (3 - 1) * 2 + 3 = 7 on each axis. The requested shape below is
  // 11 x 10.
  Geometry g{"", 1, 3, 3, 2, 3, 3, 3, 2, 2, 0, 0, 0, 0, 0, 0, 1, true};
  const int outH = g.outHeight() + 4;
  const int outW = g.outWidth() + 3;
  std::vector<float> input = values(18, 31);
  // 54 is 3 * 3 * 2 * 3, in [KH, KW, in, out].
  const std::vector<float> opWeights = values(54, 32);
  std::vector<float> weights = toKernelLayout(g, opWeights);
  std::vector<float> bias = {1.0f, 2.0f, 3.0f};
  std::vector<float> output(static_cast<size_t>(outH) * outW * 3);
  std::vector<int32_t> shape = {1, outH, outW, 3};
  TransposeConvParams params = paramsOf(g);
  KernelRun run(Register_TRANSPOSE_CONV(), &params);
  const int s = run.host.addTensor(kTfLiteInt32, {4}, shape.data());
  // The group-1 kernel layout [out, KH, KW, in].
  const int w = run.host.addTensor(kTfLiteFloat32, {3, 3, 3, 2}, weights.data());
  const int in = run.host.addTensor(kTfLiteFloat32, {1, 3, 3, 2}, input.data());
  const int b = run.host.addTensor(kTfLiteFloat32, {3}, bias.data());
  const int out = run.host.addTensor(kTfLiteFloat32, {1, outH, outW, 3}, output.data());
  run.host.setInputs({s, w, in, b});
  run.host.setOutputs({out});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  const std::vector<double> inner = reference(g, toDouble(input), toDouble(opWeights), toDouble(bias));
  for (int oy = 0; oy < outH; ++oy) {
    for (int ox = 0; ox < outW; ++ox) {
      for (int c = 0; c < 3; ++c) {
        // Only the top-left 7 x 7 block matches the unenlarged reference; the added rows and
        // columns must hold the bias.
        const bool reached = oy < g.outHeight() && ox < g.outWidth();
        const double expected = reached ? inner[(oy * g.outWidth() + ox) * 3 + c] : bias[c];
        ASSERT_NEAR(output[(oy * outW + ox) * 3 + c], expected, 1e-4) << oy << "," << ox << "," << c;
      }
    }
  }
}

// Refusals at prepare, each with its message.
struct Refusal {
  // One prepare that must fail. Group, kernel, stride, input zero point, shape tensor type and
  // extra output batches each set a different rule.
  const char* label;
  TfLiteType data;
  TfLiteType weights;
  uint32_t group;
  int kh, kw, strideH;
  int32_t inputZeroPoint;
  TfLiteType shapeType;
  int outputBatchExtra;  // added to the output shape's batches
  const char* message;
};

// Each entry departs from an accepted setup in one respect: grouped int8 or int16 data, group 0,
// an int16 input zero point, weights of a type other than the input's, an int64 shape, or an extra
// output batch.
const Refusal kRefusals[] = {
    {"int8 grouped", kTfLiteInt8, kTfLiteInt8, 2, 3, 3, 2, 0, kTfLiteInt32, 0,
     "Group 2 is not supported for INT8 input with INT8 weights."},
    {"int16 grouped", kTfLiteInt16, kTfLiteInt8, 2, 3, 3, 2, 0, kTfLiteInt32, 0,
     "Group 2 is not supported for INT16 input with INT8 weights."},
    {"group 0", kTfLiteFloat32, kTfLiteFloat32, 0, 3, 3, 2, 0, kTfLiteInt32, 0,
     "Incorrect group value 0. Group value should be greater than 0."},
    {"int16 with a zero point", kTfLiteInt16, kTfLiteInt8, 1, 3, 3, 2, 5, kTfLiteInt32, 0,
     "CPU/CpuCustomOp/ConvolutionTranspose:0 input->params.zero_point != 0 (5 != 0)"},
    {"float with uint8 weights", kTfLiteFloat32, kTfLiteUInt8, 1, 3, 3, 2, 0, kTfLiteInt32, 0,
     "CPU/CpuCustomOp/ConvolutionTranspose:0 weights->type != input->type (UINT8 != FLOAT32)"},
    {"int64 output shape", kTfLiteFloat32, kTfLiteFloat32, 1, 3, 3, 2, 0, kTfLiteInt64, 0,
     "Output shape is INT64, not int32."},
    {"output batches differ from the input's", kTfLiteFloat32, kTfLiteFloat32, 1, 3, 3, 2, 0, kTfLiteInt32, 1,
     "CPU/CpuCustomOp/ConvolutionTranspose:0 SizeOfDimension(output, 0) != SizeOfDimension(input, 0) (2 != 1)"},
};

// Line numbers are not part of a message.
std::string withoutLine(const std::string& message) {
  // For example, "File:87 msg" becomes "File:0 msg".
  const size_t colon = message.find(':');
  if (colon == std::string::npos) return message;
  size_t end = colon + 1;
  while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
  return message.substr(0, colon + 1) + "0" + message.substr(end);
}

TEST(ConvolutionTransposeTest, RefusalsReportTheirMessage) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.label);
    // Group 0 is sized as group 1, so that entry gets 2 input and 2 output channels.
    const int group = static_cast<int>(std::max<uint32_t>(r.group, 1));
    const int inC = 2 * group;
    const int outC = 2 * group;
    const int h = 3, w = 3;
    // Unpadded extent, using strideH for both axes: (3 - 1) * 2 + 3 = 7.
    const int outH = (h - 1) * r.strideH + r.kh;
    const int outW = (w - 1) * r.strideH + r.kw;
    // Int16 data takes 2 bytes and the other non-float types 1; weights are float or one byte.
    const size_t dataSize = r.data == kTfLiteFloat32 ? 4 : (r.data == kTfLiteInt16 ? 2 : 1);
    const size_t weightSize = r.weights == kTfLiteFloat32 ? 4 : 1;
    std::vector<uint8_t> input(static_cast<size_t>(h) * w * inC * dataSize, 1);
    std::vector<uint8_t> weights(static_cast<size_t>(r.kh) * r.kw * inC * outC * weightSize, 1);
    std::vector<uint8_t> output(static_cast<size_t>(outH) * outW * outC * dataSize * (1 + r.outputBatchExtra));
    // Both forms hold the same values; only the one matching shapeType is bound.
    std::vector<int64_t> shape64 = {1 + r.outputBatchExtra, outH, outW, outC};
    std::vector<int32_t> shape32(shape64.begin(), shape64.end());
    TransposeConvParams params{};
    params.stride_height = r.strideH;
    params.stride_width = r.strideH;
    params.group = r.group;
    KernelRun run(Register_TRANSPOSE_CONV(), &params);
    const int s = r.shapeType == kTfLiteInt64 ? run.host.addTensor(kTfLiteInt64, {4}, shape64.data())
                                              : run.host.addTensor(kTfLiteInt32, {4}, shape32.data());
    // Grouped weights take the operation order; group 0 and group 1 take the kernel layout.
    const int wt = r.group > 1 ? run.host.addTensor(r.weights, {r.kh, r.kw, inC, outC / group}, weights.data())
                               : run.host.addTensor(r.weights, {outC, r.kh, r.kw, inC}, weights.data());
    const int in = run.host.addTensor(r.data, {1, h, w, inC}, input.data());
    const int out = run.host.addTensor(r.data, {1 + r.outputBatchExtra, outH, outW, outC}, output.data());
    // Float tensors carry no quantization. The others get fixed scales, with the entry's input
    // zero point and output zero point 128 for uint8.
    if (r.data != kTfLiteFloat32) {
      run.host.quantize(in, 0.5f, r.inputZeroPoint);
      run.host.quantize(wt, 0.25f, 0);
      run.host.quantize(out, 1.0f, r.data == kTfLiteUInt8 ? 128 : 0);
    }
    // No bias is bound, so each refusal comes from the shape, weights, input or output.
    run.host.setInputs({s, wt, in});
    run.host.setOutputs({out});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_EQ(withoutLine(run.lastMessage()), r.message);
  }
}

}  // namespace
