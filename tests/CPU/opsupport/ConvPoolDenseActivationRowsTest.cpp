// The support rows of convolution, pooling, dense and activation op types,
// fed each edge case of their table.
#include <gtest/gtest.h>

#include "CPU/opsupport/support/RowAnswers.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Sets in[position] to tensor type NULL on a builder taken and returned by value, so each case in
// the table owns its copy. The Conv2d cases apply it to in[2] and expect the answer the other
// tensors give alone: with an F16 bias made NULL-typed, the float row still passes.
OpConfigBuilder withNullInput(OpConfigBuilder builder, size_t position) {
  builder.in(position).withType(UME_TENSOR_TYPE_NULL);
  return builder;
}

// A softmax-like config with in[0] and out[0] of these ranks.
OpConfigBuilder ranks(const std::string& typeName, Ume_DataType_t dataType, uint32_t inRank, uint32_t outRank) {
  // Only in[0] and out[0] are added, both of dataType, so either rank can be moved alone. The
  // Softmax cases set one side to 6 and keep the other at 5 to show that each side is checked.
  OpConfigBuilder builder(typeName);
  builder.input(ranked(dataType, inRank)).output(ranked(dataType, outRank));
  return builder;
}

// Each RowCase holds a name, a config, the float row's expected answer and then the fixed-point
// row's. NoRow marks a table with no entry for that op type. The Conv1d, DepthWiseConv1d and
// TransposeConv1d cases expect it from both tables.
TEST(ConvPoolDenseActivationRowsTest, ConvolutionAndDense) {
  // The UQ8 input, SQ8 weights and I32 bias triple is shared so that one config shows how op types
  // differ. The fixed-point rows of Conv2d and DepthWiseConv2d take it. Conv3d and TransposeConv2d
  // refuse that bias, and FullyConnected refuses those weights.
  const auto quantConv = [](const std::string& type) { return op(type, {UQ8, SQ8, I32}, {UQ8}); };
  std::vector<RowCase> cases = {
      {"Conv2d float", op("Conv2d", {F32, F32, F32}, {F32}), Pass, Fail},
      {"Conv2d with a NULL-type in[2] is judged on the rest", withNullInput(op("Conv2d", {F32, F32, F16}, {F32}), 2),
       Pass, Fail},
      {"fixed-point Conv2d with a NULL-type in[2]", withNullInput(op("Conv2d", {UQ8, SQ8, F16}, {UQ8}), 2), Fail, Pass},
      {"Conv2d with two inputs", op("Conv2d", {F32, F32}, {F32}), Pass, Fail},
      {"fixed-point Conv2d with two inputs", op("Conv2d", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Conv2d 0x408/0x308/0x032", quantConv("Conv2d"), Fail, Pass},
      {"DepthWiseConv2d 0x408/0x308/0x032", quantConv("DepthWiseConv2d"), Fail, Pass},
      {"Conv3d refuses a 0x032 bias", quantConv("Conv3d"), Fail, Fail},
      {"Conv3d takes a 0x332 bias", op("Conv3d", {UQ8, SQ8, SQ32}, {UQ8}), Fail, Pass},
      {"TransposeConv2d refuses a 0x032 bias", quantConv("TransposeConv2d"), Fail, Fail},
      {"TransposeConv3d has no fixed-point row: the kernel computes float only",
       op("TransposeConv3d", {UQ8, UQ8, UQ8}, {UQ8}), Fail, NoRow},
      {"FullyConnected refuses 0x308 weights", quantConv("FullyConnected"), Fail, Fail},
      {"FullyConnected fixed point", op("FullyConnected", {UQ8, UQ8, I32}, {UQ8}), Fail, Pass},
      {"MatMul float", op("MatMul", {F32, F32}, {F32}), Pass, Fail},
      {"MatMul fixed point wants 0x408 only", op("MatMul", {UQ8, UQ8, SQ32}, {UQ8}), Fail, Fail},
      {"Conv2d half float", op("Conv2d", {F16, F16, F16}, {F16}), Fail, Fail},
      {"Conv2d with a record of another version",
       [] {
         // Only in[0] gets version 2, so this case differs from the passing "Conv2d float" case by
         // that one tensor record, and both rows are expected to refuse it.
         OpConfigBuilder b = op("Conv2d", {F32, F32, F32}, {F32});
         b.in(0).withVersion(2);
         return b;
       }(),
       Fail, Fail},
      {"Conv1d has no rows", op("Conv1d", {F32, F32}, {F32}), NoRow, NoRow},
      {"DepthWiseConv1d has no rows", op("DepthWiseConv1d", {F32, F32}, {F32}), NoRow, NoRow},
      {"TransposeConv1d has no rows", op("TransposeConv1d", {F32, F32}, {F32}), NoRow, NoRow},
  };
  expectAnswers(cases);
}

// Conv3d's float row takes a group only as a UINT32 scalar of value 1, or none at all. The value
// 2, an I32 scalar of 1 and a one-element tensor are all refused, and the fixed-point row keeps
// the same value rule. FullyConnected's float row refuses keep_dims only as a tensor and passes a
// bool or float scalar of any value. Its fixed-point row does not look at keep_dims.
TEST(ConvPoolDenseActivationRowsTest, Conv3dGroupAndFullyConnectedKeepDims) {
  // Both lambdas return a new builder on each call, so the param added by one case never reaches
  // another.
  const auto conv3d = [] { return op("Conv3d", {F32, F32, F32}, {F32}); };
  const auto dense = [] { return op("FullyConnected", {F32, F32, F32}, {F32}); };
  std::vector<RowCase> cases = {
      {"group 0x132 of 1", withParam(conv3d(), uint32Param("group", 1)), Pass, Fail},
      {"group 0x132 of 2", withParam(conv3d(), uint32Param("group", 2)), Fail, Fail},
      {"group 0x032 of 1", withParam(conv3d(), scalarParam("group", I32, 1)), Fail, Fail},
      {"group as a tensor", withParam(conv3d(), tensorParam("group", tensor(U32, {1}).withData<uint32_t>({1}))), Fail,
       Fail},
      {"no group", conv3d(), Pass, Fail},
      {"fixed-point group 0x132 of 1", withParam(op("Conv3d", {UQ8, UQ8, UQ8}, {UQ8}), uint32Param("group", 1)), Fail,
       Pass},
      {"fixed-point group 0x132 of 2", withParam(op("Conv3d", {UQ8, UQ8, UQ8}, {UQ8}), uint32Param("group", 2)), Fail,
       Fail},
      {"TransposeConv3d group 0x132 of 1",
       withParam(op("TransposeConv3d", {F32, F32, F32}, {F32}), uint32Param("group", 1)), Pass, NoRow},
      {"TransposeConv3d group 0x132 of 2",
       withParam(op("TransposeConv3d", {F32, F32, F32}, {F32}), uint32Param("group", 2)), Fail, NoRow},
      {"keep_dims as a tensor", withParam(dense(), tensorParam("keep_dims", tensor(U32, {1}).withData<uint32_t>({1}))),
       Fail, Fail},
      {"keep_dims a bool scalar", withParam(dense(), boolParam("keep_dims", true)), Pass, Fail},
      {"keep_dims a float scalar of any value", withParam(dense(), floatParam("keep_dims", -3.5f)), Pass, Fail},
      {"fixed-point FullyConnected ignores keep_dims",
       withParam(op("FullyConnected", {UQ8, UQ8, UQ8}, {UQ8}),
                 tensorParam("keep_dims", tensor(U32, {1}).withData<uint32_t>({1}))),
       Fail, Pass},
  };
  expectAnswers(cases);
}

TEST(ConvPoolDenseActivationRowsTest, Pooling) {
  // One I32 rounding_mode is reused across rows. The float PoolAvg2d row refuses it although it
  // takes a UINT32 of value 7, so it checks the type and not the value. The fixed-point rows of
  // PoolAvg2d, PoolAvg3d and PoolMax2d pass it; of the fixed-point pooling cases, only PoolMax3d's
  // refuses it.
  const ParamSpec int32Mode = scalarParam("rounding_mode", I32, 0);
  std::vector<RowCase> cases = {
      {"PoolAvg2d float", op("PoolAvg2d", {F32}, {F32}), Pass, Fail},
      {"PoolAvg2d 0x132 rounding_mode", withParam(op("PoolAvg2d", {F32}, {F32}), uint32Param("rounding_mode", 7)), Pass,
       Fail},
      {"PoolAvg2d 0x032 rounding_mode", withParam(op("PoolAvg2d", {F32}, {F32}), int32Mode), Fail, Fail},
      {"fixed-point PoolAvg2d ignores rounding_mode", withParam(op("PoolAvg2d", {UQ8}, {UQ8}), int32Mode), Fail, Pass},
      {"fixed-point PoolAvg3d ignores rounding_mode", withParam(op("PoolAvg3d", {UQ8}, {UQ8}), int32Mode), Fail, Pass},
      {"fixed-point PoolMax2d ignores rounding_mode", withParam(op("PoolMax2d", {UQ8}, {UQ8}), int32Mode), Fail, Pass},
      {"fixed-point PoolMax3d checks rounding_mode", withParam(op("PoolMax3d", {UQ8}, {UQ8}), int32Mode), Fail, Fail},
      {"fixed-point PoolMax3d with a 0x132 rounding_mode",
       withParam(op("PoolMax3d", {UQ8}, {UQ8}), uint32Param("rounding_mode", 1)), Fail, Pass},
      {"PoolMax3d rounding_mode as a tensor",
       withParam(op("PoolMax3d", {F32}, {F32}), tensorParam("rounding_mode", tensor(U32, {1}).withData<uint32_t>({0}))),
       Fail, Fail},
      {"L2Pool2d float", op("L2Pool2d", {F32}, {F32}), Pass, NoRow},
      {"L2Pool2d fixed point", op("L2Pool2d", {UQ8}, {UQ8}), Fail, NoRow},
  };
  expectAnswers(cases);
}

// What the rows take differs per op type. Relu's float row refuses I32, which ReluMinMax and
// ElementWiseNeuron accept. Sigmoid with an F32 input and a UQ8 output fails both rows, and a UQ8
// slope in[1] beside an F32 in[0] fails Prelu.
TEST(ConvPoolDenseActivationRowsTest, Activations) {
  std::vector<RowCase> cases = {
      {"Relu float", op("Relu", {F32}, {F32}), Pass, Fail},
      {"Relu fixed point", op("Relu", {UQ8}, {UQ8}), Fail, Pass},
      {"Relu 0x032", op("Relu", {I32}, {I32}), Fail, Fail},
      {"Relu6 fixed point", op("Relu6", {UQ8}, {UQ8}), Fail, Pass},
      {"ReluMinMax 0x032", op("ReluMinMax", {I32}, {I32}), Pass, Fail},
      {"ElementWiseNeuron 0x032", op("ElementWiseNeuron", {I32}, {I32}), Pass, NoRow},
      {"ElementWiseNeuron fixed point", op("ElementWiseNeuron", {UQ8}, {UQ8}), Fail, NoRow},
      {"Elu fixed point", op("Elu", {UQ8}, {UQ8}), Fail, NoRow},
      {"Gelu fixed point", op("Gelu", {UQ8}, {UQ8}), Fail, Pass},
      {"HardSwish float", op("HardSwish", {F32}, {F32}), Pass, Fail},
      {"Sigmoid mixed in and out", op("Sigmoid", {F32}, {UQ8}), Fail, Fail},
      {"Tanh fixed point", op("Tanh", {UQ8}, {UQ8}), Fail, Pass},
      {"Prelu slope of another type", op("Prelu", {F32, UQ8}, {F32}), Fail, Fail},
      {"Prelu fixed point", op("Prelu", {UQ8, UQ8}, {UQ8}), Fail, Pass},
      {"Relu1 has no rows", op("Relu1", {F32}, {F32}), NoRow, NoRow},
      {"MaskedSoftmax has no rows", op("MaskedSoftmax", {F32, F32}, {F32}), NoRow, NoRow},
  };
  expectAnswers(cases);
}

// A rank of 6 on in[0] or on out[0] is refused by both rows. At rank 5 the float row passes only
// with no axis or an axis that reads 4, given as UINT32, INT8 or a float 4.7; axis 3 fails. At
// rank 4 axis 0 passes. The fixed-point row refuses rank 5, passes rank 4 and does not read axis.
TEST(ConvPoolDenseActivationRowsTest, SoftmaxRanksAndAxis) {
  std::vector<RowCase> cases = {
      {"in[0] of rank 6", ranks("Softmax", F32, 6, 5), Fail, Fail},
      {"out[0] of rank 6", ranks("Softmax", F32, 5, 6), Fail, Fail},
      {"rank 5 without axis", ranks("Softmax", F32, 5, 5), Pass, Fail},
      {"rank 5, axis 4 as 0x132", withParam(ranks("Softmax", F32, 5, 5), uint32Param("axis", 4)), Pass, Fail},
      {"rank 5, axis 4 as 0x008", withParam(ranks("Softmax", F32, 5, 5), scalarParam("axis", I8, 4)), Pass, Fail},
      {"rank 5, axis 4.7 as 0x232", withParam(ranks("Softmax", F32, 5, 5), floatParam("axis", 4.7f)), Pass, Fail},
      {"rank 5, axis 3", withParam(ranks("Softmax", F32, 5, 5), uint32Param("axis", 3)), Fail, Fail},
      {"rank 4, axis 0", withParam(ranks("Softmax", F32, 4, 4), uint32Param("axis", 0)), Pass, Fail},
      {"axis as a tensor",
       withParam(ranks("Softmax", F32, 4, 4), tensorParam("axis", tensor(U32, {1}).withData<uint32_t>({3}))), Fail,
       Fail},
      {"fixed point of rank 5", ranks("Softmax", UQ8, 5, 5), Fail, Fail},
      {"fixed point of rank 4", ranks("Softmax", UQ8, 4, 4), Fail, Pass},
      {"fixed point ignores axis", withParam(ranks("Softmax", UQ8, 4, 4), uint32Param("axis", 0)), Fail, Pass},
  };
  expectAnswers(cases);
}

// The same rank-5 config with axis 0 is asked twice: first with its input array, then without one.
TEST(ConvPoolDenseActivationRowsTest, SoftmaxAxisIsNotReadWithoutAnInputArray) {
  OpConfigBuilder builder = withParam(ranks("Softmax", F32, 5, 5), uint32Param("axis", 0));
  // With in[0] present, axis 0 at rank 5 is refused, as in the table above.
  EXPECT_EQ(askRow(floatRows(), builder.build()), Fail);
  builder.nullInputArray();
  // With no input array there is no in[0] to compare the axis with, and the float row passes the
  // same axis 0.
  EXPECT_EQ(askRow(floatRows(), builder.build()), Pass);
}

// The kernel applies no beta, so only a beta that reads exactly 1.0 runs;
// 1.9 once passed through a truncating comparison.
TEST(ConvPoolDenseActivationRowsTest, LogSoftmaxBetaMustBeExactlyOne) {
  // Every case starts at rank 4 in and out, so 3 is the only axis that passes. A float beta passes
  // only at exactly 1.0f: 1.0000001f rounds to the float just above 1.0 and is refused like 1.9,
  // 2.0, 0.5 and -1.0. Integer scalars are read by value, so an I32 of 1 passes and a UINT32 of 2
  // fails. A tensor beta is refused even when it holds 1.0f.
  const auto logSoftmax = [] { return ranks("LogSoftmax", F32, 4, 4); };
  std::vector<RowCase> cases = {
      {"beta 1.0", withParam(logSoftmax(), floatParam("beta", 1.0f)), Pass, NoRow},
      {"beta 1.9", withParam(logSoftmax(), floatParam("beta", 1.9f)), Fail, NoRow},
      {"beta just above 1.0", withParam(logSoftmax(), floatParam("beta", 1.0000001f)), Fail, NoRow},
      {"beta 2.0", withParam(logSoftmax(), floatParam("beta", 2.0f)), Fail, NoRow},
      {"beta 0.5", withParam(logSoftmax(), floatParam("beta", 0.5f)), Fail, NoRow},
      {"beta -1.0", withParam(logSoftmax(), floatParam("beta", -1.0f)), Fail, NoRow},
      {"beta 0x032 of 1", withParam(logSoftmax(), scalarParam("beta", I32, 1)), Pass, NoRow},
      {"beta 0x132 of 2", withParam(logSoftmax(), uint32Param("beta", 2)), Fail, NoRow},
      {"beta as a tensor", withParam(logSoftmax(), tensorParam("beta", tensor(F32, {1}).withData<float>({1.0f}))), Fail,
       NoRow},
      {"no beta, no axis", logSoftmax(), Pass, NoRow},
      {"axis 3 at rank 4", withParam(logSoftmax(), uint32Param("axis", 3)), Pass, NoRow},
      {"axis 2 at rank 4", withParam(logSoftmax(), uint32Param("axis", 2)), Fail, NoRow},
      {"axis -1 as 0x032 reads 0xFFFFFFFF", withParam(logSoftmax(), scalarParam("axis", I32, 0xFFFFFFFFu)), Fail,
       NoRow},
      {"fixed point", ranks("LogSoftmax", UQ8, 4, 4), Fail, NoRow},
  };
  expectAnswers(cases);
}

TEST(ConvPoolDenseActivationRowsTest, LogSoftmaxAxisWithoutInputsMustReadAllOnes) {
  // Without an input array the float row has no rank to check the axis against. The test shows it
  // then passes an axis reading 0xFFFFFFFF and refuses 3, the value it takes at rank 4 when in[0]
  // is present.
  OpConfigBuilder builder = withParam(ranks("LogSoftmax", F32, 4, 4), scalarParam("axis", I32, 0xFFFFFFFFu));
  // A beta of 1.0f, which passes on its own, is added so that only the axis can decide the answer.
  builder.param(floatParam("beta", 1.0f));
  builder.nullInputArray();
  EXPECT_EQ(askRow(floatRows(), builder.build()), Pass);
  // The axis param of the same builder is rewritten in place, so the second ask differs from the
  // first only in those bits.
  builder.paramNamed("axis").scalarBits = 3;
  EXPECT_EQ(askRow(floatRows(), builder.build()), Fail);
  // An input array with no inputs in it is read as no in[0] as well.
  OpConfigBuilder counted = withParam(ranks("LogSoftmax", F32, 4, 4), scalarParam("axis", I32, 0xFFFFFFFFu));
  // setInputCount(0) keeps an input array but counts nothing in it, and the answer matches the
  // null-array case. This builder has no beta, which the float row passes when absent.
  counted.setInputCount(0);
  EXPECT_EQ(askRow(floatRows(), counted.build()), Pass);
}

}  // namespace
}  // namespace ume::test
