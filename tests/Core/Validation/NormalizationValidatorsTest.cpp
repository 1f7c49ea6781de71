// Batchnorm, GroupNorm, InstanceNorm, Lrn and MaskedSoftmax through the
// registry: a well-formed config per op type and its mutations.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// in[0] id 1 with 3 channels, scale id 2, offset id 3, out id 4.
OpConfigBuilder batchnorm() {
  // Scale and offset must be rank 1 with a length equal to in[0]'s last dimension, 3. The output
  // must match in[0] in both data type and dimensions.
  OpConfigBuilder b("Batchnorm");
  b.input(tensor(F32, {1, 4, 4, 3}));
  b.input(tensor(F32, {3}));
  b.input(tensor(F32, {3}));
  b.output(tensor(F32, {1, 4, 4, 3}));
  return b;
}

// Batchnorm takes two or three inputs; a fourth is rejected. A NULL scale fails as mandatory, but
// a NULL offset is skipped even with a wrong length of 9.
TEST(BatchnormValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("three inputs", batchnorm),
      passes("two inputs and params of any kind",
             mutated(batchnorm,
                     [](OpConfigBuilder& b) {
                       // With the offset removed, two inputs remain. The float param and the
                       // uint32 tensor param named "anything" both pass, so params are not checked
                       // for this op.
                       b.removeInput(2);
                       b.param(floatParam("epsilon", 1e-5f));
                       b.param(tensorParam("anything", tensor(U32, {1}).withData(std::vector<uint32_t>{7})));
                     })),
      passes("offset of type NULL is skipped",
             mutated(batchnorm, [](OpConfigBuilder& b) { b.in(2).withType(UME_TENSOR_TYPE_NULL).withDims({9}); })),
      fails("four inputs", mutated(batchnorm, [](OpConfigBuilder& b) { b.input(tensor(F32, {3})); }),
            "Wrong number of Inputs 4.\n"),
      fails("scale of type NULL", mutated(batchnorm, [](OpConfigBuilder& b) { b.in(1).withType(UME_TENSOR_TYPE_NULL); }),
            "Input[1] of ID 2 was NULL but is mandatory.\n"),
      fails("scale rank", mutated(batchnorm, [](OpConfigBuilder& b) { b.in(1).withDims({1, 3}); }),
            "Input[1] has incorrect Rank 2.\n"),
      fails("scale channels", mutated(batchnorm, [](OpConfigBuilder& b) { b.in(1).withDims({4}); }),
            "Mismatching channel dimension in[0] and in[1]: 3 != 4"),
      fails("offset channels", mutated(batchnorm, [](OpConfigBuilder& b) { b.in(2).withDims({2}); }),
            "Mismatching channel dimension in[0] and in[2]: 3 != 2"),
      fails("output data type", mutated(batchnorm, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 1 and 4 have mismatching datatypes. 0x232 != 0x408.\n"),
      fails("output shape", mutated(batchnorm, [](OpConfigBuilder& b) { b.out(0).withDims({1, 4, 3, 3}); }),
            "Tensor 1 and 4 have mismatching dimension at index 2. 4 != 3.\n"),
  });
  // clang-format on
}

// in[0] id 1 with 6 channels, gamma id 2, beta id 3, out id 4.
OpConfigBuilder groupNorm() {
  // Exactly two params are required, epsilon (float, index 0) and group (uint32, index 1). group
  // must be nonzero and must divide the channel count at index 3: 6 % 3 = 0 passes, while 6 % 4
  // fails.
  OpConfigBuilder b("GroupNorm");
  b.input(tensor(F32, {1, 2, 2, 6}));
  b.input(tensor(F32, {6}));
  b.input(tensor(F32, {6}));
  b.output(tensor(F32, {1, 2, 2, 6}));
  b.param(floatParam("epsilon", 1e-5f));
  b.param(uint32Param("group", 3));
  return b;
}

