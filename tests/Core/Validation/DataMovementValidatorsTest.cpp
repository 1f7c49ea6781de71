// BatchToSpace, ChannelShuffle, DepthToSpace and ExtractPatches through the
// registry: a well-formed config per op type and its mutations.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// in id 1, out id 2.
OpConfigBuilder batchToSpace() {
  OpConfigBuilder b("BatchToSpace");
  b.input(tensor(F32, {4, 1, 1, 8}));
  b.output(tensor(F32, {1, 2, 2, 8}));
  // block_size is a one-dimensional tensor of two words, one factor per spatial dimension. Batch 4
  // divided by 2 x 2 gives 1, and height and width 1 x 2 less zero crops give 2, so the output is
  // 1x2x2x8 with channels unchanged.
  b.param(tensorParam("block_size", words({2}, {2, 2})));
  // crops is a 2x2 tensor of begin and end pairs. The first pair applies to input dimension 1 and
  // the second to dimension 2, as the "less crops" messages below show.
  b.param(tensorParam("crops", words({2, 2}, {0, 0, 0, 0})));
  return b;
}

// Each case starts from the batchToSpace factory, and mutated layers one lambda on top of it. The
// crops cases follow the height rule 1 x 2 - begin - end: with {1, 1} that gives 0, and with
// 4294967295 it goes below zero, and both are refused as "not a dimension". A crops tensor of
// tensor type NULL counts as absent, so its message differs from the block_size one that reports
// "Received NULL".
TEST(BatchToSpaceValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("well formed", batchToSpace),
      passes("block_size alone", mutated(batchToSpace, [](OpConfigBuilder& b) { b.removeParam("crops"); })),
      fails("input rank 3", mutated(batchToSpace, [](OpConfigBuilder& b) { b.in(0).withDims({4, 1, 8}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("output checked before params: rank 3",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) {
                      // Two faults are set together so the expected message shows the order of
                      // checks: the output rank error is reported, and the I32 block_size is never
                      // reached.
                      b.out(0).withDims({2, 2, 8});
                      b.paramNamed("block_size").tensor.withDataType(I32);
                    }),
            "Output[0] has incorrect Rank 3.\n"),
      fails("output data type", mutated(batchToSpace, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x408.\n"),
      fails("three params", mutated(batchToSpace, [](OpConfigBuilder& b) { b.param(uint32Param("x", 1)); }),
            "Wrong number of Parameters 3.\n"),
      fails("a single param named crops",
            mutated(batchToSpace, [](OpConfigBuilder& b) { b.removeParam("block_size"); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("block_size scalar",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) {
                      // The tensor is swapped for a uint32 scalar under the same name, so the
                      // count of two params still holds and the failure comes from the
                      // tensor-or-scalar check.
                      b.removeParam("block_size");
                      b.param(uint32Param("block_size", 2));
                    }),
            "Param block_size expected to be tensor but is of type 0x0.\n"),
      fails("block_size data type before rank",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) { b.paramNamed("block_size").tensor.withDataType(I32).withDims({1, 2}); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("crops rank before data type",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) { b.paramNamed("crops").tensor.withDataType(I32).withDims({4}); }),
            "Param[1] has incorrect Rank 1.\n"),
      fails("block_size product past int",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) {
                      // The product 2147483647 x 1000 = 2147483647000 does not fit in 32 bits. The
                      // expected message reports the divisibility failure with both factors as
                      // given, not a wrapped product.
                      setWords(b, "block_size", {2}, {2147483647u, 1000u});
                    }),
            "Batch 4 is not divisible by block_size 2147483647 x 1000.\n"),
      fails("block_size 0", mutated(batchToSpace,
                                    [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {2, 0}); }),
            "block_size value 0 at index 1 must be at least 1.\n"),
      fails("crops past the output",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) { setWords(b, "crops", {2, 2}, {1, 1, 0, 0}); }),
            "Input dimension 1 of 1 x block_size 2 less crops 1 and 1 is not a dimension.\n"),
      fails("crops wrapping past a dimension",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) { setWords(b, "crops", {2, 2}, {0, 0, 4294967295u, 0}); }),
            "Input dimension 2 of 1 x block_size 2 less crops 4294967295 and 0 is not a dimension.\n"),
      fails("crops of tensor type NULL",
            mutated(batchToSpace,
                    [](OpConfigBuilder& b) { b.paramNamed("crops").tensor.withType(UME_TENSOR_TYPE_NULL); }),
            "Param 1 is null but is mandatory.\n"),
  });
  // clang-format on
}

