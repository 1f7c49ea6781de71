// Cast, Convert and Dequantize through the registry: a well-formed config per
// op type and its mutations.
#include <gtest/gtest.h>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

// in id 1, out id 2.
OpConfigBuilder cast() {
  // Ids come from the builder's counter in call order, so the input is tensor 1 and the output is
  // tensor 2. These are the numbers the shape messages below print.
  OpConfigBuilder b("Cast");
  b.input(tensor(F32, {2, 3}));
  b.output(tensor(I8, {2, 3}));
  return b;
}

// Each case builds a fresh config from cast(), and mutated applies one change on top. The passing
// UQ8 case shows that Cast restricts neither element type. The failures show it wants exactly one
// input, no params, a nonzero input rank, and an output whose rank and each dimension match the
// input's.
TEST(CastValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("float to int8", cast),
      passes("any pair of element types", mutated(cast, [](OpConfigBuilder& b) { b.in(0).withDataType(UQ8); })),
      fails("two inputs", mutated(cast, [](OpConfigBuilder& b) { b.input(tensor(F32, {2, 3})); }),
            "Wrong number of Inputs 2.\n"),
      fails("input rank 0", mutated(cast, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("any param", mutated(cast, [](OpConfigBuilder& b) { b.param(uint32Param("anything", 0)); }),
            "Wrong number of Parameters 1.\n"),
      fails("output rank", mutated(cast, [](OpConfigBuilder& b) { b.out(0).withDims({2, 3, 1}); }),
            "Tensor 1 and 2 have mismatching rank. 2 != 3"),
      fails("transposed output", mutated(cast, [](OpConfigBuilder& b) { b.out(0).withDims({3, 2}); }),
            "Tensor 1 and 2 have mismatching dimension at index 0. 2 != 3.\n"),
  });
  // clang-format on
}

// in id 1 (APP_WRITE), out id 2 (APP_READ).
OpConfigBuilder convert() {
  // A true dynamic_input_data requires the input to come from the application, which the APP_WRITE
  // input provides. The APP_READ output is enough as long as no dynamic_output_data param is
  // given.
  OpConfigBuilder b("Convert");
  b.input(tensor(F32, {2, 3}).withType(UME_TENSOR_TYPE_APP_WRITE));
  b.output(tensor(F16, {2, 3}).withType(UME_TENSOR_TYPE_APP_READ));
  b.param(boolParam("dynamic_input_data", true));
  return b;
}

// Both flags are optional booleans. A true flag demands an APP_WRITE or APP_READWRITE tensor on
// its side, and a false flag lifts that demand. A flag of another data type is refused by its
// position. A name other than the two flags leaves the found count short of the total, and more
// than two params are refused outright.
TEST(ConvertValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("dynamic input from the application", convert),
      passes("no params", mutated(convert, [](OpConfigBuilder& b) { b.removeParam("dynamic_input_data"); })),
      passes("dynamic input false with a native input",
             mutated(convert,
                     [](OpConfigBuilder& b) {
                       b.in(0).withType(UME_TENSOR_TYPE_NATIVE);
                       // Clearing the flag's bits makes it false, so the native input is accepted.
                       b.paramNamed("dynamic_input_data").scalarBits = 0;
                     })),
      passes("dynamic output to a read-write tensor",
             mutated(convert,
                     [](OpConfigBuilder& b) {
                       // Switching to APP_READWRITE is what lets the added true output flag pass;
                       // with the baseline APP_READ output, the same flag fails below.
                       b.out(0).withType(UME_TENSOR_TYPE_APP_READWRITE);
                       b.param(boolParam("dynamic_output_data", true));
                     })),
      fails("dynamic input with a native input",
            mutated(convert, [](OpConfigBuilder& b) { b.in(0).withType(UME_TENSOR_TYPE_NATIVE); }),
            "Dynamic input data was true but in[0] was not APP_WRITE or APP_READWRITE. Got 0x3."),
      fails("dynamic output to a read-only tensor",
            mutated(convert, [](OpConfigBuilder& b) { b.param(boolParam("dynamic_output_data", true)); }),
            "Dynamic output data was true but out[0] was not APP_WRITE or APP_READWRITE. Got 0x1."),
      fails("dynamic output flag of another data type",
            mutated(convert, [](OpConfigBuilder& b) { b.param(uint32Param("dynamic_output_data", 1)); }),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("output shape before params",
            mutated(convert,
                    [](OpConfigBuilder& b) {
                      // Both the output shape and the flag's data type are wrong, and the expected
                      // message is the shape one, so the shape check runs before the param checks.
                      // This message names tensor 2 before tensor 1.
                      b.out(0).withDims({3, 2});
                      b.paramNamed("dynamic_input_data").scalarType = U32;
                    }),
            "Tensor 2 and 1 have mismatching dimension at index 0. 3 != 2.\n"),
      fails("unknown second param", mutated(convert, [](OpConfigBuilder& b) { b.param(boolParam("other", true)); }),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("three params",
            mutated(convert,
                    [](OpConfigBuilder& b) {
                      // Two recognised flags plus one unknown make three params, which fails on
                      // the total count.
                      b.param(boolParam("dynamic_output_data", false));
                      b.param(boolParam("other", false));
                    }),
            "Wrong number of Parameters 3.\n"),
  });
  // clang-format on
}

