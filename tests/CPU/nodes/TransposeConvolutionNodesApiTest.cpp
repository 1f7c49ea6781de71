// TransposeConv2d and TransposeConv3d through the API against PyTorch's
// conv_transpose2d / conv_transpose3d (goldens/transpose_conv.txt, written by
// goldens/make_transpose_conv_goldens.py). The goldens map the explicit pads
// as a crop of PyTorch's unpadded result; see the script.
//
// Float results must match to single-precision summation error; uint8 ones
// within one step of the float64 result requantized. Weights run both STATIC
// and as APP_WRITE tensors delivered with each execute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// One record of the goldens file. loadGoldens fills the header from a "case" line, named geometry
// vectors from "geometry", quantization from "quant" and value arrays by name, and keeps the
// record once its "end" line arrives. Tensors are channels-last, [N, spatial..., C].
struct GoldenCase {
  std::string label, kind;
  uint32_t axes = 0, batches = 0, inChannels = 0, outChannels = 0, groups = 1;
  std::map<std::string, std::vector<uint32_t>> geometry;  // size, filter, stride, ..., outsize
  float inScale = 0, weightScale = 0, biasScale = 0, outScale = 0;
  int32_t inOffset = 0, weightOffset = 0, biasOffset = 0, outOffset = 0;
  // For uint8 cases this is read from the quant line ("none", "u8" or "i32"); for f32 cases it is
  // reset on "end" from whether bias values were read.
  std::string biasKind = "none";
  std::map<std::string, std::vector<double>> values;  // input, weights, bias, expected

  bool hasBias() const { return values.count("bias") != 0; }
  // at() throws std::out_of_range on a key the file never gave, instead of quietly inserting an
  // empty vector.
  const std::vector<uint32_t>& g(const std::string& key) const { return geometry.at(key); }

  std::vector<uint32_t> inputDims() const { return spatialDims(g("size"), inChannels); }
  std::vector<uint32_t> outputDims() const { return spatialDims(g("outsize"), outChannels); }
  // Filter extents, then input channels, then output channels. In 2-D the last dim is per group
  // and in 3-D it is the full count: a 2-D filter {3, 3} with 4 in, 6 out and 2 groups gives {3,
  // 3, 4, 3}.
  std::vector<uint32_t> weightDims() const {
    std::vector<uint32_t> d = g("filter");
    d.push_back(inChannels);
    d.push_back(axes == 2 ? outChannels / groups : outChannels);
    return d;
  }
  // pad_amount is [axes, 2], with before and after interleaved per axis: before {1, 2} and after
  // {0, 1} give {1, 0, 2, 1}. Dilation is passed only in 3-D, and group only when it is not 1.
  std::vector<ParamSpec> params() const {
    std::vector<uint32_t> pads;
    for (uint32_t a = 0; a < axes; ++a) {
      pads.push_back(g("before")[a]);
      pads.push_back(g("after")[a]);
    }
    std::vector<ParamSpec> p{tensorParamU32("stride", {axes}, g("stride")),
                             tensorParamU32("pad_amount", {axes, 2}, pads),
                             tensorParamU32("output_padding", {axes}, g("outpad"))};
    if (axes == 3) p.push_back(tensorParamU32("dilation", {axes}, g("dilation")));
    if (groups != 1) p.push_back(scalarU32("group", groups));
    return p;
  }

private:
  // Batch first, then the spatial extents, then channels: batches 2, spatial {4, 5} and 3 channels
  // give {2, 4, 5, 3}.
  std::vector<uint32_t> spatialDims(const std::vector<uint32_t>& spatial, uint32_t channels) const {
    std::vector<uint32_t> d{batches};
    d.insert(d.end(), spatial.begin(), spatial.end());
    d.push_back(channels);
    return d;
  }
};

// Reads whitespace-separated values until extraction fails, taking whatever follows the line's
// leading word.
template <typename T>
std::vector<T> readAll(std::istringstream& line) {
  std::vector<T> out;
  T v;
  while (line >> v) out.push_back(v);
  return out;
}

