// The element-wise validators with rules of their own: Binary, Less, Mod,
// Not, Select, Softplus and Unary.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Validation/support/ValidationCases.hpp"
#include "ElementWiseTestConfigs.hpp"

namespace ume::test {
namespace {

// Factory for ElementWiseBinary with shapes [2, 3], [3] and [2, 3], the given three data types and
// an operation value.
std::function<OpConfigBuilder()> binary(uint32_t operation, Ume_DataType_t in0, Ume_DataType_t in1,
                                        Ume_DataType_t out) {
  return [=] {
    OpConfigBuilder b = binaryConfig("ElementWiseBinary", in0, {2, 3}, in1, {3}, out, {2, 3});
    b.param(uint32Param("operation", operation));
    return b;
  };
}

// The operation param is checked first: its range, its uint32 scalar type, that it is present and
// that it is the only param. Then come the data-type rules, which differ by operation group, and
// then broadcasting.
TEST(ElementWiseValidatorTest, Binary) {
  const auto add = [] { return binaryOperationConfig(0); };
  std::vector<ValidationCase> cases = {
      fails(
          "operation out of range", [] { return binaryOperationConfig(20); }, "Param[0] has incorrect Value 20.\n"),
      fails("operation of int32", mutated(add, [](OpConfigBuilder& b) { b.paramNamed("operation").scalarType = I32; }),
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("operation as a tensor",
            mutated(add,
                    [](OpConfigBuilder& b) {
                      // The operation is given as a one-element uint32 tensor, which is refused as
                      // not scalar.
                      b.removeParam("operation");
                      b.param(tensorParam("operation", tensor(U32, {1}).withData(std::vector<uint32_t>{0})));
                    }),
            "Param operation expected to be scalar but is of type 0x1.\n"),
      fails("operation missing",
            mutated(add,
                    [](OpConfigBuilder& b) {
                      // The count stays one, but the name "op" does not match, so the lookup for
                      // index 0 is NULL.
                      b.removeParam("operation");
                      b.param(uint32Param("op", 0));
                    }),
            "Received NULL for mandatory Param at index 0.\n"),
      fails("two params", mutated(add, [](OpConfigBuilder& b) { b.param(uint32Param("op", 0)); }),
            "Wrong number of Parameters 2.\n"),
      fails("params checked before inputs",
            mutated(add,
                    [](OpConfigBuilder& b) {
                      // An out-of-range value 25 and a NULL in[0] are set together. The case
                      // expects the value message, so params are checked before inputs.
                      b.paramNamed("operation").scalarBits = 25;
                      b.in(0).type = UME_TENSOR_TYPE_NULL;
                    }),
            "Param[0] has incorrect Value 25.\n"),
      fails("third group: inputs of two types", binary(0, F32, F16, F32),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("third group: output of another type", binary(2, F32, F32, F16),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
      passes("operation 16 accepts inputs of two types", binary(16, F32, I32, F32)),
      fails("operation 16 wants in[0]'s type on the output", binary(16, F32, I32, I32),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x32.\n"),
      fails("rank before the logical data type rule",
            mutated(binary(1, F32, I32, I32), [](OpConfigBuilder& b) { b.in(0).dims.clear(); }),
            "Input[0] has incorrect Rank 0.\n"),
      passes("broadcast shape on the output",
             [] {
               // Operation 5 still broadcasts [4, 1] with [1, 5] into [4, 5].
               OpConfigBuilder b = binaryConfig("ElementWiseBinary", F32, {4, 1}, F32, {1, 5}, F32, {4, 5});
               b.param(uint32Param("operation", 5));
               return b;
             }),
      fails("inputs that do not broadcast", mutated(add, [](OpConfigBuilder& b) { b.in(1).dims = {2}; }),
            "Dimension at index 1 cannot be broadcast between in[0] (3) and in[1] (2).\n"),
      fails("output rank", mutated(add, [](OpConfigBuilder& b) { b.out(0).dims = {6}; }),
            "Expected out[0] rank to be max(2, 1) but was 1.\n"),
      fails("output dimension",
            mutated(add,
                    [](OpConfigBuilder& b) {
                      // The expected output dimension 0 is 2 (from [2, 3] with [3]), so 3 fails
                      // there.
                      b.out(0).dims = {3, 3};
                    }),
            "Out[0] has incorrect dimension at index 0. Expected 2 but got 3.\n"),
  };
  // These operations take the logical data-type rule: float32 in[0], float16 in[1] or float32
  // output each fail, and the message names the offending tensor.
  for (uint32_t logical : {1u, 15u, 19u}) {
    const std::string op = "operation " + std::to_string(logical);
    cases.push_back(passes(op + " with integer tensors", binary(logical, I32, I32, I32)));
    cases.push_back(passes(op + " with inputs of two integer types", binary(logical, I32, B8, F16)));
    cases.push_back(fails(op + " with a float in[0]", binary(logical, F32, I32, I32),
                          "input[0] has incorrect Datatype 0x232 which is not supported by Logical Operations.\n"));
    cases.push_back(fails(op + " with a float16 in[1]", binary(logical, I32, F16, I32),
                          "input[1] has incorrect Datatype 0x216 which is not supported by Logical Operations.\n"));
    cases.push_back(fails(op + " with a float output", binary(logical, I32, I32, F32),
                          "output[0] has incorrect Datatype 0x232 which is not supported by Logical Operations.\n"));
  }
  // For these operations the output type is not compared, but in[1] must match in[0]'s data type.
  for (uint32_t comparison : {3u, 6u, 7u, 8u, 9u, 14u}) {
    cases.push_back(passes("comparison " + std::to_string(comparison) + " with any output type",
                           binary(comparison, F32, F32, I32)));
    cases.push_back(fails("comparison " + std::to_string(comparison) + " with inputs of two types",
                          binary(comparison, F32, I32, B8),
                          "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x32.\n"));
  }
  expectValidationCases(cases);

  // The comparison warning looks at in[0] while naming the output.
  ValidationHarness harness;
  // The factory is called directly to get a builder the harness can validate.
  OpConfigBuilder greater = binary(3, F32, F32, B8)();
  const ValidationOutcome outcome = harness.validate(greater);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Output[0] has Datatype 0x232.\n"});
}

// Less reports broadcast errors as input[n] and checks the whole output shape, after the body's
// rank check.
TEST(ElementWiseValidatorTest, Less) {
  // [2, 1, 3] with [4, 1] aligns 3 with 1 to give 3, then 1 with 4 to give 4, and 2 stays, which
  // yields [2, 4, 3].
  const auto less = [](std::vector<uint32_t> a, std::vector<uint32_t> b, std::vector<uint32_t> out) {
    return [=] { return binaryConfig("ElementWiseLess", F32, a, F32, b, B8, out); };
  };
  // clang-format off
  expectValidationCases({
      passes("[2, 1, 3] with [4, 1] gives [2, 4, 3]", less({2, 1, 3}, {4, 1}, {2, 4, 3})),
      fails("[2, 1, 3] with [4, 1] into [2, 4, 1]", less({2, 1, 3}, {4, 1}, {2, 4, 1}),
            "Output[0] has incorrect dimensions [2, 4, 1]. Expected dimensions [2, 4, 3].\n"),
      fails("inputs that do not broadcast", less({2, 3}, {2}, {2, 3}),
            "Dimension at index 1 cannot be broadcast between input[0] (3) and input[1] (2).\n"),
      fails("the body's output rank first", less({2, 1, 3}, {4, 1}, {4, 3}),
            "Expected out[0] rank to be max(3, 2) but was 2.\n"),
  });
  // clang-format on
}

// Mod accepts integer operands such as uint8 and refuses float32 and float16. The body's broadcast
// check runs before the data-type rule.
TEST(ElementWiseValidatorTest, Mod) {
  // The type is a parameter, so one factory serves every data-type case.
  const auto mod = [](Ume_DataType_t dataType) { return [=] { return arithmeticConfig("ElementWiseMod", dataType); }; };
  // clang-format off
  expectValidationCases({
      passes("uint8 operands", mod(UME_DATATYPE_UINT_8)),
      fails("float32 operands", mod(F32), "Input[0] has incorrect data type 0x232."),
      fails("float16 operands", mod(F16), "Input[0] has incorrect data type 0x216."),
      fails("the body's failure first", mutated(mod(F32), [](OpConfigBuilder& b) { b.in(1).dims = {2}; }),
            "Dimension at index 1 cannot be broadcast between in[0] (3) and in[1] (2).\n"),
  });
  // clang-format on
}

// Not needs the output to match the input in type and shape, and takes no params. Non-bool tensors
// pass with a warning.
TEST(ElementWiseValidatorTest, Not) {
  const auto notConfig = [] { return unaryConfig("ElementWiseNot", B8); };
  // clang-format off
  expectValidationCases({
      passes("integer tensors only warn", [] { return unaryConfig("ElementWiseNot", I32); }),
      fails("output of another type", mutated(notConfig, [](OpConfigBuilder& b) { b.out(0).dataType = F32; }),
            "Tensor 1 and 2 have mismatching datatypes. 0x508 != 0x232.\n"),
      fails("output of another shape", mutated(notConfig, [](OpConfigBuilder& b) { b.out(0).dims = {2, 2}; }),
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 2.\n"),
      fails("with a param", mutated(notConfig, [](OpConfigBuilder& b) { b.param(boolParam("x", true)); }),
            "Wrong number of Parameters 1.\n"),
  });
  // clang-format on
  ValidationHarness harness;
  // int32 tensors warn on both Input[0] and Output[0].
  OpConfigBuilder ints = unaryConfig("ElementWiseNot", I32);
  EXPECT_EQ(harness.validate(ints).warnings,
            (std::vector<std::string>{"Input[0] has Datatype 0x32.\n", "Output[0] has Datatype 0x32.\n"}));
}

// Select accepts any params and checks input pairs in the order 0–1, 0–2, then 1–2. The output
// rank must be the largest input rank, and its dims must be the three-way broadcast. Only in[0]
// has a data-type rule, which warns.
TEST(ElementWiseValidatorTest, Select) {
  // The condition is bool, the values are float32 and int32, and the output is float16. The
  // differing types show the value and output types are not compared.
  const auto select = [](std::vector<uint32_t> a, std::vector<uint32_t> b, std::vector<uint32_t> c,
                         std::vector<uint32_t> out) {
    return [=] {
      OpConfigBuilder builder("ElementWiseSelect");
      builder.input(tensor(B8, a)).input(tensor(F32, b)).input(tensor(I32, c)).output(tensor(F16, out));
      return builder;
    };
  };
  // clang-format off
  expectValidationCases({
      passes("params of any names", mutated(selectConfig, [](OpConfigBuilder& b) { b.param(floatParam("anything", 1)); })),
      passes("three-way broadcast, no data type rule beyond in[0]", select({4, 1, 1}, {1, 5, 1}, {1, 1, 6}, {4, 5, 6})),
      passes("float condition only warns", mutated(selectConfig, [](OpConfigBuilder& b) { b.in(0).dataType = F32; })),
      fails("in[1] of rank 0", mutated(selectConfig, [](OpConfigBuilder& b) { b.in(1).dims.clear(); }),
            "Input[1] has incorrect Rank 0.\n"),
      fails("in[2] of rank 0", mutated(selectConfig, [](OpConfigBuilder& b) { b.in(2).dims.clear(); }),
            "Input[2] has incorrect Rank 0.\n"),
      fails("in[0] against in[1]", select({2, 3}, {2}, {3}, {2, 3}),
            "Dimension at index 1 cannot be broadcast between input[0] (3) and input[1] (2).\n"),
      fails("in[0] against in[2]", select({2, 3}, {1}, {4}, {2, 3}),
            "Dimension at index 1 cannot be broadcast between input[0] (3) and input[2] (4).\n"),
      fails("in[1] against in[2]", select({1}, {2}, {3}, {3}),
            "Dimension at index 0 cannot be broadcast between input[1] (2) and input[2] (3).\n"),
      fails("output rank", select({2, 3}, {2, 3}, {3}, {1, 2, 3}),
            "Expected output[0] rank to be max(2, 2, 1) but was 3.\n"),
      fails("output dimensions", select({2, 3}, {2, 3}, {3}, {2, 4}),
            "Output[0] has incorrect dimensions [2, 4]. Expected dimensions [2, 3].\n"),
  });
  // clang-format on
}

// Softplus takes optional float scalar params beta and threshold, in either order, with beta > 0.
// Any name other than these two leaves the found count short of the given count, and more than two
// params fail the count check.
TEST(ElementWiseValidatorTest, Softplus) {
  const auto softplus = [] { return unaryConfig("ElementWiseSoftplus"); };
  // Appends the given params in order to a fresh Softplus config. Param indices in messages follow
  // that order.
  const auto with = [softplus](std::vector<ParamSpec> params) {
    return [=] {
      OpConfigBuilder b = softplus();
      for (const ParamSpec& p : params) b.param(p);
      return b;
    };
  };
  // clang-format off
  expectValidationCases({
      passes("no params", softplus),
      passes("beta", with({floatParam("beta", 1.5f)})),
      passes("beta and threshold", with({floatParam("threshold", 20), floatParam("beta", 1)})),
      fails("beta of 0", with({floatParam("beta", 0)}), "Beta value: 0.000000 must be > 0"),
      fails("negative beta", with({floatParam("beta", -2)}), "Beta value: -2.000000 must be > 0"),
      fails("NaN beta", with({floatParam("beta", std::nanf(""))}), "Beta value: nan must be > 0"),
      fails("beta of uint32", with({uint32Param("beta", 1)}), "Param[0] has incorrect Datatype 0x132.\n"),
      fails("beta as a tensor", with({tensorParam("beta", tensor(F32, {1}).withData(std::vector<float>{1}))}),
            "Param beta expected to be scalar but is of type 0x1.\n"),
      // threshold takes index 0 when beta is absent.
      fails("threshold of uint32 after an absent beta", with({uint32Param("threshold", 1)}),
            "Param[0] has incorrect Datatype 0x132.\n"),
      fails("threshold of uint32 after beta", with({floatParam("beta", 1), uint32Param("threshold", 1)}),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("unknown param", with({floatParam("alpha", 1)}),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("beta given twice", with({floatParam("beta", 1), floatParam("beta", 2)}),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("three params", with({floatParam("beta", 1), floatParam("threshold", 1), floatParam("x", 1)}),
            "Wrong number of Parameters 3.\n"),
      fails("the body's failure first", mutated(with({floatParam("beta", 0)}), [](OpConfigBuilder& b) {
              // The beta of 0 is invalid too, but the data-type message is expected, so the body's
              // checks run before the beta rule.
              b.out(0).dataType = F16;
            }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
  // clang-format on
}

// The operation must be from 0 to 15. Operation 9 takes bool tensors, and float16 passes with a
// warning. Operation 3 refuses bool and operation 9 refuses float32, each naming its group. The
// input rank is checked before the params.
TEST(ElementWiseValidatorTest, Unary) {
  // Builds a Unary config of the given data type with the given operation.
  const auto unary = [](uint32_t operation, Ume_DataType_t dataType) {
    return [=] { return withOperation(unaryConfig("ElementWiseUnary", dataType), operation); };
  };
  // clang-format off
  expectValidationCases({
      passes("operation 15 on float32", unary(15, F32)),
      passes("operation 9 on bool", unary(9, B8)),
      passes("operation 9 on float16 warns", unary(9, F16)),
      fails("operation 16", unary(16, F32), "Param[0] has incorrect Value 16.\n"),
      fails("operation 3 on bool", unary(3, B8),
            "input[0] has incorrect Datatype 0x508 which is not supported by Numerical Operations.\n"),
      fails("operation 9 on float32", unary(9, F32),
            "input[0] has incorrect Datatype 0x232 which is not supported by Logical Operations.\n"),
      fails("no params", [] { return unaryConfig("ElementWiseUnary"); }, "Wrong number of Parameters 0.\n"),
      fails("unknown param", [] {
              OpConfigBuilder b = unaryConfig("ElementWiseUnary");
              b.param(uint32Param("op", 1));
              return b;
            },
            "Received NULL for mandatory Param at index 0.\n"),
      fails("output of another shape", mutated(unary(0, F32), [](OpConfigBuilder& b) { b.out(0).dims = {3, 2}; }),
            "Tensor 1 and 2 have mismatching dimension at index 0. 2 != 3.\n"),
      fails("input rank checked before params", mutated(unary(99, F32), [](OpConfigBuilder& b) {
              // Both ranks are cleared so only in[0]'s rank and the out-of-range operation 99 are
              // faults. The rank message comes first.
              b.in(0).dims.clear();
              b.out(0).dims.clear();
            }),
            "Input[0] has incorrect Rank 0.\n"),
  });
  // clang-format on
  ValidationHarness harness;
  // Operation 9 on float16 passes and produces exactly one warning.
  OpConfigBuilder half = unary(9, F16)();
  EXPECT_EQ(harness.validate(half).warnings, std::vector<std::string>{"Param[0] has Datatype 0x216.\n"});
}

}  // namespace
}  // namespace ume::test
