// The 3-D transposed convolution kernel on the fake kernel context against
// a plain-loop reference in double precision on the operation's
// [KD, KH, KW, in, out] filter: input index i along an axis reaches output
// i * stride - pad_before + tap * dilation, cropped to the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionTranspose3d.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::Conv3dTransposeParams;
using tflite::ops::custom::Register_CONV3D_TRANSPOSE;
using ume::test::KernelRun;

// Per axis, outermost first: depth, height, width.
using Triple = std::array<int, 3>;

// One 3-D test geometry, each Triple ordered depth, height, width. The pads are explicit per side,
// and `temporaries` is the count of temporaries the node must hold once prepare has run.
struct Case {
  const char* label;
  int batches;
  Triple input;
  int inChannels, outChannels;
  Triple filter, stride, padBefore, padAfter, dilation, outputPadding;
  bool bias;
  TfLiteFusedActivation activation;
  int temporaries;  // 2 with col2im, 1 for the reference form

  // Gives the output extent on one axis: (in - 1) * stride + dilation * (filter - 1) + 1 +
  // outputPadding - padBefore - padAfter. Case 0 depth: (3 - 1) * 1 + 1 * 2 + 1 + 0 - 1 - 1 = 3.
  // Case 1 height: 2 * 2 + 3 + 1 - 1 - 1 = 6. The operand sizes, the shape tensor and the
  // reference all use this value.
  int out(int axis) const {
    return (input[axis] - 1) * stride[axis] + dilation[axis] * (filter[axis] - 1) + 1 + outputPadding[axis] -
           padBefore[axis] - padAfter[axis];
  }
};

// Each entry is one run of MatchesReference. Only the last two expect a single temporary, one with
// dilation 2 and one with output padding 1; every other entry expects 2. The third case has no
// bias, which exercises the three-input binding.
const Case kCases[] = {
    {"stride 1, 3x3x3, pad 1",
     1,
     {3, 4, 4},
     3,
     4,
     {3, 3, 3},
     {1, 1, 1},
     {1, 1, 1},
     {1, 1, 1},
     {1, 1, 1},
     {0, 0, 0},
     true,
     kTfLiteActNone,
     2},
    {"stride 2, 2x4x4, pad 1, two batches",
     2,
     {2, 3, 3},
     4,
     3,
     {2, 4, 4},
     {2, 2, 2},
     {0, 1, 1},
     {0, 1, 1},
     {1, 1, 1},
     {0, 0, 0},
     true,
     kTfLiteActNone,
     2},
    {"stride 3, 3x3x2, asymmetric pads",
     1,
     {2, 3, 2},
     2,
     2,
     {3, 3, 2},
     {3, 3, 3},
     {0, 2, 1},
     {2, 0, 0},
     {1, 1, 1},
     {0, 0, 0},
     false,
     kTfLiteActNone,
     2},
    {"stride 1, asymmetric pads",
     1,
     {3, 3, 3},
     2,
     3,
     {3, 3, 3},
     {1, 1, 1},
     {0, 1, 0},
     {1, 0, 2},
     {1, 1, 1},
     {0, 0, 0},
     true,
     kTfLiteActNone,
     2},
    {"relu",
     1,
     {2, 3, 3},
     3,
     2,
     {3, 3, 3},
     {2, 2, 2},
     {1, 1, 1},
     {1, 1, 1},
     {1, 1, 1},
     {0, 0, 0},
     true,
     kTfLiteActRelu,
     2},
    {"dilation 2 takes the reference form",
     1,
     {2, 3, 3},
     2,
     3,
     {2, 3, 3},
     {1, 2, 1},
     {0, 1, 1},
     {0, 1, 1},
     {1, 2, 2},
     {0, 0, 0},
     true,
     kTfLiteActNone,
     1},
    {"output padding takes the reference form",
     2,
     {2, 2, 3},
     2,
     2,
     {3, 3, 3},
     {2, 2, 2},
     {1, 1, 1},
     {1, 1, 1},
     {1, 1, 1},
     {1, 1, 1},
     true,
     kTfLiteActRelu6,
     1},
};

// A linear congruential generator. Bits 8..23 of each state give 0..65535, and dividing by 32768
// then subtracting 1 maps that onto [-1, 1). The same seed always yields the same sequence, so a
// test can rebuild its operands.
std::vector<float> values(size_t count, uint32_t seed) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  }
  return v;
}

