// Gather, GatherElements, GatherNd, Argmax and Argmin through the registry:
// a well-formed config per op type and its mutations, index values read
// from client buffers, and index tensors that cannot be read as 32-bit words.
#include <gtest/gtest.h>

#include "Core/Validation/src/Operations/GatherIndexValidators.hpp"
#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// Data [5, 4] id 1, indices [3] id 2, output id 3, gathered along axis 0.
OpConfigBuilder gather() {
  OpConfigBuilder b("Gather");
  b.input(tensor(F32, {5, 4}));
  // Data dimension 0 has size 5, so these values sit at the ends of the accepted range: -5 is -H
  // and 4 is H-1. The cases below show 5 and -6 being refused.
  b.input(tensor(I32, {3}).withData(std::vector<int32_t>{-5, 4, 0}));
  b.output(tensor(F32, {3, 4}));
  // The axis is a signed 32-bit param. Retyping it as U32 is refused, and setting scalarBits to
  // 0xFFFFFFFF is reported as -1.
  b.param(int32Param("axis", 0));
  return b;
}

// Returns a mutation that replaces the index values and resizes the index tensor to their count,
// so only the values under test change. The vector is captured by value, so the returned function
// does not depend on the caller's argument.
std::function<void(OpConfigBuilder&)> gatherIndices(std::vector<int32_t> values) {
  return [values](OpConfigBuilder& b) { b.in(1).withDims({static_cast<uint32_t>(values.size())}).withData(values); };
}

TEST(GatherValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("along axis 0 down to -H", gather),
      passes("along axis 1",
             mutated(gather,
                     [](OpConfigBuilder& b) {
                       // Axis 1 has size 4, so the indices are moved into [-4, 3]. The output
                       // replaces dimension 1 with the 3 indices, giving [5, 3].
                       b.paramNamed("axis").scalarBits = 1;
                       b.in(1).withData(std::vector<int32_t>{-4, 3, 0});
                       b.out(0).withDims({5, 3});
                     })),
      passes("indices without client data are not read",
             mutated(gather, [](OpConfigBuilder& b) { b.in(1) = tensor(I32, {3}); })),
      passes("a trailing partial word is not read",
             mutated(gather,
                     [](OpConfigBuilder& b) {
                       // One element backed by six bytes: only the first four bytes make up the
                       // single 32-bit index word. The two trailing 0xFF bytes are never read as
                       // an index, so the case passes with a [1, 4] output.
                       b.in(1).withDims({1}).withBytes({1, 0, 0, 0, 0xFF, 0xFF});
                       b.out(0).withDims({1, 4});
                     })),
      fails("index H", mutated(gather, gatherIndices({0, 5, 1})),
            "Input[1] value 5 is out of range of Input[0] at dimension 0.\n"),
      fails("index below -H prints unsigned", mutated(gather, gatherIndices({-6, 0, 0})),
            "Input[1] value 4294967290 is out of range of Input[0] at dimension 0.\n"),
      fails("unsigned axis", mutated(gather, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarType = U32; }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("axis equal to the rank", mutated(gather, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 2; }),
            "Param[0] has incorrect Value 2.\n"),
      fails("negative axis", mutated(gather, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 0xFFFFFFFFu; }),
            "Param[0] has incorrect Value -1.\n"),
      fails("indices of rank 0", mutated(gather, [](OpConfigBuilder& b) { b.in(1) = tensor(I32, {}); }),
            "Input[1] has incorrect Rank 0.\n"),
      fails("two params", mutated(gather, [](OpConfigBuilder& b) { b.param(int32Param("batch_dims", 0)); }),
            "Wrong number of Parameters 2.\n"),
      fails("output rank", mutated(gather, [](OpConfigBuilder& b) { b.out(0).withDims({12}); }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("output shape", mutated(gather, [](OpConfigBuilder& b) { b.out(0).withDims({3, 5}); }),
            "Output 0 has incorrect shape at index 1. Expected 4 and got 5.\n"),
      // Index words are 32-bit: narrower or size-less element types are
      // refused instead of being counted past the buffer or divided by 0.
      fails("16-bit indices with client data",
            mutated(gather, [](OpConfigBuilder& b) { b.in(1).withDataType(I16).withData(std::vector<int16_t>{0, 1, 2}); }),
            "Input[1] has Datatype 0x16 with element size 2; index values must be 32-bit.\n"),
      fails("4-bit indices with client data",
            mutated(gather, [](OpConfigBuilder& b) { b.in(1).withDataType(UQ4).withBytes({0x10, 0x02}); }),
            "Input[1] has Datatype 0x404 with element size 0; index values must be 32-bit.\n"),
      fails("64-bit indices with client data",
            mutated(gather, [](OpConfigBuilder& b) { b.in(1).withDataType(I64).withData(std::vector<int64_t>{0, 1, 2}); }),
            "Input[1] has Datatype 0x64 with element size 8; index values must be 32-bit.\n"),
  });
  // clang-format on
}

