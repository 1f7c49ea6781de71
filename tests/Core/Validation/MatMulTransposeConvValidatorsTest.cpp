// MatMul, TransposeConv1d, TransposeConv2d and TransposeConv3d through the
// registry: a well-formed config per op type and its mutations, batch
// broadcast, the window params read through the bounded reader, and every
// output dimension rule.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// [M, K] x [K, N] = [M, N] with M 3, K 4, N 5; ids 1, 2, 3.
OpConfigBuilder matMul() {
  OpConfigBuilder b("MatMul");
  b.input(tensor(F32, {3, 4}));
  b.input(tensor(F32, {4, 5}));
  // The output must have the rank of the larger input, with M at the outer and N at the inner
  // position; the last cases of the table check each of these.
  b.output(tensor(F32, {3, 5}));
  return b;
}

// [2, 1, 3, 4] x [3, 4, 5]: batch [2, 1] against [1, 3] broadcasts to [2, 3].
OpConfigBuilder batchedMatMul() {
  // Batch dimensions are all but the last two: [2, 1] for in[0] and [3] for in[1]. They are
  // aligned from the right, so 3 meets 1 at index 1 and 2 stands alone at index 0.
  OpConfigBuilder b("MatMul");
  b.input(tensor(F32, {2, 1, 3, 4}));
  b.input(tensor(F32, {3, 4, 5}));
  // The output keeps the rank of the larger input, 4: batch [2, 3], then M 3 and N 5.
  b.output(tensor(F32, {2, 3, 3, 5}));
  return b;
}

// matMul with a third, rank-1 input of the given length; the cases hold it to N, 5.
OpConfigBuilder withBias(uint32_t length) {
  OpConfigBuilder b = matMul();
  b.input(tensor(F32, {length}));
  return b;
}