// in id 1, out id 2.
OpConfigBuilder channelShuffle() {
  // Input and output are both 1x4x4x8. With axis 3 the extent there is 8, and num_groups 2 divides
  // it.
  OpConfigBuilder b("ChannelShuffle");
  b.input(tensor(F32, {1, 4, 4, 8}));
  b.output(tensor(F32, {1, 4, 4, 8}));
  b.param(uint32Param("num_groups", 2));
  // axis is optional; the "without axis" case passes with only num_groups given.
  b.param(uint32Param("axis", 3));
  return b;
}

// Only the output data type and rank are compared against the input; the "output dimensions are
// free" case accepts 9x9x9x9. axis is read as signed, so 0xFFFFFFFF reports Value -1. axis 4
// equals the rank and is refused. num_groups 0 is reported as a divisibility failure, not a range
// error.
TEST(ChannelShuffleValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("well formed", channelShuffle),
      passes("without axis", mutated(channelShuffle, [](OpConfigBuilder& b) { b.removeParam("axis"); })),
      passes("output dimensions are free", mutated(channelShuffle, [](OpConfigBuilder& b) { b.out(0).withDims({9, 9, 9, 9}); })),
      fails("input rank 0", mutated(channelShuffle, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("axis equal to the rank", mutated(channelShuffle, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 4; }),
            "Param[1] has incorrect Value 4.\n"),
      fails("negative axis", mutated(channelShuffle, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 0xFFFFFFFFu; }),
            "Param[1] has incorrect Value -1.\n"),
      fails("num_groups 0", mutated(channelShuffle, [](OpConfigBuilder& b) { b.paramNamed("num_groups").scalarBits = 0; }),
            "Dimension 3 of in[0] (8) is not divisible by num_groups 0.\n"),
      fails("num_groups not dividing the axis",
            mutated(channelShuffle, [](OpConfigBuilder& b) { b.paramNamed("num_groups").scalarBits = 3; }),
            "Dimension 3 of in[0] (8) is not divisible by num_groups 3.\n"),
      fails("num_groups not dividing the default axis",
            mutated(channelShuffle,
                    [](OpConfigBuilder& b) {
                      // With axis removed, the check falls on dimension 3 of the input, and 6 % 4
                      // = 2 fails.
                      b.removeParam("axis");
                      b.in(0).withDims({1, 4, 4, 6});
                      b.paramNamed("num_groups").scalarBits = 4;
                    }),
            "Dimension 3 of in[0] (6) is not divisible by num_groups 4.\n"),
      passes("num_groups dividing another axis",
             mutated(channelShuffle,
                     [](OpConfigBuilder& b) {
                       // Axis 1 has extent 4, which num_groups 4 divides evenly.
                       b.paramNamed("axis").scalarBits = 1;
                       b.paramNamed("num_groups").scalarBits = 4;
                     })),
      fails("num_groups float",
            mutated(channelShuffle, [](OpConfigBuilder& b) { b.paramNamed("num_groups").scalarType = F32; }),
            "Param[0] has incorrect Datatype 0x232.\n"),
      fails("unknown second param",
            mutated(channelShuffle,
                    [](OpConfigBuilder& b) {
                      // The count is still two, but only num_groups is a recognised name, hence
                      // "Found 1 expected 2".
                      b.removeParam("axis");
                      b.param(uint32Param("group", 1));
                    }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("output data type before rank",
            mutated(channelShuffle, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8).withDims({1, 4, 32}); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x408.\n"),
      fails("output rank", mutated(channelShuffle, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 32}); }),
            "Output[0] has incorrect Rank 3.\n"),
  });
  // clang-format on
}

OpConfigBuilder depthToSpace() {
  // Height and width 4 x 2 = 8, and channels 8 / (2 x 2) = 2, give the 1x8x8x2 output. mode 1 is
  // accepted, while 2 is out of range.
  OpConfigBuilder b("DepthToSpace");
  b.input(tensor(F32, {1, 4, 4, 8}));
  b.output(tensor(F32, {1, 8, 8, 2}));
  b.param(tensorParam("block_size", words({2}, {2, 2})));
  b.param(uint32Param("mode", 1));
  return b;
}