// Without client data no index value is read, so a 16-bit index type is only reported as a warning
// and validation succeeds. The "16-bit indices with client data" case above fails instead.
TEST(GatherValidatorTest, IndexDataTypeOtherThan32BitOnlyWarnsWithoutClientData) {
  ValidationHarness harness;
  OpConfigBuilder b = gather();
  b.in(1) = tensor(I16, {3});
  const ValidationOutcome outcome = harness.validate(b);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Input[1] has Datatype 0x16.\n"});
}

// Data [2, 3] id 1, indices [2, 2] id 2, output id 3, along axis 1.
OpConfigBuilder gatherElements() {
  OpConfigBuilder b("GatherElements");
  b.input(tensor(F32, {2, 3}));
  // Data is [2, 3] along axis 1, so every index must be at most 2. The values are given as uint32
  // words although the tensor type is I32.
  b.input(tensor(I32, {2, 2}).withData(std::vector<uint32_t>{0, 2, 1, 0}));
  b.output(tensor(F32, {2, 2}));
  // Unlike Gather, this axis is an unsigned 32-bit param, and the "float axis" case shows that F32
  // is refused.
  b.param(uint32Param("axis", 1));
  return b;
}

TEST(GatherElementsValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("along axis 1", gatherElements),
      passes("axis defaults to 0",
             mutated(gatherElements,
                     [](OpConfigBuilder& b) {
                       // With the axis param removed, axis 0 is used, so the index values are
                       // rewritten to stay below that dimension's size of 2.
                       b.removeParam("axis");
                       b.in(1).withData(std::vector<uint32_t>{0, 1, 1, 0});
                     })),
      passes("unsigned indices", mutated(gatherElements, [](OpConfigBuilder& b) { b.in(1).withDataType(U32); })),
      fails("params come first",
            mutated(gatherElements,
                    [](OpConfigBuilder& b) {
                      // Both the param count and the input count are wrong here. Only the
                      // parameter error is expected, so params are counted before inputs.
                      b.param(uint32Param("other", 0));
                      b.removeInput(1);
                    }),
            "Wrong number of Parameters 2.\n"),
      fails("float axis", mutated(gatherElements, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarType = F32; }),
            "Param[0] has incorrect Datatype 0x232.\n"),
      fails("axis out of range", mutated(gatherElements, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 2; }),
            "Axis value 2 is not in range [0, 1 ]"),
      fails("index rank", mutated(gatherElements, [](OpConfigBuilder& b) { b.in(1).withDims({4}); }),
            "Input[1] has incorrect Rank 1.\n"),
      fails("64-bit indices are refused", mutated(gatherElements, [](OpConfigBuilder& b) { b.in(1).withDataType(I64); }),
            "Input[1] has incorrect Datatype 0x64.\n"),
      fails("negative index compares unsigned",
            mutated(gatherElements, [](OpConfigBuilder& b) { b.in(1).withData(std::vector<int32_t>{0, -1, 0, 0}); }),
            "Input[1] value 4294967295 is out of range of in[0][axis]. Must be in range [0, 2]."),
      fails("index H", mutated(gatherElements, [](OpConfigBuilder& b) { b.in(1).withData(std::vector<uint32_t>{0, 3, 0, 0}); }),
            "Input[1] value 3 is out of range of in[0][axis]. Must be in range [0, 2]."),
      fails("output data type", mutated(gatherElements, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x408.\n"),
      fails("output shape follows the indices",
            mutated(gatherElements, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3}); }),
            "Tensor 2 and 3 have mismatching dimension at index 1. 2 != 3.\n"),
  });
  // clang-format on
}