// Computes the result by scattering. Each output element starts at its channel's bias, and each
// input element times filter tap is then added at the output position it reaches. The activation
// clamp is applied last.
std::vector<double> reference(const Case& c, const std::vector<float>& input, const std::vector<float>& filter,
                              const std::vector<float>& bias) {
  const Triple out = {c.out(0), c.out(1), c.out(2)};
  std::vector<double> result(static_cast<size_t>(c.batches) * out[0] * out[1] * out[2] * c.outChannels);
  // The channel is the innermost index of the output, so i % outChannels is the channel of flat
  // element i. An empty bias starts every element at 0.
  for (size_t i = 0; i < result.size(); ++i) result[i] = bias.empty() ? 0.0 : bias[i % c.outChannels];
  for (int b = 0; b < c.batches; ++b) {
    for (int id = 0; id < c.input[0]; ++id)
      for (int iy = 0; iy < c.input[1]; ++iy)
        for (int ix = 0; ix < c.input[2]; ++ix)
          for (int kd = 0; kd < c.filter[0]; ++kd)
            for (int ky = 0; ky < c.filter[1]; ++ky)
              for (int kx = 0; kx < c.filter[2]; ++kx) {
                // For case 1 height (stride 2, padBefore 1): iy = 0 with ky = 0 gives -1, which is
                // cropped below; iy = 0 with ky = 1 gives 0.
                const int od = id * c.stride[0] - c.padBefore[0] + kd * c.dilation[0];
                const int oy = iy * c.stride[1] - c.padBefore[1] + ky * c.dilation[1];
                const int ox = ix * c.stride[2] - c.padBefore[2] + kx * c.dilation[2];
                // Taps that land in the pads or beyond the requested extent are dropped, not
                // wrapped.
                if (od < 0 || od >= out[0] || oy < 0 || oy >= out[1] || ox < 0 || ox >= out[2]) continue;
                for (int ic = 0; ic < c.inChannels; ++ic) {
                  const double x =
                      input[(((b * c.input[0] + id) * c.input[1] + iy) * c.input[2] + ix) * c.inChannels + ic];
                  for (int oc = 0; oc < c.outChannels; ++oc) {
                    // The filter is indexed in the operation's [KD, KH, KW, in, out] order.
                    result[(((b * out[0] + od) * out[1] + oy) * out[2] + ox) * c.outChannels + oc] +=
                        x *
                        filter[(((kd * c.filter[1] + ky) * c.filter[2] + kx) * c.inChannels + ic) * c.outChannels + oc];
                  }
                }
              }
  }
  // The bounds are wide enough that no activation leaves the sums unchanged. Relu raises the floor
  // to 0, and Relu6 clamps to [0, 6].
  double lo = -1e300, hi = 1e300;
  if (c.activation == kTfLiteActRelu) lo = 0.0;
  if (c.activation == kTfLiteActRelu6) lo = 0.0, hi = 6.0;
  for (double& v : result) v = std::min(std::max(v, lo), hi);
  return result;
}

// Always requests Same padding with the explicit per-side pads. The before pads go in
// depth/height/width, and the after pads themselves, not a difference, go in the *_offset fields.
// Group is fixed at 1.
Conv3dTransposeParams paramsOf(const Case& c) {
  Conv3dTransposeParams p{};
  p.padding = kTfLitePaddingSame;
  p.stride_depth = c.stride[0];
  p.stride_height = c.stride[1];
  p.stride_width = c.stride[2];
  p.dilation_depth_factor = c.dilation[0];
  p.dilation_height_factor = c.dilation[1];
  p.dilation_width_factor = c.dilation[2];
  p.group = 1;
  p.output_padding_depth = c.outputPadding[0];
  p.output_padding_height = c.outputPadding[1];
  p.output_padding_width = c.outputPadding[2];
  p.activation = c.activation;
  p.padding_values.depth = static_cast<int16_t>(c.padBefore[0]);
  p.padding_values.height = static_cast<int16_t>(c.padBefore[1]);
  p.padding_values.width = static_cast<int16_t>(c.padBefore[2]);
  p.padding_values.depth_offset = static_cast<int16_t>(c.padAfter[0]);
  p.padding_values.height_offset = static_cast<int16_t>(c.padAfter[1]);
  p.padding_values.width_offset = static_cast<int16_t>(c.padAfter[2]);
  return p;
}