// Reads the file line by line and lets the first word choose the record kind; lines with other
// words are ignored. A case is stored only on its "end" line, so a file cut mid-case drops that
// case. An unopened file yields no cases, which GoldensCoverEachKind reports.
std::vector<GoldenCase> loadGoldens() {
  std::ifstream file(std::string(UME_GOLDEN_DIR) + "/transpose_conv.txt");
  std::vector<GoldenCase> cases;
  std::string text;
  GoldenCase current;
  while (std::getline(file, text)) {
    std::istringstream line(text);
    std::string word;
    line >> word;
    if (word == "case") {
      current = GoldenCase{};
      std::string key;
      // The key words between the header values are read into key and discarded; only their
      // positions matter.
      line >> current.label >> current.kind >> current.axes >> key >> current.batches >> key >> current.inChannels >>
          key >> current.outChannels >> key >> current.groups;
    } else if (word == "geometry") {
      std::string key;
      std::vector<uint32_t>* target = nullptr;
      // Names and numbers alternate: a word that starts with a digit is appended to the vector
      // most recently named, and any other word opens the vector of that name. "stride 2 2 filter
      // 3 3" gives stride {2, 2} and filter {3, 3}.
      while (line >> key) {
        if (std::isdigit(static_cast<unsigned char>(key[0]))) {
          target->push_back(static_cast<uint32_t>(std::stoul(key)));
        } else {
          target = &current.geometry[key];
        }
      }
    } else if (word == "quant") {
      line >> current.inScale >> current.inOffset >> current.weightScale >> current.weightOffset >> current.biasKind >>
          current.biasScale >> current.biasOffset >> current.outScale >> current.outOffset;
    } else if (word == "input" || word == "weights" || word == "bias" || word == "expected") {
      // Values are stored as doubles whatever the kind and converted where they are used with
      // as<T>.
      current.values[word] = readAll<double>(line);
    } else if (word == "end") {
      // The quant line supplies biasKind for uint8 cases; for f32 cases the kind follows from
      // whether a bias line was read.
      if (current.kind == "f32") current.biasKind = current.hasBias() ? "f32" : "none";
      cases.push_back(current);
    }
  }
  return cases;
}

// The function-local static parses the file once, on first use, and every test then shares the
// result.
const std::vector<GoldenCase>& goldens() {
  static const std::vector<GoldenCase> cases = loadGoldens();
  return cases;
}

