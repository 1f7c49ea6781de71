// The activation validators with rules of their own: ElementWiseNeuron, Elu
// and Relu6.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/Validation/support/ValidationCases.hpp"
#include "ElementWiseTestConfigs.hpp"

namespace ume::test {
namespace {

// An ElementWiseNeuron config with `operation` and further params.
std::function<OpConfigBuilder()> neuron(uint32_t operation, std::vector<ParamSpec> params = {}) {
  // Returns a factory rather than a builder, so each case builds a fresh config. The params are
  // captured by value, and `operation` goes in before them, so the first param given lands at
  // index 1. Indexed messages such as "Param[2]" depend on this order.
  return [=] {
    OpConfigBuilder b = withOperation(unaryConfig("ElementWiseNeuron"), operation);
    for (const ParamSpec& p : params) b.param(p);
    return b;
  };
}

// A one-input config of `type` with these params.
std::function<OpConfigBuilder()> unaryWithParams(const std::string& type, std::vector<ParamSpec> params) {
  // Like `neuron` but with no `operation` param. The first param given is therefore at index 0,
  // which is where the Elu and Relu6 messages point.
  return [=] {
    OpConfigBuilder b = unaryConfig(type);
    for (const ParamSpec& p : params) b.param(p);
    return b;
  };
}

// A one-element F32 tensor holding 1, used where a scalar param is expected. It is refused as
// "expected to be scalar" unless an earlier rule fails first.
ParamSpec tensorValued(const std::string& name) {
  return tensorParam(name, tensor(F32, {1}).withData(std::vector<float>{1}));
}

// The cases pin the order of the checks. The param count comes first: 0 and 4 are refused, so the
// accepted counts run from 1 to 3. Then come the `operation` value and type, then the rule on
// which params each operation allows, then each param's kind. An unknown or repeated name shows up
// as a found count below the given count. The min/max message prints its bounds as whole numbers,
// so NaN appears as 0 and 6.9 as 6.
TEST(ActivationValidatorTest, ElementWiseNeuron) {
  // NaN compares false against anything, so a NaN bound cannot pass an ordering check and must be
  // refused.
  const float nan = std::nanf("");
  // clang-format off
  expectValidationCases({
      passes("each operation without params", neuron(4)),
      passes("any input data type", [] { return withOperation(unaryConfig("ElementWiseNeuron", I32), 8); }),
      passes("ELU with alpha", neuron(0, {floatParam("alpha", 1)})),
      passes("HARD_SIGMOID with alpha and beta", neuron(2, {floatParam("beta", 0.5f), floatParam("alpha", 0.2f)})),
      passes("SOFTPLUS with beta and threshold", neuron(7, {floatParam("beta", 1), floatParam("threshold", 20)})),
      passes("HARD_SIGMOID accepts a beta of 0", neuron(2, {floatParam("beta", 0)})),
      passes("RELU_MIN_MAX with equal bounds", neuron(5, {floatParam("min_value", 1), floatParam("max_value", 1)})),
      fails("operation 9", neuron(9), "Param[0] has incorrect Value 9.\n"),
      fails("operation of int32", [] {
              // Starts from a config that passes and changes only the scalar type of `operation`.
              // The data type check on Param[0] is then the only thing left to fail.
              OpConfigBuilder b = neuron(1)();
              b.paramNamed("operation").scalarType = I32;
              return b;
            },
            "Param[0] has incorrect Datatype 0x32.\n"),
      fails("operation missing", [] {
              // One param is present, so the count check passes. The lookup of the mandatory
              // `operation` then finds nothing and reports a null at index 0.
              OpConfigBuilder b = unaryConfig("ElementWiseNeuron");
              b.param(floatParam("alpha", 1));
              return b;
            },
            "Received NULL for mandatory Param at index 0.\n"),
      fails("no params", [] { return unaryConfig("ElementWiseNeuron"); }, "Wrong number of Parameters 0.\n"),
      fails("four params", neuron(2, {floatParam("alpha", 1), floatParam("beta", 1), floatParam("x", 1)}),
            "Wrong number of Parameters 4.\n"),
      fails("RELU_MIN_MAX with only min_value", neuron(5, {floatParam("min_value", 0)}),
            "min_value and max_value must be provided when operation is set to RELU_MIN_MAX.\n"),
      fails("RELU_MIN_MAX without bounds", neuron(5),
            "min_value and max_value must be provided when operation is set to RELU_MIN_MAX.\n"),
      fails("RELU_MIN_MAX minimum above maximum", neuron(5, {floatParam("min_value", 6), floatParam("max_value", 0)}),
            "Minimum value 6 is not less than or equal to Maximum value 0.\n"),
      fails("RELU_MIN_MAX with NaN", neuron(5, {floatParam("min_value", nan), floatParam("max_value", 6.9f)}),
            "Minimum value 0 is not less than or equal to Maximum value 6.\n"),
      fails("SOFTPLUS beta of 0", neuron(7, {floatParam("beta", 0)}),
            "SOFTPLUS operation beta value: 0.000000 must be > 0.\n"),
      fails("alpha for RELU", neuron(1, {floatParam("alpha", 1)}),
            "Param alpha was provided when param operation was not set to ELU or HARD_SIGMOID.\n"),
      // The operation rule comes before the param's own kind.
      fails("beta for ELU even as a tensor", neuron(0, {tensorValued("beta")}),
            "Param beta was provided when param operation was not set to HARD_SIGMOID or SOFTPLUS.\n"),
      fails("min_value for SOFTPLUS", neuron(7, {floatParam("min_value", 1)}),
            "Param min_value was provided when param operation was not set to RELU_MIN_MAX.\n"),
      fails("max_value for ELU", neuron(0, {floatParam("max_value", 1)}),
            "Param max_value was provided when param operation was not set to RELU_MIN_MAX.\n"),
      fails("threshold for HARD_SIGMOID", neuron(2, {floatParam("threshold", 1)}),
            "Param threshold was provided when param operation was not set to SOFTPLUS.\n"),
      fails("alpha as a tensor", neuron(0, {tensorValued("alpha")}),
            "Param alpha expected to be scalar but is of type 0x1.\n"),
      fails("alpha of uint32", neuron(0, {uint32Param("alpha", 1)}), "Param[1] has incorrect Datatype 0x132.\n"),
      // threshold takes index 1 when beta is absent.
      fails("threshold of uint32 after an absent beta", neuron(7, {uint32Param("threshold", 1)}),
            "Param[1] has incorrect Datatype 0x132.\n"),
      fails("threshold of uint32 after beta", neuron(7, {floatParam("beta", 1), uint32Param("threshold", 1)}),
            "Param[2] has incorrect Datatype 0x132.\n"),
      fails("unknown param", neuron(1, {floatParam("gamma", 1)}),
            "Found incorrect number of found Parameters. Found 1 expected 2.\n"),
      fails("alpha given twice", neuron(0, {floatParam("alpha", 1), floatParam("alpha", 2)}),
            "Found incorrect number of found Parameters. Found 2 expected 3.\n"),
      fails("output of another type", [] {
              // Only the output's type changes. Tensor 1 is the input and tensor 2 the output, so
              // the message names them in that order.
              OpConfigBuilder b = neuron(1)();
              b.out(0).dataType = F16;
              return b;
            },
            "Tensor 1 and 2 have mismatching datatypes. 0x232 != 0x216.\n"),
      fails("output of another shape", [] {
              // The message "index 1. 3 != 2" shows that the default input's second dimension is
              // 3. Index 0 matches, since `{2, 2}` starts with the input's 2.
              OpConfigBuilder b = neuron(1)();
              b.out(0).dims = {2, 2};
              return b;
            },
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 2.\n"),
  });
  // clang-format on
}

// Elu takes exactly one param, `alpha`. A single param with another name passes the count but is
// found 0 times out of 1 expected. Two params fail on the count alone.
TEST(ActivationValidatorTest, Elu) {
  const auto elu = [](std::vector<ParamSpec> params) { return unaryWithParams("Elu", params); };
  // clang-format off
  expectValidationCases({
      passes("alpha", elu({floatParam("alpha", 1)})),
      fails("alpha of uint32", elu({uint32Param("alpha", 1)}), "Param[0] has incorrect Datatype 0x132.\n"),
      fails("alpha as a tensor", elu({tensorValued("alpha")}), "Param alpha expected to be scalar but is of type 0x1.\n"),
      fails("one param of another name", elu({floatParam("beta", 1)}),
            "Found incorrect number of found Parameters. Found 0 expected 1.\n"),
      fails("two params", elu({floatParam("alpha", 1), floatParam("beta", 1)}), "Wrong number of Parameters 2.\n"),
      fails("the body's failure first", [] {
              // Two params alone would fail the count check. The expected message is the shape
              // mismatch instead, which shows the tensor checks run before any param check. The "2
              // != 3" at index 0 means the default input starts with 2.
              OpConfigBuilder b = unaryConfig("Elu");
              b.param(floatParam("beta", 1)).param(floatParam("x", 1));
              b.out(0).dims = {3, 2};
              return b;
            },
            "Tensor 1 and 2 have mismatching dimension at index 0. 2 != 3.\n"),
  });
  // clang-format on
}

// Relu6's optional bounds meet ReluMinMax's rule, 0 and 6 standing in for an
// absent one.
TEST(ActivationValidatorTest, Relu6) {
  // Used for both bounds. A NaN max_value gives "0 is not less than 0", so a NaN bound prints as 0
  // here too.
  const float nan = std::nanf("");
  // Relu6 takes its bounds by name in any order, and a missing one counts as 0 or 6. So min_value
  // 6 alone passes (6 against the default 6), while 7 alone fails. Params with other names are not
  // looked at.
  const auto relu6 = [](std::vector<ParamSpec> params) { return unaryWithParams("Relu6", params); };
  // clang-format off
  expectValidationCases({
      passes("no bounds", relu6({})),
      passes("ordered bounds in any order", relu6({floatParam("max_value", 3), floatParam("min_value", -1)})),
      passes("equal bounds", relu6({floatParam("min_value", 2), floatParam("max_value", 2)})),
      passes("min_value alone up to the default 6", relu6({floatParam("min_value", 6)})),
      passes("max_value alone down to the default 0", relu6({floatParam("max_value", 0)})),
      passes("other params are not examined", relu6({uint32Param("x", 1)})),
      fails("NaN min_value", relu6({floatParam("min_value", nan), floatParam("max_value", 6)}),
            "Minimum value 0 is not less than Maximum value 6.\n"),
      fails("NaN max_value", relu6({floatParam("min_value", 0), floatParam("max_value", nan)}),
            "Minimum value 0 is not less than Maximum value 0.\n"),
      fails("minimum above maximum", relu6({floatParam("min_value", 4), floatParam("max_value", 2)}),
            "Minimum value 4 is not less than Maximum value 2.\n"),
      fails("min_value alone above the default 6", relu6({floatParam("min_value", 7)}),
            "Minimum value 7 is not less than Maximum value 6.\n"),
      fails("max_value alone below the default 0", relu6({floatParam("max_value", -1)}),
            "Minimum value 0 is not less than Maximum value -1.\n"),
      fails("tensor min_value", relu6({tensorValued("min_value")}),
            "Param min_value expected to be scalar but is of type 0x1.\n"),
      // max_value takes index 0 when min_value is absent.
      fails("uint32 max_value", relu6({uint32Param("max_value", 4)}), "Param[0] has incorrect Datatype 0x132.\n"),
      fails("the body's failure first", mutated(relu6({floatParam("min_value", nan)}),
                                               [](OpConfigBuilder& b) { b.out(0).dims = {2, 4}; }),
            "Tensor 1 and 2 have mismatching dimension at index 1. 3 != 4.\n"),
  });
  // clang-format on
}

// Neither validator examines its params: a tensor, a float and a uint32 param of any name all
// pass.
TEST(ActivationValidatorTest, GeluAndHardSwishAcceptAnyParams) {
  // clang-format off
  expectValidationCases({
      passes("Gelu", [] {
        // A float param and a tensor param of arbitrary names, neither of which the validator
        // checks.
        OpConfigBuilder b = unaryConfig("Gelu");
        b.param(floatParam("approximate", 1)).param(tensorValued("x"));
        return b;
      }),
      passes("HardSwish", [] {
        // A uint32 param of any name is accepted as well.
        OpConfigBuilder b = unaryConfig("HardSwish");
        b.param(uint32Param("mode", 1));
        return b;
      }),
  });
  // clang-format on
}

}  // namespace
}  // namespace ume::test