// in id 1, out id 2.
OpConfigBuilder dequantize() {
  // The baseline pairs an unsigned 8-bit fixed-point input with a float output, ids 1 and 2.
  OpConfigBuilder b("Dequantize");
  b.input(tensor(UQ8, {2, 3}));
  b.output(tensor(F32, {2, 3}));
  return b;
}

// Dequantize accepts SQ8 or UQ8 inputs but not plain I8. It checks the input data type before its
// rank, so an F32 rank-0 input is reported for its type.
TEST(DequantizeValidatorTest, Cases) {
  // clang-format off
  expectValidationCases({
      passes("unsigned 8-bit fixed point to float", dequantize),
      passes("signed 8-bit fixed point to half float",
             mutated(dequantize,
                     [](OpConfigBuilder& b) {
                       // This pair returns success, but as NonFloatOutputOnlyWarns shows, it still
                       // logs a warning about the F16 output.
                       b.in(0).withDataType(SQ8);
                       b.out(0).withDataType(F16);
                     })),
      fails("plain int8 input", mutated(dequantize, [](OpConfigBuilder& b) { b.in(0).withDataType(I8); }),
            "Input[0] has incorrect Datatype 0x8.\n"),
      fails("data type before rank",
            mutated(dequantize, [](OpConfigBuilder& b) { b.in(0).withDataType(F32).withDims({}); }),
            "Input[0] has incorrect Datatype 0x232.\n"),
      fails("input rank 0", mutated(dequantize, [](OpConfigBuilder& b) { b.in(0).withDims({}); }),
            "Input[0] has incorrect Rank 0.\n"),
      fails("any param", mutated(dequantize, [](OpConfigBuilder& b) { b.param(floatParam("scale", 1.0f)); }),
            "Wrong number of Parameters 1.\n"),
      fails("output shape", mutated(dequantize, [](OpConfigBuilder& b) { b.out(0).withDims({2, 4}); }),
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 4.\n"),
  });
  // clang-format on
}

// A non-F32 output is not an error: the status stays success and warnings holds exactly one line
// naming Output[0].
TEST(DequantizeValidatorTest, NonFloatOutputOnlyWarns) {
  ValidationHarness harness;
  OpConfigBuilder b = dequantize();
  b.in(0).withDataType(SQ8);
  b.out(0).withDataType(F16);
  const ValidationOutcome outcome = harness.validate(b);
  EXPECT_EQ(outcome.status, UME_SUCCESS);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"Output[0] has Datatype 0x216.\n"});
}

}  // namespace
}  // namespace ume::test
