// 8-bit tensors' quantization records, through the API: an op whose
// arithmetic reads the scale and zero point refuses a tensor without a
// record it applies when the node is added; an op that only moves bytes
// takes it and moves its bytes, but not into an output quantized otherwise.
// Record forms, pairs along an axis and bit widths are held to how the op
// reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/MovedRecordCases.hpp"
#include "support/OpHarness.hpp"
#include "support/WrittenValueCases.hpp"

namespace ume::test {
namespace {

constexpr Ume_DataType_t UQ8 = UME_DATATYPE_UFIXED_POINT_8;

std::vector<uint8_t> ramp(size_t n, uint8_t first = 3, uint8_t step = 17) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + step * i);
  return v;
}

size_t countOf(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// An 8-bit input with values and a record (scale 0.05, zero point 128).
TensorSpec in8(std::string name, std::vector<uint32_t> dims) {
  const size_t n = countOf(dims);
  return tensorU8(std::move(name), std::move(dims), ramp(n), 0.05f, -128);
}

// An 8-bit output with a record (scale 0.1, zero point 128).
TensorSpec out8(std::string name, std::vector<uint32_t> dims) {
  return outputU8(std::move(name), std::move(dims), 0.1f, -128);
}

TensorSpec withoutRecord(TensorSpec t) {
  t.quant = TensorSpec{}.quant;
  return t;
}

std::vector<ParamSpec> window2d() {
  return {tensorParamU32("stride", {2}, {1, 1}), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
}

// StridedSlice's "ranges" of a rank-2 input: {begin, end, stride} per axis.
ParamSpec slicingRanges(const std::vector<int32_t>& rows) {
  ParamSpec p = tensorParamI32("ranges", rows);
  p.tensor.dims = {static_cast<uint32_t>(rows.size() / 3), 3};
  return p;
}

OpCase unary(const char* op) { return {op, {}, {in8("x", {1, 4})}, {out8("y", {1, 4})}}; }

OpCase binary(const char* op) { return {op, {}, {in8("a", {1, 4}), in8("b", {1, 4})}, {out8("y", {1, 4})}}; }

OpCase fullyConnected() {
  return {"FullyConnected", {}, {in8("x", {1, 4}), in8("w", {3, 4}), in8("bias", {3})}, {out8("y", {1, 3})}};
}

OpCase matMul() { return {"MatMul", {}, {in8("a", {2, 4}), in8("b", {4, 3})}, {out8("y", {2, 3})}}; }

OpCase conv2d() {
  return {"Conv2d",
          window2d(),
          {in8("x", {1, 3, 3, 2}), in8("w", {2, 2, 2, 3}), in8("bias", {3})},
          {out8("y", {1, 2, 2, 3})}};
}

OpCase depthwiseConv2d() {
  return {"DepthWiseConv2d",
          window2d(),
          {in8("x", {1, 3, 3, 2}), in8("w", {2, 2, 1, 2}), in8("bias", {2})},
          {out8("y", {1, 2, 2, 2})}};
}

OpCase transposeConv2d() {
  return {"TransposeConv2d",
          window2d(),
          {in8("x", {1, 2, 2, 2}), in8("w", {2, 2, 2, 3}), in8("bias", {3})},
          {out8("y", {1, 3, 3, 3})}};
}

OpCase conv3d() {
  return {"Conv3d",
          {tensorParamU32("stride", {3}, {1, 1, 1}), tensorParamU32("pad_amount", {3, 2}, {0, 0, 0, 0, 0, 0})},
          {in8("x", {1, 2, 2, 2, 2}), in8("w", {1, 1, 1, 2, 3}), in8("bias", {3})},
          {out8("y", {1, 2, 2, 2, 3})}};
}

OpCase poolAvg2d() {
  return {"PoolAvg2d",
          {tensorParamU32("filter_size", {2}, {2, 2}), tensorParamU32("stride", {2}, {2, 2}),
           tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
          {in8("x", {1, 4, 4, 2})},
          {out8("y", {1, 2, 2, 2})}};
}

OpCase reduceMean() {
  return {"ReduceMean",
          {tensorParamU32("axes", {1}, {1}), scalarBool("keep_dims", false)},
          {in8("x", {2, 4})},
          {out8("y", {2})}};
}

OpCase concatOfTwo() { return {"Concat", {scalarU32("axis", 0)}, {in8("a", {2}), in8("b", {3})}, {out8("y", {5})}}; }

OpCase convertToInt8() {
  TensorSpec y = out8("y", {1, 4});
  y.dataType = UME_DATATYPE_SFIXED_POINT_8;
  y.quantized(0.1f, 0);
  return {"Convert", {}, {in8("x", {1, 4})}, {y}};
}

// One operand of a case: input or output, by position.
struct Operand {
  bool output;
  size_t position;
};
constexpr Operand kIn0{false, 0}, kIn1{false, 1}, kIn2{false, 2}, kOut0{true, 0};

OpCase stripped(OpCase c, Operand operand) {
  TensorSpec& t = operand.output ? c.outputs[operand.position] : c.inputs[operand.position];
  t = withoutRecord(t);
  return c;
}

// Every 8-bit operand whose record the op's arithmetic reads, without it:
// refused when the node is added (the validation's message, naming op and
// tensor, is checked where the validation is tested). The same config with every record computes (or at least is
// added), so the refusal is the record's.
TEST(QuantizationRecordChecksApi, ArithmeticOnAnEightBitTensorWithoutARecordIsRefusedWhenAdded) {
  struct Case {
    const char* label;
    std::function<OpCase()> build;
    std::vector<Operand> operands;  // each is stripped in its own run
  };
  const Case cases[] = {
      {"FullyConnected", fullyConnected, {kIn0, kIn1, kIn2, kOut0}},
      {"MatMul", matMul, {kIn0, kIn1, kOut0}},
      {"Conv2d", conv2d, {kIn0, kIn1, kIn2, kOut0}},
      {"DepthWiseConv2d", depthwiseConv2d, {kIn0, kIn1, kIn2, kOut0}},
      {"TransposeConv2d", transposeConv2d, {kIn0, kIn1, kIn2, kOut0}},
      {"Conv3d", conv3d, {kIn0, kIn1, kIn2, kOut0}},
      {"PoolAvg2d", poolAvg2d, {kIn0, kOut0}},
      {"Relu", [] { return unary("Relu"); }, {kIn0, kOut0}},
      {"Sigmoid", [] { return unary("Sigmoid"); }, {kIn0, kOut0}},
      {"Softmax", [] { return unary("Softmax"); }, {kIn0, kOut0}},
      {"Tanh", [] { return unary("Tanh"); }, {kIn0, kOut0}},
      {"ElementWiseNeg", [] { return unary("ElementWiseNeg"); }, {kIn0, kOut0}},
      {"ElementWiseExp", [] { return unary("ElementWiseExp"); }, {kIn0, kOut0}},
      {"ElementWiseMultiply", [] { return binary("ElementWiseMultiply"); }, {kIn0, kIn1, kOut0}},
      {"ElementWiseMaximum", [] { return binary("ElementWiseMaximum"); }, {kIn0, kIn1, kOut0}},
      {"ReduceMean", reduceMean, {kIn0, kOut0}},
      // Joined pieces of another quantization are rescaled through both.
      {"Concat of a recorded and an unrecorded piece", concatOfTwo, {kIn1}},
      // A conversion between 8-bit types computes through real values.
      {"Convert uint8 to int8", convertToInt8, {kIn0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult control = runOp(c.build());
    ASSERT_EQ(control.status("graphAddNode op"), UME_SUCCESS) << control.describe();
    for (const Operand& operand : c.operands) {
      SCOPED_TRACE(std::string(operand.output ? "output " : "input ") + std::to_string(operand.position));
      const RunResult r = runOp(stripped(c.build(), operand));
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      EXPECT_TRUE(r.outputs.empty()) << "no execute may run";
    }
  }
}

// Ops that move bytes take 8-bit tensors without a record and move their
// bytes, as do the ops that rescale only between differing records when
// none has one, and a conversion that keeps the data type.
TEST(QuantizationRecordChecksApi, ByteMovingOpsTakeEightBitTensorsWithoutARecord) {
  const std::vector<uint8_t> six = ramp(6);
  const auto plain = [](std::string name, std::vector<uint32_t> dims, std::vector<uint8_t> values) {
    return withoutRecord(tensorU8(std::move(name), std::move(dims), std::move(values), 1.0f, 0));
  };
  const auto plainOut = [](std::string name, std::vector<uint32_t> dims) {
    return withoutRecord(outputU8(std::move(name), std::move(dims), 1.0f, 0));
  };
  struct Case {
    const char* label;
    OpCase op;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"Reshape", {"Reshape", {}, {plain("x", {2, 3}, six)}, {plainOut("y", {3, 2})}}, six},
      {"Transpose",
       {"Transpose", {tensorParamU32("perm", {2}, {1, 0})}, {plain("x", {2, 3}, six)}, {plainOut("y", {3, 2})}},
       {six[0], six[3], six[1], six[4], six[2], six[5]}},
      {"Concat of two unrecorded pieces",
       {"Concat",
        {scalarU32("axis", 0)},
        {plain("a", {2}, {9, 8}), plain("b", {3}, {7, 250, 5})},
        {plainOut("y", {5})}},
       {9, 8, 7, 250, 5}},
      {"Gather",
       {"Gather",
        {scalarI32("axis", 0)},
        {plain("x", {3, 2}, six), tensorI32("i", {2}, {2, 0})},
        {plainOut("y", {2, 2})}},
       {six[4], six[5], six[0], six[1]}},
      {"SpaceToDepth",
       {"SpaceToDepth",
        {tensorParamU32("block_size", {2}, {2, 2}), scalarU32("mode", 0)},
        {plain("x", {1, 2, 2, 1}, {1, 2, 3, 4})},
        {plainOut("y", {1, 1, 1, 4})}},
       {1, 2, 3, 4}},
      {"StridedSlice",
       {"StridedSlice", {slicingRanges({0, 2, 1, 1, 3, 1})}, {plain("x", {2, 3}, six)}, {plainOut("y", {2, 2})}},
       {six[1], six[2], six[4], six[5]}},
      {"ReduceMax",
       {"ReduceMax",
        {tensorParamU32("axes", {1}, {1}), scalarBool("keep_dims", false)},
        {plain("x", {2, 3}, {4, 200, 9, 7, 1, 30})},
        {plainOut("y", {2})}},
       {200, 30}},
      {"PoolMax2d of one (absent) quantization",
       {"PoolMax2d",
        {tensorParamU32("filter_size", {2}, {2, 2}), tensorParamU32("stride", {2}, {2, 2}),
         tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
        {plain("x", {1, 2, 2, 4}, {4, 200, 9, 7, 1, 30, 250, 3, 8, 8, 8, 8, 0, 255, 1, 2})},
        {plainOut("y", {1, 1, 1, 4})}},
       {8, 255, 250, 8}},
      {"PoolMax2d of one (absent) quantization, on the kernel",
       {"PoolMax2d",
        {tensorParamU32("filter_size", {2}, {2, 2}), tensorParamU32("stride", {2}, {2, 2}),
         tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})},
        {plain("x", {1, 2, 2, 3}, {4, 200, 9, 7, 1, 30, 250, 3, 8, 0, 255, 1})},
        {plainOut("y", {1, 1, 1, 3})}},
       {250, 255, 30}},
      {"Convert within uint8", {"Convert", {}, {plain("x", {2, 3}, six)}, {plainOut("y", {2, 3})}}, six},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<uint8_t>(0), c.expected);
  }
}

// The forms a record can take besides the scale-offset one.
enum class Form {
  Generated,      // the same pair, its values left to the implementation
  OneValueAxis,   // the same pair at every index of the last axis
  DifferingAxis,  // the pair at even indices of the last axis, double the scale at odd ones
};

const char* formName(Form form) {
  switch (form) {
    case Form::Generated: return "definition 0";
    case Form::OneValueAxis: return "axis of one value";
    case Form::DifferingAxis: return "axis of differing values";
  }
  return "";
}

TensorSpec reformed(TensorSpec t, Form form) {
  const float scale = t.quant.scaleOffsetEncoding.scale;
  const int32_t offset = t.quant.scaleOffsetEncoding.offset;
  const int32_t axis = static_cast<int32_t>(t.dims.size()) - 1;
  const uint32_t n = t.dims.back();
  switch (form) {
    case Form::Generated: t.quant.encodingDefinition = UME_DEFINITION_IMPL_GENERATED; break;
    case Form::OneValueAxis:
      t.quantizedPerAxis(axis, std::vector<float>(n, scale), std::vector<int32_t>(n, offset));
      break;
    case Form::DifferingAxis: {
      std::vector<float> scales(n);
      for (uint32_t i = 0; i < n; ++i) scales[i] = i % 2 == 0 ? scale : 2 * scale;
      t.quantizedPerAxis(axis, scales, std::vector<int32_t>(n, offset));
      break;
    }
  }
  return t;
}

OpCase withOperand(OpCase c, Operand operand, const std::function<TensorSpec(TensorSpec)>& change) {
  TensorSpec& t = operand.output ? c.outputs[operand.position] : c.inputs[operand.position];
  t = change(t);
  return c;
}

OpCase withStaticWeights(OpCase c) {
  c.inputs[1].as(UME_TENSOR_TYPE_STATIC);
  return c;
}

// graphAddNode's status, and backendValidateOpConfig's answer asked right
// before it, which must agree.
Ume_ErrorHandle_t addNodeStatus(const OpCase& c) {
  RunOptions options;
  options.validateNodes = true;
  const RunResult r = runOp(c, options);
  const Ume_ErrorHandle_t added = r.status("graphAddNode op");
  EXPECT_FALSE(r.validations.empty()) << r.describe();
  if (!r.validations.empty()) {
    EXPECT_EQ(r.validations.front().second, added) << r.describe();
  }
  return added;
}

// Each operand whose record the op's arithmetic reads, in each form: a
// record of definition 0 is refused like no record (on the kernel and on
// XNNPACK alike); one pair throughout is taken as that pair; pairs that
// differ along an axis are refused where the arithmetic reads one pair.
TEST(QuantizationRecordChecksApi, RecordFormsOnOperandsTheArithmeticReads) {
  struct Case {
    const char* label;
    std::function<OpCase()> build;
    std::vector<Operand> operands;
    // Input 1 holds weights, whose pairs may differ along an axis (tested
    // below and with the weighted ops).
    bool weighted = false;
  };
  const Case cases[] = {
      {"FullyConnected", fullyConnected, {kIn0, kIn1, kIn2, kOut0}, true},
      {"FullyConnected, STATIC weights",
       [] { return withStaticWeights(fullyConnected()); },
       {kIn0, kIn1, kIn2, kOut0},
       true},
      {"MatMul", matMul, {kIn0, kIn1, kOut0}, true},
      {"Conv2d", conv2d, {kIn0, kIn1, kIn2, kOut0}, true},
      {"Conv2d, STATIC weights", [] { return withStaticWeights(conv2d()); }, {kIn0, kIn1, kIn2, kOut0}, true},
      {"DepthWiseConv2d", depthwiseConv2d, {kIn0, kIn1, kIn2, kOut0}, true},
      {"TransposeConv2d", transposeConv2d, {kIn0, kIn1, kIn2, kOut0}, true},
      {"PoolAvg2d", poolAvg2d, {kIn0, kOut0}},
      {"Relu", [] { return unary("Relu"); }, {kIn0, kOut0}},
      {"Relu6", [] { return unary("Relu6"); }, {kIn0, kOut0}},
      {"Sigmoid", [] { return unary("Sigmoid"); }, {kIn0, kOut0}},
      {"Softmax", [] { return unary("Softmax"); }, {kIn0, kOut0}},
      {"Tanh", [] { return unary("Tanh"); }, {kIn0, kOut0}},
      {"HardSwish", [] { return unary("HardSwish"); }, {kIn0, kOut0}},
      {"ElementWiseExp", [] { return unary("ElementWiseExp"); }, {kIn0, kOut0}},
      {"ElementWiseAdd", [] { return binary("ElementWiseAdd"); }, {kIn0, kIn1, kOut0}},
      {"ElementWiseMultiply", [] { return binary("ElementWiseMultiply"); }, {kIn0, kIn1, kOut0}},
      {"ElementWiseSquaredDifference", [] { return binary("ElementWiseSquaredDifference"); }, {kIn0, kIn1, kOut0}},
      {"ElementWiseMaximum", [] { return binary("ElementWiseMaximum"); }, {kIn0, kIn1, kOut0}},
      {"ReduceMean", reduceMean, {kIn0, kOut0}},
      {"Concat", concatOfTwo, {kIn0, kIn1, kOut0}},
      {"Convert uint8 to int8", convertToInt8, {kIn0, kOut0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(addNodeStatus(c.build()), UME_SUCCESS);
    for (const Operand& operand : c.operands) {
      SCOPED_TRACE(std::string(operand.output ? "output " : "input ") + std::to_string(operand.position));
      const Ume_ErrorHandle_t without = addNodeStatus(stripped(c.build(), operand));
      const bool weights = c.weighted && !operand.output && operand.position == 1;
      for (const Form form : {Form::Generated, Form::OneValueAxis, Form::DifferingAxis}) {
        if (weights && form == Form::DifferingAxis) continue;
        SCOPED_TRACE(formName(form));
        const OpCase changed = withOperand(c.build(), operand, [form](TensorSpec t) { return reformed(t, form); });
        switch (form) {
          case Form::Generated: EXPECT_EQ(addNodeStatus(changed), without); break;
          case Form::OneValueAxis: EXPECT_EQ(addNodeStatus(changed), UME_SUCCESS); break;
          case Form::DifferingAxis: EXPECT_EQ(addNodeStatus(changed), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE); break;
        }
      }
    }
  }
}

// A per-axis record that the weights' arithmetic reads pair by pair, and
// Dequantize's per-axis input, are taken.
TEST(QuantizationRecordChecksApi, PairsAlongAnAxisWhereTheArithmeticReadsThemStillCompute) {
  OpCase conv = conv2d();
  conv.inputs[1].quantizedPerAxis(3, {0.02f, 0.04f, 0.03f}, {-128, -128, -128});
  conv.inputs[2] = withoutRecord(conv.inputs[2]);
  conv.inputs[2].dataType = UME_DATATYPE_INT_32;
  conv.inputs[2].data = toBytes(std::vector<int32_t>{5, -7, 9});
  conv.inputs[2].quantizedPerAxis(0, {0.05f * 0.02f, 0.05f * 0.04f, 0.05f * 0.03f}, {0, 0, 0});
  TensorSpec q = in8("x", {2, 3});
  q.dataType = UME_DATATYPE_SFIXED_POINT_8;
  q.quantizedPerAxis(1, {0.5f, 0.25f, 0.125f}, {0, 0, 0});
  const struct {
    const char* label;
    OpCase op;
  } cases[] = {
      {"Conv2d per-channel weights", conv},
      {"Dequantize per-axis input", {"Dequantize", {}, {q}, {outputF32("y", {2, 3})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op);
    EXPECT_TRUE(r.ok()) << r.describe();
  }
}

// The ops that move stored values (copy, rearrange, gather, slice, pad or
// resample them): an output quantized otherwise than the input is refused
// when the node is added; with one record the stored values are those of
// the same op on unrecorded tensors, byte for byte.
TEST(QuantizationRecordChecksApi, CodeMovingOpsTakeOneQuantizationOnly) {
  const auto input = [](std::vector<uint32_t> dims) {
    TensorSpec t = tensorU8("x", dims, ramp(countOf(dims), 5, 23), 0.02f, 0);
    return t;
  };
  const auto output = [](std::vector<uint32_t> dims) { return outputU8("y", std::move(dims), 0.02f, 0); };
  const auto moving = [&](const char* op, std::vector<ParamSpec> params, std::vector<uint32_t> in,
                          std::vector<uint32_t> out) -> OpCase {
    return {op, std::move(params), {input(std::move(in))}, {output(std::move(out))}};
  };
  const std::vector<ParamSpec> noPads{tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0}),
                                      tensorParamU32("block_size", {2}, {2, 2})};
  const std::vector<ParamSpec> resizeFlags{scalarBool("align_corners", false), scalarBool("half_pixel_centers", false)};
  OpCase gather = moving("Gather", {scalarI32("axis", 0)}, {3, 2}, {2, 2});
  gather.inputs.push_back(tensorI32("i", {2}, {2, 0}));
  OpCase gatherNd = moving("GatherNd", {scalarU32("batch_dims", 0)}, {3, 2}, {2, 2});
  gatherNd.inputs.push_back(tensorI32("i", {2, 1}, {2, 0}));
  OpCase topK = moving("TopK", {scalarU32("k", 2)}, {2, 3}, {2, 2});
  topK.outputs.push_back(outputI32("indices", {2, 2}));
  OpCase pack = moving("Pack", {scalarU32("axis", 0)}, {2, 3}, {2, 2, 3});
  pack.inputs.push_back(tensorU8("x2", {2, 3}, ramp(6, 7, 41), 0.02f, 0));
  OpCase unpack = moving("UnPack", {scalarU32("axis", 0)}, {2, 3}, {3});
  unpack.outputs.push_back(outputU8("y2", {3}, 0.02f, 0));
  const OpCase cases[] = {
      moving("Transpose", {tensorParamU32("perm", {4}, {0, 2, 1, 3})}, {1, 2, 2, 1}, {1, 2, 2, 1}),
      moving("Reshape", {}, {2, 3}, {3, 2}),
      moving("Squeeze", {}, {1, 6}, {6}),
      moving("ExpandDims", {scalarU32("axis", 0)}, {6}, {1, 6}),
      moving("Tile", {tensorParamU32("multiples", {2}, {2, 1})}, {2, 3}, {4, 3}),
      gather,
      gatherNd,
      topK,
      pack,
      unpack,
      moving("StridedSlice", {slicingRanges({0, 2, 1, 1, 3, 1})}, {2, 3}, {2, 2}),
      moving("SpaceToDepth", {tensorParamU32("block_size", {2}, {2, 2}), scalarU32("mode", 0)}, {1, 2, 2, 2},
             {1, 1, 1, 8}),
      moving("DepthToSpace", {tensorParamU32("block_size", {2}, {2, 2}), scalarU32("mode", 0)}, {1, 1, 1, 8},
             {1, 2, 2, 2}),
      moving("SpaceToBatch", noPads, {1, 2, 2, 1}, {4, 1, 1, 1}),
      moving("BatchToSpace", {tensorParamU32("crops", {2, 2}, {0, 0, 0, 0}), tensorParamU32("block_size", {2}, {2, 2})},
             {4, 1, 1, 1}, {1, 2, 2, 1}),
      moving("ChannelShuffle", {scalarU32("num_groups", 2)}, {1, 1, 2, 4}, {1, 1, 2, 4}),
      moving("Pad", {scalarU32("scheme", 0), tensorParamU32("pad_amount", {2, 2}, {0, 1, 1, 0})}, {2, 2}, {3, 3}),
      moving("Resize", {scalarU32("interpolation_mode", 1), scalarU32("transformation_mode", 0)}, {1, 2, 2, 1},
             {1, 4, 4, 1}),
      moving("ResizeBilinear", resizeFlags, {1, 2, 2, 1}, {1, 4, 4, 1}),
      moving("ResizeNearestNeighbor", resizeFlags, {1, 2, 2, 1}, {1, 4, 4, 1}),
  };
  const struct {
    const char* label;
    float scale;
    int32_t offset;
  } otherRecords[] = {{"twice the scale", 0.04f, 0}, {"another zero point", 0.02f, -10}};
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.opType);
    OpCase plain = c;
    for (TensorSpec& t : plain.inputs) t = withoutRecord(t);
    for (TensorSpec& t : plain.outputs) t = withoutRecord(t);
    const RunResult moved = runOp(plain);
    ASSERT_TRUE(moved.ok()) << moved.describe();
    const RunResult same = runOp(c);
    ASSERT_TRUE(same.ok()) << same.describe();
    EXPECT_EQ(same.output<uint8_t>(0), moved.output<uint8_t>(0));
    for (const auto& other : otherRecords) {
      SCOPED_TRACE(other.label);
      OpCase differing = c;
      differing.outputs[0].quantized(other.scale, other.offset);
      EXPECT_EQ(addNodeStatus(differing), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
      // The same record held throughout an axis is the same quantization.
      OpCase alike = c;
      alike.outputs[0] = reformed(alike.outputs[0], Form::OneValueAxis);
      const RunResult r = runOp(alike);
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_EQ(r.output<uint8_t>(0), moved.output<uint8_t>(0));
    }
  }
}

// Records along an axis that the op moves with it (Transpose, Reshape,
// Squeeze, Gather) compute the moved bytes; operands that select, reorder
// or pick stored values under records that would give them other real
// values are refused when the node is added, and no execute runs.
TEST(QuantizationRecordChecksApi, MovedAndPickedStoredValuesKeepTheirRecords) {
  for (const MovedRecordCase& c : movedRecordCases()) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.validateNodes = true;
    const RunResult r = runOp(c.op, options);
    if (c.refused()) {
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      EXPECT_TRUE(r.outputs.empty()) << r.describe();
    } else if (!r.ok()) {
      ADD_FAILURE() << r.describe();
      continue;
    } else {
      EXPECT_EQ(r.output<uint8_t>(0), c.expected);
    }
    // backendValidateOpConfig gives the answer graphAddNode gave.
    ASSERT_EQ(r.validations.size(), 1u) << r.describe();
    EXPECT_EQ(r.validations[0].second, r.status("graphAddNode op"));
  }
}

// The conversions read the bit width: 0, 4 and 8 are computed, other
// widths on 8-bit data refused when the node is added.
TEST(QuantizationRecordChecksApi, ConversionsRefuseBitWidthsTheyDoNotCompute) {
  const auto bitWidthRecord = [](TensorSpec t, uint32_t bitwidth) {
    const Ume_ScaleOffset_t pair = t.quant.scaleOffsetEncoding;
    t.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    t.quant.bwScaleOffsetEncoding = {bitwidth, pair.scale, pair.offset};
    return t;
  };
  const auto convert = [&](uint32_t bitwidth) {
    OpCase c = convertToInt8();
    c.outputs[0] = bitWidthRecord(c.outputs[0], bitwidth);
    return c;
  };
  const auto dequantize = [&](uint32_t bitwidth) {
    return OpCase{"Dequantize", {}, {bitWidthRecord(in8("x", {1, 4}), bitwidth)}, {outputF32("y", {1, 4})}};
  };
  const struct {
    const char* label;
    std::function<OpCase(uint32_t)> build;
  } ops[] = {{"Convert output", convert}, {"Dequantize input", dequantize}};
  const struct {
    uint32_t bitwidth;
    Ume_ErrorHandle_t added;
  } widths[] = {{0, UME_SUCCESS},
                {4, UME_SUCCESS},
                {8, UME_SUCCESS},
                {9, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE},
                {16, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE},
                {1000, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE}};
  for (const auto& op : ops) {
    for (const auto& w : widths) {
      SCOPED_TRACE(std::string(op.label) + ", bit width " + std::to_string(w.bitwidth));
      EXPECT_EQ(addNodeStatus(op.build(w.bitwidth)), w.added);
    }
  }
}

// Padding and pad constants are written in the pair of each element's own
// index along the output's quantized axis, or the config is refused when
// its node is added.
TEST(QuantizationRecordChecksApi, ValuesAnOpWritesOfItsOwnTakeEachIndexsPair) {
  expectQuantizationRuleCases(cpuApi(), writtenValueCases());
}

}  // namespace
}  // namespace ume::test