TEST(MatMulValidatorTest, Cases) {
  expectValidationCases({
      passes("[M, K] x [K, N]", matMul),
      passes("transpose_in0 reads in[0] as [K, M]",
             mutated(matMul,
                     [](OpConfigBuilder& b) {
                       // in[0] is given as [K, M] = [4, 3] and the flag reads it back as [3, 4],
                       // so the output stays [3, 5].
                       b.in(0).withDims({4, 3});
                       b.param(boolParam("transpose_in0", true));
                     })),
      passes("transpose_in1 reads in[1] as [N, K]",
             mutated(matMul,
                     [](OpConfigBuilder& b) {
                       // Both params at once are accepted, and an explicit false for transpose_in0
                       // changes nothing.
                       b.in(1).withDims({5, 4});
                       b.param(boolParam("transpose_in1", true));
                       b.param(boolParam("transpose_in0", false));
                     })),
      passes("batch broadcast [2, 1] with [3]", batchedMatMul),
      passes("batch values 0 and 1 give 1",
             mutated(batchedMatMul,
                     [](OpConfigBuilder& b) {
                       // Broadcasting in[0] batch [0, 1] with in[1] batch [1] is expected to give
                       // [1, 1], so the 0 does not carry through to the output.
                       b.in(0).withDims({0, 1, 3, 4});
                       b.in(1).withDims({1, 4, 5});
                       b.out(0).withDims({1, 1, 3, 5});
                     })),
      passes("bias of N elements", [] { return withBias(5); }),
      passes("a NULL-typed bias is absent",
             [] {
               // A length of 9 would fail against N 5, but once the bias is NULL-typed its length
               // is not checked.
               OpConfigBuilder b = withBias(9);
               b.in(2).withType(UME_TENSOR_TYPE_NULL);
               return b;
             }),
      fails("output batch [2, 1]",
            mutated(batchedMatMul, [](OpConfigBuilder& b) { b.out(0).withDims({2, 1, 3, 5}); }),
            "Output batch dimensions [2, 1] do not match the expected batch dimensions [2, 3]."),
      fails("batch 4 against 5 before any param",
            mutated(batchedMatMul,
                    [](OpConfigBuilder& b) {
                      // Batch [4] against [5] is refused even though the int32 transpose_in0 would
                      // fail its own data type check, so the broadcast check reports first.
                      b.in(0).withDims({4, 3, 4});
                      b.in(1).withDims({5, 4, 5});
                      b.param(scalarParam("transpose_in0", I32, 1));
                    }),
            "Batch dimension at index 0 cannot be broadcast between in[0] (4) and in[1] (5)."),
      fails("one input", mutated(matMul, [](OpConfigBuilder& b) { b.removeInput(1); }), "Wrong number of Inputs 1.\n"),
      fails("in[0] of rank 1", mutated(matMul, [](OpConfigBuilder& b) { b.in(0).withDims({4}); }),
            "Input[0] has incorrect Rank 1.\n"),
      fails("NULL-typed in[1]", mutated(matMul, [](OpConfigBuilder& b) { b.in(1).withType(UME_TENSOR_TYPE_NULL); }),
            "Input[1] of ID 2 was NULL but is mandatory.\n"),
      fails("bias of rank 2", [] {
              // A [1, 5] bias has the right element count but rank 2, which is refused.
              OpConfigBuilder b = withBias(5);
              b.in(2).withDims({1, 5});
              return b;
            },
            "Input[2] has incorrect Rank 2.\n"),
      fails("transpose_in0 of data type int32",
            mutated(matMul, [](OpConfigBuilder& b) { b.param(scalarParam("transpose_in0", I32, 1)); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("transpose_in1 as tensor",
            mutated(matMul, [](OpConfigBuilder& b) { b.param(tensorParam("transpose_in1", words({1}, {1}))); }),
            "Param transpose_in1 expected to be scalar but is of type 0x1.\n"),
      fails("a param of another name", mutated(matMul, [](OpConfigBuilder& b) { b.param(boolParam("adjoint", true)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("three params",
            mutated(matMul,
                    [](OpConfigBuilder& b) {
                      // Two params are the limit; a third fails on count before its name is looked
                      // at.
                      b.param(boolParam("transpose_in0", false));
                      b.param(boolParam("transpose_in1", false));
                      b.param(boolParam("other", false));
                    }),
            "Wrong number of Parameters 3.\n"),
      fails("inner dimension", mutated(matMul, [](OpConfigBuilder& b) { b.in(1).withDims({6, 5}); }),
            "Inner dimension does not match between in[0] and in[1]. 4 != 6.\n"),
      fails("two outputs", mutated(matMul, [](OpConfigBuilder& b) { b.output(tensor(F32, {3, 5})); }),
            "Wrong number of Outputs 2.\n"),
      fails("bias of N + 1 before the outer rule",
            [] {
              // Both the bias length (6 against N 5) and the outer dimension (7 against M 3) are
              // wrong. The bias message is the one expected, so the bias is checked first.
              OpConfigBuilder b = withBias(6);
              b.out(0).withDims({7, 5});
              return b;
            },
            "Incorrect input[2] dimension at idx 0. Expected 5 but got 6"),
      fails("output of rank 1", mutated(matMul, [](OpConfigBuilder& b) { b.out(0).withDims({15}); }),
            "Out[0] rank does not match the rank of the largest input. 1 != 2."),
      fails("outer dimension", mutated(matMul, [](OpConfigBuilder& b) { b.out(0).withDims({4, 5}); }),
            "Out[0] outer dimension not as expected. 4 != 3.\n"),
      fails("inner output dimension", mutated(matMul, [](OpConfigBuilder& b) { b.out(0).withDims({3, 4}); }),
            "Out[0] inner dimension not as expected. 4 != 5.\n"),
      fails("output rank above the inputs'", mutated(matMul, [](OpConfigBuilder& b) { b.out(0).withDims({1, 3, 5}); }),
            "Out[0] rank does not match the rank of the largest input. 3 != 2."),
  });
}

// in[0] [1, 4, 8], in[1] [3, 8, 16], stride 2, pads 1 and 1: (4 - 1) * 2 + 3
// - 2 = 7; ids 1, 2, 3.
OpConfigBuilder transposeConv1d() {
  // in[0] is [batch, width, Cin] and in[1] is [kernel, Cin, Cout / group]; out[0] is [batch,
  // width, Cout], and its last dimension over group is compared with the filters' last dimension.
  OpConfigBuilder b("TransposeConv1d");
  b.input(tensor(F32, {1, 4, 8}));
  b.input(tensor(F32, {3, 8, 16}));
  // The width of 7 comes from the formula above and is held exactly, so a width of 8 fails in the
  // spatial output case.
  b.output(tensor(F32, {1, 7, 16}));
  // For 1d the stride is a scalar: 0 is refused, and a tensor form fails as not scalar.
  b.param(uint32Param("stride", 2));
  // A [2] tensor with the two pads of the one spatial dimension. Its buffer must hold both words:
  // a one-word or empty buffer is reported as a NULL mandatory param at index 1.
  b.param(tensorParam("pad_amount", words({2}, {1, 1})));
  return b;
}

// The output data type is compared before group divisibility, and 1d names out[0] first (Tensor 3
// and 1), where 2d names in[0] first.
TEST(TransposeConv1dValidatorTest, Cases) {
  expectValidationCases({
      passes("[1, 4, 8] to [1, 7, 16]", transposeConv1d),
      passes("output_padding 1 gives 8",
             mutated(transposeConv1d,
                     [](OpConfigBuilder& b) {
                       // output_padding adds to the width after the pads, 7 + 1 = 8. It must stay
                       // below the stride, so 2 fails against stride 2 as Param[2].
                       b.param(uint32Param("output_padding", 1));
                       b.out(0).withDims({1, 8, 16});
                     })),
      passes("group 2 and a bias of Cout",
             mutated(transposeConv1d,
                     [](OpConfigBuilder& b) {
                       // Group 2 divides Cin 8, so the filters' last dimension becomes Cout 16 / 2
                       // = 8, and the bias must equal Cout, 16.
                       b.param(uint32Param("group", 2));
                       b.in(1).withDims({3, 8, 8});
                       b.input(tensor(F32, {16}));
                     })),
      fails("output_padding 2 is not below the stride",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { b.param(uint32Param("output_padding", 2)); }),
            "Param[2] has incorrect Value 2.\n"),
      fails("batch 0", mutated(transposeConv1d, [](OpConfigBuilder& b) {
              // Here batch 0 is refused with the pad message at output index 0, while in
              // TransposeConv2d batch 0 passes.
              b.in(0).withDims({0, 4, 8});
              b.out(0).withDims({0, 7, 16});
            }),
            "Pad size at output index 0 exceeds padded output dimension.\n"),
      fails("pads exceed the extent",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2}, {5, 4}); }),
            "Pad size at output index 1 exceeds padded output dimension.\n"),
      fails("channel in", mutated(transposeConv1d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 4, 16}); }),
            "Channel_in is different between in[0] and in[1]. 8 != 4.\n"),
      fails("filter of rank 4", mutated(transposeConv1d, [](OpConfigBuilder& b) { b.in(1).withDims({3, 8, 16, 1}); }),
            "Input[1] has incorrect Rank 4.\n"),
      fails("missing pad_amount", mutated(transposeConv1d, [](OpConfigBuilder& b) {
              // Removing pad_amount and adding group keeps the count at two, so the failure is the
              // missing mandatory param at index 1 rather than a count error.
              b.removeParam("pad_amount");
              b.param(uint32Param("group", 1));
            }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("stride 0", mutated(transposeConv1d, [](OpConfigBuilder& b) { b.paramNamed("stride").scalarBits = 0; }),
            "Param[0] has incorrect Value 0.\n"),
      fails("stride as tensor",
            mutated(transposeConv1d,
                    [](OpConfigBuilder& b) { b.paramNamed("stride") = tensorParam("stride", words({1}, {2})); }),
            "Param stride expected to be scalar but is of type 0x1.\n"),
      fails("pad_amount [3]", mutated(transposeConv1d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3}, {1, 1, 1}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 2 but got 3.\n"),
      fails("pad_amount holding one word",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2}, {1}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("pad_amount with an empty buffer",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { b.paramNamed("pad_amount").tensor.withBytes({}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("group 0", mutated(transposeConv1d, [](OpConfigBuilder& b) { b.param(uint32Param("group", 0)); }),
            "Param[2] has incorrect Value 0.\n"),
      fails("dilation is not looked up",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({1}, {1}))); }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("output data type names out[0] first",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 3 and 1 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("group 3 does not divide 8 channels, after the output's data type",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { b.param(uint32Param("group", 3)); }),
            "Channel in 8 is not divisible by groups 3.\n"),
      fails("filters against Cout / group",
            mutated(transposeConv1d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 7, 8}); }),
            "Filters in[1] dimension 16 at index 2 not equal to channel_in 8 / groups 1.\n"),
      fails("bias of Cout + 1", mutated(transposeConv1d, [](OpConfigBuilder& b) { b.input(tensor(F32, {17})); }),
            "in[2] dimension 17 at index 0 is not equal to channel_out 16"),
      fails("spatial output", mutated(transposeConv1d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 8, 16}); }),
            "Incorrect output[0] dimension at index 1. Expected 7 but got 8.\n"),
  });
}

