// The element-wise and activation family bodies and their members: every
// member type's well-formed config and the mutations all members share, then
// the rules of each body and of Relu*, Prelu and Quantize.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Validation/src/Operations/BuiltinValidatorMap.hpp"
#include "Core/Validation/support/ValidationCases.hpp"
#include "ElementWiseTestConfigs.hpp"

namespace ume::test {
namespace {

// One entry per member op type: its type name, its input count (which sets the output's tensor id
// and the expected counts in the shared mutations) and a factory that returns a fresh well-formed
// config, so that each case can mutate its own copy.
struct MemberType {
  std::string type;
  uint32_t inputCount;
  std::function<OpConfigBuilder()> config;
};

// Lists the members by family: 23 one-input types on float32 [2, 3], 3 logical, 6 comparison and
// 10 arithmetic two-input types, then 9 members whose configs need something of their own. That
// makes 51 in all, the number the coverage test checks.
std::vector<MemberType> memberTypes() {
  std::vector<MemberType> members;
  for (const char* type : {"Elu",
                           "Gelu",
                           "HardSwish",
                           "Relu",
                           "Relu1",
                           "Relu6",
                           "Sigmoid",
                           "Tanh",
                           "ElementWiseAbs",
                           "ElementWiseNeg",
                           "ElementWiseSquareRoot",
                           "ElementWiseAsin",
                           "ElementWiseAtan",
                           "ElementWiseCeil",
                           "ElementWiseCos",
                           "ElementWiseExp",
                           "ElementWiseFloor",
                           "ElementWiseLog",
                           "ElementWiseRound",
                           "ElementWiseRsqrt",
                           "ElementWiseSign",
                           "ElementWiseSin",
                           "ElementWiseSoftplus"}) {
    // The lambda keeps its own std::string copy of the name, and each call builds a new config
    // from it.
    members.push_back({type, 1, [t = std::string(type)] { return unaryConfig(t); }});
  }
  for (const char* type : {"ElementWiseAnd", "ElementWiseOr", "ElementWiseXor"}) {
    members.push_back({type, 2, [t = std::string(type)] { return logicalConfig(t); }});
  }
  for (const char* type : {"ElementWiseEqual", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess",
                           "ElementWiseLessEqual", "ElementWiseNotEqual"}) {
    members.push_back({type, 2, [t = std::string(type)] { return comparisonConfig(t); }});
  }
  for (const char* type : {"ElementWiseAdd", "ElementWiseDivide", "ElementWiseFloorDiv", "ElementWiseFmod",
                           "ElementWiseMaximum", "ElementWiseMinimum", "ElementWiseMultiply",
                           "ElementWiseSquaredDifference", "ElementWiseSubtract", "ElementWisePower"}) {
    members.push_back({type, 2, [t = std::string(type)] { return arithmeticConfig(t); }});
  }
  // Mod is given int32 operands because its own test expects float32 and float16 operands to fail.
  members.push_back({"ElementWiseMod", 2, [] { return arithmeticConfig("ElementWiseMod", I32); }});
  // Binary needs its "operation" param. Operation 0 takes the plain same-type rules: inputs and
  // output of one type, with broadcasting.
  members.push_back({"ElementWiseBinary", 2, [] { return binaryOperationConfig(0); }});
  // Not is built on bool tensors. Its own test shows that int32 tensors pass but draw warnings.
  members.push_back({"ElementWiseNot", 1, [] { return unaryConfig("ElementWiseNot", B8); }});
  members.push_back({"ElementWiseSelect", 3, selectConfig});
  // Unary and Neuron each carry one uint32 "operation" param. Without it, Unary fails with "Wrong
  // number of Parameters 0".
  members.push_back({"ElementWiseUnary", 1, [] { return withOperation(unaryConfig("ElementWiseUnary"), 0); }});
  members.push_back({"ElementWiseNeuron", 1, [] { return withOperation(unaryConfig("ElementWiseNeuron"), 1); }});
  // Default bounds are 0 and 6, so the minimum is below the maximum and the config passes.
  members.push_back({"ReluMinMax", 1, [] { return reluMinMaxConfig(); }});
  members.push_back({"Prelu", 2, preluConfig});
  members.push_back({"Quantize", 1, [] { return quantizeConfig(); }});
  return members;
}

// Adding or dropping a member without updating this count fails here, which keeps the list and the
// number in step.
TEST(ElementWiseMemberTest, EveryMemberTypeIsCovered) { EXPECT_EQ(memberTypes().size(), 51u); }

// The mutations every member type meets the same way.
TEST(ElementWiseMemberTest, SharedMutations) {
  // Each member adds eight cases: one well-formed case and seven single mutations, all expected to
  // fail the same way whatever the family.
  std::vector<ValidationCase> cases;
  for (const MemberType& member : memberTypes()) {
    const std::string n = std::to_string(member.inputCount);
    // Tensor ids follow the order of addition, so the output's id is inputCount + 1. For example,
    // a two-input member has its output as tensor 3.
    const std::string outputId = std::to_string(member.inputCount + 1);
    // After one extra input is added the count is inputCount + 1. For Select that is 3 + 1 = 4,
    // giving "Wrong number of Inputs 4." It equals outputId in value but counts inputs.
    const std::string moreInputs = std::to_string(member.inputCount + 1);
    // mutated wraps the factory, so each case applies its change to a freshly built config and the
    // cases never affect each other.
    const auto base = member.config;
    cases.push_back(passes(member.type + " well formed", base));
    // The extra output makes two. The case shows the output count is checked regardless of what
    // the added tensor holds.
    cases.push_back(fails(member.type + " two outputs",
                          mutated(base,
                                  [](OpConfigBuilder& b) {
                                    b.output(tensor(F32, {2, 3}));
                                  }),
                          "Wrong number of Outputs 2.\n"));
    // Removing the only output leaves zero outputs, which is reported the same way as too many.
    cases.push_back(fails(member.type + " no output", mutated(base, [](OpConfigBuilder& b) { b.removeOutput(0); }),
                          "Wrong number of Outputs 0.\n"));
    cases.push_back(fails(member.type + " one input too many",
                          mutated(base,
                                  [](OpConfigBuilder& b) {
                                    b.input(tensor(F32, {2, 3}));
                                  }),
                          "Wrong number of Inputs " + moreInputs + ".\n"));
    // in[0] is always added first, so its id is 1 for every member.
    cases.push_back(fails(member.type + " NULL-typed in[0]",
                          mutated(base, [](OpConfigBuilder& b) { b.in(0).type = UME_TENSOR_TYPE_NULL; }),
                          "Input[0] of ID 1 was NULL but is mandatory.\n"));
    // The output's id depends on the input count, which is why outputId is computed per member.
    cases.push_back(fails(member.type + " NULL-typed out[0]",
                          mutated(base, [](OpConfigBuilder& b) { b.out(0).type = UME_TENSOR_TYPE_NULL; }),
                          "Output[0] of ID " + outputId + " was NULL but is mandatory.\n"));
    // Clearing dims gives rank 0, which every member rejects for in[0].
    cases.push_back(fails(member.type + " in[0] of rank 0",
                          mutated(base, [](OpConfigBuilder& b) { b.in(0).dims.clear(); }),
                          "Input[0] has incorrect Rank 0.\n"));
    // With no input array at all, the expected message is the generic malformed-config one, not a
    // count error.
    cases.push_back(fails(member.type + " null input array",
                          mutated(base, [](OpConfigBuilder& b) { b.nullInputArray(); }),
                          "Op config was not well formed.\n"));
  }
  // All 51 × 8 cases are run together.
  expectValidationCases(cases);
}

// Calls each member's validator directly, without going through type dispatch. It first confirms
// the well-formed config passes, then renames only the type and expects a validation failure
// naming the expected type. This shows every validator checks the type name itself.
TEST(ElementWiseMemberTest, EachValidatorChecksItsOpType) {
  // Captures logged errors so the test can read the first error of the renamed run.
  ValidationLogCapture capture;
  const auto map = core::createBuiltinValidatorMap();
  for (const MemberType& member : memberTypes()) {
    SCOPED_TRACE(member.type);
    const core::OpValidatorFn validator = core::lookupOpFunction(*map, member.type);
    // ASSERT returns from the whole test, so a missing validator stops the remaining members from
    // being checked.
    ASSERT_NE(validator, nullptr);
    OpConfigBuilder builder = member.config();
    EXPECT_EQ(validator(builder.build()), UME_SUCCESS);
    // Only the type name changes, so it is the one fault left in an otherwise passing config.
    builder.setTypeName(std::string("Bogus"));
    // Clearing here keeps any messages from earlier members out of firstError.
    capture.clear();
    EXPECT_EQ(validator(builder.build()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(capture.firstError(), "Incorrect Op Type Bogus. Expected " + member.type + ".\n");
  }
}

// Uses Relu to exercise the activation body. Params are ignored and any data type is accepted, but
// the output must match in[0] in data type, rank and each dimension.
TEST(ElementWiseFamilyTest, Activation) {
  const auto relu = [] { return unaryConfig("Relu"); };
  // clang-format off
  expectValidationCases({
      passes("params are not examined", mutated(relu, [](OpConfigBuilder& b) { b.param(uint32Param("any", 3)); })),
      passes("any data type", [] { return unaryConfig("Relu", I32); }),
      fails("output data type", mutated(relu, [](OpConfigBuilder& b) { b.out(0).dataType = F16; }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("output rank", mutated(relu, [](OpConfigBuilder& b) { b.out(0).dims = {1, 2, 3}; }),
            "Tensor 1 and 2 have mismatching rank. 2 != 3"),
      fails("output dimension", mutated(relu, [](OpConfigBuilder& b) { b.out(0).dims = {2, 4}; }),
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 4.\n"),
      fails("two faults: the first in step order", mutated(relu, [](OpConfigBuilder& b) {
              // Two faults are set at once. The case expects only the data-type message, so the
              // data type is compared before the dimensions and only the first failure is
              // reported.
              b.out(0).dataType = F16;
              b.out(0).dims = {2, 4};
            }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
  });
  // clang-format on
}

// These members take no params, so a single param fails the count check. The output must equal the
// input in type and shape, and float16 is accepted, as the Sqrt case shows.
TEST(ElementWiseFamilyTest, AbsNegSqrtAndMath) {
  // clang-format off
  expectValidationCases({
      fails("Abs with a param", mutated([] { return unaryConfig("ElementWiseAbs"); },
                                       [](OpConfigBuilder& b) { b.param(floatParam("alpha", 1)); }),
            "Wrong number of Parameters 1.\n"),
      fails("Exp with a param", mutated([] { return unaryConfig("ElementWiseExp"); },
                                       [](OpConfigBuilder& b) { b.param(floatParam("alpha", 1)); }),
            "Wrong number of Parameters 1.\n"),
      passes("float16 Sqrt", [] { return unaryConfig("ElementWiseSquareRoot", F16); }),
      fails("Neg output of another type", mutated([] { return unaryConfig("ElementWiseNeg"); },
                                                 [](OpConfigBuilder& b) { b.out(0).dataType = F16; }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("Log output of another shape", mutated([] { return unaryConfig("ElementWiseLog"); },
                                                  [](OpConfigBuilder& b) { b.out(0).dims = {3, 2}; }),
            "Tensor 1 and 2 have mismatching dimension at index 0. 2 != 3.\n"),
  });
  // clang-format on
}

// A data type outside a member's usual set only adds a warning: the status stays UME_SUCCESS, and
// the test checks which tensors are named.
TEST(ElementWiseFamilyTest, DataTypeWarningsLeaveTheStatusAtZero) {
  ValidationHarness harness;
  // For Exp on bool tensors the case expects a warning for Input[0] only, even though the output
  // is bool too.
  OpConfigBuilder exp = unaryConfig("ElementWiseExp", B8);
  ValidationOutcome outcome = harness.validate(exp);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Input[0] has Datatype 0x508.\n"});

  // A logical op with float32, int32 and float16 tensors still passes. Each of the three tensors
  // warns in order, and the [2, 3] with [3] shapes still broadcast.
  OpConfigBuilder logical = binaryConfig("ElementWiseAnd", F32, {2, 3}, I32, {3}, F16, {2, 3});
  outcome = harness.validate(logical);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings,
            (std::vector<std::string>{"Input[0] has Datatype 0x232.\n", "Input[1] has Datatype 0x32.\n",
                                      "Output[0] has Datatype 0x216.\n"}));

  // A comparison whose output is float32 instead of bool warns on Output[0] only.
  OpConfigBuilder equal = comparisonConfig("ElementWiseEqual");
  equal.out(0).dataType = F32;
  outcome = harness.validate(equal);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Output[0] has Datatype 0x232.\n"});
}

// Logical members check in[1]'s rank, take no params and need the output rank to be the larger
// input rank, but they ignore the output dimensions. Comparisons add a rule that both inputs share
// one data type.
TEST(ElementWiseFamilyTest, LogicalAndComparison) {
  const auto orConfig = [] { return logicalConfig("ElementWiseOr"); };
  const auto equal = [] { return comparisonConfig("ElementWiseEqual"); };
  // clang-format off
  expectValidationCases({
      fails("logical in[1] of rank 0", mutated(orConfig, [](OpConfigBuilder& b) { b.in(1).dims.clear(); }),
            "Input[1] has incorrect Rank 0.\n"),
      fails("logical with a param", mutated(orConfig, [](OpConfigBuilder& b) { b.param(boolParam("x", true)); }),
            "Wrong number of Parameters 1.\n"),
      fails("logical output rank", mutated(orConfig, [](OpConfigBuilder& b) { b.out(0).dims = {6}; }),
            "Expected out[0] rank to be max(2, 1) but was 1.\n"),
      passes("logical output dimensions are not compared",
             mutated(orConfig, [](OpConfigBuilder& b) { b.out(0).dims = {7, 9}; })),
      fails("comparison inputs of two types", mutated(equal, [](OpConfigBuilder& b) { b.in(1).dataType = F16; }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("comparison data type before in[1]'s rank", mutated(equal, [](OpConfigBuilder& b) {
              // The case expects the data-type message, so for comparisons the inputs' types are
              // compared before in[1]'s rank is checked.
              b.in(1).dataType = F16;
              b.in(1).dims.clear();
            }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("comparison in[1] of rank 0", mutated(equal, [](OpConfigBuilder& b) { b.in(1).dims.clear(); }),
            "Input[1] has incorrect Rank 0.\n"),
      passes("comparison output of any dimensions", mutated(equal, [](OpConfigBuilder& b) { b.out(0).dims = {7, 9}; })),
      fails("comparison output rank", mutated(equal, [](OpConfigBuilder& b) { b.out(0).dims = {1, 2, 3}; }),
            "Expected out[0] rank to be max(2, 1) but was 3.\n"),
      fails("comparison with a param", mutated(equal, [](OpConfigBuilder& b) { b.param(boolParam("x", true)); }),
            "Wrong number of Parameters 1.\n"),
  });
  // clang-format on
}

// Broadcasting aligns shapes from the last dimension. Two dimensions pair when they are equal or
// one is 1, and the output must have the larger rank and each broadcast size. For example, [4, 1]
// with [1, 5] gives [4, 5].
TEST(ElementWiseFamilyTest, BroadcastAndArithmetic) {
  const auto add = [] { return arithmeticConfig("ElementWiseAdd"); };
  // Builds an Add factory with float32 on all three tensors and the given shapes. The vectors are
  // captured by value.
  const auto shapes = [](std::vector<uint32_t> a, std::vector<uint32_t> b, std::vector<uint32_t> out) {
    return [=] { return binaryConfig("ElementWiseAdd", F32, a, F32, b, F32, out); };
  };
  // clang-format off
  expectValidationCases({
      passes("[2, 3] with [3] gives [2, 3]", shapes({2, 3}, {3}, {2, 3})),
      passes("[3] with [2, 3] gives [2, 3]", shapes({3}, {2, 3}, {2, 3})),
      passes("[4, 1] with [1, 5] gives [4, 5]", shapes({4, 1}, {1, 5}, {4, 5})),
      passes("[1] with [1] gives [1]", shapes({1}, {1}, {1})),
      fails("[2, 3] with [2]", shapes({2, 3}, {2}, {2, 3}),
            "Dimension at index 1 cannot be broadcast between in[0] (3) and in[1] (2).\n"),
      fails("[2, 3, 4] with [5, 4]: aligned index 1", shapes({2, 3, 4}, {5, 4}, {2, 5, 4}),
            "Dimension at index 1 cannot be broadcast between in[0] (3) and in[1] (5).\n"),
      fails("[4, 1] with [1, 5] into [4, 1]", shapes({4, 1}, {1, 5}, {4, 1}),
            "Out[0] has incorrect dimension at index 1. Expected 5 but got 1.\n"),
      fails("[4, 1] with [1, 5] into [5, 5]", shapes({4, 1}, {1, 5}, {5, 5}),
            "Out[0] has incorrect dimension at index 0. Expected 4 but got 5.\n"),
      fails("output rank", shapes({2, 3}, {3}, {1, 2, 3}), "Expected out[0] rank to be max(2, 1) but was 3.\n"),
      fails("output data type", mutated(add, [](OpConfigBuilder& b) { b.out(0).dataType = F16; }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("in[1] of rank 0", mutated(add, [](OpConfigBuilder& b) { b.in(1).dims.clear(); }),
            "Input[1] has incorrect Rank 0.\n"),
      fails("with a param", mutated(add, [](OpConfigBuilder& b) { b.param(floatParam("alpha", 1)); }),
            "Wrong number of Parameters 1.\n"),
      fails("arithmetic inputs of two types", mutated(add, [](OpConfigBuilder& b) { b.in(1).dataType = F16; }),
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      passes("Power compares only in[0] and out[0]",
             [] { return binaryConfig("ElementWisePower", F32, {2, 3}, F16, {3}, F32, {2, 3}); }),
      passes("the largest dimension broadcasts",
             [] { return binaryConfig("ElementWiseAdd", F32, {1}, F32, {0x7FFFFFFFu}, F32, {0x7FFFFFFFu}); }),
      fails("a dimension past the largest",
            [] { return binaryConfig("ElementWiseAdd", F32, {1}, F32, {4294967295u}, F32, {4294967295u}); },
            "Tensor of id 2 has dimension 0 of 4294967295, larger than 2147483647.\n"),
  });
  // clang-format on
}

// [2, 3] with [3] into [2, 3]: 8-bit inputs of scales a and b, output of
// `out` (a bool output for comparisons).
std::function<OpConfigBuilder()> eightBit(const std::string& type, Ume_DataType_t dataType, float a, float b,
                                          float out) {
  // Returns a factory, so each case builds its own config with these scales. All zero points are
  // 0.
  return [=] {
    OpConfigBuilder builder(type);
    builder.input(tensor(dataType, {2, 3}).withScaleOffset(a, 0)).input(tensor(dataType, {3}).withScaleOffset(b, 0));
    // An out of 0 or below selects a bool output without quantization, as comparisons use. Any
    // positive out gives an output of the input type with scale out.
    builder.output(out > 0 ? tensor(dataType, {2, 3}).withScaleOffset(out, 0) : tensor(B8, {2, 3}));
    return builder;
  };
}

// What the 8-bit kernels cannot rescale is refused here rather than when
// the graph is finalized: comparisons need positive finite input scales; add and
// subtract need max(a, b) / out below 2^19 (their multipliers below 1).
TEST(ElementWiseFamilyTest, EightBitRescales) {
  std::vector<ValidationCase> cases;
  for (const char* type : {"ElementWiseEqual", "ElementWiseGreater", "ElementWiseGreaterEqual", "ElementWiseLess",
                           "ElementWiseLessEqual", "ElementWiseNotEqual"}) {
    const std::string t = type;
    // Per the header, comparisons take any positive finite input scale: below 1, exactly 1, 3, and
    // the extremes 3e38 and 1e-45 all pass.
    cases.push_back(passes(t + " u8 scales below 1", eightBit(t, UQ8, 0.5f, 0.99f, 0)));
    cases.push_back(passes(t + " int8 scales below 1", eightBit(t, SQ8, 1e-30f, 0.25f, 0)));
    // Float inputs carry no scale, so the scale rule is not applied to them.
    cases.push_back(passes(t + " float inputs read no scale", [t] { return comparisonConfig(t); }));
    cases.push_back(passes(t + " u8 in[0] of scale 1", eightBit(t, UQ8, 1.0f, 0.5f, 0)));
    cases.push_back(passes(t + " int8 in[1] of scale 3", eightBit(t, SQ8, 0.5f, 3.0f, 0)));
    cases.push_back(passes(t + " u8 largest and smallest scales", eightBit(t, UQ8, 3e38f, 1e-45f, 0)));
    // Clearing the encoding definition makes in[1] read as scale 0, which the 8-bit comparison
    // rule rejects.
    cases.push_back(fails(
        t + " u8 in[1] without quantization",
        mutated(eightBit(t, UQ8, 0.5f, 0.5f, 0),
                [](OpConfigBuilder& b) { b.in(1).quantizeParams->encodingDefinition = UME_DEFINITION_UNDEFINED; }),
        "Input[1] has quantization scale 0; an 8-bit comparison needs a positive finite one.\n"));
  }
  for (const char* type : {"ElementWiseAdd", "ElementWiseSubtract"}) {
    const std::string t = type;
    // max(0.5, 0.5) / 0.5 = 1, well below 2^19.
    cases.push_back(passes(t + " u8 of equal scales", eightBit(t, UQ8, 0.5f, 0.5f, 0.5f)));
    // 1.0 / (1.001 / 2^19) = 2^19 / 1.001, just under 2^19, so this passes.
    cases.push_back(
        passes(t + " int8 output scale just large enough", eightBit(t, SQ8, 1.0f, 0.25f, 1.001f / (1 << 19))));
    // 1e-30 / 1e30 = 1e-60, so a huge output scale is always within range.
    cases.push_back(passes(t + " u8 huge output scale", eightBit(t, UQ8, 1e-30f, 1e-30f, 1e30f)));
    // 1.0 / (1 / 2^19) is exactly 2^19, not below it, so this fails. 1 / 524288 prints as
    // 1.90735e-06.
    cases.push_back(fails(t + " u8 output scale 2^-19 of the inputs'", eightBit(t, UQ8, 1.0f, 0.25f, 1.0f / (1 << 19)),
                          "Input scales 1 and 0.25 cannot be rescaled into output scale 1.90735e-06.\n"));
    // 0.5 / 1e-30 = 5e29, far above 2^19.
    cases.push_back(fails(t + " int8 tiny output scale", eightBit(t, SQ8, 0.5f, 0.5f, 1e-30f),
                          "Input scales 0.5 and 0.5 cannot be rescaled into output scale 1e-30.\n"));
    // For add and subtract, a missing quantization record on an 8-bit input gets its own message
    // naming the op and tensor 1, not a scale-0 message.
    cases.push_back(fails(
        t + " u8 input without quantization",
        mutated(eightBit(t, UQ8, 0.5f, 0.5f, 0.5f),
                [](OpConfigBuilder& b) { b.in(0).quantizeParams->encodingDefinition = UME_DEFINITION_UNDEFINED; }),
        t + " op: Input[0] (tensor 1) is 8-bit without a quantization record, and the op's arithmetic reads its "
            "scale and zero point.\n"));
    // 3e38 / 1 is far above 2^19, so the rescale is refused.
    cases.push_back(fails(t + " u8 largest scale doubled past float", eightBit(t, UQ8, 3e38f, 1.0f, 1.0f),
                          "Input scales 3e+38 and 1 cannot be rescaled into output scale 1.\n"));
  }
  // The other arithmetic members rescale differently (or through float).
  cases.push_back(
      passes("ElementWiseMultiply u8 tiny output scale", eightBit("ElementWiseMultiply", UQ8, 0.5f, 0.5f, 1e-30f)));
  // All comparison, add/subtract and Multiply cases run together.
  expectValidationCases(cases);
}

// ReluMinMax needs exactly the params min_value and max_value as float scalars, with the minimum
// not above the maximum. Bounds are printed as integers in the messages.
TEST(ElementWiseFamilyTest, ReluMinMax) {
  // NaN is captured by value into the factories. Every comparison with NaN is false, so a NaN on
  // either side is expected to fail. NaN prints as 0 in the message.
  const float nan = std::nanf("");
  // clang-format off
  expectValidationCases({
      passes("equal bounds", [] { return reluMinMaxConfig(2.0f, 2.0f); }),
      passes("params in any order", [] {
        // Params are found by name, so max_value may come before min_value.
        OpConfigBuilder b = unaryConfig("ReluMinMax");
        b.param(floatParam("max_value", 1)).param(floatParam("min_value", 0));
        return b;
      }),
      fails("minimum above maximum", [] { return reluMinMaxConfig(6.0f, 0.0f); },
            "Minimum value 6 is not less than Maximum value 0.\n"),
      fails("NaN minimum", [nan] { return reluMinMaxConfig(nan, 6.0f); },
            "Minimum value 0 is not less than Maximum value 6.\n"),
      fails("NaN maximum", [nan] { return reluMinMaxConfig(0.0f, nan); },
            "Minimum value 0 is not less than Maximum value 0.\n"),
      // Values beyond the int32 range are shown saturated.
      fails("huge bounds", [] { return reluMinMaxConfig(1e20f, -1e20f); },
            "Minimum value 2147483647 is not less than Maximum value -2147483648.\n"),
      fails("one param", mutated([] { return reluMinMaxConfig(); }, [](OpConfigBuilder& b) { b.removeParam("max_value"); }),
            "Wrong number of Parameters 1.\n"),
      fails("unknown second param", mutated([] { return reluMinMaxConfig(); }, [](OpConfigBuilder& b) {
              // The count stays at two, but with max_value gone the lookup by name for index 1
              // finds nothing and reports NULL.
              b.removeParam("max_value");
              b.param(floatParam("maximum", 1));
            }),
            "Received NULL for mandatory Param at index 1.\n"),
      fails("tensor min_value", mutated([] { return reluMinMaxConfig(); }, [](OpConfigBuilder& b) {
              // A tensor-kind param named min_value is refused as not scalar.
              b.removeParam("min_value");
              b.param(tensorParam("min_value", tensor(F32, {1}).withData(std::vector<float>{0})));
            }),
            "Param min_value expected to be scalar but is of type 0x1.\n"),
      fails("int32 max_value", mutated([] { return reluMinMaxConfig(); }, [](OpConfigBuilder& b) {
              // The int32 max_value is reported as Param[1], its position among the expected
              // params.
              b.paramNamed("max_value").scalarType = I32;
            }),
            "Param[1] has incorrect Datatype 0x32.\n"),
      fails("the body's failure first", mutated([] { return reluMinMaxConfig(6.0f, 0.0f); },
                                               [](OpConfigBuilder& b) { b.out(0).dims = {2, 4}; }),
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 4.\n"),
  });
  // clang-format on
}

// Prelu accepts any data types and ignores output dimensions. It checks the slopes' rank (from 1
// up to the input's rank), the output rank and that the output's data type equals in[0]'s.
TEST(ElementWiseFamilyTest, Prelu) {
  // clang-format off
  expectValidationCases({
      passes("any data type", [] { return binaryConfig("Prelu", I32, {2, 3}, U32, {1}, I32, {2, 3}); }),
      passes("dimensions are not compared",
             mutated(preluConfig, [](OpConfigBuilder& b) { b.out(0).dims = {5, 7}; })),
      passes("slopes of the input's rank", mutated(preluConfig, [](OpConfigBuilder& b) { b.in(1).dims = {2, 3}; })),
      fails("slopes of rank 0", mutated(preluConfig, [](OpConfigBuilder& b) { b.in(1).dims.clear(); }),
            "Input[1] has incorrect Rank 0.\n"),
      fails("slopes of a rank above the input's",
            mutated(preluConfig, [](OpConfigBuilder& b) { b.in(1).dims = {1, 2, 3}; }), "Input[1] has incorrect Rank 3.\n"),
      fails("output rank", mutated(preluConfig, [](OpConfigBuilder& b) { b.out(0).dims = {6}; }),
            "Output[0] has incorrect Rank 1.\n"),
      fails("output data type", mutated(preluConfig, [](OpConfigBuilder& b) { b.out(0).dataType = F16; }),
            "Tensor 1 and 3 have mismatching datatypes. 0x232 != 0x216.\n"),
      passes("params are not examined", mutated(preluConfig, [](OpConfigBuilder& b) { b.param(floatParam("x", 1)); })),
  });
  // clang-format on
}

// Quantize accepts every fixed-point output width, signed or unsigned, and refuses a float output.
// It needs the output shape to equal the input's and takes no params.
TEST(ElementWiseFamilyTest, Quantize) {
  std::vector<ValidationCase> cases;
  for (Ume_DataType_t fixedPoint :
       {UME_DATATYPE_SFIXED_POINT_4, UME_DATATYPE_UFIXED_POINT_4, UME_DATATYPE_SFIXED_POINT_8,
        UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_SFIXED_POINT_16, UME_DATATYPE_UFIXED_POINT_16,
        UME_DATATYPE_SFIXED_POINT_32, UME_DATATYPE_UFIXED_POINT_32}) {
    // The case name uses the enum's numeric value.
    cases.push_back(
        passes("output " + std::to_string(fixedPoint), [fixedPoint] { return quantizeConfig(fixedPoint); }));
  }
  cases.push_back(fails(
      "float output", [] { return quantizeConfig(F32); }, "Output[0] has incorrect Datatype 0x232.\n"));
  // The message names the output (tensor 2) before the input (tensor 1): at index 0, 4 != 2.
  cases.push_back(fails("output shape, output named first",
                        mutated([] { return quantizeConfig(); },
                                [](OpConfigBuilder& b) {
                                  b.out(0).dims = {4, 3};
                                }),
                        "Tensor 2 and 1 have mismatching dimension at index 0. 4 != 2.\n"));
  cases.push_back(
      fails("with a param",
            mutated([] { return quantizeConfig(); }, [](OpConfigBuilder& b) { b.param(floatParam("scale", 1)); }),
            "Wrong number of Parameters 1.\n"));
  expectValidationCases(cases);

  // A float16 input is still accepted for Quantize, but only with a warning on Input[0].
  ValidationHarness harness;
  OpConfigBuilder halfInput = quantizeConfig();
  halfInput.in(0).dataType = F16;
  const ValidationOutcome outcome = harness.validate(halfInput);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Input[0] has Datatype 0x216.\n"});
}

}  // namespace
}  // namespace ume::test