// Gamma and beta are optional and must each have the channel length 6. The output comparison names
// out[0] first ("Tensor 4 and 1").
TEST(GroupNormValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("gamma and beta", groupNorm),
      passes("input alone",
             mutated(groupNorm,
                     [](OpConfigBuilder& b) {
                       // Index 2 is removed before index 1. Removing index 1 first would shift
                       // beta down and leave no input at index 2.
                       b.removeInput(2);
                       b.removeInput(1);
                     })),
      fails("beta checked at index 1 when gamma is NULL",
            mutated(groupNorm,
                    [](OpConfigBuilder& b) {
                      b.in(1).withType(UME_TENSOR_TYPE_NULL);
                      // With gamma NULL, the rank error for beta says Input[1], so the rank check
                      // indexes only the non-NULL inputs. The shape message in the next case still
                      // names Input[2].
                      b.in(2).withDims({2, 3});
                    }),
            "Input[1] has incorrect Rank 2.\n"),
      fails("beta shape names its position",
            mutated(groupNorm,
                    [](OpConfigBuilder& b) {
                      b.in(1).withType(UME_TENSOR_TYPE_NULL);
                      // Here beta passes the rank check but has 5 entries instead of 6. The shape
                      // message names its real position, Input[2] (Beta).
                      b.in(2).withDims({5});
                    }),
            "Input[2] (Beta) has incorrect shape. Expected 6 but got 5.\n"),
      fails("gamma shape", mutated(groupNorm, [](OpConfigBuilder& b) { b.in(1).withDims({3}); }),
            "Input[1] (Gamma) has incorrect shape. Expected 6 but got 3.\n"),
      fails("one param", mutated(groupNorm, [](OpConfigBuilder& b) { b.removeParam("epsilon"); }),
            "Wrong number of Parameters 1.\n"),
      fails("three params", mutated(groupNorm, [](OpConfigBuilder& b) { b.param(uint32Param("x", 0)); }),
            "Wrong number of Parameters 3.\n"),
      fails("gamma in place of group",
            mutated(groupNorm,
                    [](OpConfigBuilder& b) {
                      b.removeParam("group");
                      // The param count stays at two, but "gamma" is not a known name. The
                      // mandatory group at index 1 is reported as NULL.
                      b.param(floatParam("gamma", 1.0f));
                    }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("unsigned epsilon", mutated(groupNorm, [](OpConfigBuilder& b) { b.paramNamed("epsilon").scalarType = U32; }),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("group 0 before divisibility", mutated(groupNorm, [](OpConfigBuilder& b) { b.paramNamed("group").scalarBits = 0; }),
            "Param[1] has incorrect Value 0.\n"),
      fails("channels not divisible", mutated(groupNorm, [](OpConfigBuilder& b) { b.paramNamed("group").scalarBits = 4; }),
            "Input[0] channel dimension 6 at idx 3 is not divisible by groups 4.\n"),
      fails("output shape names out[0] first", mutated(groupNorm, [](OpConfigBuilder& b) { b.out(0).withDims({1, 2, 2, 5}); }),
            "Tensor 4 and 1 have mismatching dimension at index 3. 5 != 6.\n"),
  });
  // clang-format on
}

// in[0] id 1 with 3 channels, scale id 2, bias id 3 (broadcast), out id 4.
OpConfigBuilder instanceNorm() {
  // All four params are optional. mode (index 1) accepts 0 or 1, region (index 3) rejects 3, and
  // normalize_variance (index 2) has its own required type. Scale and bias must each have either
  // the channel count 3 or the broadcast length 1.
  OpConfigBuilder b("InstanceNorm");
  b.input(tensor(F32, {1, 4, 4, 3}));
  b.input(tensor(F32, {3}));
  b.input(tensor(F32, {1}));
  b.output(tensor(F32, {1, 4, 4, 3}));
  b.param(floatParam("epsilon", 1e-5f));
  b.param(uint32Param("mode", 0));
  b.param(boolParam("normalize_variance", true));
  b.param(uint32Param("region", 2));
  return b;
}

// A fifth param fails the count. Four params where one has an unknown name fail the name match,
// "Found 3 expected 4".
TEST(InstanceNormValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("all params", instanceNorm),
      passes("broadcast scale and no params",
             mutated(instanceNorm,
                     [](OpConfigBuilder& b) {
                       b.in(1).withDims({1});
                       // A scale of length 1 broadcasts across the 3 channels. Removing all four
                       // params still passes, so none of them is mandatory.
                       for (const char* name : {"epsilon", "mode", "normalize_variance", "region"}) b.removeParam(name);
                     })),
      passes("bias of type NULL is skipped",
             mutated(instanceNorm, [](OpConfigBuilder& b) { b.in(2).withType(UME_TENSOR_TYPE_NULL).withDims({7}); })),
      fails("input of rank 2", mutated(instanceNorm, [](OpConfigBuilder& b) { b.in(0).withDims({4, 3}); }),
            "Input[0] has incorrect Rank 2.\n"),
      fails("scale channels", mutated(instanceNorm, [](OpConfigBuilder& b) { b.in(1).withDims({2}); }),
            "Channel does not match between in[0] and in[1].\n"),
      fails("bias channels", mutated(instanceNorm, [](OpConfigBuilder& b) { b.in(2).withDims({2}); }),
            "Channel does not match between in[0] and in[2].\n"),
      fails("mode 2", mutated(instanceNorm, [](OpConfigBuilder& b) { b.paramNamed("mode").scalarBits = 2; }),
            "Param[1] has incorrect Value 2.\n"),
      fails("region 3", mutated(instanceNorm, [](OpConfigBuilder& b) { b.paramNamed("region").scalarBits = 3; }),
            "Param[3] has incorrect Value 3.\n"),
      fails("normalize_variance of another type",
            mutated(instanceNorm, [](OpConfigBuilder& b) { b.paramNamed("normalize_variance").scalarType = U32; }),
            "Param[2] has incorrect Datatype 0x132.\n"),
      fails("a fifth param", mutated(instanceNorm, [](OpConfigBuilder& b) { b.param(uint32Param("x", 0)); }),
            "Wrong number of Parameters 5.\n"),
      fails("an unknown name among four",
            mutated(instanceNorm,
                    [](OpConfigBuilder& b) {
                      b.removeParam("region");
                      b.param(uint32Param("regions", 0));
                    }),
            "Found incorrect number of found Parameters. Found 3 expected 4.\n"),
      fails("output data type names out[0] first",
            mutated(instanceNorm, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 4 and 1 have mismatching datatypes. 0x408 != 0x232.\n"),
  });
  // clang-format on
}

// in id 1, out id 2.
OpConfigBuilder lrn() {
  // radius is the only mandatory param. It is a signed 32-bit value that must be at least 0; the
  // raw 0xFFFFFFFF is read as -1 and rejected. region 1 requires rank 4, region 0 allows rank 3,
  // and region 2 fails.
  OpConfigBuilder b("Lrn");
  b.input(tensor(F32, {1, 4, 4, 8}));
  b.output(tensor(F32, {1, 4, 4, 8}));
  b.param(floatParam("alpha", 1e-4f));
  b.param(floatParam("beta", 0.75f));
  b.param(floatParam("bias", 1.0f));
  b.param(int32Param("radius", 2));
  b.param(uint32Param("region", 1));
  return b;
}

// The output is compared with in[0] by dimension only, naming out[0] first ("Tensor 2 and 1"). Its
// data type is never compared.
TEST(LrnValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("within channel on rank 4", lrn),
      passes("across channels on rank 3", mutated(lrn,
                                                  [](OpConfigBuilder& b) {
                                                    b.in(0).withDims({4, 4, 8});
                                                    b.out(0).withDims({4, 4, 8});
                                                    // region 0 is the across-channel case, which accepts
                                                    // rank-3 tensors.
                                                    b.paramNamed("region").scalarBits = 0;
                                                  })),
      passes("radius alone, output data type not compared",
             mutated(lrn,
                     [](OpConfigBuilder& b) {
                       for (const char* name : {"alpha", "beta", "bias", "region"}) b.removeParam(name);
                       // radius alone is enough to pass. The output data type differs from the
                       // input's and still passes.
                       b.out(0).withDataType(UQ8);
                     })),
      fails("no params",
            mutated(lrn,
                    [](OpConfigBuilder& b) {
                      // With zero params, the count check fails before any mandatory param is
                      // looked up.
                      for (const char* name : {"alpha", "beta", "bias", "radius", "region"}) b.removeParam(name);
                    }),
            "Wrong number of Parameters 0.\n"),
      fails("missing radius after three optional params",
            mutated(lrn, [](OpConfigBuilder& b) { b.removeParam("radius"); }),
            "Received NULL for mandatory Param at index 3.\n"),
      fails("missing radius after one optional param",
            mutated(lrn,
                    [](OpConfigBuilder& b) {
                      // The index reported for the missing radius counts only the params that are
                      // present. Here alpha sits before it, so index 1; with alpha, beta and bias
                      // present, index 3.
                      b.removeParam("radius");
                      b.removeParam("beta");
                      b.removeParam("bias");
                    }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("unsigned radius", mutated(lrn, [](OpConfigBuilder& b) { b.paramNamed("radius").scalarType = U32; }),
            "Param[3] has incorrect Datatype 0x132.\n"),
      passes("radius 0", mutated(lrn, [](OpConfigBuilder& b) { b.paramNamed("radius").scalarBits = 0; })),
      passes("radius far past the channels",
             mutated(lrn, [](OpConfigBuilder& b) { b.paramNamed("radius").scalarBits = 0x7FFFFFFF; })),
      fails("radius -1", mutated(lrn, [](OpConfigBuilder& b) { b.paramNamed("radius").scalarBits = 0xFFFFFFFF; }),
            "radius value -1 must be at least 0.\n"),
      fails("radius INT32_MIN",
            mutated(lrn, [](OpConfigBuilder& b) { b.paramNamed("radius").scalarBits = 0x80000000; }),
            "radius value -2147483648 must be at least 0.\n"),
      fails("region 2", mutated(lrn, [](OpConfigBuilder& b) { b.paramNamed("region").scalarBits = 2; }),
            "Param[4] has incorrect Value 2.\n"),
      fails("within channel on rank 3",
            mutated(lrn,
                    [](OpConfigBuilder& b) {
                      b.in(0).withDims({4, 4, 8});
                      // region stays at 1, the within-channel case, which requires rank 4 and so
                      // rejects these rank-3 tensors.
                      b.out(0).withDims({4, 4, 8});
                    }),
            "In[0] does not have rank 4 for within channel LRN. Rank was 3.\n"),
      fails("output shape",
            mutated(lrn,
                    [](OpConfigBuilder& b) {
                      b.out(0).withDims({1, 4, 4, 7});
                    }),
            "Tensor 2 and 1 have mismatching dimension at index 3. 7 != 8.\n"),
  });
  // clang-format on
}

// Scores [2, 1, 4, 8] id 1, mask [2, 8] id 2, out id 3.
OpConfigBuilder maskedSoftmax() {
  // The scores are rank 4. The mask's index 0 must equal the batch 2, and in mode 0 its index 1
  // must equal the scores' last dimension 8. The output must match the scores in rank and data
  // type.
  OpConfigBuilder b("MaskedSoftmax");
  b.input(tensor(F32, {2, 1, 4, 8}));
  b.input(tensor(F32, {2, 8}));
  b.output(tensor(F32, {2, 1, 4, 8}));
  return b;
}

// Compressed mode: width equals channels, the mask holds sequence lengths.
OpConfigBuilder compressedMaskedSoftmax() {
  // In mode 1 the scores' width at index 2 must equal the channels, 8 = 8. Each mask row is summed
  // and must not exceed 8: row 0 gives 3 + 3 + 2 = 8 and row 1 gives 1 + 1 + 1 = 3, so both pass.
  OpConfigBuilder b("MaskedSoftmax");
  b.input(tensor(F32, {2, 1, 8, 8}));
  // The sum check reads this data only when it is attached; the "without client data" case passes
  // with no data at all. The buffer must hold 2 × 3 = 6 words, and a shorter buffer makes the
  // input count as missing.
  b.input(tensor(U32, {2, 3}).withData(std::vector<uint32_t>{3, 3, 2, 1, 1, 1}));
  b.output(tensor(F32, {2, 1, 8, 8}));
  b.param(uint32Param("mode", 1));
  return b;
}

// Row sums are added in a type wider than 32 bits, so 4294967295 + 2 + 0 is reported as
// 4294967297. A second row of 4 + 4 + 1 = 9 exceeds 8.
TEST(MaskedSoftmaxValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("mode 0 by default", maskedSoftmax),
      passes("explicit mode 0", mutated(maskedSoftmax, [](OpConfigBuilder& b) { b.param(uint32Param("mode", 0)); })),
      passes("compressed mode, sums within the channels", compressedMaskedSoftmax),
      passes("compressed mode without client data",
             mutated(compressedMaskedSoftmax, [](OpConfigBuilder& b) { b.in(1) = tensor(U32, {2, 3}); })),
      fails("params before inputs",
            mutated(maskedSoftmax,
                    [](OpConfigBuilder& b) {
                      // The input count is wrong too, yet the param value error is the one
                      // expected, so params are checked before inputs.
                      b.param(uint32Param("mode", 2));
                      b.removeInput(1);
                    }),
            "Param[0] has incorrect Value 2.\n"),
      fails("two params",
            mutated(maskedSoftmax,
                    [](OpConfigBuilder& b) {
                      // Only the single param mode is allowed, so a second one fails the count
                      // whatever its name.
                      b.param(uint32Param("mode", 0));
                      b.param(uint32Param("x", 0));
                    }),
            "Wrong number of Parameters 2.\n"),
      fails("scores of rank 3", mutated(maskedSoftmax, [](OpConfigBuilder& b) { b.in(0).withDims({2, 4, 8}); }),
            "Input[0] has incorrect Rank 3.\n"),
      fails("mask batch", mutated(maskedSoftmax, [](OpConfigBuilder& b) { b.in(1).withDims({3, 8}); }),
            "Incorrect input[1] dimension at index 0. Expected 2 but got 3.\n"),
      fails("mask width in mode 0", mutated(maskedSoftmax, [](OpConfigBuilder& b) { b.in(1).withDims({2, 7}); }),
            "Incorrect input[1] dimension at index 1. Expected 8 but got 7.\n"),
      fails("compressed mode with width and channels unequal",
            mutated(compressedMaskedSoftmax, [](OpConfigBuilder& b) { b.in(0).withDims({2, 1, 4, 8}); }),
            "Input[0] has incorrect dims for Compressed mode. width (4) != channel (8)."),
      fails("compressed mode sum above the channels",
            mutated(compressedMaskedSoftmax,
                    [](OpConfigBuilder& b) { b.in(1).withData(std::vector<uint32_t>{1, 1, 1, 4, 4, 1}); }),
            "Invalid sum of sequences in batch 1. 9 is not <= Y(8)\n"),
      // 0xFFFFFFFF + 2 wrapped to 1 in 32 bits and was accepted.
      fails("compressed mode with a length whose sum wraps",
            mutated(compressedMaskedSoftmax,
                    [](OpConfigBuilder& b) { b.in(1).withData(std::vector<uint32_t>{0xFFFFFFFFu, 2, 0, 1, 1, 1}); }),
            "Invalid sum of sequences in batch 0. 4294967297 is not <= Y(8)\n"),
      // Five words where the dimensions call for six: refused unread.
      fails("compressed mode with a short mask buffer",
            mutated(compressedMaskedSoftmax,
                    [](OpConfigBuilder& b) { b.in(1).withData(std::vector<uint32_t>{1, 1, 1, 1, 1}); }),
            "Received NULL for mandatory Input at index 1.\n"),
      fails("output rank", mutated(maskedSoftmax, [](OpConfigBuilder& b) { b.out(0).withDims({2, 4, 8}); }),
            "Output[0] has incorrect Rank 3.\n"),
      fails("output data type", mutated(maskedSoftmax, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x408.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