// in[0] [1, 3, 3, 4], in[1] [2, 2, 4, 6], stride 2x2, pads (1, 0) (0, 0):
// height (3 - 1) * 2 + 2 - 1 = 5, width 6; ids 1, 2, 3.
OpConfigBuilder transposeConv2d() {
  // in[0] is NHWC and in[1] is [kh, kw, Cin, Cout / group]. The 2x2 kernel with stride 2 gives (3
  // - 1) * 2 + 2 = 6 for each spatial dimension before the pads.
  OpConfigBuilder b("TransposeConv2d");
  b.input(tensor(F32, {1, 3, 3, 4}));
  b.input(tensor(F32, {2, 2, 4, 6}));
  b.output(tensor(F32, {1, 5, 6, 6}));
  b.param(tensorParam("stride", words({2}, {2, 2})));
  // pad_amount is [2, 2], one (before, after) row per spatial dimension: the height loses 1 + 0
  // and the width 0 + 0.
  b.param(tensorParam("pad_amount", words({2, 2}, {1, 0, 0, 0})));
  return b;
}

// Only padded dimensions are held exactly: the unpadded width may exceed 6, while the padded
// height must be exactly 5.
TEST(TransposeConv2dValidatorTest, Cases) {
  expectValidationCases({
      passes("[1, 3, 3, 4] to [1, 5, 6, 6]", transposeConv2d),
      // 2 x 2147483649 + 2 wrapped to the 4 of this output's height in 32 bits.
      fails("stride past a dimension", mutated(transposeConv2d,
                                               [](OpConfigBuilder& b) {
                                                 // The wrapped 4 minus the height pad of 1 is the 3
                                                 // set on out[0], so only the overflow check stops
                                                 // this config.
                                                 setWords(b, "stride", {2}, {2147483649u, 2});
                                                 b.out(0).withDims({1, 3, 6, 6});
                                               }),
            "Param stride makes dimension 1 of out[0] larger than 2147483647.\n"),
      passes("an unpadded width may be larger",
             mutated(transposeConv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 9, 6}); })),
      passes("batch 0 asks only for batch 0",
             mutated(transposeConv2d,
                     [](OpConfigBuilder& b) {
                       // A batch of 0 in in[0] asks only for batch 0 in out[0] and passes.
                       b.in(0).withDims({0, 3, 3, 4});
                       b.out(0).withDims({0, 5, 6, 6});
                     })),
      passes("output_padding and group 2",
             mutated(transposeConv2d,
                     [](OpConfigBuilder& b) {
                       // output_padding [1, 0] adds 1 to the height, 5 + 1 = 6, and group 2 halves
                       // the filters' last dimension to Cout 6 / 2 = 3.
                       b.param(tensorParam("output_padding", words({2}, {1, 0})));
                       b.param(uint32Param("group", 2));
                       b.in(1).withDims({2, 2, 4, 3});
                       b.out(0).withDims({1, 6, 6, 6});
                     })),
      fails("a padded height must be exact",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 6, 6, 6}); }),
            "Incorrect output dimension at index 1. Expected 5 but got 6.\n"),
      fails("group 2 with 3 channels in fails before the outputs",
            mutated(transposeConv2d,
                    [](OpConfigBuilder& b) {
                      // Cin 3 with group 2 fails on divisibility even with no output at all, so
                      // this check is reported before the output count.
                      b.in(0).withDims({1, 3, 3, 3});
                      b.in(1).withDims({2, 2, 3, 6});
                      b.param(uint32Param("group", 2));
                      b.removeOutput(0);
                    }),
            "Channel in 3 is not divisible by groups 2.\n"),
      fails("stride [3]", mutated(transposeConv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {3}, {2, 2, 2}); }),
            "Stride expected dimension 2 but was 3.\n"),
      fails("stride width 0", mutated(transposeConv2d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {2, 0}); }),
            "Param[0] has incorrect Value 0.\n"),
      fails("stride of data type int32",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("stride whose dataSize claims one word",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withDataSize(4); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("NULL-typed stride",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withType(UME_TENSOR_TYPE_NULL); }),
            "Param 0 is null but is mandatory.\n"),
      fails("pad_amount [2, 3]",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 3}, {0, 0, 0, 0, 0, 0}); }),
            "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"),
      fails("short pad_amount is reported under the param checked last",
            mutated(transposeConv2d,
                    [](OpConfigBuilder& b) {
                      // pad_amount declares [2, 2] but holds only two words. With output_padding
                      // added, the NULL message names index 2 rather than pad_amount's index 1.
                      setWords(b, "pad_amount", {2, 2}, {1, 0});
                      b.param(tensorParam("output_padding", words({2}, {0, 0})));
                    }),
            "Received NULL for mandatory Param at index 2.\n"),
      fails("output_padding [3]",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.param(tensorParam("output_padding", words({3}, {0, 0, 0}))); }),
            "Output padding expected dimension 2 but was 3.\n"),
      fails("output_padding width not below the stride",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.param(tensorParam("output_padding", words({2}, {1, 2}))); }),
            "Param[2] has incorrect Value 2.\n"),
      fails("output_padding with one word",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.param(tensorParam("output_padding", words({2}, {1}))); }),
            "Received NULL for mandatory Param at index 2.\n"),
      fails("channel in", mutated(transposeConv2d, [](OpConfigBuilder& b) { b.in(1).withDims({2, 2, 5, 6}); }),
            "Channel in is different between in[0] and in[1]. 4 != 5.\n"),
      fails("output data type names in[0] first",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("Cout not divisible by group",
            mutated(transposeConv2d,
                    [](OpConfigBuilder& b) {
                      // Group 4 divides Cin 4 but not Cout 6, and that is reported on its own.
                      b.param(uint32Param("group", 4));
                      b.out(0).withDims({1, 5, 6, 6});
                    }),
            "Channel out 6 is not divisible by groups 4.\n"),
      fails("filters against Cout / group",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 6, 12}); }),
            "Filters in[1] dimension 6 at index 3 not equal to channel_out 12 / groups 1.\n"),
      fails("dilation is not looked up",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({2}, {1, 1}))); }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("a bias is not compared but must be rank 1",
            mutated(transposeConv2d, [](OpConfigBuilder& b) { b.input(tensor(F32, {6, 1})); }),
            "Input[2] has incorrect Rank 2.\n"),
  });
}

