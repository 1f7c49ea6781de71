// Every encoding of a record through the API: an operand whose record says
// what a scale-offset record says computes as that twin, byte for byte, on
// XNNPACK and kernel nodes alike; Convert reads its output's bit width;
// bit-width axis records with null offsets read as zero points 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CPU/nodes/support/ElementWiseCases.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// The element count is the product of the dims, so {2, 8} gives 16 codes spread over 0..255. Each
// operand gets its own seed so that the inputs differ.
TensorSpec u8(const std::string& name, std::vector<uint32_t> dims, float scale, int32_t offset, uint32_t seed) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return tensorU8(name, dims, spread<uint8_t>(n, seed, 0, 255), scale, offset);
}

// An int32 fixed-point bias with a scale of its own, which the node
// requantizes to the accumulator's scale.
TensorSpec scaledBias(uint32_t n) {
  std::vector<int32_t> values(n);
  // This gives values i*37 - 60, so four units get -60, -23, 14 and 51, which mixes signs across
  // the bias.
  for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int32_t>(i * 37) - 60;
  TensorSpec t = tensorI32("bias", {n}, values);
  // The spec starts as a plain int32 tensor and is then retyped to signed 32-bit fixed point and
  // made static before its record is attached.
  t.dataType = UME_DATATYPE_SFIXED_POINT_32;
  t.as(UME_TENSOR_TYPE_STATIC);
  return t.quantized(0.0007f, 0);
}