// Converts element by element; for uint8 the doubles must already be codes in 0..255.
template <typename T>
std::vector<T> as(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

const char* opTypeOf(const GoldenCase& c) { return c.axes == 2 ? "TransposeConv2d" : "TransposeConv3d"; }

// Inputs go in the order input, weights, optional bias. Weights and bias take the given tensor
// type, so one golden runs both as STATIC and as APP_WRITE.
OpCase floatCase(const GoldenCase& c, Ume_TensorType_t weightType) {
  OpCase op{opTypeOf(c), c.params(), {}, {outputF32("out", c.outputDims())}};
  op.inputs.push_back(tensorF32("in", c.inputDims(), as<float>(c.values.at("input"))));
  op.inputs.push_back(tensorF32("weights", c.weightDims(), as<float>(c.values.at("weights"))).as(weightType));
  if (c.hasBias())
    op.inputs.push_back(tensorF32("bias", {c.outChannels}, as<float>(c.values.at("bias"))).as(weightType));
  return op;
}

// The bias follows biasKind: "u8" is quantized with its own scale and offset, and "i32" becomes
// SFIXED_POINT_32 with biasScale and offset 0, so biasOffset goes unused there. "none" adds no
// bias input.
OpCase uint8Case(const GoldenCase& c, Ume_TensorType_t weightType) {
  OpCase op{opTypeOf(c), c.params(), {}, {outputU8("out", c.outputDims(), c.outScale, c.outOffset)}};
  op.inputs.push_back(tensorU8("in", c.inputDims(), as<uint8_t>(c.values.at("input")), c.inScale, c.inOffset));
  op.inputs.push_back(
      tensorU8("weights", c.weightDims(), as<uint8_t>(c.values.at("weights")), c.weightScale, c.weightOffset)
          .as(weightType));
  if (c.biasKind == "u8") {
    op.inputs.push_back(
        tensorU8("bias", {c.outChannels}, as<uint8_t>(c.values.at("bias")), c.biasScale, c.biasOffset).as(weightType));
  } else if (c.biasKind == "i32") {
    TensorSpec bias = tensorI32("bias", {c.outChannels}, as<int32_t>(c.values.at("bias"))).as(weightType);
    bias.dataType = UME_DATATYPE_SFIXED_POINT_32;
    bias.quantized(c.biasScale, 0);
    op.inputs.push_back(bias);
  }
  return op;
}

// Product of the dims; an empty list gives 1.
size_t elementCount(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// A missing or cut file must not pass as "nothing to compare".
TEST(TransposeConvolutionNodesApi, GoldensCoverEachKind) {
  bool float2d = false, grouped2d = false, uint8_2d = false, float3d = false;
  for (const GoldenCase& c : goldens()) {
    SCOPED_TRACE(c.label);
    // Array lengths are checked against the shapes the geometry implies, so a golden whose lengths
    // disagree fails here rather than as a misaligned comparison.
    EXPECT_EQ(c.values.at("expected").size(), elementCount(c.outputDims()));
    EXPECT_EQ(c.values.at("weights").size(), elementCount(c.weightDims()));
    // Each flag records whether its kind appears at least once; all four must be set for the file
    // to count as complete.
    float2d |= c.kind == "f32" && c.axes == 2 && c.groups == 1;
    grouped2d |= c.kind == "f32" && c.axes == 2 && c.groups > 1;
    uint8_2d |= c.kind == "u8" && c.axes == 2;
    float3d |= c.kind == "f32" && c.axes == 3;
  }
  EXPECT_TRUE(float2d && grouped2d && uint8_2d && float3d) << "goldens/transpose_conv.txt missing or cut short";
}

TEST(TransposeConvolutionNodesApi, FloatMatchesPyTorch) {
  for (const GoldenCase& c : goldens()) {
    if (c.kind != "f32") continue;
    // Each case runs twice, once with STATIC weights and once with weights written before each
    // execute.
    for (Ume_TensorType_t weights : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(c.label + (weights == UME_TENSOR_TYPE_STATIC ? ", static weights" : ", weights per execute"));
      const RunResult r = runOp(floatCase(c, weights));
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(nearFloats(r.output<float>(0), as<float>(c.values.at("expected")), {1e-5f, 1e-5f}));
      EXPECT_TRUE(r.executionsAgree());
    }
  }
}

TEST(TransposeConvolutionNodesApi, Uint8IsWithinOneStepOfPyTorch) {
  for (const GoldenCase& c : goldens()) {
    if (c.kind != "u8") continue;
    for (Ume_TensorType_t weights : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(c.label + (weights == UME_TENSOR_TYPE_STATIC ? ", static weights" : ", weights per execute"));
      const RunResult r = runOp(uint8Case(c, weights));
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), as<uint8_t>(c.values.at("expected")), 1));
      EXPECT_TRUE(r.executionsAgree());
    }
  }
}

// Linear search by label. A missing label adds a non-fatal failure and returns a
// default-constructed case.
const GoldenCase& goldenNamed(const std::string& label) {
  for (const GoldenCase& c : goldens()) {
    if (c.label == label) return c;
  }
  static const GoldenCase none;
  ADD_FAILURE() << "no golden " << label;
  return none;
}

// Codes rise by 37 and wrap through the uint8 cast: first 3 gives 3, 40, 77, 114, 151, 188, 225,
// then 6 (262 - 256).
std::vector<uint8_t> filled(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + 37 * i);
  return v;
}

// Applies the same stride on every axis with all pads zero and no output_padding; group is added
// only when it is not 1.
std::vector<ParamSpec> unpadded(uint32_t axes, uint32_t stride, uint32_t group) {
  std::vector<ParamSpec> p{tensorParamU32("stride", {axes}, std::vector<uint32_t>(axes, stride)),
                           tensorParamU32("pad_amount", {axes, 2}, std::vector<uint32_t>(2 * axes, 0))};
  if (group != 1) p.push_back(scalarU32("group", group));
  return p;
}

