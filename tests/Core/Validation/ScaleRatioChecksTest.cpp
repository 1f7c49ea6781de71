// The scale ratios the 8-bit kernels form in single precision, after the op
// type's validator: an input scale over an output scale, a product of two
// input scales over the output's, or a quotient, each as the op's kernel
// forms it; one that overflows a float is refused naming the operands and
// the scales, one that underflows passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "Core/Validation/support/ValidationCases.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {
namespace {

constexpr float kTiny = 1e-40f;  // subnormal
constexpr float kHuge = std::numeric_limits<float>::max();

// The message for a refused ratio, with the scales printed as the check
// prints them.
std::string overflow(const std::string& op, const std::string& what, double numerator, double denominator) {
  char text[256];
  std::snprintf(text, sizeof text, "%s cannot rescale %s: %g over %g overflows a float.\n", op.c_str(), what.c_str(),
                numerator, denominator);
  return text;
}

std::string hardSwishRefused(float in, float out, const std::string& op = "HardSwish") {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s cannot rescale input scale %g into output scale %g: input / 128 over the output must be "
                "below 1, and over 3 / 32768 within a float.\n",
                op.c_str(), static_cast<double>(in), static_cast<double>(out));
  return text;
}

// An element-wise op of 8-bit [2, 3] operands with the given scales and
// params; a scale of 0 leaves that operand float32.
std::function<OpConfigBuilder()> eightBit(const std::string& type, std::vector<float> inputs, float out,
                                          std::vector<ParamSpec> params = {}, Ume_DataType_t dataType = UQ8) {
  return [=] {
    OpConfigBuilder builder(type);
    const int32_t offset = dataType == SQ8 ? 0 : -128;
    for (float scale : inputs) {
      builder.input(scale > 0 ? tensor(dataType, {2, 3}).withScaleOffset(scale, offset) : tensor(F32, {2, 3}));
    }
    builder.output(out > 0 ? tensor(dataType, {2, 3}).withScaleOffset(out, offset) : tensor(F32, {2, 3}));
    for (const ParamSpec& p : params) builder.param(p);
    return builder;
  };
}

// ElementWiseNeuron with `operation` (RELU_MIN_MAX clamps to [-4, 10]) on
// one input.
std::function<OpConfigBuilder()> neuron(uint32_t operation, float in, float out, Ume_DataType_t dataType = UQ8) {
  std::vector<ParamSpec> params{uint32Param("operation", operation)};
  if (operation == 5) {
    params.push_back(floatParam("min_value", -4.0f));
    params.push_back(floatParam("max_value", 10.0f));
  }
  return eightBit("ElementWiseNeuron", {in}, out, params, dataType);
}