// The operands of one run, bound in kernel order.
struct Operands {
  // The requested output shape [N, D, H, W, out], which is the kernel's first input.
  std::vector<int32_t> shape;
  std::vector<float> filter, input, bias, output;

  // The offset seeds keep filter, input and bias from sharing values. The output is filled with
  // -99 so that any element the kernel leaves unwritten fails the comparison.
  Operands(const Case& c, uint32_t seed)
      : shape{c.batches, c.out(0), c.out(1), c.out(2), c.outChannels},
        filter(
            values(static_cast<size_t>(c.filter[0]) * c.filter[1] * c.filter[2] * c.inChannels * c.outChannels, seed)),
        input(values(static_cast<size_t>(c.batches) * c.input[0] * c.input[1] * c.input[2] * c.inChannels, seed + 1)),
        bias(c.bias ? values(c.outChannels, seed + 2) : std::vector<float>()),
        output(static_cast<size_t>(c.batches) * c.out(0) * c.out(1) * c.out(2) * c.outChannels, -99.0f) {}

  // Binds tensors in the order shape, filter, input, output, then sets inputs as shape, filter,
  // input and optional bias. `dataType` is applied to filter, input and output only; bias is
  // always float32. The tensors point at this object's vectors, so it must outlive the run.
  void bind(KernelRun& run, const Case& c, TfLiteType dataType = kTfLiteFloat32) {
    const int s = run.host.addTensor(kTfLiteInt32, {5}, shape.data());
    const int f =
        run.host.addTensor(dataType,
                           {c.filter[0], c.filter[1], c.filter[2], c.inChannels,
                            static_cast<int>(filter.size()) / (c.filter[0] * c.filter[1] * c.filter[2] * c.inChannels)},
                           filter.data());
    const int in =
        run.host.addTensor(dataType, {c.batches, c.input[0], c.input[1], c.input[2], c.inChannels}, input.data());
    const int out = run.host.addTensor(dataType, {shape[0], shape[1], shape[2], shape[3], shape[4]}, output.data());
    if (c.bias) {
      const int b = run.host.addTensor(kTfLiteFloat32, {c.outChannels}, bias.data());
      run.host.setInputs({s, f, in, b});
    } else {
      run.host.setInputs({s, f, in});
    }
    run.host.setOutputs({out});
  }
};

TEST(ConvolutionTranspose3dTest, MatchesReference) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Operands o(c, 7);
    Conv3dTransposeParams params = paramsOf(c);
    KernelRun run(Register_CONV3D_TRANSPOSE(), &params);
    o.bind(run, c);
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    // The reference-form cases must take one temporary, and the others two.
    EXPECT_EQ(run.host.node.temporaries->size, c.temporaries);
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    const std::vector<double> expected = reference(c, o.input, o.filter, o.bias);
    // ASSERT stops at the first differing element and reports its flat index.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(o.output[i], expected[i], 1e-4) << "element " << i;
  }
}

// The temporaries that prepare adds may move the context's tensor array.
TEST(ConvolutionTranspose3dTest, PrepareSurvivesAMovingTensorArray) {
  const Case& c = kCases[0];
  Operands o(c, 47);
  Conv3dTransposeParams params = paramsOf(c);
  KernelRun run(Register_CONV3D_TRANSPOSE(), &params);
  o.bind(run, c);
  run.host.tensors.shrink_to_fit();  // the next AddTensors reallocates
  // shrink_to_fit may itself move the storage, so the context is re-pointed at the current array
  // before prepare adds temporaries.
  run.host.context.tensors = run.host.tensors.data();
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  const std::vector<double> expected = reference(c, o.input, o.filter, o.bias);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(o.output[i], expected[i], 1e-4) << "element " << i;
}

// A filter that is not constant data (the node marks it) is transposed
// again at every invoke; a constant one keeps the form of prepare.
TEST(ConvolutionTranspose3dTest, DynamicFilterIsReadAtEveryInvoke) {
  const Case& c = kCases[1];
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    Operands o(c, 17);
    // Copied before prepare. The static run must still produce results from these values.
    const std::vector<float> first = o.filter;
    Conv3dTransposeParams params = paramsOf(c);
    params.dynamic_filter = dynamic;
    KernelRun run(Register_CONV3D_TRANSPOSE(), &params);
    o.bind(run, c);
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    const std::vector<float> second = values(first.size(), 99);
    // Overwritten in place after prepare, so the filter tensor sees the new values without being
    // rebound.
    std::copy(second.begin(), second.end(), o.filter.begin());
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    const std::vector<double> expected = reference(c, o.input, dynamic ? second : first, o.bias);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(o.output[i], expected[i], 1e-4) << "element " << i;
  }
}