// What the kernels cannot compute is refused with a status, never computed
// on the wrong weights or past a buffer (the sanitizers watch this run).
TEST(TransposeConvolutionNodesApi, WhatTheKernelsCannotComputeIsRefused) {
  {
    SCOPED_TRACE("3-D with two groups");
    // The 3-D op with group 2 must report UME_BACKEND_ERROR_NOT_SUPPORTED as its first failure.
    OpCase op{"TransposeConv3d", unpadded(3, 1, 2), {}, {outputF32("out", {1, 3, 3, 3, 6})}};
    op.inputs.push_back(tensorF32("in", {1, 2, 2, 2, 2}, std::vector<float>(16, 0.5f)));
    op.inputs.push_back(
        tensorF32("weights", {2, 2, 2, 2, 3}, std::vector<float>(48, 0.25f)).as(UME_TENSOR_TYPE_STATIC));
    const RunResult r = runOp(op);
    EXPECT_EQ(r.firstFailure(), UME_BACKEND_ERROR_NOT_SUPPORTED) << r.describe();
  }
  {
    SCOPED_TRACE("3-D uint8: the 3-D kernel computes float only");
    // Any failure status is accepted here, but it must come before any execute, which the empty
    // outputs confirm.
    OpCase op{"TransposeConv3d", unpadded(3, 1, 1), {}, {outputU8("out", {1, 3, 3, 3, 3}, 0.1f, -128)}};
    op.inputs.push_back(tensorU8("in", {1, 2, 2, 2, 2}, filled(16, 1), 0.02f, -128));
    op.inputs.push_back(tensorU8("weights", {2, 2, 2, 2, 3}, filled(48, 5), 0.01f, -128).as(UME_TENSOR_TYPE_STATIC));
    const RunResult r = runOp(op);
    EXPECT_NE(r.firstFailure(), UME_SUCCESS);
    EXPECT_TRUE(r.outputs.empty()) << "no execute may run";
  }
  {
    SCOPED_TRACE("padded output one row short of what the input implies");
    const GoldenCase& c = goldenNamed("2d_s2_k3_pad1_outpad1_batch2");
    OpCase op = floatCase(c, UME_TENSOR_TYPE_STATIC);
    // dims[1] is the first spatial axis; one row fewer than the geometry implies must be refused
    // before any execute.
    op.outputs[0].dims[1] -= 1;
    const RunResult r = runOp(op);
    EXPECT_NE(r.firstFailure(), UME_SUCCESS);
    EXPECT_TRUE(r.outputs.empty());
  }
}

// ---- Grouped uint8 ----

// A grouped TransposeConv2d on a uint8 input: weights [KH, KW, in, out /
// group], each output channel reading its group's input channels.
struct GroupedCase {
  const char* label;
  std::vector<uint32_t> inputDims;  // [N, H, W, C]
  std::vector<uint32_t> filter;     // KH, KW
  std::vector<uint32_t> stride;     // height, width
  std::vector<uint32_t> pads;       // top, bottom, left, right
  uint32_t group;
  // Output channels per group; the total is group times this.
  uint32_t outPerGroup;
  Ume_DataType_t weightCode;  // UFIXED_POINT_8 or SFIXED_POINT_8
  // The code that stands for a real zero weight; the tensor is given its negation as offset, as
  // the input is given -128 for zero point 128.
  int32_t weightZeroPoint;
  Ume_TensorType_t weightType;
  bool bias;

  uint32_t inChannels() const { return inputDims[3]; }
  uint32_t outChannels() const { return group * outPerGroup; }
  // (in - 1) * stride + filter - pad before - pad after, with no output padding or dilation. For
  // the padded case, height is (3 - 1) * 2 + 2 - 1 - 0 = 5 and width is (4 - 1) * 3 + 3 - 0 - 2 =
  // 10.
  uint32_t outExtent(uint32_t a) const {
    return (inputDims[1 + a] - 1) * stride[a] + filter[a] - pads[2 * a] - pads[2 * a + 1];
  }
  std::vector<uint32_t> outputDims() const { return {inputDims[0], outExtent(0), outExtent(1), outChannels()}; }
  std::vector<uint32_t> weightDims() const { return {filter[0], filter[1], inChannels(), outPerGroup}; }
};

// An input code q stands for 0.02 * (q - 128) and a weight code for 0.01 * (code - zero point).
constexpr float kGroupedInScale = 0.02f;
constexpr int32_t kGroupedInZeroPoint = 128;
constexpr float kGroupedWeightScale = 0.01f;