// Returns a mutation that sets block_size and the output dimensions together, since the expected
// output follows the block. Capturing by value keeps the vector alive after this call returns.
std::function<void(OpConfigBuilder&)> blockAndOutput(uint32_t bh, uint32_t bw, std::vector<uint32_t> out) {
  return [=](OpConfigBuilder& b) {
    setWords(b, "block_size", {2}, {bh, bw});
    b.out(0).withDims(out);
  };
}

// With block 2 x 3, channels are 8 / 6 = 1 by integer division, height 4 x 2 = 8 and width 4 x 3 =
// 12. With 65536 x 65536 the expected height is 4 x 65536 = 262144. With a height block of
// 2147483647, 4 x 2147483647 passes the largest dimension allowed.
TEST(DepthToSpaceValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("block 2 x 2", depthToSpace),
      passes("block 2 x 3 truncates the channels", mutated(depthToSpace, blockAndOutput(2, 3, {1, 8, 12, 1}))),
      passes("without mode", mutated(depthToSpace, [](OpConfigBuilder& b) { b.removeParam("mode"); })),
      fails("output channels", mutated(depthToSpace, [](OpConfigBuilder& b) { b.out(0).withDims({1, 8, 8, 3}); }),
            "Incorrect output dimension at index 3. Expected 2 got 3.\n"),
      fails("output height", mutated(depthToSpace, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 8, 2}); }),
            "Incorrect output dimension at index 1. Expected 8 got 4.\n"),
      fails("block_size of three values",
            mutated(depthToSpace, [](OpConfigBuilder& b) { setWords(b, "block_size", {3}, {2, 2, 2}); }),
            "Expected block_size to be of dimension 2, but was 3.\n"),
      fails("mode 2", mutated(depthToSpace, [](OpConfigBuilder& b) { b.paramNamed("mode").scalarBits = 2; }),
            "Param[1] has incorrect Value 2.\n"),
      fails("output rank", mutated(depthToSpace, [](OpConfigBuilder& b) { b.out(0).withDims({8, 8, 2}); }),
            "Output[0] has incorrect Rank 3.\n"),
      // A zero block area leaves no channel count to compare against.
      fails("block with a zero side", mutated(depthToSpace, blockAndOutput(0, 5, {1, 0, 20, 8})),
            "Block sizes 0 and 5 give a block area of 0.\n"),
      // The area is formed in 64 bits: 65536 x 65536 no longer wraps to 0,
      // and the output extents it gives are compared as they are.
      fails("block area past 32 bits", mutated(depthToSpace, blockAndOutput(65536, 65536, {1, 0, 0, 8})),
            "Incorrect output dimension at index 1. Expected 262144 got 0.\n"),
      fails("block height past a dimension", mutated(depthToSpace, blockAndOutput(2147483647, 1, {1, 0, 0, 8})),
            "Param block_size makes dimension 1 of out[0] larger than 2147483647.\n"),
      // One word where two are read: refused without reading the second.
      fails("block_size buffer of one word",
            mutated(depthToSpace,
                    [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {2}); }),
            "Received NULL for mandatory Output at index 0.\n"),
  });
  // clang-format on
}

OpConfigBuilder extractPatches(uint32_t padding) {
  // The output height and width follow (10 - 3) / 2 + 1 = 4 for padding 0 and 5 for padding 1.
  // Depth is 3 x 3 patch cells x 3 channels = 27.
  OpConfigBuilder b("ExtractPatches");
  b.input(tensor(F32, {1, 10, 10, 3}));
  b.output(tensor(F32, {1, padding == 1 ? 5u : 4u, padding == 1 ? 5u : 4u, 27}));
  b.param(tensorParam("size", words({2}, {3, 3})));
  // stride, size and rate are each a tensor of two words, height then width. A zero stride word is
  // refused, and so is a shape other than {2}.
  b.param(tensorParam("stride", words({2}, {2, 2})));
  b.param(tensorParam("rate", words({2}, {1, 1})));
  // padding takes 0 or 1; 2 is refused as an out-of-range value.
  b.param(uint32Param("padding", padding));
  return b;
}

// Wraps the padding-0 build as a zero-argument factory, which passes and mutated take.
OpConfigBuilder extractPatchesValid() { return extractPatches(0); }

