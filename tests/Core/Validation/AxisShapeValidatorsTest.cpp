// Concat, ConstantOfShape, CumulativeSum and ExpandDims through the
// registry: a well-formed config per op type and its mutations, and the
// operand numbering of Concat's two input phases.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// in[0] [2, 3] id 1, in[1] [2, 5] id 2, out id 3; concatenated along the
// last axis by default.
OpConfigBuilder concat() {
  OpConfigBuilder b("Concat");
  // The widths 3 and 5 differ. Only the last axis can join these inputs: the axis 0 case is
  // refused at dimension 1.
  b.input(tensor(F32, {2, 3}));
  b.input(tensor(F32, {2, 5}));
  // 3 + 5 = 8 along the joined axis; the other dimension, 2, must equal the inputs'.
  b.output(tensor(F32, {2, 8}));
  return b;
}

// The "unknown param" case has no recognized param, so "Found 0 expected 1". The axis may be
// omitted and then defaults to the last dimension. An axis equal to the rank is refused, and so is
// a float axis.
TEST(ConcatValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("last axis by default", concat),
      passes("explicit axis 1", mutated(concat, [](OpConfigBuilder& b) { b.param(uint32Param("axis", 1)); })),
      passes("no data type rule",
             mutated(concat,
                     [](OpConfigBuilder& b) {
                       // Inputs and output may differ in data type here; Concat applies no data
                       // type rule.
                       b.in(1).withDataType(UQ8);
                       b.out(0).withDataType(I64);
                     })),
      passes("a single input",
             mutated(concat,
                     [](OpConfigBuilder& b) {
                       // A single input is enough; the output then takes that input's shape [2,
                       // 3], with any data type.
                       b.removeInput(1);
                       b.out(0).withDims({2, 3}).withDataType(UQ8);
                     })),
      fails("no inputs",
            mutated(concat,
                    [](OpConfigBuilder& b) {
                      // Position 1 is removed before position 0, so the second removal still finds
                      // its tensor; with no inputs left, the count of 0 is refused.
                      b.removeInput(1);
                      b.removeInput(0);
                    }),
            "Wrong number of Inputs 0.\n"),
      fails("axis 0 with unequal widths", mutated(concat, [](OpConfigBuilder& b) { b.param(uint32Param("axis", 0)); }),
            "Inputs 0 and 1 have mismatching dimension at index 1. 5 != 3.\n"),
      fails("axis equal to the rank", mutated(concat, [](OpConfigBuilder& b) { b.param(uint32Param("axis", 2)); }),
            "Param[0] has incorrect Value 2.\n"),
      fails("float axis", mutated(concat, [](OpConfigBuilder& b) { b.param(floatParam("axis", 1.0f)); }),
            "Param[0] has incorrect Datatype 0x232.\n"),
      fails("unknown param", mutated(concat, [](OpConfigBuilder& b) { b.param(uint32Param("dim", 1)); }),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("third input of another rank reported as Input 2",
            mutated(concat,
                    [](OpConfigBuilder& b) {
                      // A third input of rank 3 is reported as Input[2], numbered on from the
                      // first two. The output width is set to 9 to match the joined sum, 3 + 5 +
                      // 1.
                      b.input(tensor(F32, {2, 1, 1}));
                      b.out(0).withDims({2, 9});
                    }),
            "Input[2] has incorrect Rank 3.\n"),
      fails("third input compared with in[0]",
            mutated(concat,
                    [](OpConfigBuilder& b) {
                      // The third input's dimension 0, 4, is compared with in[0]'s, 2, so every
                      // input is checked against the first, not against its neighbour.
                      b.input(tensor(F32, {4, 1}));
                      b.out(0).withDims({2, 9});
                    }),
            "Inputs 1 and 2 have mismatching dimension at index 0. 4 != 2.\n"),
      fails("second input of type NULL",
            mutated(concat, [](OpConfigBuilder& b) { b.in(1).withType(UME_TENSOR_TYPE_NULL); }),
            "Input[1] of ID 2 was NULL but is mandatory.\n"),
      fails("output axis dimension off by one", mutated(concat, [](OpConfigBuilder& b) { b.out(0).withDims({2, 9}); }),
            "Output 0 had incorrect value at axis dim 1. Expected 8 got 9.\n"),
      // 3 x 0x7FFFFFFF wrapped to 0x7FFFFFFD in 32 bits and this output
      // was accepted.
      fails("extents summing past the largest dimension",
            mutated(concat,
                    [](OpConfigBuilder& b) {
                      // Each input is 0x7FFFFFFF wide along axis 1. Three of them sum past the
                      // limit printed in the message, so the refusal comes from the overflow
                      // check, not from the output comparison.
                      b.in(0).withDims({0, 0x7FFFFFFFu});
                      b.in(1).withDims({0, 0x7FFFFFFFu});
                      b.input(tensor(F32, {0, 0x7FFFFFFFu}));
                      b.out(0).withDims({0, 0x7FFFFFFDu});
                    }),
            "Param axis makes dimension 1 of out[0] larger than 2147483647.\n"),
      fails("output other dimension", mutated(concat, [](OpConfigBuilder& b) { b.out(0).withDims({3, 8}); }),
            "Tensor 3 and 1 have mismatching dimension at index 0. 3 != 2.\n"),
      fails("output rank", mutated(concat, [](OpConfigBuilder& b) { b.out(0).withDims({16}); }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("scalar inputs: no axis to join along",
            mutated(concat,
                    [](OpConfigBuilder& b) {
                      // Rank-0 inputs have no axis to join along; in[0]'s rank is refused before
                      // anything else.
                      b.in(0).withDims({});
                      b.in(1).withDims({});
                      b.out(0).withDims({});
                    }),
            "Input[0] has incorrect Rank 0.\n"),
  });
  // clang-format on
}

// The verbose log shows in[0] checked before the params, then a second Inputs phase for the rest,
// whose numbering goes on at 1 rather than restarting. This differs from LayerNorm, where gamma
// and beta start again at Input[0].
TEST(ConcatValidatorTest, InputsAfterTheParamsAreNumberedFromOne) {
  ValidationHarness harness;
  OpConfigBuilder b("Concat");
  b.input(tensor(F32, {2, 3}));
  b.input(tensor(F32, {1, 3}));
  b.input(tensor(F32, {4, 3}));
  b.output(tensor(F32, {7, 3}));
  // Along axis 0: 2 + 1 + 4 = 7, and each input's other dimension is 3.
  b.param(uint32Param("axis", 0));
  ASSERT_EQ(harness.validate(b).status, UME_SUCCESS);
  EXPECT_EQ(harness.capture().textsAtLevel(UME_LOG_LEVEL_VERBOSE), (std::vector<std::string>{
                                                                       "Validating Op Type Concat == Concat.\n",
                                                                       "Validating Inputs.\n",
                                                                       "Validating Input[0] of ID 1.\n",
                                                                       "Validating Params.\n",
                                                                       "Validating Param[0]: axis.\n",
                                                                       "Validating Inputs.\n",
                                                                       "Validating Input[1] of ID 2.\n",
                                                                       "Validating Input[2] of ID 3.\n",
                                                                       "Validating Outputs.\n",
                                                                       "Validating Output[0] of ID 4.\n",
                                                                   }));
}

// Shape vector [3] id 1, out id 2, filled with a float value.
OpConfigBuilder constantOfShape() {
  OpConfigBuilder b("ConstantOfShape");
  // The shape vector holds three entries, which must equal the output's rank of 3. The output's
  // dimensions are otherwise unchecked, since the shape vector has no data.
  b.input(tensor(U32, {3}));
  b.output(tensor(F32, {2, 5, 7}));
  // The output's data type must equal the value's scalar data type; the value must be a scalar
  // param named "value".
  b.param(floatParam("value", 1.5f));
  return b;
}

// A rank-2 shape is refused, and so is a missing or misnamed value. The misnamed case reads as a
// missing mandatory Param at index 0, because the lookup is by name only.
TEST(ConstantOfShapeValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("float value, rank 3, free dimensions", constantOfShape),
      passes("output of the value's data type",
             mutated(constantOfShape,
                     [](OpConfigBuilder& b) {
                       // Changing the value's data type and the output's together passes, showing
                       // the output type follows the value, not a fixed type.
                       b.paramNamed("value").scalarType = UQ8;
                       b.out(0).withDataType(UQ8);
                     })),
      fails("shape of rank 2", mutated(constantOfShape, [](OpConfigBuilder& b) { b.in(0).withDims({3, 1}); }),
            "Input[0] has incorrect Rank 2.\n"),
      fails("no params", mutated(constantOfShape, [](OpConfigBuilder& b) { b.removeParam("value"); }),
            "Wrong number of Parameters 0.\n"),
      fails("value under another name",
            mutated(constantOfShape,
                    [](OpConfigBuilder& b) {
                      b.removeParam("value");
                      b.param(floatParam("fill", 0.0f));
                    }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("tensor value",
            mutated(constantOfShape,
                    [](OpConfigBuilder& b) {
                      // A tensor param under the right name is refused by the kind check; the
                      // message prints the param's type code.
                      b.removeParam("value");
                      b.param(tensorParam("value", tensor(F32, {1}).withData(std::vector<float>{1.0f})));
                    }),
            "Param value expected to be scalar but is of type 0x1.\n"),
      fails("output of another data type", mutated(constantOfShape, [](OpConfigBuilder& b) { b.out(0).withDataType(U32); }),
            "Output[0] has incorrect Datatype 0x132.\n"),
      fails("output rank", mutated(constantOfShape, [](OpConfigBuilder& b) { b.out(0).withDims({2, 5}); }),
            "Output[0] has incorrect Rank 2.\n"),
  });
  // clang-format on
}

TEST(ConstantOfShapeValidatorTest, ShapeOfAnotherDataTypeOnlyWarns) {
  ValidationHarness harness;
  OpConfigBuilder b = constantOfShape();
  // A shape vector of another data type draws only a warning, and the status stays success.
  b.in(0).withDataType(I64);
  const ValidationOutcome outcome = harness.validate(b);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Input[0] has Datatype 0x64.\n"});
}

// in id 1, out id 2.
OpConfigBuilder cumulativeSum() {
  OpConfigBuilder b("CumulativeSum");
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(F32, {2, 3}));
  // Axis 1 is the last dimension of the rank-2 input; 2 is refused as equal to the rank.
  b.param(uint32Param("axis", 1));
  // Exclusive and reverse are optional, so the config passes with axis alone.
  b.param(boolParam("exclusive", true));
  b.param(boolParam("reverse", false));
  return b;
}