// The real result by the definition: every input pixel spreads its group's
// channels over the output pixels its taps reach.
std::vector<double> groupedReference(const GroupedCase& c, const std::vector<double>& in, const std::vector<double>& w,
                                     const std::vector<double>& bias) {
  // Each output starts as its channel's bias (index mod O, because channels are last). Every input
  // pixel and tap then adds into output row y * stride + ky - top pad; taps that land outside the
  // output are dropped, which is how padding crops.
  const std::vector<uint32_t> od = c.outputDims();
  const uint32_t H = c.inputDims[1], W = c.inputDims[2], C = c.inChannels(), O = c.outChannels();
  const uint32_t inPerGroup = C / c.group;
  std::vector<double> out(elementCount(od));
  for (size_t i = 0; i < out.size(); ++i) out[i] = bias.empty() ? 0.0 : bias[i % O];
  for (uint32_t n = 0; n < c.inputDims[0]; ++n)
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x)
        for (uint32_t ky = 0; ky < c.filter[0]; ++ky)
          for (uint32_t kx = 0; kx < c.filter[1]; ++kx) {
            // Signed 64-bit keeps the subtraction of the pad from wrapping when a tap lands before
            // row or column 0.
            const int64_t oy = int64_t{y} * c.stride[0] + ky - c.pads[0];
            const int64_t ox = int64_t{x} * c.stride[1] + kx - c.pads[2];
            if (oy < 0 || ox < 0 || oy >= od[1] || ox >= od[2]) continue;
            for (uint32_t o = 0; o < O; ++o) {
              // Output channel o belongs to group o / outPerGroup, reads that group's input
              // channels and uses weight column o % outPerGroup. With C = 4, 2 groups and 2
              // outputs per group, o = 3 is in group 1, reads input channels 2 and 3 and uses
              // column 1.
              const uint32_t g = o / c.outPerGroup;
              double& sum = out[((n * od[1] + oy) * od[2] + ox) * O + o];
              for (uint32_t ic = g * inPerGroup; ic < (g + 1) * inPerGroup; ++ic) {
                sum += in[((n * H + y) * W + x) * C + ic] *
                       w[((ky * c.filter[1] + kx) * C + ic) * c.outPerGroup + o % c.outPerGroup];
              }
            }
          }
  return out;
}

struct GroupedRun {
  OpCase op;
  std::vector<uint8_t> expected;  // the reference requantized
};

GroupedRun groupedRun(const GroupedCase& c) {
  std::vector<double> in, w, bias;
  const std::vector<uint8_t> input = filled(elementCount(c.inputDims), 3);
  for (uint8_t q : input) in.push_back(kGroupedInScale * (int32_t{q} - kGroupedInZeroPoint));
  const bool isSigned = c.weightCode == UME_DATATYPE_SFIXED_POINT_8;
  const std::vector<uint8_t> weightBytes = filled(elementCount(c.weightDims()), 11);
  for (uint8_t q : weightBytes) {
    // Signed weights reinterpret the byte as int8 (byte 200 becomes -56) before the zero point is
    // subtracted.
    const int32_t value = isSigned ? int32_t{static_cast<int8_t>(q)} : int32_t{q};
    w.push_back(kGroupedWeightScale * (value - c.weightZeroPoint));
  }
  std::vector<int32_t> biasValues;
  for (uint32_t o = 0; c.bias && o < c.outChannels(); ++o) {
    // Bias codes are o * 211 - 300, giving -300, -89, 122 and so on; their real scale is input
    // scale times weight scale, with offset 0.
    biasValues.push_back(static_cast<int32_t>(o * 211) - 300);
    bias.push_back(double{kGroupedInScale * kGroupedWeightScale} * biasValues.back());
  }
  const std::vector<double> real = groupedReference(c, in, w, bias);
  // An output step that spans the results, zero included.
  double lo = 0.0, hi = 0.0;
  for (double v : real) lo = std::min(lo, v), hi = std::max(hi, v);
  // 250 steps span the range. With the offset taken as the negated zero point, the zero point is
  // round(-lo / scale) + 2, so lo lands near code 2 and hi near 252, inside 0..255 with a margin.
  const float outScale = static_cast<float>((hi - lo) / 250.0);
  const int32_t outOffset = -static_cast<int32_t>(std::lround(-lo / outScale)) - 2;

  std::vector<ParamSpec> params{tensorParamU32("stride", {2}, c.stride), tensorParamU32("pad_amount", {2, 2}, c.pads),
                                scalarU32("group", c.group)};
  GroupedRun run{{"TransposeConv2d", params, {}, {outputU8("out", c.outputDims(), outScale, outOffset)}}, {}};
  run.op.inputs.push_back(tensorU8("in", c.inputDims, input, kGroupedInScale, -kGroupedInZeroPoint));
  // The byte pattern is shared; overriding dataType decides whether it is read as signed or
  // unsigned.
  TensorSpec weights = tensorU8("weights", c.weightDims(), weightBytes, kGroupedWeightScale, -c.weightZeroPoint);
  weights.dataType = c.weightCode;
  run.op.inputs.push_back(weights.as(c.weightType));
  if (c.bias) {
    TensorSpec b = tensorI32("bias", {c.outChannels()}, biasValues).as(c.weightType);
    b.dataType = UME_DATATYPE_SFIXED_POINT_32;
    b.quantized(kGroupedInScale * kGroupedWeightScale, 0);
    run.op.inputs.push_back(b);
  }
  // Each expected code is the float reference requantized to the output's scale and offset; the
  // test allows one step of difference.
  for (double v : real) run.expected.push_back(quantizeU8(static_cast<float>(v), outScale, outOffset));
  return run;
}