// Unlike BatchToSpace, the data type mismatch here names out[0] (id 2) first. A size tensor of
// shape {2} backed by a single word is reported as a NULL mandatory param, so it is refused rather
// than read.
TEST(ExtractPatchesValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("valid padding", extractPatchesValid),
      passes("same padding", [] { return extractPatches(1); }),
      passes("dilated patch larger than the input",
             mutated(extractPatchesValid,
                     [](OpConfigBuilder& b) {
                       // Rate 2 stretches a size-3 patch to 3 + (3 - 1) x (2 - 1) = 5 rows, which
                       // is more than the input's 4. An output extent of 0 is then accepted, not
                       // refused.
                       b.in(0).withDims({1, 4, 4, 3});
                       b.paramNamed("rate").tensor = words({2}, {2, 2});
                       b.out(0).withDims({1, 0, 0, 27});
                     })),
      // In 32 bits 2 + (0xFFFFFFFF - 1) x 1 wrapped to a patch of 0 rows, and
      // the expected height 10 - 0 + 1 was accepted.
      fails("a rate whose dilated patch leaves the largest dimension",
            mutated(extractPatchesValid,
                    [](OpConfigBuilder& b) {
                      // The dilated height is 2 + (0xFFFFFFFF - 1) x 1 = 4294967296, past
                      // 2147483647. Width keeps rate 1, so 10 - 2 + 1 = 9, and depth is 2 x 2 x 3
                      // = 12. Only height carries the bad value.
                      b.paramNamed("size").tensor = words({2}, {2, 2});
                      b.paramNamed("rate").tensor = words({2}, {0xFFFFFFFFu, 1});
                      b.paramNamed("stride").tensor = words({2}, {1, 1});
                      b.out(0).withDims({1, 11, 9, 12});
                    }),
            "Param rate makes dimension 1 of out[0] larger than 2147483647.\n"),
      fails("a width rate past the largest dimension",
            mutated(extractPatchesValid,
                    [](OpConfigBuilder& b) {
                      // The dilated width is 3 + 2 x (0x80000000 - 1) = 4294967297, past the
                      // largest dimension, while height stays valid.
                      b.paramNamed("rate").tensor = words({2}, {1, 0x80000000u});
                    }),
            "Param rate makes dimension 2 of out[0] larger than 2147483647.\n"),
      // 3 x 0x10000 x 0x10000 wrapped to 0 channels in 32 bits.
      fails("a depth past the largest dimension",
            mutated([] { return extractPatches(1); },
                    [](OpConfigBuilder& b) {
                      // Depth is 65536 x 65536 x 3 = 12884901888, past 2147483647. With padding 1
                      // the 5x5 height and width are kept, so only the depth check fails.
                      b.paramNamed("size").tensor = words({2}, {0x10000u, 0x10000u});
                      b.out(0).withDims({1, 5, 5, 0});
                    }),
            "Param size makes dimension 3 of out[0] larger than 2147483647.\n"),
      fails("three params", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.removeParam("rate"); }),
            "Wrong number of Parameters 3.\n"),
      fails("stride of 0", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor = words({2}, {2, 0}); }),
            "Param[1] has incorrect Value 0.\n"),
      fails("size of three values", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.paramNamed("size").tensor = words({3}, {3, 3, 3}); }),
            "Size param has incorrect dimension at index 0. Expected 2 but got 3.\n"),
      fails("stride of one value", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.paramNamed("stride").tensor = words({1}, {2}); }),
            "Stride param has incorrect dimension at index 0. Expected 2 but got 1.\n"),
      fails("rate of one value", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.paramNamed("rate").tensor = words({1}, {1}); }),
            "Rate param has incorrect dimension at index 0. Expected 2 but got 1.\n"),
      fails("padding 2", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.paramNamed("padding").scalarBits = 2; }),
            "Param[3] has incorrect Value 2.\n"),
      fails("output data type names out[0] first",
            mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 2 and 1 have mismatching datatypes. 0x408 != 0x232.\n"),
      fails("output height", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 4, 27}); }),
            "Incorrect out[0] dimension at index 1. Expected 4 but got 5.\n"),
      fails("output depth", mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 4, 9}); }),
            "Incorrect out[0] dimension at index 3. Expected 27 but got 9.\n"),
      fails("size buffer of one word",
            mutated(extractPatchesValid, [](OpConfigBuilder& b) { b.paramNamed("size").tensor = words({2}, {3}); }),
            "Received NULL for mandatory Param at index 0.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
