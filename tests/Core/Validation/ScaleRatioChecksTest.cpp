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

std::string hardSwishRefused(float in, float out) {
  char text[256];
  std::snprintf(text, sizeof text,
                "HardSwish cannot rescale input scale %g into output scale %g: input / 128 over the output must be "
                "below 1, and over 3 / 32768 within a float.\n",
                static_cast<double>(in), static_cast<double>(out));
  return text;
}

// An element-wise op of uint8 [2, 3] operands with the given scales; a
// scale of 0 leaves that operand float32.
std::function<OpConfigBuilder()> eightBit(const std::string& type, std::vector<float> inputs, float out) {
  return [=] {
    OpConfigBuilder builder(type);
    for (float scale : inputs) {
      builder.input(scale > 0 ? tensor(UQ8, {2, 3}).withScaleOffset(scale, -128) : tensor(F32, {2, 3}));
    }
    builder.output(out > 0 ? tensor(UQ8, {2, 3}).withScaleOffset(out, -128) : tensor(F32, {2, 3}));
    return builder;
  };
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
      passes("ElementWiseDivide of ordinary scales", eightBit("ElementWiseDivide", {0.5f, 0.5f}, 0.25f)),
      fails("ElementWiseDivide by a subnormal divisor scale", eightBit("ElementWiseDivide", {0.5f, kTiny}, 0.25f),
            overflow("ElementWiseDivide", "in[0] over in[1] into out[0]", 0.5, static_cast<double>(kTiny) * 0.25f)),
      // Ops whose kernels form no ratio in single precision pass.
      passes("ElementWiseAdd is checked by its own rescale", eightBit("ElementWiseAdd", {0.5f, 0.5f}, 0.5f)),
  });
}

}  // namespace
}  // namespace ume::test