// Data [4, 5, 6] id 1, index pairs [2, 2] id 2, output [2, 6] id 3.
OpConfigBuilder gatherNd() {
  OpConfigBuilder b("GatherNd");
  b.input(tensor(F32, {4, 5, 6}));
  // Each row of the [2, 2] indices is one tuple of 2 coordinates into the first two data
  // dimensions. Each tuple therefore selects a [6] slice, and two tuples give the output [2, 6].
  // The config has no param, so batch_dims is optional.
  b.input(tensor(U32, {2, 2}).withData(std::vector<uint32_t>{1, 2, 3, 4}));
  b.output(tensor(F32, {2, 6}));
  return b;
}

// Tuple length, batch dimensions and index values are each checked against the data shape. The
// shape cases keep the default index pairs (1, 2) and (3, 4), which lie inside [4, 5, 6].
TEST(GatherNdValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("pairs", gatherNd),
      passes("triples",
             mutated(gatherNd,
                     [](OpConfigBuilder& b) {
                       // Tuples of 3 cover every data dimension and select one scalar each, so the
                       // output is [2]. (0, 0, 0) and (3, 4, 5) both lie inside [4, 5, 6].
                       b.in(1).withDims({2, 3}).withData(std::vector<uint32_t>{0, 0, 0, 3, 4, 5});
                       b.out(0).withDims({2});
                     })),
      passes("one batch dimension",
             mutated(gatherNd,
                     [](OpConfigBuilder& b) {
                       // With batch_dims 1, the leading size 2 is shared by data and indices. Each
                       // one-long tuple picks along dimension 1 of size 5, where 4 and 1 are in
                       // range. That leaves [6] per batch, so the output [2, 6] is unchanged.
                       b.in(0).withDims({2, 5, 6});
                       b.in(1).withDims({2, 1}).withData(std::vector<uint32_t>{4, 1});
                       b.param(uint32Param("batch_dims", 1));
                     })),
      fails("tuples longer than the data rank",
            mutated(gatherNd, [](OpConfigBuilder& b) { b.in(1).withDims({2, 4}).withData(std::vector<uint32_t>(8, 0)); }),
            "Invalid shape at index 1 of Input[1]: 4. Expected to be <= 3"),
      fails("empty tuples", mutated(gatherNd, [](OpConfigBuilder& b) { b.in(1).withDims({2, 0}).withBytes({}); }),
            "Invalid shape at index 1 of Input[1]: 0. Expected to be > 0"),
      fails("batch dimensions disagree",
            mutated(gatherNd,
                    [](OpConfigBuilder& b) {
                      // The index batch dimension of 3 does not match the data's 2 at dimension 0,
                      // which is the pair the message reports.
                      b.in(0).withDims({2, 5, 6});
                      b.in(1).withDims({3, 1}).withData(std::vector<uint32_t>{0, 0, 0});
                      b.param(uint32Param("batch_dims", 1));
                    }),
            "Input[0] shape 2 and Input[1] shape 3 at dimension 0 are not equal."),
      fails("batch_dims not below the index rank",
            mutated(gatherNd, [](OpConfigBuilder& b) { b.param(uint32Param("batch_dims", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("index out of range shows the tuple",
            mutated(gatherNd,
                    [](OpConfigBuilder& b) {
                      // In data [4, 5], the tuple (1, 9) has 9, which is not below dimension 1 of
                      // size 5. The message prints the whole tuple.
                      b.in(0).withDims({4, 5});
                      b.in(1).withDims({1, 2}).withData(std::vector<uint32_t>{1, 9});
                      b.out(0).withDims({1});
                    }),
            "Input[1] index [1, 9] is out of range of Input[0] at dimension 1 that has a size of 5"),
      fails("index error before the found-params step",
            mutated(gatherNd,
                    [](OpConfigBuilder& b) {
                      // The unknown param alone fails at the found-params step, as the next case
                      // shows. Combined with index 4 against dimension 0 of size 4, only the index
                      // error appears, so index values are checked first.
                      b.param(uint32Param("other", 0));
                      b.in(1).withData(std::vector<uint32_t>{4, 0, 0, 0});
                    }),
            "Input[1] index [4, 0] is out of range of Input[0] at dimension 0 that has a size of 4"),
      fails("unknown param", mutated(gatherNd, [](OpConfigBuilder& b) { b.param(uint32Param("other", 0)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("output rank", mutated(gatherNd, [](OpConfigBuilder& b) { b.out(0).withDims({12}); }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("output data type names out[0] first", mutated(gatherNd, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 3 and 1 have mismatching datatypes. 0x408 != 0x232.\n"),
      fails("output shape", mutated(gatherNd, [](OpConfigBuilder& b) { b.out(0).withDims({2, 7}); }),
            "Output[0] has incorrect shape at index 1. Expected 6 and got 7.\n"),
      fails("16-bit index pairs with client data",
            mutated(gatherNd, [](OpConfigBuilder& b) { b.in(1).withDataType(I16).withData(std::vector<int16_t>{1, 2, 3, 4}); }),
            "Input[1] has Datatype 0x16 with element size 2; index values must be 32-bit.\n"),
      fails("bool index pairs with client data",
            mutated(gatherNd, [](OpConfigBuilder& b) { b.in(1).withDataType(B8).withBytes({1, 1, 1, 1}); }),
            "Input[1] has Datatype 0x508 with element size 1; index values must be 32-bit.\n"),
  });
  // clang-format on
}

// Signed I32 index pairs with client data still succeed, but they leave one warning naming the
// data type.
TEST(GatherNdValidatorTest, IndexDataTypeWarnings) {
  ValidationHarness harness;
  OpConfigBuilder signedIndices = gatherNd();
  signedIndices.in(1).withDataType(I32);
  ValidationOutcome outcome = harness.validate(signedIndices);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Input[1] has Datatype 0x32.\n"});

  // Without client data, a 16-bit index type succeeds but leaves the same warning twice, and the
  // test expects both copies in order.
  OpConfigBuilder narrowIndices = gatherNd();
  narrowIndices.in(1) = tensor(I16, {2, 2});
  outcome = harness.validate(narrowIndices);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings,
            (std::vector<std::string>{"Input[1] has Datatype 0x16.\n", "Input[1] has Datatype 0x16.\n"}));
}

// Shared by Argmax and Argmin: reducing [2, 3, 4] along axis 1 drops the middle dimension, leaving
// an I32 output of [2, 4].
OpConfigBuilder argExtremum(const char* opType) {
  OpConfigBuilder b(opType);
  b.input(tensor(F32, {2, 3, 4}));
  b.output(tensor(I32, {2, 4}));
  b.param(uint32Param("axis", 1));
  return b;
}

TEST(ArgmaxArgminValidatorTest, Cases) {
  for (const char* opType : {"Argmax", "Argmin"}) {
    SCOPED_TRACE(opType);
    // SCOPED_TRACE tags any failure in this iteration with the op type, since both types run the
    // same table.
    const auto base = [opType] { return argExtremum(opType); };
    // clang-format off
    expectValidationCases({
        passes("axis dropped", base),
        passes("axis kept",
               mutated(base,
                       [](OpConfigBuilder& b) {
                         // With keep_dims true, the reduced axis stays in the output as size 1,
                         // giving [2, 1, 4].
                         b.param(boolParam("keep_dims", true));
                         b.out(0).withDims({2, 1, 4});
                       })),
        fails("axis equal to the rank", mutated(base, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 3; }),
              "Param[0] has incorrect Value 3.\n"),
        fails("output dimensions", mutated(base, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3}); }),
              "Incorrect output[0] dimensions. Expected [2, 4] but got [2, 3].\n"),
    });
    // clang-format on
  }
}

// Calls validateArgmin directly with an Argmax config, so the op type check inside the validator
// itself is what fails. The capture holds the logged error so the message can be compared.
TEST(ArgmaxArgminValidatorTest, EachValidatorChecksItsOwnOpType) {
  ValidationLogCapture capture;
  OpConfigBuilder b = argExtremum("Argmax");
  EXPECT_EQ(core::validateArgmin(b.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(capture.firstError(), "Incorrect Op Type Argmax. Expected Argmin.\n");
}

}  // namespace
}  // namespace ume::test