TEST(ScaleRatioChecksTest, RatiosThatOverflowAFloatAreRefused) {
  expectValidationCases({
      passes("Relu of ordinary scales", eightBit("Relu", {0.5f}, 0.25f)),
      passes("Relu into the largest output scale (the ratio underflows)", eightBit("Relu", {0.5f}, kHuge)),
      passes("Relu of a subnormal input scale", eightBit("Relu", {kTiny}, 0.25f)),
      passes("Relu of the largest scale on both sides", eightBit("Relu", {kHuge}, kHuge)),
      passes("Relu of float32", eightBit("Relu", {0}, 0)),
      fails("Relu into a subnormal output scale", eightBit("Relu", {0.5f}, kTiny),
            overflow("Relu", "in[0] into out[0]", 0.5, kTiny)),
      fails("Relu6 of the largest input scale", eightBit("Relu6", {kHuge}, 0.25f),
            overflow("Relu6", "in[0] into out[0]", kHuge, 0.25)),
      passes("ElementWiseMaximum of ordinary scales", eightBit("ElementWiseMaximum", {0.5f, 2.0f}, 0.25f)),
      fails("ElementWiseMinimum, in[1] too large for the output", eightBit("ElementWiseMinimum", {0.5f, 1e30f}, 1e-9f),
            overflow("ElementWiseMinimum", "in[1] into out[0]", 1e30f, 1e-9f)),
      passes("ElementWiseMultiply of ordinary scales", eightBit("ElementWiseMultiply", {0.5f, 0.5f}, 1e-30f)),
      fails("ElementWiseMultiply of the largest input scale", eightBit("ElementWiseMultiply", {kHuge, 0.5f}, 0.25f),
            overflow("ElementWiseMultiply", "the product of in[0] and in[1] into out[0]",
                     static_cast<double>(kHuge) * 0.5, 0.25)),
      // The kernel forms only the product over the output: in[0] over out[0]
      // alone would overflow.
      passes("ElementWiseMultiply, 3e38 and 2e-38 into 0.5", eightBit("ElementWiseMultiply", {3e38f, 2e-38f}, 0.5f)),
      passes("ElementWiseMultiply, 2e38 and 3e-38 into 0.1", eightBit("ElementWiseMultiply", {2e38f, 3e-38f}, 0.1f)),
      fails("ElementWiseMultiply whose input product overflows", eightBit("ElementWiseMultiply", {1e30f, 1e30f}, 1e30f),
            overflow("ElementWiseMultiply", "the product of in[0] and in[1] into out[0]", 1e60, 1e30f)),
      fails("ElementWiseMultiply whose product over the output overflows",
            eightBit("ElementWiseMultiply", {1e20f, 1e20f}, 1e-9f),
            overflow("ElementWiseMultiply", "the product of in[0] and in[1] into out[0]",
                     static_cast<double>(1e20f) * 1e20f, 1e-9f)),
      // Prelu rescales its positive values by in[0] over out[0] as well.
      passes("Prelu of ordinary scales", eightBit("Prelu", {0.5f, 0.5f}, 0.25f)),
      fails("Prelu, in[0] too large for the output though the product is not", eightBit("Prelu", {3e38f, 2e-38f}, 0.5f),
            overflow("Prelu", "in[0] into out[0]", 3e38f, 0.5)),
      fails("Prelu whose product over the output overflows", eightBit("Prelu", {1e20f, 1e20f}, 1e10f),
            overflow("Prelu", "the product of in[0] and in[1] into out[0]", static_cast<double>(1e20f) * 1e20f, 1e10f)),
      passes("HardSwish of ordinary scales", eightBit("HardSwish", {0.5f}, 0.25f)),
      passes("HardSwish, input / 128 over the output just below 1", eightBit("HardSwish", {127.0f}, 1.0f)),
      fails("HardSwish, input / 128 over the output 1", eightBit("HardSwish", {128.0f}, 1.0f),
            hardSwishRefused(128.0f, 1.0f)),
      fails("HardSwish whose relu-ish ratio overflows", eightBit("HardSwish", {1e37f}, 1e36f),
            hardSwishRefused(1e37f, 1e36f)),
      // ElementWiseNeuron is checked as the op type whose kernel its
      // operation runs.
      passes("ElementWiseNeuron HARD_SWISH of ordinary scales", neuron(3, 0.5f, 0.25f)),
      passes("ElementWiseNeuron HARD_SWISH, input / 128 over the output just below 1", neuron(3, 127.0f, 1.0f)),
      fails("ElementWiseNeuron HARD_SWISH, input / 128 over the output 1", neuron(3, 128.0f, 1.0f),
            hardSwishRefused(128.0f, 1.0f, "ElementWiseNeuron")),
      fails("ElementWiseNeuron HARD_SWISH whose relu-ish ratio overflows", neuron(3, 1e37f, 1e36f),
            hardSwishRefused(1e37f, 1e36f, "ElementWiseNeuron")),
      fails("ElementWiseNeuron HARD_SWISH of int8, input / 128 over the output 1", neuron(3, 128.0f, 1.0f, SQ8),
            hardSwishRefused(128.0f, 1.0f, "ElementWiseNeuron")),
      passes("ElementWiseNeuron RELU of ordinary scales", neuron(4, 0.5f, 0.25f)),
      passes("ElementWiseNeuron RELU into the largest output scale", neuron(4, 0.5f, kHuge)),
      fails("ElementWiseNeuron RELU into a subnormal output scale", neuron(4, 0.5f, kTiny),
            overflow("ElementWiseNeuron", "in[0] into out[0]", 0.5, kTiny)),
      passes("ElementWiseNeuron RELU_MIN_MAX of ordinary scales", neuron(5, 0.5f, 0.25f)),
      fails("ElementWiseNeuron RELU_MIN_MAX of the largest input scale", neuron(5, kHuge, 0.25f),
            overflow("ElementWiseNeuron", "in[0] into out[0]", kHuge, 0.25)),
      fails("ElementWiseNeuron RELU_MIN_MAX of int8 into a subnormal output scale", neuron(5, 0.5f, kTiny, SQ8),
            overflow("ElementWiseNeuron", "in[0] into out[0]", 0.5, kTiny)),
      // Sigmoid reads a table of real results: no ratio to refuse.
      passes("ElementWiseNeuron SIGMOID of the largest input scale", neuron(6, kHuge, 0.25f)),
      passes("ElementWiseDivide of ordinary scales", eightBit("ElementWiseDivide", {0.5f, 0.5f}, 0.25f)),
      fails("ElementWiseDivide by a subnormal divisor scale", eightBit("ElementWiseDivide", {0.5f, kTiny}, 0.25f),
            overflow("ElementWiseDivide", "in[0] over in[1] into out[0]", 0.5, static_cast<double>(kTiny) * 0.25f)),
      // Ops whose kernels form no ratio in single precision pass.
      passes("ElementWiseAdd is checked by its own rescale", eightBit("ElementWiseAdd", {0.5f, 0.5f}, 0.5f)),
  });
}

}  // namespace
}  // namespace ume::test