std::vector<ParamSpec> window2d() {
  // The window is a 1x1 stride with zero pads on both spatial axes.
  return {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
}

// The configs, every operand in the scale-offset encoding: x 0.05/-120,
// w 0.02/-130, y 0.1/-128 (offsets are negated zero points).
OpCase fullyConnected(Ume_TensorType_t weights) {
  // The weights' tensor type comes from the caller, so the same values run both as app-written and
  // as static weights.
  return {"FullyConnected",
          {},
          {u8("in", {2, 8}, 0.05f, -120, 1), u8("weights", {4, 8}, 0.02f, -130, 2).as(weights), scaledBias(4)},
          {outputU8("out", {2, 4}, 0.1f, -128)}};
}

// A 3x3 input with 2x2 weights at stride 1 and no padding gives a 2x2 output with 3 channels.
OpCase conv2d() {
  return {"Conv2d",
          window2d(),
          {u8("in", {1, 3, 3, 2}, 0.05f, -120, 3), u8("weights", {2, 2, 2, 3}, 0.02f, -130, 4), scaledBias(3)},
          {outputU8("out", {1, 2, 2, 3}, 0.1f, -128)}};
}

OpCase depthwiseConv2d() {
  return {"DepthWiseConv2d",
          window2d(),
          {u8("in", {1, 3, 3, 2}, 0.05f, -120, 5), u8("weights", {2, 2, 1, 2}, 0.02f, -130, 6), scaledBias(2)},
          {outputU8("out", {1, 2, 2, 2}, 0.1f, -128)}};
}

// Transposed, a 2x2 input with a 2x2 filter at stride 1 grows to (2 - 1) * 1 + 2 = 3 per side.
OpCase transposeConv2d() {
  return {"TransposeConv2d",
          window2d(),
          {u8("in", {1, 2, 2, 2}, 0.05f, -120, 7), u8("weights", {2, 2, 2, 3}, 0.02f, -130, 8), scaledBias(3)},
          {outputU8("out", {1, 3, 3, 3}, 0.1f, -128)}};
}

// An op whose output holds the input's record: XNNPACK's clamp and max
// pooling serve it.
OpCase sameRecord(const char* op, std::vector<ParamSpec> params, std::vector<uint32_t> outDims) {
  // The output reuses the input's 0.05/-120 pair, so the input and output hold the same record.
  return {op, std::move(params), {u8("in", {1, 4, 4, 2}, 0.05f, -120, 9)}, {outputU8("out", outDims, 0.05f, -120)}};
}

enum class Form { BitWidth8, OneValueAxis };

// The same values in another encoding: the bit-width scale-offset record of
// 8 bits, or an axis record along the last axis holding the pair
// throughout.
void rewrite(TensorSpec& t, Form form) {
  // The pair is copied before the record is rewritten, so the new encoding is built from the
  // original values.
  const Ume_ScaleOffset_t pair = t.quant.scaleOffsetEncoding;
  if (form == Form::BitWidth8) {
    t.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    t.quant.bwScaleOffsetEncoding = {8, pair.scale, pair.offset};
    return;
  }
  // One scale and offset are written per element of the last axis. For the {2, 8} FullyConnected
  // input that is 8 copies of 0.05 and 8 copies of -120.
  const uint32_t n = t.dims.back();
  t.quantizedPerAxis(static_cast<int32_t>(t.dims.size()) - 1, std::vector<float>(n, pair.scale),
                     std::vector<int32_t>(n, pair.offset));
}

void rewriteNamed(OpCase& c, const std::string& name, Form form) {
  // Inputs and outputs are both searched, so a name such as "out" can be rewritten too, and every
  // tensor with the name is changed.
  for (auto* list : {&c.inputs, &c.outputs}) {
    for (TensorSpec& t : *list) {
      if (t.name == name) rewrite(t, form);
    }
  }
}

struct TwinCase {
  const char* label;
  std::function<OpCase()> make;
  std::vector<std::string> rewritten;  // given the other encoding together
  Form form;
};

TEST(QuantizationReadingApi, RecordsComputeAsTheirScaleOffsetTwin) {
  // FullyConnected runs twice, once with app-written weights and once with static weights, so both
  // paths of reading the weights' record are covered.
  const auto app = [] { return fullyConnected(UME_TENSOR_TYPE_APP_WRITE); };
  const auto fixed = [] { return fullyConnected(UME_TENSOR_TYPE_STATIC); };
  const auto relu = [] { return sameRecord("Relu", {}, {1, 4, 4, 2}); };
  const auto relu6 = [] { return sameRecord("Relu6", {}, {1, 4, 4, 2}); };
  const auto reluMinMax = [] {
    return sameRecord("ReluMinMax", {scalarF32("min_value", -1.0f), scalarF32("max_value", 2.0f)}, {1, 4, 4, 2});
  };
  const auto maxPool = [] {
    return sameRecord("PoolMax2d",
                      {tensorParamU32("filter_size", {2}, {2, 2}), tensorParamU32("stride", {2}, {2, 2}),
                       tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
                      {1, 2, 2, 2});
  };
  const auto quantize = [] {
    return OpCase{"Quantize",
                  {},
                  {tensorF32("in", {8}, {-6, -2.5f, -1, 0, 0.3f, 1, 2.5f, 6})},
                  {outputU8("out", {8}, 0.05f, -120)}};
  };
  // Quantize's output records the codes: a record that says one pair
  // fixes them, and a generated one leaves them to the input's range.
  const auto quantizeInto = [](Ume_DataType_t dataType, int32_t offset, Ume_Definition_t definition) {
    return [=] {
      TensorSpec out = outputU8("out", {2, 4}, 0.05f, offset);
      out.dataType = dataType;
      out.quant.encodingDefinition = definition;
      return OpCase{"Quantize", {}, {tensorF32("in", {2, 4}, {-6, -2.5f, -1, 0, 0.3f, 1, 2.5f, 6})}, {out}};
    };
  };
  // The uint8 output uses offset -120 and the int8 output uses offset 10. Defined and generated
  // records pair up in the four variants.
  const auto quantizeU8 = quantizeInto(UME_DATATYPE_UFIXED_POINT_8, -120, UME_DEFINITION_DEFINED);
  const auto quantizeI8 = quantizeInto(UME_DATATYPE_SFIXED_POINT_8, 10, UME_DEFINITION_DEFINED);
  const auto generatedU8 = quantizeInto(UME_DATATYPE_UFIXED_POINT_8, -120, UME_DEFINITION_IMPL_GENERATED);
  const auto generatedI8 = quantizeInto(UME_DATATYPE_SFIXED_POINT_8, 10, UME_DEFINITION_IMPL_GENERATED);
  const Form bw = Form::BitWidth8;
  const Form axis = Form::OneValueAxis;
  const TwinCase cases[] = {
      {"FullyConnected, bit-width input", app, {"in"}, bw},
      {"FullyConnected, bit-width weights", app, {"weights"}, bw},
      {"FullyConnected, bit-width bias", app, {"bias"}, bw},
      {"FullyConnected, bit-width output", app, {"out"}, bw},
      {"FullyConnected STATIC weights, bit-width input", fixed, {"in"}, bw},
      {"FullyConnected STATIC weights, bit-width bias", fixed, {"bias"}, bw},
      {"FullyConnected, one-value axis input", app, {"in"}, axis},
      {"FullyConnected STATIC weights, one-value axis input", fixed, {"in"}, axis},
      {"Conv2d, bit-width input", conv2d, {"in"}, bw},
      {"Conv2d, bit-width weights", conv2d, {"weights"}, bw},
      {"Conv2d, bit-width bias", conv2d, {"bias"}, bw},
      {"Conv2d, bit-width output", conv2d, {"out"}, bw},
      {"Conv2d, one-value axis input", conv2d, {"in"}, axis},
      {"DepthWiseConv2d, bit-width input", depthwiseConv2d, {"in"}, bw},
      {"DepthWiseConv2d, bit-width bias", depthwiseConv2d, {"bias"}, bw},
      {"DepthWiseConv2d, bit-width output", depthwiseConv2d, {"out"}, bw},
      {"DepthWiseConv2d, one-value axis input", depthwiseConv2d, {"in"}, axis},
      {"TransposeConv2d, bit-width input", transposeConv2d, {"in"}, bw},
      {"TransposeConv2d, bit-width bias", transposeConv2d, {"bias"}, bw},
      {"TransposeConv2d, bit-width output", transposeConv2d, {"out"}, bw},
      {"TransposeConv2d, one-value axis input", transposeConv2d, {"in"}, axis},
      {"Relu, bit-width input and output", relu, {"in", "out"}, bw},
      {"Relu6, bit-width input and output", relu6, {"in", "out"}, bw},
      {"ReluMinMax, bit-width input and output", reluMinMax, {"in", "out"}, bw},
      {"PoolMax2d, bit-width input and output", maxPool, {"in", "out"}, bw},
      {"Quantize, bit-width output", quantize, {"out"}, bw},
      {"Quantize, uint8 one-value axis output", quantizeU8, {"out"}, axis},
      {"Quantize, int8 one-value axis output", quantizeI8, {"out"}, axis},
      {"Quantize, generated uint8 bit-width output", generatedU8, {"out"}, bw},
      {"Quantize, generated int8 bit-width output", generatedI8, {"out"}, bw},
  };
  for (const TwinCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The unchanged scale-offset case runs first as the reference; if it fails, the case is
    // reported and skipped because there is nothing to compare against.
    const RunResult twin = runOp(c.make());
    if (!twin.ok()) {
      ADD_FAILURE() << twin.describe();
      continue;
    }
    // A fresh case is made so that the rewrite never touches the reference run's specs.
    OpCase rewritten = c.make();
    for (const std::string& name : c.rewritten) rewriteNamed(rewritten, name, c.form);
    const RunResult r = runOp(rewritten);
    if (!r.ok()) {
      ADD_FAILURE() << r.describe();
      continue;
    }
    // Outputs are compared as raw bytes even for int8 results, so any difference in the codes
    // fails the case.
    EXPECT_EQ(r.output<uint8_t>(0), twin.output<uint8_t>(0));
  }
}

// Quantize writes 8-bit codes: a bit-width output record of any other width,
// given or generated, is refused when the node is added.
TEST(QuantizationReadingApi, QuantizeRefusesBitWidthsOtherThan8) {
  struct Case {
    const char* label;
    Ume_DataType_t dataType;
    Ume_Definition_t definition;
    uint32_t bitwidth;
    Ume_ErrorHandle_t expected;
  };
  const Case cases[] = {
      {"int8, generated, width 4", UME_DATATYPE_SFIXED_POINT_8, UME_DEFINITION_IMPL_GENERATED, 4,
       UME_COMMON_ERROR_NOT_SUPPORTED},
      {"uint8, generated, width 4", UME_DATATYPE_UFIXED_POINT_8, UME_DEFINITION_IMPL_GENERATED, 4,
       UME_COMMON_ERROR_NOT_SUPPORTED},
      {"int8, generated, width 16", UME_DATATYPE_SFIXED_POINT_8, UME_DEFINITION_IMPL_GENERATED, 16,
       UME_COMMON_ERROR_NOT_SUPPORTED},
      {"int8, given, width 4", UME_DATATYPE_SFIXED_POINT_8, UME_DEFINITION_DEFINED, 4, UME_COMMON_ERROR_NOT_SUPPORTED},
      {"int8, generated, width 8", UME_DATATYPE_SFIXED_POINT_8, UME_DEFINITION_IMPL_GENERATED, 8, UME_SUCCESS},
      {"int8, given, width 8", UME_DATATYPE_SFIXED_POINT_8, UME_DEFINITION_DEFINED, 8, UME_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TensorSpec out = outputU8("out", {4}, 0.05f, 0);
    out.dataType = c.dataType;
    out.quant.encodingDefinition = c.definition;
    // The scale-offset record from outputU8 is replaced by a bit-width record of the row's width,
    // with the same 0.05 scale and offset 0.
    out.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    out.quant.bwScaleOffsetEncoding = {c.bitwidth, 0.05f, 0};
    const RunResult r = runOp({"Quantize", {}, {tensorF32("in", {4}, {-6, -1, 0.3f, 6})}, {out}});
    // Adding the node must return the expected status, and the run's first failure must equal it
    // as well, so a refusal comes from adding the node and not from an earlier step.
    EXPECT_EQ(r.status("graphAddNode op"), c.expected) << r.describe();
    EXPECT_EQ(r.firstFailure(), c.expected) << r.describe();
  }
}

// uint8 at 0.05/-120 into int8 at 0.1/0: the full int8 range for no bit
// width and for 8 bits, [-8, 7] for 4 bits.
TEST(QuantizationReadingApi, ConvertReadsTheOutputBitWidth) {
  const std::vector<uint8_t> in{0, 40, 80, 120, 160, 200, 240, 255};
  struct Case {
    const char* label;
    bool bitWidthRecord;
    uint32_t bitwidth;
    int32_t lowest, highest;
  };
  const Case cases[] = {
      {"scale-offset record", false, 0, -128, 127},
      {"bit width 0", true, 0, -128, 127},
      {"bit width 8", true, 8, -128, 127},
      {"bit width 4", true, 4, -8, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<int8_t> expected;
    for (uint8_t q : in) {
      // The real value is taken to single precision, then divided in double
      // and rounded half away from zero.
      const auto real = static_cast<float>((static_cast<double>(q) - 120) * double{0.05f});
      const double code = std::round(static_cast<double>(real) / double{0.1f});
      // The code is clamped to the row's range in double before it narrows to int8, so the cast
      // never overflows.
      expected.push_back(static_cast<int8_t>(std::fmin(std::fmax(code, c.lowest), c.highest)));
    }
    TensorSpec out = outputU8("y", {8}, 0.1f, 0);
    out.dataType = UME_DATATYPE_SFIXED_POINT_8;
    // Without a bit-width record, the output keeps outputU8's scale-offset record at 0.1/0 and
    // only its data type becomes int8.
    if (c.bitWidthRecord) {
      out.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
      out.quant.bwScaleOffsetEncoding = {c.bitwidth, 0.1f, 0};
    }
    const RunResult r = runOp({"Convert", {}, {tensorU8("x", {8}, in, 0.05f, -120)}, {out}});
    if (!r.ok()) {
      ADD_FAILURE() << r.describe();
      continue;
    }
    EXPECT_EQ(r.output<int8_t>(0), expected);
  }
}

// Weights per axis in the bit-width axis encoding with null offsets read
// as zero points 0: they compute as the same record with offsets 0.
TEST(QuantizationReadingApi, NullBitWidthAxisOffsetsReadAsZeros) {
  struct Case {
    const char* label;
    std::function<OpCase()> make;  // weights in the scale-offset encoding
    std::vector<float> scales;     // along the weights' axis
  };
  // The weights are {4, 3} uint8 at scale 0.02 with offset 0; they carry no bias, and their record
  // is replaced per axis in each run.
  const auto fullyConnected = [] {
    return OpCase{"FullyConnected",
                  {},
                  {u8("in", {2, 3}, 0.05f, -120, 12), u8("weights", {4, 3}, 0.02f, 0, 11)},
                  {outputU8("out", {2, 4}, 0.1f, -128)}};
  };
  const auto signedConv2d = [] {
    // Only the weights, input 1 of conv2d, become signed; the input, bias and output keep their
    // records.
    OpCase c = conv2d();
    c.inputs[1].dataType = UME_DATATYPE_SFIXED_POINT_8;
    return c;
  };
  const Case cases[] = {
      {"FullyConnected, weights along the units, one scale", fullyConnected, {0.02f, 0.02f, 0.02f, 0.02f}},
      {"FullyConnected, weights along the units, one scale each", fullyConnected, {0.02f, 0.025f, 0.03f, 0.035f}},
      {"Conv2d, int8 weights along the output channels", signedConv2d, {0.02f, 0.025f, 0.03f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = [&c](bool nullOffsets) {
      OpCase op = c.make();
      TensorSpec& w = op.inputs[1];
      // Two-dimensional weights take axis 0, the 4 units, and conv weights {2, 2, 2, 3} take axis
      // 3, the 3 output channels. Each row gives exactly that many scales.
      const int32_t axis = w.dims.size() == 2 ? 0 : static_cast<int32_t>(w.dims.size()) - 1;
      // Explicit zero offsets are written in both runs, so the only difference between the runs is
      // the flag on the next line.
      w.quantizedPerAxisBitWidth(8, axis, c.scales, std::vector<int32_t>(c.scales.size(), 0));
      w.nullBitWidthOffsets = nullOffsets;
      return runOp(op);
    };
    // The run with explicit zero offsets is the reference; it runs first and must succeed before
    // the null-offset run is compared with it.
    const RunResult zeros = run(false);
    if (!zeros.ok()) {
      ADD_FAILURE() << zeros.describe();
      continue;
    }
    const RunResult r = run(true);
    if (!r.ok()) {
      ADD_FAILURE() << r.describe();
      continue;
    }
    EXPECT_EQ(r.output<uint8_t>(0), zeros.output<uint8_t>(0));
  }
}

}  // namespace
}  // namespace ume::test
