// L2Pool2d, PoolAvg2d, PoolMax2d, PoolAvg3d and PoolMax3d through the
// registry: window params, output sizes in both rounding modes, and the
// average-pooling members' "count_pad_for_edges" checked last.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"
#include "common/SaturatingCast.hpp"

namespace ume::test {
namespace {

// Input id 1, output id 2. Hn = Wn = 7 - 2 = 5 with stride 2: 3 rounding
// down, 4 rounding up.
OpConfigBuilder pool2d(const char* opType) {
  // Params are added in the order filter_size, stride, pad_amount, which the messages call
  // Param[0], Param[1] and Param[2]. rounding_mode is reported as Param[3] and count_pad_for_edges
  // as Param[4] wherever they are appended, because each param is found by its name, not by its
  // position.
  OpConfigBuilder b(opType);
  // The layout is [batch, height, width, channels]. Only height and width, at indices 1 and 2, are
  // derived from the window; batch and channels can be changed to 5 and 9 without a refusal.
  b.input(tensor(F32, {1, 7, 7, 3}));
  b.output(tensor(F32, {1, 3, 3, 3}));
  // The shape {2} holds height and then width. A stride of {0, 2} is refused as a zero height, and
  // {2, 0} as a zero width.
  b.param(tensorParam("filter_size", words({2}, {2, 2})));
  b.param(tensorParam("stride", words({2}, {2, 2})));
  // pad_amount is one {before, after} row per spatial axis, with height first. {1, 1, 0, 0} pads
  // the height from 7 to 9, which gives (9 - 2) / 2 + 1 = 4 rows while the width stays at 3.
  b.param(tensorParam("pad_amount", words({2, 2}, {0, 0, 0, 0})));
  return b;
}
// The three op types share one base config and differ only in the op type name, so their tests
// show which extra params each one accepts.
OpConfigBuilder poolMax2d() { return pool2d("PoolMax2d"); }
OpConfigBuilder poolAvg2d() { return pool2d("PoolAvg2d"); }
OpConfigBuilder l2Pool2d() { return pool2d("L2Pool2d"); }

// Appended as the fourth param. PoolMax2d and PoolAvg2d accept it, while L2Pool2d refuses it by
// the param count. With stride 2 over Hn 5 it raises the expected size from 3 to 4.
void roundUp(OpConfigBuilder& b) { b.param(uint32Param("rounding_mode", 1)); }

// A 4x4 window over a 2x2 input without padding (in 32 bits the extent
// wrapped to 0xFFFFFFFF; the common checks now refuse that output, so one
// the window still has no room for is declared).
void filterPastInput(OpConfigBuilder& b) {
  // The padded height of 2 is below the filter's 4, so the window has no room and the check at
  // output index 1 fails.
  b.in(0).withDims({1, 2, 2, 3});
  setWords(b, "filter_size", {2}, {4, 4});
  setWords(b, "stride", {2}, {1, 1});
  // A declared 1x1 output keeps every dimension within the common bound, so the refusal comes from
  // the window check and not from the output's size.
  b.out(0).withDims({1, 1, 1, 3});
}

// Every case starts from a fresh poolMax2d config and applies one mutation. Each fails case names
// the first message the validator reports, so several cases also pin the order in which the checks
// run.
TEST(PoolMax2dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("Hn 5, stride 2, rounding down: 3", poolMax2d),
      passes("rounding_mode 0 is the default", mutated(poolMax2d, [](OpConfigBuilder& b) {
               // An explicit rounding_mode 0 must give the same expected height 3 as leaving the
               // param out.
               b.param(uint32Param("rounding_mode", 0));
             })),
      passes("Hn 5, stride 2, rounding up: 4", mutated(poolMax2d, [](OpConfigBuilder& b) {
               roundUp(b);
               // Rounding up gives ceil(5 / 2) + 1 = 3 + 1 = 4 rows and columns.
               b.out(0).withDims({1, 4, 4, 3});
             })),
      passes("exact division agrees in both modes: Hn 4 gives 3", mutated(poolMax2d, [](OpConfigBuilder& b) {
               roundUp(b);
               // Hn is 6 - 2 = 4, and 4 / 2 + 1 = 3 whether it is rounded down or up, so the base
               // output [1, 3, 3, 3] still matches with rounding_mode 1.
               b.in(0).withDims({1, 6, 6, 3});
             })),
      passes("padding rows and columns: Hn 5 + 2, Wn 5", mutated(poolMax2d, [](OpConfigBuilder& b) {
               setWords(b, "pad_amount", {2, 2}, {1, 1, 0, 0});
               // Height is (7 + 1 + 1 - 2) / 2 + 1 = 4, and width is (7 - 2) / 2 + 1 = 3.
               b.out(0).withDims({1, 4, 3, 3});
             })),
      passes("batch and channels are not compared",
             mutated(poolMax2d, [](OpConfigBuilder& b) { b.out(0).withDims({5, 3, 3, 9}); })),
      // In 32 bits 2 - 4 wrapped and an output of 0xFFFFFFFF was accepted,
      // rounded down or up.
      fails("filter larger than the padded input", mutated(poolMax2d, filterPastInput),
            "Filter size at output index 1 exceeds padded output dimension.\n"),
      fails("filter larger than the padded input, rounded up", mutated(poolMax2d,
                                                                      [](OpConfigBuilder& b) {
                                                                        // Rounding up does not make room for a window larger
                                                                        // than its input: the same output index 1 is
                                                                        // refused.
                                                                        roundUp(b);
                                                                        filterPastInput(b);
                                                                      }),
            "Filter size at output index 1 exceeds padded output dimension.\n"),
      fails("pad_amount past the largest dimension",
            mutated(poolMax2d,
                    [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0x7FFFFFFFu, 0x7FFFFFFFu, 0, 0}); }),
            "Param pad_amount makes dimension 1 of out[0] larger than 2147483647.\n"),
      fails("rounding up expects 4", mutated(poolMax2d, roundUp),
            "Output height 3 does not match expected output height 4.\n"),
      fails("width", mutated(poolMax2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 3, 2, 3}); }),
            "Output width 2 does not match expected output width 3.\n"),
      fails("input rank 5", mutated(poolMax2d, [](OpConfigBuilder& b) { b.in(0).withDims({1, 7, 7, 3, 1}); }),
            "Input[0] has incorrect Rank 5.\n"),
      fails("two inputs", mutated(poolMax2d, [](OpConfigBuilder& b) { b.input(tensor(F32, {1})); }),
            "Wrong number of Inputs 2.\n"),
      fails("five params", mutated(poolMax2d, [](OpConfigBuilder& b) {
              // count_pad_for_edges is a fifth param, and PoolMax2d accepts at most four, whatever
              // their names.
              roundUp(b);
              b.param(boolParam("count_pad_for_edges", true));
            }),
            "Wrong number of Parameters 5.\n"),
      fails("two params", mutated(poolMax2d, [](OpConfigBuilder& b) { b.removeParam("pad_amount"); }),
            "Wrong number of Parameters 2.\n"),
      fails("filter_size missing", mutated(poolMax2d, [](OpConfigBuilder& b) {
              // With filter_size removed and rounding_mode added, there are still three params,
              // enough to pass the count. The missing mandatory filter_size at index 0 is what
              // gets reported. Removing a param without a replacement leaves two and fails the
              // count instead.
              b.removeParam("filter_size");
              roundUp(b);
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("filter_size as scalar", mutated(poolMax2d, [](OpConfigBuilder& b) {
              // The scalar is appended last but is still reported under the name filter_size. Type
              // 0x0 is how a scalar param is reported, against 0x1 for a tensor in the
              // rounding_mode case.
              b.removeParam("filter_size");
              b.param(uint32Param("filter_size", 2));
            }),
            "Param filter_size expected to be tensor but is of type 0x0.\n"),
      fails("filter_size of data type int32",
            mutated(poolMax2d, [](OpConfigBuilder& b) { b.paramNamed("filter_size").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("filter_size rank 2", mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "filter_size", {1, 2}, {2, 2}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("filter_size of three values",
            mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "filter_size", {3}, {2, 2, 2}); }),
            "Incorrect Filter Size dimension at index 0. Expected 2 but got 3.\n"),
      fails("stride of one value", mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "stride", {1}, {2}); }),
            "Incorrect Stride dimension at index 0. Expected 2 but got 1.\n"),
      fails("stride height 0", mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {0, 2}); }),
            "Param[1] has incorrect Value 0.\n"),
      fails("stride width 0 is refused before pad_amount is examined",
            mutated(poolMax2d,
                    [](OpConfigBuilder& b) {
                      // Stride {2, 0} is paired with a pad_amount of shape [2, 3], which alone
                      // would be refused. The stride value error is the one reported, so stride
                      // values are checked before the pad_amount shape.
                      setWords(b, "stride", {2}, {2, 0});
                      setWords(b, "pad_amount", {2, 3}, {0, 0, 0, 0, 0, 0});
                    }),
            "Param[1] has incorrect Value 0.\n"),
      fails("pad_amount [1, 2]", mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {1, 2}, {0, 0}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 2 but got 1.\n"),
      fails("pad_amount [2, 1]", mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 1}, {0, 0}); }),
            "Incorrect Pad Amount dimension at index 1. Expected 2 but got 1.\n"),
      fails("pad_amount rank 1", mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {4}, {0, 0, 0, 0}); }),
            "Param[2] has incorrect Rank 1.\n"),
      fails("rounding_mode 2", mutated(poolMax2d, [](OpConfigBuilder& b) { b.param(uint32Param("rounding_mode", 2)); }),
            "Param[3] has incorrect Value 2.\n"),
      fails("rounding_mode of data type int32",
            mutated(poolMax2d, [](OpConfigBuilder& b) { b.param(scalarParam("rounding_mode", I32, 1)); }),
            "Param[3] has incorrect Datatype 0x32.\n"),
      fails("rounding_mode as tensor",
            mutated(poolMax2d, [](OpConfigBuilder& b) { b.param(tensorParam("rounding_mode", words({1}, {1}))); }),
            "Param rounding_mode expected to be scalar but is of type 0x1.\n"),
      fails("output rank 3", mutated(poolMax2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 3, 9}); }),
            "Output[0] has incorrect Rank 3.\n"),
      fails("output data type", mutated(poolMax2d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
  // clang-format on
}

// L2Pool2d takes exactly the three window params and always rounds down: a declared height of 4 is
// refused against the expected 3.
TEST(L2Pool2dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("three window params, always rounding down", l2Pool2d),
      fails("rounding down only: 4 is not expected",
            mutated(l2Pool2d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 4, 3}); }),
            "Output height 4 does not match expected output height 3.\n"),
      fails("rounding_mode as a fourth param", mutated(l2Pool2d, roundUp), "Wrong number of Parameters 4.\n"),
      fails("rounding_mode in place of pad_amount", mutated(l2Pool2d, [](OpConfigBuilder& b) {
              // The param count stays at three, so the refusal comes from looking up pad_amount,
              // index 2, by name.
              b.removeParam("pad_amount");
              roundUp(b);
            }),
            "Received NULL for mandatory Param at index 2.\n"),
  });
  // clang-format on
}

