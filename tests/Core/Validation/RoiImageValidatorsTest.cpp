// ArgbToRgb, BatchPermutation, Correlation1D, CropAndResize, ExtractGlimpse,
// GridSample and HeatMapMaxKeyPoint through the registry: a well-formed
// config per op type and its mutations, and the tensor data they read.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Case tables laid out by hand.
// clang-format off

// [1, 8, 8, 4] id 1 to [1, 8, 8, 3] id 2.
OpConfigBuilder argbToRgb() {
  // ArgbToRgb base: a four-channel 8-bit input narrows to three channels in the output.
  // reverse_output is the only param set here, and the cases that rename it show it is mandatory.
  OpConfigBuilder b("ArgbToRgb");
  b.input(tensor(UQ8, {1, 8, 8, 4}));
  b.output(tensor(UQ8, {1, 8, 8, 3}));
  b.param(boolParam("reverse_output", false));
  return b;
}

// Renaming reverse_output gives index 0 in the NULL message when it stands alone, but index 1 when
// input_order is appended after it. So the reported index depends on which other params are
// present. input_order accepts 1 but refuses 2, reported as Param[0].
TEST(ArgbToRgbValidatorTest, Cases) {
  expectValidationCases({
      passes("[1, 8, 8, 4] to [1, 8, 8, 3]", argbToRgb),
      passes("input_order 1", mutated(argbToRgb, [](OpConfigBuilder& b) { b.param(uint32Param("input_order", 1)); })),
      fails("three input channels", mutated(argbToRgb, [](OpConfigBuilder& b) { b.in(0).withDims({1, 8, 8, 3}); }),
            "Expected last input dimensions to be 4 but was 3.\n"),
      fails("no reverse_output", mutated(argbToRgb, [](OpConfigBuilder& b) { b.paramNamed("reverse_output").name = "x"; }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("no reverse_output after input_order", mutated(argbToRgb, [](OpConfigBuilder& b) {
              // Renaming rather than removing keeps a param in the list, so the refusal comes from
              // the missing name and not from a count of params.
              b.paramNamed("reverse_output").name = "x";
              // Appending input_order 0 after the renamed param moves the reported NULL index from
              // 0 to 1, as the expected text shows.
              b.param(uint32Param("input_order", 0));
            }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("input_order 2", mutated(argbToRgb, [](OpConfigBuilder& b) { b.param(uint32Param("input_order", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("reverse_output of data type uint32",
            mutated(argbToRgb, [](OpConfigBuilder& b) { b.paramNamed("reverse_output").scalarType = U32; }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("output channels", mutated(argbToRgb, [](OpConfigBuilder& b) { b.out(0).withDims({1, 8, 8, 4}); }),
            "Incorrect output dimension at index 3. Expected 3 but got 4.\n"),
      fails("output data type", mutated(argbToRgb, [](OpConfigBuilder& b) { b.out(0).withDataType(F32); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x408 != 0x232.\n"),
      fails("input rank 3", mutated(argbToRgb, [](OpConfigBuilder& b) { b.in(0).withDims({8, 8, 4}); }),
            "Input[0] has incorrect Rank 3.\n"),
  });
}

// Batch 3 [3, 2, 2] id 1, indices [2] id 2 holding (2, 0), out [2, 2, 2] id 3.
OpConfigBuilder batchPermutation() {
  // BatchPermutation base: three batch entries of [2, 2] and indices (2, 0) that pick two of them.
  // The output batch is therefore 2, while its trailing dimensions copy the input's.
  OpConfigBuilder b("BatchPermutation");
  b.input(tensor(F32, {3, 2, 2}));
  // The index values are supplied as uint32 words on an I32 tensor. The cases show these values
  // are read, for duplicates and for their count, only when data is attached.
  b.input(tensor(I32, {2}).withData(std::vector<uint32_t>{2, 0}));
  b.output(tensor(F32, {2, 2, 2}));
  return b;
}

// Returns a mutation that replaces the index tensor's shape and data together and resizes the
// output batch to match, so only the index values differ from the base. For example, {2, 0, 2}
// gives indices [3] and output [3, 2, 2]. values is captured by copy, so the lambda outlives this
// call.
std::function<void(OpConfigBuilder&)> permutation(std::vector<uint32_t> values) {
  return [values](OpConfigBuilder& b) {
    // The index count is taken from values.size() and cast to uint32_t for the dims list.
    b.in(1).withDims({static_cast<uint32_t>(values.size())}).withData(values);
    // Keeps the trailing [2, 2] of the base input, so only the batch follows the new count.
    b.out(0).withDims({static_cast<uint32_t>(values.size()), 2, 2});
  };
}

// Going by the case names and messages, the duplicate check skips values at or past the batch, so
// {5, 5} passes. A repeated value is reported at its later position: 2 at index 2 for {2, 0, 2}.
// The declared index count may be at most the batch, and the output batch must equal that count.
TEST(BatchPermutationValidatorTest, Cases) {
  expectValidationCases({
      passes("indices (2, 0)", batchPermutation),
      passes("values not below the batch are not compared", mutated(batchPermutation, permutation({5, 5}))),
      passes("indices without client data get only the shape rules",
             mutated(batchPermutation, [](OpConfigBuilder& b) { b.in(1) = tensor(U32, {2}); })),
      fails("duplicate 2 at its later position", mutated(batchPermutation, permutation({2, 0, 2})),
            "Input[1] contains duplicate index value 2 at index 2.\n"),
      fails("more indices than the buffer holds",
            [] {
              // Built by hand rather than mutated: the indices declare [4] but carry three values,
              // and the validator compares the data length to the declared count ("Expected 4 but
              // got 3"). Batch 4 lets the count-versus-batch rule pass, so this is the error
              // reached.
              OpConfigBuilder b("BatchPermutation");
              b.input(tensor(F32, {4, 2}));
              // Three words for a declared length of 4.
              b.input(tensor(I32, {4}).withData(std::vector<uint32_t>{0, 1, 2}));
              b.output(tensor(F32, {4, 2}));
              return b;
            },
            "Invalid number of indices provided for Input[1]. Expected 4 but got 3.\n"),
      fails("more indices than the batch", mutated(batchPermutation, [](OpConfigBuilder& b) { b.in(1) = tensor(I32, {4}); }),
            "Incorrect Input[1] dimension at index 0. Expected 4 <= batch (3).\n"),
      fails("input rank 0", mutated(batchPermutation, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("indices of data type float", mutated(batchPermutation, [](OpConfigBuilder& b) { b.in(1).withDataType(F32); }),
            "Input[1] has incorrect Datatype 0x232.\n"),
      fails("a param", mutated(batchPermutation, [](OpConfigBuilder& b) { b.param(uint32Param("axis", 0)); }),
            "Wrong number of Parameters 1.\n"),
      fails("output batch", mutated(batchPermutation, [](OpConfigBuilder& b) { b.out(0).withDims({3, 2, 2}); }),
            "Incorrect Output[0] dimension at index 0. Expected batch (2) but got 3).\n"),
      fails("output dimension", mutated(batchPermutation, [](OpConfigBuilder& b) { b.out(0).withDims({2, 2, 5}); }),
            "Incorrect Output[0] dimension at index 2. Expected 2 but got 5).\n"),
      fails("output rank", mutated(batchPermutation, [](OpConfigBuilder& b) { b.out(0).withDims({2, 4}); }),
            "Tensor 1 and 3 have mismatching rank. 3 != 2"),
  });
}

// Two [1, 4, 8, 16] ids 1 and 2, displacement 3: [1, 4, 8, 7] id 3.
OpConfigBuilder correlation() {
  // Correlation1D base: two equal [1, 4, 8, 16] inputs. With displacement 3 the output's last
  // dimension is 2 * 3 + 1 = 7, and the width 8 at index 2 is copied from the inputs.
  OpConfigBuilder b("Correlation1D");
  b.input(tensor(F32, {1, 4, 8, 16}));
  b.input(tensor(F32, {1, 4, 8, 16}));
  b.output(tensor(F32, {1, 4, 8, 7}));
  b.param(uint32Param("displacement", 3));
  // shift must stay int32: the case that retypes it as uint32 is refused as Param[1], and dropping
  // it leaves a wrong param count of 1.
  b.param(int32Param("shift", -1));
  return b;
}

// The two displacement cases bracket the overflow rule. 0x3FFFFFFF gives depth 2 * 0x3FFFFFFF + 1
// = 0x7FFFFFFF, which is accepted. 0x80000000 is refused on overflow even though its depth,
// wrapped to 32 bits, is 1 and matches the output.
TEST(Correlation1DValidatorTest, Cases) {
  expectValidationCases({
      passes("displacement 3 gives depth 7", correlation),
      fails("depth", mutated(correlation, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 8, 6}); }),
            "Incorrect output depth. Expected (2 * 3 + 1) but got 6.\n"),
      // 2 x 0x80000000 + 1 wrapped to this depth of 1 in 32 bits.
      fails("a displacement past the largest depth",
            mutated(correlation,
                    [](OpConfigBuilder& b) {
                      // scalarBits writes the raw 32-bit value; 2 * 0x80000000 + 1 wraps to 1 in
                      // 32 bits.
                      b.paramNamed("displacement").scalarBits = 0x80000000u;
                      // The output depth is set to that wrapped 1, so only the overflow rule can
                      // refuse the config.
                      b.out(0).withDims({1, 4, 8, 1});
                    }),
            "Param displacement makes dimension 3 of out[0] larger than 2147483647.\n"),
      passes("the largest displacement whose depth fits",
             mutated(correlation,
                     [](OpConfigBuilder& b) {
                       // 2 * 0x3FFFFFFF + 1 = 0x7FFFFFFF = 2147483647, the bound named in the
                       // refusal message above.
                       b.paramNamed("displacement").scalarBits = 0x3FFFFFFFu;
                       // The depth is set to exactly that value, so the depth-equality check
                       // passes as well.
                       b.out(0).withDims({1, 4, 8, 0x7FFFFFFFu});
                     })),
      fails("width", mutated(correlation, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 9, 7}); }),
            "Incorrect output dimension at index 2. Expected 8 but got 9.\n"),
      fails("second input shape", mutated(correlation, [](OpConfigBuilder& b) { b.in(1).withDims({1, 4, 8, 8}); }),
            "Tensor 1 and 2 have mismatching dimension at index 3. 16 != 8.\n"),
      fails("second input data type", mutated(correlation, [](OpConfigBuilder& b) { b.in(1).withDataType(F16); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("shift of data type uint32", mutated(correlation, [](OpConfigBuilder& b) { b.paramNamed("shift").scalarType = U32; }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("one param", mutated(correlation, [](OpConfigBuilder& b) { b.removeParam("shift"); }),
            "Wrong number of Parameters 1.\n"),
  });
}

// Image [1, 32, 32, 16] id 1, boxes [5, 4] id 2, box indices [5] id 3,
// resize_dims (7, 9): [5, 7, 9, 16] id 4.
OpConfigBuilder cropAndResize() {
  // CropAndResize base: an image of batch 1, five boxes of four values, and one box index per box.
  // resize_dims (7, 9) sets the output's height and width; its first dimension is the box count 5
  // and its channels, 16, come from the image.
  OpConfigBuilder b("CropAndResize");
  b.input(tensor(F32, {1, 32, 32, 16}));
  b.input(tensor(F32, {5, 4}));
  b.input(tensor(I32, {5}));
  b.output(tensor(F32, {5, 7, 9, 16}));
  // resize_dims is a tensor param whose declared length must be 2. In the cases, a [3] declaration
  // gets a dimension error, while a one-word buffer under [2] is treated as a missing mandatory
  // param.
  b.param(tensorParam("resize_dims", words({2}, {7, 9})));
  return b;
}

// The box index tensor must hold as many entries as there are boxes (5 against 4 fails), and the
// output data type must match the image's.
TEST(CropAndResizeValidatorTest, Cases) {
  expectValidationCases({
      passes("(7, 9)", cropAndResize),
      passes("all params", mutated(cropAndResize, [](OpConfigBuilder& b) {
               b.param(uint32Param("interpolation_mode", 1));
               b.param(floatParam("extrapolation_value", 0));
             })),
      fails("output width", mutated(cropAndResize, [](OpConfigBuilder& b) { b.out(0).withDims({5, 7, 8, 16}); }),
            "Incorrect out[0] dimension at index 2. Expected 9 but got 8.\n"),
      fails("resize_dims holding one word",
            mutated(cropAndResize, [](OpConfigBuilder& b) { setWords(b, "resize_dims", {2}, {7}); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("resize_dims [3]",
            mutated(cropAndResize, [](OpConfigBuilder& b) { setWords(b, "resize_dims", {3}, {7, 9, 1}); }),
            "Incorrect resize_dims dimension at index 0. Expected 2 but got 3.\n"),
      fails("boxes width names index 2", mutated(cropAndResize, [](OpConfigBuilder& b) { b.in(1).withDims({5, 5}); }),
            "Input[1] has incorrect dimension at index 2. Expected 4 but got 5.\n"),
      fails("box index count", mutated(cropAndResize, [](OpConfigBuilder& b) { b.in(2).withDims({4}); }),
            "Num boxes is not the same between in[1] and in[2]. 5 != 4.\n"),
      fails("interpolation_mode 2",
            mutated(cropAndResize, [](OpConfigBuilder& b) { b.param(uint32Param("interpolation_mode", 2)); }),
            "Param[1] has incorrect Value 2.\n"),
      fails("output data type", mutated(cropAndResize, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
}

// Image [2, 16, 16, 3] id 1, offsets [2, 2] id 2, size (4, 5): [2, 4, 5, 3]
// id 3.
OpConfigBuilder extractGlimpse() {
  // ExtractGlimpse base: two 16 x 16 x 3 images with one two-value offset row per image. size (4,
  // 5) gives the output's height and width, while batch and channels come from the image.
  OpConfigBuilder b("ExtractGlimpse");
  b.input(tensor(F32, {2, 16, 16, 3}));
  b.input(tensor(F32, {2, 2}));
  b.output(tensor(F32, {2, 4, 5, 3}));
  // size must hold int32 data. The setWords case rewrites it as uint32 words with the same values
  // and is refused on data type alone.
  b.param(tensorParam("size", tensor(I32, {2}).withData(std::vector<int32_t>{4, 5})));
  return b;
}

// The "shape before data type" case shows the order of checks: with both a wrong width and a wrong
// data type, only the dimension error is reported. The offsets' batch must equal the image batch.
TEST(ExtractGlimpseValidatorTest, Cases) {
  expectValidationCases({
      passes("(4, 5)", extractGlimpse),
      passes("all params", mutated(extractGlimpse, [](OpConfigBuilder& b) {
               b.param(boolParam("centered", true));
               b.param(boolParam("normalized", false));
               b.param(int32Param("noise", 2));
             })),
      // "size" has no length rule, so a shorter buffer must be refused
      // rather than read past.
      fails("size holding one word",
            mutated(extractGlimpse,
                    [](OpConfigBuilder& b) {
                      // A one-element size tensor whose data fills its declared length. It is
                      // still refused as a missing mandatory param, so a short size never reaches
                      // the read of two values.
                      b.paramNamed("size").tensor = tensor(I32, {1}).withData(std::vector<int32_t>{4});
                    }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("noise 3", mutated(extractGlimpse, [](OpConfigBuilder& b) { b.param(int32Param("noise", 3)); }),
            "Param[1] has incorrect Value 3.\n"),
      fails("offsets batch", mutated(extractGlimpse, [](OpConfigBuilder& b) { b.in(1).withDims({1, 2}); }),
            "Batch mismatch between in[0] and in[1]. 2 != 1.\n"),
      fails("size of data type uint32", mutated(extractGlimpse, [](OpConfigBuilder& b) { setWords(b, "size", {2}, {4, 5}); }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("shape before data type", mutated(extractGlimpse, [](OpConfigBuilder& b) {
              // Changes both the width (4 instead of 5) and the data type at once.
              b.out(0).withDims({2, 4, 4, 3}).withDataType(F16);
            }),
            "Incorrect out[0] dimension at index 2. Expected 5 but got 4.\n"),
      fails("output data type", mutated(extractGlimpse, [](OpConfigBuilder& b) { b.out(0).withDataType(F16); }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
}

// in[0] [1, 8, 8, 3] id 1, grid [1, 5, 6, 2] id 2: [1, 5, 6, 3] id 3.
OpConfigBuilder gridSample() {
  // GridSample rank-4 base: an 8 x 8 image with 3 channels and a grid of 5 x 6 points of two
  // values each. The output takes its batch and spatial sizes from the grid and its channels from
  // the image.
  OpConfigBuilder b("GridSample");
  b.input(tensor(F32, {1, 8, 8, 3}));
  b.input(tensor(F32, {1, 5, 6, 2}));
  b.output(tensor(F32, {1, 5, 6, 3}));
  return b;
}

// Rank-5 base: a 4 x 8 x 8 volume and a 2 x 5 x 6 grid. The grid's last dimension equals the rank
// minus 2: 2 for rank 4, 3 for rank 5.
OpConfigBuilder gridSample3d() {
  OpConfigBuilder b("GridSample");
  b.input(tensor(F32, {1, 4, 8, 8, 3}));
  b.input(tensor(F32, {1, 2, 5, 6, 3}));
  b.output(tensor(F32, {1, 2, 5, 6, 3}));
  return b;
}

// The grid's rank must equal the image's, and its batch must match. An output of UINT_16 still
// passes, with a warning instead of an error that the next test reads.
TEST(GridSampleValidatorTest, Cases) {
  expectValidationCases({
      passes("rank 4", gridSample),
      passes("rank 5", gridSample3d),
      passes("an output of data type 0x116 only warns",
             mutated(gridSample, [](OpConfigBuilder& b) { b.out(0).withDataType(UME_DATATYPE_UINT_16); })),
      passes("all params", mutated(gridSample, [](OpConfigBuilder& b) {
               // All three optional params at accepted values. mode 2 and padding_mode 3 below are
               // each refused as Param[0] when added alone.
               b.param(boolParam("align_corners", true));
               b.param(uint32Param("mode", 1));
               b.param(uint32Param("padding_mode", 2));
             })),
      fails("mode 2", mutated(gridSample, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("padding_mode 3", mutated(gridSample, [](OpConfigBuilder& b) { b.param(uint32Param("padding_mode", 3)); }),
            "Param[0] has incorrect Value 3.\n"),
      fails("input rank 3", mutated(gridSample, [](OpConfigBuilder& b) { b.in(0).withDims({8, 8, 3}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("grid rank", mutated(gridSample, [](OpConfigBuilder& b) { b.in(1).withDims({1, 5, 6, 2, 1}); }),
            "Input[1] has incorrect Rank 5.\n"),
      fails("grid batch", mutated(gridSample, [](OpConfigBuilder& b) { b.in(1).withDims({2, 5, 6, 2}); }),
            "Incorrect Input[1] dimension at index 0. Expected 1 but got 2.\n"),
      fails("grid width of rank 4", mutated(gridSample, [](OpConfigBuilder& b) { b.in(1).withDims({1, 5, 6, 3}); }),
            "Incorrect Input[1] dimension at index 3. Expected 2 but got 3.\n"),
      fails("grid width of rank 5", mutated(gridSample3d, [](OpConfigBuilder& b) { b.in(1).withDims({1, 2, 5, 6, 2}); }),
            "Incorrect Input[1] dimension at index 4. Expected 3 but got 2.\n"),
      fails("output height", mutated(gridSample, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 6, 3}); }),
            "Incorrect Output[0] dimension at index 1. Expected 5 but got 4.\n"),
      fails("output channels of rank 4", mutated(gridSample, [](OpConfigBuilder& b) { b.out(0).withDims({1, 5, 6, 2}); }),
            "Incorrect Output[0] dimension at index 3. Expected 3 but got 2.\n"),
      fails("output index 3 of rank 5", mutated(gridSample3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 5, 7, 3}); }),
            "Incorrect Output[0] dimension at index 3. Expected 6 but got 7.\n"),
      fails("output channels of rank 5", mutated(gridSample3d, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 5, 6, 4}); }),
            "Incorrect Output[0] dimension at index 4. Expected 3 but got 4.\n"),
  });
}

// Checks the warning text itself, which the Cases table does not compare: the UINT_16 output
// validates but leaves exactly one warning.
TEST(GridSampleValidatorTest, OtherOutputDataTypesWarn) {
  ValidationHarness harness;
  OpConfigBuilder b = gridSample();
  b.out(0).withDataType(UME_DATATYPE_UINT_16);
  // The whole warnings vector is compared, so any extra warning would also fail this test.
  EXPECT_EQ(harness.validate(b).warnings, std::vector<std::string>{"Output[0] has Datatype 0x116.\n"});
}

// Heat maps [10, 56, 56, 17] id 1, boxes [10, 4] id 2: scores [10, 17] id 3,
// key points [10, 17, 2] id 4.
OpConfigBuilder heatMap() {
  // HeatMapMaxKeyPoint base: ten heat maps of 56 x 56 with 17 key points, and one four-value box
  // per heat map. The outputs are a score per box and key point, and a two-value position per key
  // point.
  OpConfigBuilder b("HeatMapMaxKeyPoint");
  b.input(tensor(F32, {10, 56, 56, 17}));
  // The boxes and the key-point output are F16, while the heat maps and scores are F32. The data
  // type rule therefore pairs in[1] with out[1], reported as Tensor 2 and 4.
  b.input(tensor(F16, {10, 4}));
  b.output(tensor(F32, {10, 17}));
  b.output(tensor(F16, {10, 17, 2}));
  return b;
}

// Both outputs are checked against in[0]'s first and last dimensions, 10 boxes and 17 key points,
// with the boxes' last dimension fixed at 4 and the key points' at 2. Exactly two outputs and no
// params are accepted.
TEST(HeatMapMaxKeyPointValidatorTest, Cases) {
  expectValidationCases({
      passes("[10, 17] and [10, 17, 2]", heatMap),
      fails("boxes count", mutated(heatMap, [](OpConfigBuilder& b) { b.in(1).withDims({9, 4}); }),
            "Num boxes not equal between in[0] and in[1]. 10 != 9\n"),
      fails("boxes width", mutated(heatMap, [](OpConfigBuilder& b) { b.in(1).withDims({10, 5}); }),
            "In[1] does not have dimension 4 at index 1. Got 5.\n"),
      fails("a param", mutated(heatMap, [](OpConfigBuilder& b) { b.param(uint32Param("k", 1)); }),
            "Wrong number of Parameters 1.\n"),
      fails("scores count", mutated(heatMap, [](OpConfigBuilder& b) { b.out(0).withDims({9, 17}); }),
            "Num boxes not equal between in[0] and out[0]. 10 != 9\n"),
      fails("scores key points", mutated(heatMap, [](OpConfigBuilder& b) { b.out(0).withDims({10, 16}); }),
            "Num keypoints not equal between in[0] and out[0]. 17 != 16\n"),
      fails("key points count", mutated(heatMap, [](OpConfigBuilder& b) { b.out(1).withDims({9, 17, 2}); }),
            "Num boxes not equal between in[0] and out[1]. 10 != 9\n"),
      fails("key points", mutated(heatMap, [](OpConfigBuilder& b) { b.out(1).withDims({10, 16, 2}); }),
            "Num keypoints not equal between in[0] and out[1]. 17 != 16\n"),
      fails("key point width", mutated(heatMap, [](OpConfigBuilder& b) { b.out(1).withDims({10, 17, 3}); }),
            "Out[1] does not have dimension 2 at index 2. Got 3.\n"),
      fails("key points data type", mutated(heatMap, [](OpConfigBuilder& b) { b.out(1).withDataType(F32); }),
            "Tensor 2 and 4 have mismatching datatypes. 0x216 != 0x232.\n"),
      fails("one output", mutated(heatMap, [](OpConfigBuilder& b) { b.removeOutput(1); }), "Wrong number of Outputs 1.\n"),
  });
}

// clang-format on

}  // namespace
}  // namespace ume::test