// Valid-style geometry without pads: stride 2, filter 3, a requested width
// of 9 maps onto an input width of 4.
TEST(ConvolutionTranspose3dTest, UnpaddedStrideTwoWidthNineTakesInputFour) {
  // Width: (4 - 1) * 2 + 1 * (3 - 1) + 1 = 9. Depth and height are 1 with filter 1, so they stay
  // 1.
  const Case c{"",        1,         {1, 1, 4}, 1,         1,     {1, 1, 3},      {1, 1, 2},
               {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, false, kTfLiteActNone, 2};
  ASSERT_EQ(c.out(2), 9);
  Operands o(c, 27);
  Conv3dTransposeParams params = paramsOf(c);
  params.padding = kTfLitePaddingValid;
  KernelRun run(Register_CONV3D_TRANSPOSE(), &params);
  o.bind(run, c);
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  const std::vector<double> expected = reference(c, o.input, o.filter, o.bias);
  // A single input channel and 3 taps keep the sums short, so the tolerance is tighter than
  // elsewhere.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(o.output[i], expected[i], 1e-5);
}

// Replaces the digits right after the first colon with "0". For example, "File:123 msg" becomes
// "File:0 msg". A message without a colon is returned unchanged.
std::string withoutLine(const std::string& message) {
  const size_t colon = message.find(':');
  if (colon == std::string::npos) return message;
  size_t end = colon + 1;
  while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
  return message.substr(0, colon + 1) + "0" + message.substr(end);
}

TEST(ConvolutionTranspose3dTest, RefusalsReportTheirMessage) {
  const Case& base = kCases[0];
  struct Refusal {
    const char* label;
    int outChannels;  // of the output shape (the filter has base.outChannels)
    int filterOutChannels;
    int extraHeight;  // added to the requested output height
    TfLiteType type;
    const char* message;
  };
  // Base case 0 has an output height of 4. Adding 1 requests 5, which the pads map back to an
  // input height of 5, not 4. The first entry asks for 8 output channels against a filter with 4.
  const Refusal refusals[] = {
      {"output channels twice the filter's (a group of 2)", 2 * base.outChannels, base.outChannels, 0, kTfLiteFloat32,
       "CPU/CpuCustomOp/ConvolutionTranspose3d:0 shape_data[4] != SizeOfDimension(filter, 4) (8 != 4)"},
      {"a filter without output channels", 0, 0, 0, kTfLiteFloat32,
       "CPU/CpuCustomOp/ConvolutionTranspose3d:0 SizeOfDimension(filter, 4) > 0 was not true."},
      {"an output height the pads do not map onto the input", base.outChannels, base.outChannels, 1, kTfLiteFloat32,
       "CPU/CpuCustomOp/ConvolutionTranspose3d:0 unused_out_height != SizeOfDimension(input, 2) (5 != 4)"},
      {"int8 input", base.outChannels, base.outChannels, 0, kTfLiteInt8,
       "CPU/CpuCustomOp/ConvolutionTranspose3d:0 input->type != kTfLiteFloat32 (INT8 != FLOAT32)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    Case c = base;
    // Without bias only three inputs are bound.
    c.bias = false;
    // This sets the filter's out dimension. The output channel count is overridden separately
    // below.
    c.outChannels = r.filterOutChannels;
    Operands o(c, 37);
    o.shape[4] = r.outChannels;
    o.shape[2] += r.extraHeight;
    // Resized so the output buffer matches the edited shape.
    o.output.assign(static_cast<size_t>(o.shape[0]) * o.shape[1] * o.shape[2] * o.shape[3] * o.shape[4], 0.0f);
    Conv3dTransposeParams params = paramsOf(c);
    KernelRun run(Register_CONV3D_TRANSPOSE(), &params);
    o.bind(run, c, r.type);
    // EXPECT rather than ASSERT, so the message is still compared when the status differs.
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_EQ(withoutLine(run.lastMessage()), r.message);
  }
}

}  // namespace