// PoolAvg2d accepts up to five params: the three window params plus rounding_mode and
// count_pad_for_edges.
TEST(PoolAvg2dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("window params only", poolAvg2d),
      passes("rounding up and count_pad_for_edges", mutated(poolAvg2d, [](OpConfigBuilder& b) {
               roundUp(b);
               b.param(boolParam("count_pad_for_edges", true));
               // rounding_mode 1 makes the expected size 4 on both spatial axes, as it does for
               // PoolMax2d.
               b.out(0).withDims({1, 4, 4, 3});
             })),
      passes("five params, two of them unknown: no found-params step", mutated(poolAvg2d, [](OpConfigBuilder& b) {
               // Unknown names are accepted as long as the count stays within five. No step
               // compares the number of recognized params against the count, unlike the Resize
               // validators.
               b.param(uint32Param("unknown", 7));
               b.param(floatParam("other", 1.0f));
             })),
      fails("six params", mutated(poolAvg2d, [](OpConfigBuilder& b) {
              // The three window params plus three more make six, one past the largest count
              // PoolAvg2d accepts.
              roundUp(b);
              b.param(boolParam("count_pad_for_edges", true));
              b.param(uint32Param("unknown", 7));
            }),
            "Wrong number of Parameters 6.\n"),
      fails("count_pad_for_edges is index 4 without rounding_mode",
            mutated(poolAvg2d, [](OpConfigBuilder& b) { b.param(uint32Param("count_pad_for_edges", 1)); }),
            "Param[4] has incorrect Datatype 0x132.\n"),
      fails("count_pad_for_edges is checked after the output",
            mutated(poolAvg2d,
                    [](OpConfigBuilder& b) {
                      // A uint32 count_pad_for_edges on its own is refused as Param[4]'s data
                      // type. Here the output height error is reported instead, so the output is
                      // checked before count_pad_for_edges.
                      b.param(uint32Param("count_pad_for_edges", 1));
                      b.out(0).withDims({1, 2, 3, 3});
                    }),
            "Output height 2 does not match expected output height 3.\n"),
      fails("count_pad_for_edges as tensor",
            mutated(poolAvg2d, [](OpConfigBuilder& b) { b.param(tensorParam("count_pad_for_edges", words({1}, {1}))); }),
            "Param count_pad_for_edges expected to be scalar but is of type 0x1.\n"),
  });
  // clang-format on
}