// in[0] [1, 2, 2, 2, 4], in[1] [2, 2, 2, 4, 3], stride 1, no pads: each
// spatial (2 - 1) * 1 + (2 - 1) * 1 + 0 + 1 = 3; ids 1, 2, 3.
OpConfigBuilder transposeConv3d() {
  // in[0] is [batch, D, H, W, Cin] and in[1] is [kd, kh, kw, Cin, Cout / group]. The stride has
  // one word per spatial dimension, and pad_amount [3, 2] has one pad pair for each.
  OpConfigBuilder b("TransposeConv3d");
  b.input(tensor(F32, {1, 2, 2, 2, 4}));
  b.input(tensor(F32, {2, 2, 2, 4, 3}));
  b.output(tensor(F32, {1, 3, 3, 3, 3}));
  b.param(tensorParam("stride", words({3}, {1, 1, 1})));
  b.param(tensorParam("pad_amount", words({3, 2}, {0, 0, 0, 0, 0, 0})));
  return b;
}

// A bias may be Cout or 1: the one-element bias passes and the message names both, while a bias of
// 4 against Cout 3 fails.
TEST(TransposeConv3dValidatorTest, Cases) {
  expectValidationCases({
      passes("[1, 2, 2, 2, 4] to [1, 3, 3, 3, 3]", transposeConv3d),
      passes("a bias of one element", mutated(transposeConv3d, [](OpConfigBuilder& b) { b.input(tensor(F32, {1})); })),
      passes("dilation 2 and group 2 double Cout",
             mutated(transposeConv3d,
                     [](OpConfigBuilder& b) {
                       // Dilation scales the kernel extent, so the depth becomes (2 - 1) * 1 + (2
                       // - 1) * 2 + 1 = 4 while height and width stay 3; group 2 doubles Cout to 3
                       // * 2 = 6.
                       b.param(tensorParam("dilation", words({3}, {2, 1, 1})));
                       b.param(uint32Param("group", 2));
                       b.out(0).withDims({1, 4, 3, 3, 6});
                     })),
      fails("bias of Cout + 1", mutated(transposeConv3d, [](OpConfigBuilder& b) { b.input(tensor(F32, {4})); }),
            "in[2] dimension 4 at index 0 is not equal to channel_out 3 or 1"),
      fails("pad_amount [3, 3]",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 3}, std::vector<uint32_t>(9, 0)); }),
            "Incorrect Pad Amount dimension at index 1. Expected 2 but got 3.\n"),
      fails("pad_amount [2, 2]",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 0, 0, 0}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 3 but got 2.\n"),
      fails("pad_amount holding five words",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 2}, {0, 0, 0, 0, 0}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("pads eat the extent",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 2}, {0, 0, 2, 1, 0, 0}); }),
            "Pad size at output index 2 exceeds padded output dimension.\n"),
      fails("stride [2]", mutated(transposeConv3d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {1, 1}); }),
            "Stride expected dimension 3 but was 2.\n"),
      fails("dilation [2]",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({2}, {1, 1}))); }),
            "Dilation expected dimension 3 but was 2.\n"),
      fails("dilation 0",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { b.param(tensorParam("dilation", words({3}, {1, 0, 1}))); }),
            "Param[2] has incorrect Value 0.\n"),
      fails("dilation as scalar",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { b.param(uint32Param("dilation", 1)); }),
            "Param dilation expected to be tensor but is of type 0x0.\n"),
      fails("output_padding [3] not below stride 1",
            mutated(transposeConv3d,
                    [](OpConfigBuilder& b) { b.param(tensorParam("output_padding", words({3}, {0, 0, 1}))); }),
            "Param[2] has incorrect Value 1.\n"),
      fails("output_padding [2]",
            mutated(transposeConv3d,
                    [](OpConfigBuilder& b) { b.param(tensorParam("output_padding", words({2}, {0, 0}))); }),
            "Output padding expected dimension 3 but was 2.\n"),
      fails("six params", mutated(transposeConv3d, [](OpConfigBuilder& b) {
              // Stride, pad_amount, dilation, group and output_padding make five params, the most
              // accepted, so a sixth fails on count.
              b.param(tensorParam("dilation", words({3}, {1, 1, 1})));
              b.param(uint32Param("group", 1));
              b.param(tensorParam("output_padding", words({3}, {0, 0, 0})));
              b.param(uint32Param("other", 1));
            }),
            "Wrong number of Parameters 6.\n"),
      fails("output rank 4", mutated(transposeConv3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 3, 3, 3}); }),
            "Output[0] has incorrect Rank 4.\n"),
      fails("group 3 does not divide 4 channels",
            mutated(transposeConv3d, [](OpConfigBuilder& b) { b.param(uint32Param("group", 3)); }),
            "Channel in 4 is not divisible by groups 3.\n"),
      fails("spatial output", mutated(transposeConv3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 3, 3, 4, 3}); }),
            "Incorrect output dimension at index 3. Expected 3 but got 4.\n"),
      fails("batch 0", mutated(transposeConv3d, [](OpConfigBuilder& b) {
              // As in 1d, batch 0 is refused with the pad message at output index 0.
              b.in(0).withDims({0, 2, 2, 2, 4});
              b.out(0).withDims({0, 3, 3, 3, 3});
            }),
            "Pad size at output index 0 exceeds padded output dimension.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
