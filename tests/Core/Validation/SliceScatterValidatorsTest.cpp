// ScatterElements, ScatterNd, SpaceToBatch, SpaceToDepth, Split,
// StridedSlice, Tile, TopK, Transpose and UnPack through the registry: a
// well-formed config per op type and its mutations, the tensor params read
// through the bounded reader, and ScatterNd's index walk.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// Data [2, 3] id 1, indices [2, 3] id 2, updates id 3, output id 4.
OpConfigBuilder scatterElements() {
  // Data, indices, updates and output all have shape [2, 3]. Indices are int32 and the rest float.
  // axis is 1, the last valid axis for rank 2, and reduction is 2.
  OpConfigBuilder b("ScatterElements");
  b.input(tensor(F32, {2, 3}));
  b.input(tensor(I32, {2, 3}));
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(F32, {2, 3}));
  // axis 2 fails on this rank-2 data, so 1 is the largest valid axis.
  b.param(uint32Param("axis", 1));
  // reduction 2 passes and 3 fails.
  b.param(uint32Param("reduction", 2));
  return b;
}

// The messages show which tensor each check compares. The rank of indices is checked against data
// (2 vs 1). The shape of updates is checked against indices (3 vs 2) and their type against data
// (3 vs 1). The output is checked against data (4 vs 1). A misnamed param counts as 1 found of the
// 2 present.
TEST(ScatterElementsValidatorTest, Cases) {
  expectValidationCases({
      passes("axis 1, reduction 2", scatterElements),
      passes("no params", mutated(scatterElements, [](OpConfigBuilder& b) {
               // With both params removed the config passes, so axis and reduction are optional.
               b.removeParam("axis");
               b.removeParam("reduction");
             })),
      fails("axis 2", mutated(scatterElements, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 2; }),
            "Param[0] has incorrect Value 2.\n"),
      fails("reduction 3", mutated(scatterElements, [](OpConfigBuilder& b) { b.paramNamed("reduction").scalarBits = 3; }),
            "Param[1] has incorrect Value 3.\n"),
      fails("indices of another rank", mutated(scatterElements, [](OpConfigBuilder& b) { b.in(1).withDims({6}); }),
            "Tensor 2 and 1 have mismatching rank. 1 != 2"),
      fails("indices of data type float", mutated(scatterElements, [](OpConfigBuilder& b) { b.in(1).withDataType(F32); }),
            "Input[1] has incorrect Datatype 0x232.\n"),
      fails("updates shape", mutated(scatterElements, [](OpConfigBuilder& b) { b.in(2).withDims({2, 2}); }),
            "Tensor 3 and 2 have mismatching dimension at index 1. 2 != 3.\n"),
      fails("updates data type", mutated(scatterElements, [](OpConfigBuilder& b) { b.in(2).withDataType(F16); }),
            "Tensor 3 and 1 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("two inputs", mutated(scatterElements, [](OpConfigBuilder& b) { b.removeInput(2); }),
            "Wrong number of Inputs 2.\n"),
      fails("a param of another name", mutated(scatterElements, [](OpConfigBuilder& b) { b.paramNamed("axis").name = "dim"; }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("output shape", mutated(scatterElements, [](OpConfigBuilder& b) { b.out(0).withDims({3, 2}); }),
            "Tensor 4 and 1 have mismatching dimension at index 0. 3 != 2.\n"),
  });
}

// Data [2, 3] id 1, indices [3, 2] id 2 holding (1, 0) (0, 2) (1, 0),
// updates [3] id 3, output [2, 3] id 4 of the updates' data type.
OpConfigBuilder scatterNd() {
  // Data is int32 while updates and output are float, and the config passes. The output type
  // follows the updates, not the data.
  OpConfigBuilder b("ScatterNd");
  b.input(tensor(I32, {2, 3}));
  // Index depth is the last dimension of indices, here 2, equal to the data rank. The tuple (1, 0)
  // appears twice, which produces the duplicate warning when reduction is 0.
  b.input(tensor(I32, {3, 2}).withData(std::vector<uint32_t>{1, 0, 0, 2, 1, 0}));
  // One update per index tuple: three tuples need three updates.
  b.input(tensor(F32, {3}));
  b.output(tensor(F32, {2, 3}));
  return b;
}

// Replaces only the client data of the indices, so their shape stays [3, 2] and each case changes
// just the tuple values.
std::function<void(OpConfigBuilder&)> scatterIndices(std::vector<uint32_t> words) {
  // words is captured by value because the function runs after scatterIndices has returned.
  return [words](OpConfigBuilder& b) { b.in(1).withData(words); };
}

// The index walk reads client data only when it is present, holds complete 32-bit tuples and has a
// nonzero depth. An index 0xFFFFFFFF is printed as signed -1. Each index is compared with the data
// dimension at its position in the tuple.
TEST(ScatterNdValidatorTest, Cases) {
  expectValidationCases({
      passes("repeated tuples warn with reduction 0", scatterNd),
      passes("reduction 1", mutated(scatterNd, [](OpConfigBuilder& b) { b.param(uint32Param("reduction", 1)); })),
      passes("indices without client data are not read",
             mutated(scatterNd, [](OpConfigBuilder& b) { b.in(1) = tensor(I32, {3, 2}); })),
      passes("r0 = r1 = q = 1 needs r2 = 1",
             [] {
               // Rank-1 data of 4, one index tuple of depth 1 and a rank-1 updates tensor of one
               // element.
               OpConfigBuilder b("ScatterNd");
               b.input(tensor(F32, {4}));
               b.input(tensor(U32, {1}));
               b.input(tensor(F32, {1}));
               b.output(tensor(F32, {4}));
               return b;
             }),
      passes("r0 = 3, r1 = 2, q = 1 needs r2 = 3",
             [] {
               // Data [4, 5, 6], two tuples of depth 1, and updates [2, 5, 6]: one slice of the
               // trailing [5, 6] per tuple.
               OpConfigBuilder b("ScatterNd");
               b.input(tensor(F32, {4, 5, 6}));
               b.input(tensor(U32, {2, 1}));
               b.input(tensor(F32, {2, 5, 6}));
               b.output(tensor(F32, {4, 5, 6}));
               return b;
             }),
      // Indices are read as 32-bit words and never past the buffer: with
      // 8-bit indices the six bytes hold one whole word and no whole tuple.
      passes("8-bit indices warn and read no tuple beyond the buffer",
             mutated(scatterNd, [](OpConfigBuilder& b) { b.in(1).withDataType(I8).withBytes({9, 9, 9, 9, 9, 9}); })),
      passes("4-bit indices have no element size: no walk",
             mutated(scatterNd, [](OpConfigBuilder& b) { b.in(1).withDataType(UQ4).withBytes({0xFF, 0xFF, 0xFF}); })),
      passes("index depth 0: no walk",
             [] {
               // Indices [3, 0] have depth 0, so the two words 7 are never read as tuples and
               // their values are not range-checked.
               OpConfigBuilder b("ScatterNd");
               b.input(tensor(F32, {2}));
               b.input(tensor(U32, {3, 0}).withData(std::vector<uint32_t>{7, 7}));
               b.input(tensor(F32, {3, 2}));
               b.output(tensor(F32, {2}));
               return b;
             }),
      // r1 = 1 and q = r0 = 2: the updates are of rank 0 and carry no count.
      passes("updates of rank 0",
             [] {
               // One tuple (1, 2) of full depth 2 into [2, 3] data addresses a single element, so
               // rank-0 updates pass.
               OpConfigBuilder b("ScatterNd");
               b.input(tensor(F32, {2, 3}));
               b.input(tensor(U32, {2}).withData(std::vector<uint32_t>{1, 2}));
               b.input(tensor(F32, {}));
               b.output(tensor(F32, {2, 3}));
               return b;
             }),
      fails("index 0xFFFFFFFF prints -1", mutated(scatterNd, scatterIndices({1, 0, 0xFFFFFFFFu, 2, 1, 0})),
            "Input[1] value -1 is out of range of Input[0] at dimension 0 that has a size of 2"),
      fails("index 3 at dimension 1", mutated(scatterNd, scatterIndices({1, 0, 0, 3, 1, 0})),
            "Input[1] value 3 is out of range of Input[0] at dimension 1 that has a size of 3"),
      fails("params first",
            mutated(scatterNd,
                    [](OpConfigBuilder& b) {
                      // Adding two params while also removing the updates produces only the param
                      // message, so the param count is checked before the input count.
                      b.param(uint32Param("reduction", 0));
                      b.param(uint32Param("axis", 0));
                      b.removeInput(2);
                    }),
            "Wrong number of Parameters 2.\n"),
      fails("reduction 3", mutated(scatterNd, [](OpConfigBuilder& b) { b.param(uint32Param("reduction", 3)); }),
            "Param[0] has incorrect Value 3.\n"),
      fails("index depth above r0", mutated(scatterNd, [](OpConfigBuilder& b) { b.in(1) = tensor(I32, {3, 3}); }),
            "Input[1] has incorrect Value 3.\n"),
      fails("indices of rank 0", mutated(scatterNd, [](OpConfigBuilder& b) { b.in(1) = tensor(I32, {}); }),
            "Input[1] has incorrect Rank 0.\n"),
      fails("updates rank", mutated(scatterNd, [](OpConfigBuilder& b) { b.in(2).withDims({3, 1}); }),
            "Input[2] has incorrect Rank 2.\n"),
      fails("updates count", mutated(scatterNd, [](OpConfigBuilder& b) { b.in(2).withDims({4}); }),
            "Input[2] has invalid number of updates. Expected 3 but got 4.\n"),
      fails("output rank before its operand step, even NULL-typed",
            mutated(scatterNd, [](OpConfigBuilder& b) { b.out(0).withDims({6}).withType(UME_TENSOR_TYPE_NULL); }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("output of the data's type", mutated(scatterNd, [](OpConfigBuilder& b) { b.out(0).withDataType(I32); }),
            "Tensor 4 and 3 have mismatching datatypes. 0x32 != 0x232.\n"),
      fails("output shape", mutated(scatterNd, [](OpConfigBuilder& b) { b.out(0).withDims({2, 4}); }),
            "Tensor 4 and 1 have mismatching dimension at index 1. 4 != 3.\n"),
  });
}

// Warnings come from the returned result, so a config that passes can still be checked for
// warnings.
TEST(ScatterNdValidatorTest, DuplicateTuplesWarnOnlyWithoutReduction) {
  ValidationHarness harness;
  OpConfigBuilder plain = scatterNd();
  // The repeated tuple (1, 0) yields exactly one warning, printed in the tuple's own bracket form.
  EXPECT_EQ(harness.validate(plain).warnings, std::vector<std::string>{"Duplicate entry [1, 0] detected in input[1].\n"});
  OpConfigBuilder summed = scatterNd();
  summed.param(uint32Param("reduction", 1));
  // A nonzero reduction combines repeated tuples, so no duplicate warning is raised.
  EXPECT_TRUE(harness.validate(summed).warnings.empty());
  OpConfigBuilder narrow = scatterNd();
  // Only the data type changes. The walk still reads the same 32-bit words, so the duplicate is
  // still found.
  narrow.in(1).withDataType(I16);
  // The datatype warning for the indices comes before the walk's duplicate warning.
  EXPECT_EQ(harness.validate(narrow).warnings, (std::vector<std::string>{
                                                    "Input[1] has Datatype 0x16.\n",
                                                    "Duplicate entry [1, 0] detected in input[1].\n",
                                                }));
}

// in[0] [1, 4, 6, 2] id 1, blocks 2x3, pads (0, 2) (0, 0): [12, 3, 2, 2] id 2.
OpConfigBuilder spaceToBatch() {
  // The messages name height 4 and width 6. Padding height by (0, 2) gives 6, divisible by block
  // height 2 into 3. Width 6 divided by block width 3 gives 2. The batch is 1 × 2 × 3 = 6, so the
  // output is [6, 3, 2, 2].
  OpConfigBuilder b("SpaceToBatch");
  b.input(tensor(F32, {1, 4, 6, 2}));
  b.output(tensor(F32, {6, 3, 2, 2}));
  // A rank-1 tensor of two words, block height then block width.
  b.param(tensorParam("block_size", words({2}, {2, 3})));
  // Height is padded (0, 2) and width (0, 0), one pair per spatial dimension.
  b.param(tensorParam("pad_amount", words({2, 2}, {0, 2, 0, 0})));
  return b;
}

// A block_size or pad_amount holding fewer words than its dims, or an empty buffer, reads as NULL
// at its param index. Padded height and width must divide by their blocks. Sums or products that
// pass the 32-bit range get their own messages rather than wrapping. Three params are one too
// many.
TEST(SpaceToBatchValidatorTest, Cases) {
  expectValidationCases({
      passes("padded height 6, width 6", spaceToBatch),
      passes("without pad_amount", mutated(spaceToBatch, [](OpConfigBuilder& b) {
               // Without padding, 4/2 = 2 and 6/3 = 2 with batch 6, so pad_amount is optional.
               b.removeParam("pad_amount");
               b.out(0).withDims({6, 2, 2, 2});
             })),
      fails("block_size holding one word",
            mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {2}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("block_size with an empty buffer",
            mutated(spaceToBatch, [](OpConfigBuilder& b) { b.paramNamed("block_size").tensor.withBytes({}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("pad_amount holding three words",
            mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 2, 0}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("block width 0", mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {2, 0}); }),
            "Param[0] has incorrect Value 0.\n"),
      fails("block_size of rank 2",
            mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "block_size", {1, 2}, {2, 3}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("pad_amount of rank 1",
            mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {4}, {0, 2, 0, 0}); }),
            "Param[1] has incorrect Rank 1.\n"),
      fails("padded height 5", mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 1, 0, 0}); }),
            "Padded height 5 is not divisible by block_height 2.\n"),
      fails("padded width 7", mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {0, 2, 1, 0}); }),
            "Padded width 7 is not divisible by block_width 3.\n"),
      fails("pad_amount wrapping past a dimension",
            mutated(spaceToBatch,
                    [](OpConfigBuilder& b) { setWords(b, "pad_amount", {2, 2}, {4294967295u, 1, 0, 0}); }),
            "pad_amount 4294967295, 1, 0, 0 around height 4 and width 6 does not fit a dimension.\n"),
      fails("output batch past a dimension",
            mutated(spaceToBatch, [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {65536, 65536}); }),
            "block_size 65536 x 65536 times batch 1 does not fit a dimension.\n"),
      fails("input rank 3", mutated(spaceToBatch, [](OpConfigBuilder& b) { b.in(0).withDims({4, 6, 2}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("three params", mutated(spaceToBatch, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 0)); }),
            "Wrong number of Parameters 3.\n"),
      fails("output batch", mutated(spaceToBatch, [](OpConfigBuilder& b) { b.out(0).withDims({1, 3, 2, 2}); }),
            "Output dimension at index 0 is incorrect. Expected 6 but got 1.\n"),
      fails("output data type", mutated(spaceToBatch, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
}

// in[0] [1, 4, 6, 2] id 1, blocks 2x3: [1, 2, 2, 12] id 2.
OpConfigBuilder spaceToDepth() {
  // The 2 × 3 blocks split height 4 into 2 and width 6 into 2, and move 2 × 3 × 2 = 12 values into
  // the last dimension: [1, 2, 2, 12].
  OpConfigBuilder b("SpaceToDepth");
  b.input(tensor(F32, {1, 4, 6, 2}));
  b.output(tensor(F32, {1, 2, 2, 12}));
  b.param(tensorParam("block_size", words({2}, {2, 3})));
  return b;
}

TEST(SpaceToDepthValidatorTest, Cases) {
  expectValidationCases({
      passes("blocks 2x3", spaceToDepth),
      // 2 channels x 65536 x 65536 wrapped to the 0 of this output in 32 bits.
      fails("output channels past a dimension", mutated(spaceToDepth,
                                                        [](OpConfigBuilder& b) {
                                                          // Each input dimension stays below 2147483647 on its
                                                          // own. Only the channel product passes that bound.
                                                          b.in(0).withDims({1, 65536, 65536, 2});
                                                          setWords(b, "block_size", {2}, {65536, 65536});
                                                          // The last output dimension matches the wrapped
                                                          // 32-bit product, so the case fails only if the
                                                          // product is checked in wider arithmetic.
                                                          b.out(0).withDims({1, 1, 1, 0});
                                                        }),
            "Param block_size makes dimension 3 of out[0] larger than 2147483647.\n"),
      passes("mode 1", mutated(spaceToDepth, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 1)); })),
      fails("height divisibility before mode",
            mutated(spaceToDepth,
                    [](OpConfigBuilder& b) {
                      // A 3 × 3 block fails height 4 while mode 7 is also invalid. The height
                      // message wins, so divisibility is checked before mode.
                      setWords(b, "block_size", {2}, {3, 3});
                      b.param(uint32Param("mode", 7));
                    }),
            "Height 4 is not divisible by block_height 3.\n"),
      fails("width divisibility", mutated(spaceToDepth, [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {2, 4}); }),
            "Width 6 is not divisible by block_width 4.\n"),
      fails("mode 2", mutated(spaceToDepth, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 2)); }),
            "Param[1] has incorrect Value 2.\n"),
      fails("block_size holding one word",
            mutated(spaceToDepth, [](OpConfigBuilder& b) { setWords(b, "block_size", {2}, {2}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("block_size whose dataSize claims 7 bytes",
            mutated(spaceToDepth, [](OpConfigBuilder& b) { b.paramNamed("block_size").tensor.withDataSize(7); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("block_size as scalar",
            mutated(spaceToDepth, [](OpConfigBuilder& b) { b.paramNamed("block_size") = uint32Param("block_size", 2); }),
            "Param block_size expected to be tensor but is of type 0x0.\n"),
      fails("block_size of data type int32",
            mutated(spaceToDepth, [](OpConfigBuilder& b) { b.paramNamed("block_size").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("no block_size", mutated(spaceToDepth, [](OpConfigBuilder& b) {
              // Removing block_size and adding mode keeps the count at one. block_size is then
              // missing from mandatory slot 0.
              b.removeParam("block_size");
              b.param(uint32Param("mode", 0));
            }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("output depth", mutated(spaceToDepth, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 2, 6}); }),
            "Output dimension at index 3 is incorrect. Expected 12 but got 6.\n"),
      fails("output rank", mutated(spaceToDepth, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 24}); }),
            "Output[0] has incorrect Rank 3.\n"),
  });
}

// in[0] [2, 5] id 1 split along axis 1 at 0 and 3 into [2, 2] and [2, 3].
OpConfigBuilder split() {
  // split_index (0, 3) marks the segment starts along axis 1, and the outputs are [2, 2] and [2,
  // 3]. Each output must keep the non-axis dimension 2.
  OpConfigBuilder b("Split");
  b.input(tensor(F32, {2, 5}));
  b.output(tensor(F32, {2, 2}));
  b.output(tensor(F32, {2, 3}));
  b.param(uint32Param("axis", 1));
  // Index 0 passes and 3 is below the axis size 5. A repeated value such as [3, 3] and the value 5
  // both fail at Param[1].
  b.param(tensorParam("split_index", words({2}, {0, 3})));
  return b;
}

// Indices must stay below the axis size, and there can be no more of them than the axis holds.
// Outputs need the input's rank, the same non-axis dimensions and sizes along the axis that sum to
// 5.
TEST(SplitValidatorTest, Cases) {
  expectValidationCases({
      passes("indices [0, 3]", split),
      passes("any number of outputs summing to the input",
             mutated(split,
                     [](OpConfigBuilder& b) {
                       // Three outputs of 2 + 1 + 2 = 5 pass while split_index still holds two
                       // words, so the output count and widths are checked only through their sum.
                       b.out(1).withDims({2, 1});
                       b.output(tensor(F32, {2, 2}));
                     })),
      fails("indices [3, 3]", mutated(split, [](OpConfigBuilder& b) { setWords(b, "split_index", {2}, {3, 3}); }),
            "Param[1] has incorrect Value 3.\n"),
      fails("index 5", mutated(split, [](OpConfigBuilder& b) { setWords(b, "split_index", {2}, {1, 5}); }),
            "Param[1] has incorrect Value 5.\n"),
      fails("more indices than the axis holds",
            mutated(split, [](OpConfigBuilder& b) { setWords(b, "split_index", {6}, {0, 1, 2, 3, 4, 5}); }),
            "Number of split indices 6 exceeds dimensions along in[0] at axis 1.\n"),
      fails("split_index holding one word",
            mutated(split, [](OpConfigBuilder& b) { setWords(b, "split_index", {2}, {0}); }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("axis 2", mutated(split, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 2; }),
            "Param[0] has incorrect Value 2.\n"),
      fails("one param", mutated(split, [](OpConfigBuilder& b) { b.removeParam("axis"); }),
            "Wrong number of Parameters 1.\n"),
      fails("no outputs", mutated(split, [](OpConfigBuilder& b) {
              // The second removal at index 0 takes the output that shifted down from index 1.
              b.removeOutput(0);
              b.removeOutput(0);
            }),
            "Number of outputs needs to be >= 1.\n"),
      fails("output of another rank", mutated(split, [](OpConfigBuilder& b) { b.out(1).withDims({6}); }),
            "Tensor 1 and 3 have mismatching rank. 2 != 1"),
      fails("other dimension", mutated(split, [](OpConfigBuilder& b) { b.out(1).withDims({3, 3}); }),
            "Output 1 has incorrect dimension at index 0. Expected 2 but got 3.\n"),
      fails("sizes sum to 6", mutated(split, [](OpConfigBuilder& b) { b.out(1).withDims({2, 4}); }),
            "Total dimensions along axis 1 in outputs, 6, does not match dimensions in input 5.\n"),
      // 3 x 0x7FFFFFFF wrapped to the input's 0x7FFFFFFD in 32 bits.
      fails("sizes whose sum wraps",
            mutated(split,
                    [](OpConfigBuilder& b) {
                      // A leading dimension of 0 keeps every element count at zero, so only the
                      // axis sums matter.
                      b.in(0).withDims({0, 0x7FFFFFFDu});
                      b.out(0).withDims({0, 0x7FFFFFFFu});
                      b.out(1).withDims({0, 0x7FFFFFFFu});
                      // The three sizes sum to 6442450941, printed in full, so the total is kept
                      // beyond 32 bits instead of wrapping to the input's size.
                      b.output(tensor(F32, {0, 0x7FFFFFFFu}));
                    }),
            "Total dimensions along axis 1 in outputs, 6442450941, does not match dimensions in input 2147483645.\n"),
  });
}

// in[0] [5] id 1 sliced by one row into out[0] id 2.
OpConfigBuilder stridedSlice(std::vector<int32_t> row, uint32_t outDim) {
  // ranges is an int32 [1, 3] tensor holding one (begin, end, stride) row for the single input
  // dimension of 5.
  OpConfigBuilder b("StridedSlice");
  b.input(tensor(F32, {5}));
  b.output(tensor(F32, {outDim}));
  // withData takes the signed values, so negative ends and strides reach the validator as written.
  b.param(tensorParam("ranges", tensor(I32, {1, 3}).withData(row)));
  return b;
}

// The rows (0, 4, 2) and (1, 6, 2) take elements 0, 2 and 1, 3, 5 of [4, 6], giving [2, 3].
OpConfigBuilder slice2d() {
  OpConfigBuilder b("StridedSlice");
  b.input(tensor(F32, {4, 6}));
  b.output(tensor(F32, {2, 3}));
  b.param(tensorParam("ranges", tensor(I32, {2, 3}).withData(std::vector<int32_t>{0, 4, 2, 1, 6, 2})));
  return b;
}

// Replaces the whole ranges tensor, both its dims and its values, with an int32 tensor.
std::function<void(OpConfigBuilder&)> ranges(std::vector<uint32_t> dims, std::vector<int32_t> values) {
  return [dims, values](OpConfigBuilder& b) { b.paramNamed("ranges").tensor = tensor(I32, dims).withData(values); };
}

// On [5], (0, -1, 1) gives 4, (4, 0, -1) gives 4 and (2, 2, 1) gives 1. A begin of 5 or an end of
// 6 is out of range. A stride of 0 and an end before the begin with a positive stride both fail.
// The output rank, dimensions and type are checked against the slice and in[0].
TEST(StridedSliceValidatorTest, Cases) {
  expectValidationCases({
      passes("(0, -1, 1) gives 4", [] { return stridedSlice({0, -1, 1}, 4); }),
      passes("(2, 2, 1) gives 1", [] { return stridedSlice({2, 2, 1}, 1); }),
      passes("(4, 0, -1) gives 4", [] { return stridedSlice({4, 0, -1}, 4); }),
      passes("[4, 6] by two rows", slice2d),
      passes("begin and end masks",
             mutated(slice2d,
                     [](OpConfigBuilder& b) {
                       // Bit 0 of begin_mask drops row 0's begin of 3, and bit 1 of end_mask drops
                       // row 1's end of 0. The rows then act as (0, 4, 2) and (1, 6, 2), which
                       // still give [2, 3].
                       b.param(uint32Param("begin_mask", 1));
                       b.param(uint32Param("end_mask", 2));
                       b.paramNamed("ranges").tensor.withData(std::vector<int32_t>{3, 4, 2, 1, 0, 2});
                     })),
      passes("a new axis in front",
             mutated(slice2d,
                     [](OpConfigBuilder& b) {
                       // The new axis takes the first row, (0, 0, 0). The remaining two rows slice
                       // the input as before, and the output gains a leading 1.
                       b.param(uint32Param("new_axes_mask", 1));
                       ranges({3, 3}, {0, 0, 0, 0, 4, 2, 1, 6, 2})(b);
                       b.out(0).withDims({1, 2, 3});
                     })),
      passes("a shrunk row checks only its begin",
             mutated(slice2d,
                     [](OpConfigBuilder& b) {
                       // Bit 0 of shrink_axes drops row 0's axis. Its begin 3 must lie within 4,
                       // while its end of 99 is not checked. Only row 1's 3 elements remain.
                       b.param(uint32Param("shrink_axes", 1));
                       ranges({2, 3}, {3, 99, 1, 1, 6, 2})(b);
                       b.out(0).withDims({3});
                     })),
      fails("new_axes_mask 4 on rank 1",
            mutated([] { return stridedSlice({0, 5, 1}, 5); },
                    [](OpConfigBuilder& b) { b.param(uint32Param("new_axes_mask", 4)); }),
            "New Axis Mask is invalid. Expected <= 1 number of unset bits before the most significant bit but got 2"),
      fails("ranges of data type uint32",
            mutated([] { return stridedSlice({0, 5, 1}, 5); },
                    [](OpConfigBuilder& b) { b.paramNamed("ranges").tensor.withDataType(U32); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("ranges rows", mutated(slice2d, ranges({1, 3}, {0, 4, 2})),
            "Ranges has invalid dimension at index 0. Expected 2 but got 1.\n"),
      fails("ranges columns", mutated(slice2d, ranges({2, 2}, {0, 4, 1, 6})),
            "Ranges has invalid dimension at index 1. Expected 3 but got 2.\n"),
      fails("ranges holding five words, named at the output", mutated(slice2d, ranges({2, 3}, {0, 4, 2, 1, 6})),
            "Received NULL for mandatory Output at index 0.\n"),
      fails("begin 5", [] { return stridedSlice({5, 5, 1}, 1); }, "Incorrect begin range value 5 at index 0.\n"),
      fails("end 6", [] { return stridedSlice({0, 6, 1}, 6); }, "Incorrect end range value 6 at index 0.\n"),
      fails("end before begin with a positive stride", [] { return stridedSlice({3, 1, 1}, 1); },
            "End 1, begin 3, and stride 1 values are invalid at index 0.\n"),
      fails("stride 0", [] { return stridedSlice({0, 5, 0}, 1); }, "Stride is zero at index 0.\n"),
      // 2 * (0x7FFFFFFF - 0) wraps to -2 in 32 bits.
      fails("a product that wraps negative",
            [] {
              // Widening the input to 0x7FFFFFFF keeps end in range, so only the wrapped product
              // check can reject the row.
              OpConfigBuilder b = stridedSlice({0, 0x7FFFFFFF, 2}, 1);
              b.in(0).withDims({0x7FFFFFFFu});
              return b;
            },
            "End 2147483647, begin 0, and stride 2 values are invalid at index 0.\n"),
      fails("output rank", mutated(slice2d, [](OpConfigBuilder& b) { b.out(0).withDims({6}); }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("output dimension", mutated(slice2d, [](OpConfigBuilder& b) { b.out(0).withDims({2, 2}); }),
            "Out[0] has incorrect dimension at index 1. Expected 3 but got 2.\n"),
      fails("output data type", mutated(slice2d, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 2 and 1 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("six params", mutated(slice2d, [](OpConfigBuilder& b) {
              // These five names plus ranges make six params. The limit is reached before any name
              // is checked.
              for (const char* name : {"new_axes_mask", "begin_mask", "end_mask", "shrink_axes", "other"}) {
                b.param(uint32Param(name, 0));
              }
            }),
            "Wrong number of Parameters 6.\n"),
      fails("a param of another name", mutated(slice2d, [](OpConfigBuilder& b) { b.param(uint32Param("ellipsis_mask", 0)); }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
  });
}

// in[0] [2, 3] id 1 tiled (2, 1) into [4, 3] id 2.
OpConfigBuilder tile() {
  // Each input dimension is multiplied by its multiple: [2 × 2, 3 × 1] = [4, 3].
  OpConfigBuilder b("Tile");
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(F32, {4, 3}));
  b.param(tensorParam("multiples", words({2}, {2, 1})));
  return b;
}

// multiples needs one word per input dimension and rank 1. The output rank mismatch is reported as
// a rank difference between tensors 1 and 2. Removing multiples leaves zero params, which fails
// the count check.
TEST(TileValidatorTest, Cases) {
  expectValidationCases({
      passes("(2, 1)", tile),
      // 2 x 0x80000000 wrapped to this 0 in 32 bits.
      fails("an expected dimension past the largest",
            mutated(tile,
                    [](OpConfigBuilder& b) {
                      setWords(b, "multiples", {2}, {0x80000000u, 1});
                      b.out(0).withDims({0, 3});
                    }),
            "Param multiples makes dimension 0 of out[0] larger than 2147483647.\n"),
      fails("multiples of three", mutated(tile, [](OpConfigBuilder& b) { setWords(b, "multiples", {3}, {2, 1, 1}); }),
            "Number of elements for parameter multiples 3 does not match rank(in[0]) 2.\n"),
      fails("multiples holding one word, named at the output",
            mutated(tile, [](OpConfigBuilder& b) { setWords(b, "multiples", {2}, {2}); }),
            "Received NULL for mandatory Output at index 0.\n"),
      fails("multiples of rank 2", mutated(tile, [](OpConfigBuilder& b) { setWords(b, "multiples", {1, 2}, {2, 1}); }),
            "Param[0] has incorrect Rank 2.\n"),
      fails("output dimension", mutated(tile, [](OpConfigBuilder& b) { b.out(0).withDims({4, 6}); }),
            "Incorrect Output[0] dimension at index 1. Expected 3 but got 6.\n"),
      fails("output rank", mutated(tile, [](OpConfigBuilder& b) { b.out(0).withDims({12}); }),
            "Tensor 1 and 2 have mismatching rank. 2 != 1"),
      fails("no params", mutated(tile, [](OpConfigBuilder& b) { b.removeParam("multiples"); }),
            "Wrong number of Parameters 0.\n"),
  });
}

// in[0] [2, 6] id 1, k 3: values [2, 3] id 2, indices [2, 3] id 3.
OpConfigBuilder topK() {
  // k 3 selects along the last dimension of 6. The values output is float, the indices output
  // int32, and both are [2, 3].
  OpConfigBuilder b("TopK");
  b.input(tensor(F32, {2, 6}));
  b.output(tensor(F32, {2, 3}));
  b.output(tensor(I32, {2, 3}));
  b.param(uint32Param("k", 3));
  return b;
}

// Sets k and gives both outputs a last dimension of k, so that only k's range is varied: k 0 to 6
// pass and 7 fails.
std::function<void(OpConfigBuilder&)> topKOf(uint32_t k) {
  return [k](OpConfigBuilder& b) {
    // scalarBits takes the raw uint32 value of the param.
    b.paramNamed("k").scalarBits = k;
    b.out(0).withDims({2, k});
    b.out(1).withDims({2, k});
  };
}

// Only the values output is compared with the input shape. The indices output is compared with the
// values output (tensor 3 against 2), and its data type is checked on its own.
TEST(TopKValidatorTest, Cases) {
  expectValidationCases({
      passes("k 3", topK),
      passes("k equal to the last dimension", mutated(topK, topKOf(6))),
      passes("k 0", mutated(topK, topKOf(0))),
      fails("k above the last dimension", mutated(topK, topKOf(7)), "Param[0] has incorrect Value 7.\n"),
      fails("k of data type int32", mutated(topK, [](OpConfigBuilder& b) { b.paramNamed("k").scalarType = I32; }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("one output", mutated(topK, [](OpConfigBuilder& b) { b.removeOutput(1); }), "Wrong number of Outputs 1.\n"),
      fails("values dimension", mutated(topK, [](OpConfigBuilder& b) { b.out(0).withDims({2, 4}); }),
            "Incorrect output dimension at index 1. Expected 3 and got 4.\n"),
      fails("indices of data type float", mutated(topK, [](OpConfigBuilder& b) { b.out(1).withDataType(F32); }),
            "Output[1] has incorrect Datatype 0x232.\n"),
      fails("indices shape", mutated(topK, [](OpConfigBuilder& b) { b.out(1).withDims({2, 2}); }),
            "Tensor 2 and 3 have mismatching dimension at index 1. 3 != 2.\n"),
  });
}

// in[0] [2, 3, 4] id 1 permuted (2, 0, 1) into [4, 2, 3] id 2.
OpConfigBuilder transpose() {
  // Output dimension i is input dimension perm[i]: (2, 0, 1) on [2, 3, 4] gives [4, 2, 3].
  OpConfigBuilder b("Transpose");
  b.input(tensor(F32, {2, 3, 4}));
  b.output(tensor(F32, {4, 2, 3}));
  b.param(tensorParam("perm", words({3}, {2, 0, 1})));
  return b;
}

TEST(TransposeValidatorTest, Cases) {
  expectValidationCases({
      passes("(2, 0, 1)", transpose),
      fails("perm [1, 1]", [] {
              // A repeated value is reported at its second position, index 1, with the value 1.
              OpConfigBuilder b("Transpose");
              b.input(tensor(F32, {2, 3}));
              b.output(tensor(F32, {3, 3}));
              b.param(tensorParam("perm", words({2}, {1, 1})));
              return b;
            },
            "Perm has repeated value 1 at index 1.\n"),
      fails("perm [2, 0] on rank 2", [] {
              // A value of 2 is not a valid dimension of a rank-2 input.
              OpConfigBuilder b("Transpose");
              b.input(tensor(F32, {2, 3}));
              b.output(tensor(F32, {3, 2}));
              b.param(tensorParam("perm", words({2}, {2, 0})));
              return b;
            },
            "Param[0] has incorrect Value 2.\n"),
      fails("perm of two", mutated(transpose, [](OpConfigBuilder& b) { setWords(b, "perm", {2}, {1, 0}); }),
            "Permute dimensions are not equal to input rank. 2 != 3.\n"),
      fails("perm holding two words", mutated(transpose, [](OpConfigBuilder& b) { setWords(b, "perm", {3}, {2, 0}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("perm of data type int32",
            mutated(transpose, [](OpConfigBuilder& b) { b.paramNamed("perm").tensor.withDataType(I32); }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("output dimension", mutated(transpose, [](OpConfigBuilder& b) { b.out(0).withDims({4, 3, 2}); }),
            "Incorrect output dimension at index 1. Expected 2 but got 3.\n"),
      fails("NULL-typed output", mutated(transpose, [](OpConfigBuilder& b) { b.out(0).withType(UME_TENSOR_TYPE_NULL); }),
            "Output[0] of ID 2 was NULL but is mandatory.\n"),
  });
}

// in[0] [2, 3, 4] id 1 unpacked along axis 1 into three [2, 4], ids 2 to 4.
OpConfigBuilder unPack() {
  // Unpacking along axis 1 of size 3 gives three outputs with that axis removed, each [2, 4].
  OpConfigBuilder b("UnPack");
  b.input(tensor(F32, {2, 3, 4}));
  // The outputs are added in order and get ids 2 to 4. The datatype case compares tensor 1 with
  // the first of them, id 2.
  for (int i = 0; i < 3; ++i) b.output(tensor(F32, {2, 4}));
  b.param(uint32Param("axis", 1));
  return b;
}

// The output count must equal the size of the axis. Each output must have the input's rank minus
// one, the remaining dimensions and the input's data type.
TEST(UnPackValidatorTest, Cases) {
  expectValidationCases({
      passes("three outputs along axis 1", unPack),
      passes("an axis of 0 needs no outputs",
             mutated(unPack,
                     [](OpConfigBuilder& b) {
                       // An axis of size 0 makes zero the required number of outputs.
                       b.in(0).withDims({2, 0, 4});
                       // Each removal at index 0 shifts the rest down, so three removals clear all
                       // outputs.
                       for (int i = 0; i < 3; ++i) b.removeOutput(0);
                     })),
      fails("two outputs", mutated(unPack, [](OpConfigBuilder& b) { b.removeOutput(2); }), "Wrong number of Outputs 2.\n"),
      fails("axis 3", mutated(unPack, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 3; }),
            "Param[0] has incorrect Value 3.\n"),
      fails("output rank", mutated(unPack, [](OpConfigBuilder& b) { b.out(1).withDims({2, 1, 4}); }),
            "Output[1] has incorrect Rank 3.\n"),
      fails("output dimension", mutated(unPack, [](OpConfigBuilder& b) { b.out(2).withDims({2, 3}); }),
            "Output 2 has incorrect dimensions at index 1. Expected 4 but got 3.\n"),
      fails("output data type", mutated(unPack, [](OpConfigBuilder& b) { b.out(0).withDataType(I32); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x32.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