// Input id 1, output id 2. Depth (4 - 2) / 2 + 1 = 2; height and width
// (6 - 2) / 2 + 1 = 3.
OpConfigBuilder pool3d(const char* opType) {
  OpConfigBuilder b(opType);
  // The layout is [batch, depth, height, width, channels]. filter_size and stride hold depth,
  // height and width, and pad_amount holds one {before, after} row for each of the three.
  b.input(tensor(F32, {1, 4, 6, 6, 2}));
  b.output(tensor(F32, {1, 2, 3, 3, 2}));
  b.param(tensorParam("filter_size", words({3}, {2, 2, 2})));
  b.param(tensorParam("stride", words({3}, {2, 2, 2})));
  b.param(tensorParam("pad_amount", words({3, 2}, {0, 0, 0, 0, 0, 0})));
  return b;
}
// Like the 2-D pair, the max and average variants share a base and differ in which extra params
// they accept.
OpConfigBuilder poolMax3d() { return pool3d("PoolMax3d"); }
OpConfigBuilder poolAvg3d() { return pool3d("PoolAvg3d"); }

// Unlike PoolMax2d, the 3-D validator also compares batch and channels, and it reports any output
// mismatch by its output index.
TEST(PoolMax3dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("rounding down", poolMax3d),
      passes("depth Hn 5, stride 2: 3 rounding down", mutated(poolMax3d, [](OpConfigBuilder& b) {
               b.in(0).withDims({1, 7, 6, 6, 2});
               // Depth is (7 - 2) / 2 + 1 = 3 when rounding down.
               b.out(0).withDims({1, 3, 3, 3, 2});
             })),
      passes("depth Hn 5, stride 2: 4 rounding up", mutated(poolMax3d, [](OpConfigBuilder& b) {
               roundUp(b);
               b.in(0).withDims({1, 7, 6, 6, 2});
               // Depth is ceil((7 - 2) / 2) + 1 = 4 when rounding up. Height and width are (6 - 2)
               // / 2 + 1 = 3 either way.
               b.out(0).withDims({1, 4, 3, 3, 2});
             })),
      passes("paddings per dimension", mutated(poolMax3d, [](OpConfigBuilder& b) {
               setWords(b, "pad_amount", {3, 2}, {1, 1, 0, 2, 0, 0});
               // Depth is (4 + 1 + 1 - 2) / 2 + 1 = 3, height is (6 + 0 + 2 - 2) / 2 + 1 = 4, and
               // width stays 3.
               b.out(0).withDims({1, 3, 4, 3, 2});
             })),
      fails("batch is compared", mutated(poolMax3d, [](OpConfigBuilder& b) { b.out(0).withDims({2, 2, 3, 3, 2}); }),
            "Incorrect output dimension at index 0. Expected 1 but got 2.\n"),
      fails("channels are compared", mutated(poolMax3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 3, 3, 5}); }),
            "Incorrect output dimension at index 4. Expected 2 but got 5.\n"),
      fails("width", mutated(poolMax3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 3, 4, 2}); }),
            "Incorrect output dimension at index 3. Expected 3 but got 4.\n"),
      fails("filter deeper than the padded depth, before any division",
            mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "filter_size", {3}, {5, 2, 2}); }),
            "Filter size at output index 1 exceeds padded output dimension.\n"),
      fails("batch 0 is an expected size of 0", mutated(poolMax3d, [](OpConfigBuilder& b) {
              // With batch 0 the expected batch is 0. That expected size of zero is reported
              // through the filter message at output index 0, not as a batch mismatch.
              b.in(0).withDims({0, 4, 6, 6, 2});
              b.out(0).withDims({0, 2, 3, 3, 2});
            }),
            "Filter size at output index 0 exceeds padded output dimension.\n"),
      fails("input rank 4", mutated(poolMax3d, [](OpConfigBuilder& b) { b.in(0).withDims({1, 4, 6, 6}); }),
            "Input[0] has incorrect Rank 4.\n"),
      fails("filter_size of two values",
            mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "filter_size", {2}, {2, 2}); }),
            "Incorrect Filter Size dimension at index 0. Expected 3 but got 2.\n"),
      fails("stride of two values", mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "stride", {2}, {2, 2}); }),
            "Incorrect Stride dimension at index 0. Expected 3 but got 2.\n"),
      fails("pad_amount past 16 bits", mutated(poolMax3d, [](OpConfigBuilder& b) {
              // Height (6 + 32768 - 2) / 2 + 1 = 16387 is declared, so only the pad bound fails.
              // Each 3-D pad value must be at most 32767.
              setWords(b, "pad_amount", {3, 2}, {0, 0, 0, 32768, 0, 0});
              b.out(0).withDims({1, 2, 16387, 3, 2});
            }),
            "Param pad_amount value 32768 at axis 2 is larger than 32767.\n"),
      passes("pad_amount of 16 bits", mutated(poolMax3d, [](OpConfigBuilder& b) {
               setWords(b, "pad_amount", {3, 2}, {0, 0, 0, 32767, 0, 0});
               // (6 + 32767 - 2) / 2 + 1 = 16386 with integer division, so this pad just within
               // the bound passes.
               b.out(0).withDims({1, 2, 16386, 3, 2});
             })),
      fails("stride past int", mutated(poolMax3d, [](OpConfigBuilder& b) {
              // Depth (4 - 2) / 0x80000000 + 1 = 1 is declared, so the refusal comes from the
              // stride value exceeding INT32_MAX at axis 1.
              setWords(b, "stride", {3}, {0x80000000u, 2, 2});
              b.out(0).withDims({1, 1, 3, 3, 2});
            }),
            "Param stride value 2147483648 at axis 1 is larger than 2147483647.\n"),
      fails("stride width 0", mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "stride", {3}, {2, 2, 0}); }),
            "Param[1] has incorrect Value 0.\n"),
      fails("pad_amount [2, 2]", mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 0, 0, 0}); }),
            "Incorrect Pad Amount dimension at index 0. Expected 3 but got 2.\n"),
      fails("pad_amount [3, 1]", mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 1}, {0, 0, 0}); }),
            "Incorrect Pad Amount dimension at index 1. Expected 2 but got 1.\n"),
      fails("rounding_mode 3", mutated(poolMax3d, [](OpConfigBuilder& b) { b.param(uint32Param("rounding_mode", 3)); }),
            "Param[3] has incorrect Value 3.\n"),
      fails("output data type", mutated(poolMax3d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("five params", mutated(poolMax3d, [](OpConfigBuilder& b) {
              // rounding_mode and count_pad_for_edges make five params, one past PoolMax3d's four.
              roundUp(b);
              b.param(boolParam("count_pad_for_edges", false));
            }),
            "Wrong number of Parameters 5.\n"),
  });
  // clang-format on
}