// More than three params is refused on count. Three params with one unknown is refused as two
// found out of three. Output mismatches name the output's ID 2 first.
TEST(CumulativeSumValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("all params", cumulativeSum),
      passes("axis alone",
             mutated(cumulativeSum,
                     [](OpConfigBuilder& b) {
                       b.removeParam("exclusive");
                       b.removeParam("reverse");
                     })),
      fails("axis equal to the rank", mutated(cumulativeSum, [](OpConfigBuilder& b) { b.paramNamed("axis").scalarBits = 2; }),
            "Param[0] has incorrect Value 2.\n"),
      fails("exclusive of another data type",
            mutated(cumulativeSum, [](OpConfigBuilder& b) { b.paramNamed("exclusive").scalarType = U32; }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("reverse takes the next index when exclusive is absent",
            mutated(cumulativeSum,
                    [](OpConfigBuilder& b) {
                      // With exclusive absent, reverse is the next param taken and so is reported
                      // at Param[1].
                      b.removeParam("exclusive");
                      b.paramNamed("reverse").scalarType = U32;
                    }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("no axis", mutated(cumulativeSum, [](OpConfigBuilder& b) { b.removeParam("axis"); }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("four params", mutated(cumulativeSum, [](OpConfigBuilder& b) { b.param(boolParam("other", true)); }),
            "Wrong number of Parameters 4.\n"),
      fails("unknown param",
            mutated(cumulativeSum,
                    [](OpConfigBuilder& b) {
                      // This keeps three params but swaps reverse for an unknown name, so the
                      // count passes and the found check fails.
                      b.removeParam("reverse");
                      b.param(boolParam("other", true));
                    }),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("output data type names out[0] first",
            mutated(cumulativeSum, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 2 and 1 have mismatching datatypes. 0x408 != 0x232.\n"),
      fails("output shape", mutated(cumulativeSum, [](OpConfigBuilder& b) { b.out(0).withDims({3, 2}); }),
            "Tensor 2 and 1 have mismatching dimension at index 0. 3 != 2.\n"),
  });
  // clang-format on
}

// The caller supplies the axis and the full output shape, so each case states the shape it expects
// for the input [2, 3].
OpConfigBuilder expandDims(uint32_t axis, std::vector<uint32_t> out) {
  OpConfigBuilder b("ExpandDims");
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(F32, std::move(out)));
  b.param(uint32Param("axis", axis));
  return b;
}

// An axis equal to the input rank of 2 appends a 1, and 3 is refused. A wrong output dimension is
// reported at its output index with expected and actual values. A data type mismatch names the
// input's ID 1 first.
TEST(ExpandDimsValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("axis 0", [] { return expandDims(0, {1, 2, 3}); }),
      passes("axis 1", [] { return expandDims(1, {2, 1, 3}); }),
      passes("axis equal to the rank appends", [] { return expandDims(2, {2, 3, 1}); }),
      fails("axis past the rank", [] { return expandDims(3, {2, 3, 1}); }, "Param[0] has incorrect Value 3.\n"),
      fails("output dimension", [] { return expandDims(2, {2, 3, 2}); },
            "Output 0 has incorrect dimension at index 2. Expected 1 but got 2.\n"),
      fails("output dimension after the axis", [] { return expandDims(0, {1, 2, 4}); },
            "Output 0 has incorrect dimension at index 2. Expected 3 but got 4.\n"),
      fails("output rank", [] { return expandDims(0, {2, 3}); }, "Output[0] has incorrect Rank 2.\n"),
      fails("output data type",
            mutated([] { return expandDims(0, {1, 2, 3}); }, [](OpConfigBuilder& b) { b.out(0).withDataType(UQ8); }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x408.\n"),
      fails("two params",
            mutated([] { return expandDims(0, {1, 2, 3}); }, [](OpConfigBuilder& b) { b.param(uint32Param("x", 0)); }),
            "Wrong number of Parameters 2.\n"),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