// Grouped uint8 computes whatever the filter's extents and strides, on
// unsigned weights and on signed ones of any zero point, STATIC or given
// with each execute; the library writes nothing on stderr. Labels: filter
// KH x KW, then [stride height, stride width].
TEST(TransposeConvolutionNodesApi, GroupedUint8MatchesPlainLoops) {
  // Short names keep each row of the case table on one line.
  const auto U = UME_DATATYPE_UFIXED_POINT_8;
  const auto S = UME_DATATYPE_SFIXED_POINT_8;
  const auto kStatic = UME_TENSOR_TYPE_STATIC;
  const auto kApp = UME_TENSOR_TYPE_APP_WRITE;
  const std::vector<uint32_t> kNoPads{0, 0, 0, 0};
  const GroupedCase cases[] = {
      {"int8, zero point 0", {1, 3, 3, 2}, {2, 2}, {1, 1}, kNoPads, 2, 1, S, 0, kStatic, false},
      {"int8, zero point 3", {1, 3, 3, 2}, {2, 2}, {1, 1}, kNoPads, 2, 1, S, 3, kStatic, false},
      {"int8, zero point 3, per execute", {1, 3, 3, 2}, {2, 2}, {1, 1}, kNoPads, 2, 1, S, 3, kApp, true},
      {"int8, zero point -128, 3x2 [3,1]", {2, 3, 3, 4}, {3, 2}, {3, 1}, kNoPads, 2, 2, S, -128, kStatic, true},
      {"uint8, the int8 geometry", {1, 3, 3, 2}, {2, 2}, {1, 1}, kNoPads, 2, 1, U, 131, kStatic, false},
      {"uint8, 3x2 [3,1]", {1, 3, 3, 4}, {3, 2}, {3, 1}, kNoPads, 2, 2, U, 120, kStatic, true},
      {"uint8, 3x2 [3,1], per execute", {1, 3, 3, 4}, {3, 2}, {3, 1}, kNoPads, 2, 2, U, 120, kApp, true},
      {"uint8, 2x1 [1,3]", {1, 3, 3, 4}, {2, 1}, {1, 3}, kNoPads, 2, 2, U, 120, kStatic, false},
      {"uint8, 3x2 [2,2]", {1, 4, 4, 4}, {3, 2}, {2, 2}, kNoPads, 2, 2, U, 120, kStatic, false},
      {"uint8, 2x3 [2,3], padded, 4 groups", {1, 3, 4, 8}, {2, 3}, {2, 3}, {1, 0, 0, 2}, 4, 1, U, 128, kApp, true},
  };
  for (const GroupedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const GroupedRun run = groupedRun(c);
    ::testing::internal::CaptureStderr();
    const RunResult r = runOp(run.op);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), run.expected, 1));
    EXPECT_TRUE(r.executionsAgree());
  }
}

}  // namespace
}  // namespace ume::test
