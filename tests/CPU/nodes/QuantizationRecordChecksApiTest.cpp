// 8-bit tensors without a quantization record, through the API: an op whose
// arithmetic reads the scale and zero point refuses such a tensor when the
// node is added, naming it; an op that only moves bytes takes it and moves
// its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/OpHarness.hpp"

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

}  // namespace
}  // namespace ume::test