TEST(PoolAvg3dValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("window params only", poolAvg3d),
      passes("count_pad_for_edges", mutated(poolAvg3d, [](OpConfigBuilder& b) {
               // count_pad_for_edges is accepted as the fourth param without rounding_mode, since
               // it is found by its name.
               b.param(boolParam("count_pad_for_edges", false));
             })),
      fails("count_pad_for_edges of data type int32", mutated(poolAvg3d, [](OpConfigBuilder& b) {
              // An int32 count_pad_for_edges is reported as Param[4]'s data type, whatever its
              // position.
              roundUp(b);
              b.param(scalarParam("count_pad_for_edges", I32, 1));
            }),
            "Param[4] has incorrect Datatype 0x32.\n"),
      fails("count_pad_for_edges is checked after the output", mutated(poolAvg3d, [](OpConfigBuilder& b) {
              // The channel mismatch at index 4 is reported ahead of the count_pad_for_edges data
              // type, so here too the output is checked first.
              b.param(scalarParam("count_pad_for_edges", I32, 1));
              b.out(0).withDims({1, 2, 3, 3, 7});
            }),
            "Incorrect output dimension at index 4. Expected 2 but got 7.\n"),
  });
  // clang-format on
}

// Window buffers shorter than their shapes are refused by the param data
// step; the sanitizer build shows nothing past the buffer is read.
TEST(PoolingValidatorTest, ShortWindowBuffersAreRefused) {
  // clang-format off
  expectValidationCases({
      fails("filter_size of one word for two",
            mutated(poolMax2d, [](OpConfigBuilder& b) { setWords(b, "filter_size", {2}, {2}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("stride whose dataSize claims 7 bytes",
            mutated(poolMax2d, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor.withDataSize(7); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("pad_amount of three words for four",
            mutated(poolAvg2d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 0, 0}); }),
            "Received NULL for mandatory Param at index 2.\n"),
      fails("3-D pad_amount of five words for six",
            mutated(poolMax3d, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {3, 2}, {0, 0, 0, 0, 0}); }),
            "Received NULL for mandatory Param at index 2.\n"),
      fails("3-D stride with an empty buffer",
            mutated(poolAvg3d, [](OpConfigBuilder& b) { setWords(b, "stride", {3}, {}); }),
            "Received NULL for mandatory Param at index 1.\n"),
  });
  // clang-format on
}

// saturatingToUnsigned32 truncates toward zero and clamps. Negatives, negative infinity and NaN
// give 0, and values from 2^32 up, including infinity, give 0xFFFFFFFF.
TEST(SaturatingToUnsignedTest, FloatSizesTruncateAndSaturate) {
  struct Case {
    float value;
    uint32_t expected;
  };
  // 3.75 truncates to 3 rather than rounding to 4, and -1.5 clamps to 0 rather than truncating to
  // -1.
  const Case cases[] = {
      {0.0f, 0u},
      {3.75f, 3u},
      {4.0f, 4u},
      {-1.5f, 0u},
      {-std::numeric_limits<float>::infinity(), 0u},
      {std::nanf(""), 0u},
      {4294967040.0f, 4294967040u},  // the largest float below 2^32
      {4294967296.0f, 0xFFFFFFFFu},
      {1e20f, 0xFFFFFFFFu},
      {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // Streaming the input names the failing case, since several cases share one expected value.
    EXPECT_EQ(saturatingToUnsigned32(c.value), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace ume::test
